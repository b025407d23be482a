// SPDX-License-Identifier: Apache-2.0
// The program on a Wayland compositor, a headless Weston (tests/on-weston), with Qt's wayland
// platform. Wayland has no XTest: keys and clicks go in through Qt's window-system interface,
// as the platform plugin hands over the compositor's (QTest on the QWindow). What Weston
// itself sees of a window comes from its scene graph (weston-debug).
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWindow>
#include <QtTest>

#include "desktop.h"
#include "key_finder.h"
#include "program_end.h"
#include "state.h"
#include "tests/support.h"

using sandbox::Endpoint;

namespace {

constexpr int long_wait_ms = 60'000;

// A top-level window as the compositor has it: its title, the application id it carries,
// the process it belongs to, and the surface's rectangle on the output (decorations in).
struct View {
    QString title;
    QString app_id;
    qint64 pid = 0;
    QRect surface;
};

QList<View> compositor_views() {
    QProcess debug;
    debug.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
    if (!debug.waitForFinished(10'000))
        return {};
    // View 0 (role xdg_toplevel, PID 12, surface ID 3, top-level window 'Login' of app.id, 0x..):
    //         position: (195, 480) -> (841, 993)
    static const QRegularExpression view(
        QStringLiteral(R"(role xdg_toplevel, PID (\d+), surface ID \d+, top-level window '(.*)')"
                       R"( of (\S+), 0x[0-9a-f]+\):\s*\n\s*position: \((-?\d+), (-?\d+)\) -> )"
                       R"(\((-?\d+), (-?\d+)\))"));
    QList<View> views;
    const QString graph = QString::fromUtf8(debug.readAllStandardOutput());
    for (auto m = view.globalMatch(graph); m.hasNext();) {
        const QRegularExpressionMatch found = m.next();
        const auto n = [&](int i) { return found.captured(i).toInt(); };
        views.append({found.captured(2), found.captured(3), found.captured(1).toLongLong(),
                      QRect(n(4), n(5), n(6) - n(4), n(7) - n(5))});
    }
    return views;
}

// The compositor's view of the window titled `title` of this process; a null surface if none.
View view_titled(const QString &title) {
    for (const View &v : compositor_views())
        if (v.title == title && v.pid == QCoreApplication::applicationPid())
            return v;
    return {};
}

// `widget`'s centre (or `at`, in its coordinates) in its window's coordinates.
QPoint in_window(const QWidget *widget, QPoint at = QPoint(-1, -1)) {
    if (at == QPoint(-1, -1))
        at = widget->rect().center();
    return widget->mapTo(widget->window(), at);
}

void click(const QWidget *widget) {
    QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      in_window(widget));
}

// Key presses and releases for `window`, which hands them to its focus widget.
void type_text(const QWidget *window, const QString &text) {
    for (const QChar c : text)
        QTest::keyClick(window->windowHandle(), c.toLatin1());
}

void press_key(const QWidget *window, Qt::Key key) {
    QTest::keyClick(window->windowHandle(), key);
}

} // namespace

// What Qt's Wayland platform does when the compositor asks a window to close (xdg_toplevel's
// close event), and what a click on the close button of Qt's own decoration does: the
// platform interface, declared as the platform plugin sees it (Qt does not install its
// header). The compositor has no way for a test to ask it.
class QWindowSystemInterface {
  public:
    class SynchronousDelivery;
    template <typename Delivery> static bool handleCloseEvent(QWindow *window);
};

namespace {

void close_as_compositor(const QWidget *window) {
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
        window->windowHandle());
}

// The place of the window titled `title` in the compositor's stack, 0 at the top; -1 if
// the compositor shows none.
int stacking_place(const QString &title) {
    const QList<View> views = compositor_views(); // top first
    for (int i = 0; i < views.size(); ++i)
        if (views[i].title == title && views[i].pid == QCoreApplication::applicationPid())
            return i;
    return -1;
}

} // namespace

class WaylandTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void login_window_maps_at_its_size();
    void windows_carry_the_desktop_entry_name();
    void sign_in_typed_from_the_keyboard();
    void double_click_on_a_node();
    void cancel_while_a_part_is_in_flight();
    void closing_the_main_window_during_an_upload_asks();
    void find_field_by_keys();
};

void WaylandTest::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QString("wayland"));
}

// The surface Weston maps is the window's fixed size, with Qt's decorations around it: Weston
// leaves the frame to the program, and without one the window could be neither moved nor
// closed.
void WaylandTest::login_window_maps_at_its_size() {
    Program program;
    QVERIFY(QTest::qWaitForWindowExposed(&program.login_window));
    QCOMPARE(program.login_window.size(), QSize(640, 480));
    View login;
    QTRY_VERIFY((login = view_titled("Login")).surface.isValid());
    const QMargins decorations = program.login_window.windowHandle()->frameMargins();
    QVERIFY2(decorations.top() > 0, "no title bar");
    QVERIFY2(login.surface.width() > 640 && login.surface.height() > 480,
             qPrintable(QStringLiteral("the surface is %1 x %2")
                            .arg(login.surface.width())
                            .arg(login.surface.height())));
    QCOMPARE(login.surface.marginsRemoved(decorations).size(), QSize(640, 480));
}

// Compositors match windows to desktop entries by the application id.
void WaylandTest::windows_carry_the_desktop_entry_name() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    QVERIFY(QTest::qWaitForWindowExposed(&program.login_window));
    QTRY_VERIFY(view_titled("Login").surface.isValid());
    QCOMPARE(view_titled("Login").app_id, QString("example.vellicor.Vellicor"));
    program.sign_in_demo(sb.options());
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    QTRY_VERIFY(view_titled("Vellicor").surface.isValid());
    QCOMPARE(view_titled("Vellicor").app_id, QString("example.vellicor.Vellicor"));
}

// Through the focus chain: Mail, PassWord, then Login pressed with the space bar.
void WaylandTest::sign_in_typed_from_the_keyboard() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    QVERIFY(QTest::qWaitForWindowExposed(&program.login_window));
    const QString email = QString::fromStdString(sb.options().demo_email);
    const QString password = QString::fromStdString(sb.options().demo_password);
    const QWidget *window = &program.login_window;
    if (window->focusWidget() != program.login_ui.mail)
        press_key(window, Qt::Key_Tab); // a window that was never active has no focus yet
    QCOMPARE(window->focusWidget(), program.login_ui.mail);
    type_text(window, email);
    press_key(window, Qt::Key_Tab);
    type_text(window, password);
    QCOMPARE(program.login_ui.mail->text(), email);
    QCOMPARE(program.login_ui.passwd->text(), password);
    press_key(window, Qt::Key_Tab);
    QCOMPARE(window->focusWidget(), program.login_ui.pushButton);
    press_key(window, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(program.main_window.isVisible(), long_wait_ms);
    QCOMPARE(modals.texts(), QStringList());
    QCOMPARE(program.node_rows(), QStringList({"127.0.0.2", "127.0.0.3"}));
    QCOMPARE(requests_of(sb, Endpoint::Login).size(), size_t(1));
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    QVERIFY(!program.login_window.isVisible());
}

void WaylandTest::double_click_on_a_node() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.3", {"docs/a.pdf"});
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    // Weston places each window itself, and a box's parent only keeps it above that window:
    // what the program owns is the hint, which Qt sends as the box's xdg_toplevel parent.
    QWindow *box_stands_over = nullptr;
    modals.on_message = [&](const ShownMessage &) {
        if (auto *box = visible_one<QMessageBox>())
            box_stands_over = box->windowHandle()->transientParent();
    };
    QListView *list = program.main_ui.listView;
    QTest::mouseDClick(
        program.main_window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
        in_window(list->viewport(), list->visualRect(list->model()->index(1, 0)).center()));
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({"Selected  vps 127.0.0.3to upload"}),
                              long_wait_ms);
    QCOMPARE(box_stands_over, program.main_window.windowHandle());
    QCOMPARE(gl_ipfs_url, std::string("127.0.0.3"));
    QCOMPARE(requests_of(sb, Endpoint::Listing).size(), size_t(1));
    QCOMPARE(tree_child_text(program.main_ui.treeWidget), QString("docs"));
}

// UPLOAD clicked, then Cancel clicked on the progress dialog's own window while part 2 of 3
// is in flight: that part stops at once, and the upload is completed with no parts.
void WaylandTest::cancel_while_a_part_is_in_flight() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    modals.messages.clear();
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    QTemporaryDir dir;
    const QString path = dir.filePath("a.bin");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(9 << 20)); // 3 parts
    file.close();
    sb.hold_part(2);
    bool pressed = false;
    int value_when_pressed = -1;
    // The cursor the main window gives the compositor while the part is held (a client cannot
    // read the pointer's image back on Wayland).
    Qt::CursorShape main_window_cursor = Qt::ArrowCursor;
    QElapsedTimer held;
    modals.on_progress = [&](QProgressDialog *dialog) {
        if (pressed || !sb.part_is_held() || !dialog->windowHandle())
            return;
        if (!held.isValid())
            held.start();
        if (held.elapsed() < 400)
            return;
        main_window_cursor = program.main_window.windowHandle()->cursor().shape();
        value_when_pressed = dialog->value();
        click(dialog->findChild<QPushButton *>());
        pressed = true;
        sb.release_part();
    };
    modals.files_to_choose = {path};
    click(program.main_ui.pushButton_2);
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({"Upload Canceled", "Upload Failed"}),
                              long_wait_ms);
    QVERIFY(pressed);
    QCOMPARE(value_when_pressed, 1);
    QCOMPARE(main_window_cursor, Qt::BusyCursor);
    QCOMPARE(requests_of(sb, Endpoint::Part).size(), size_t(2));
    const std::vector<sandbox::RecordedRequest> requests = sb.requests();
    QCOMPARE(requests.back().endpoint, Endpoint::Complete);
    QCOMPARE(requests.back().body, std::string(R"({"parts": []})"));
    QVERIFY(!sb.object_bytes("127.0.0.2", "a.bin"));
}

// The compositor asks the main window to close while a part is in flight: the question
// comes, above the progress dialog, and Keep Uploading lets the upload go on to its end.
void WaylandTest::closing_the_main_window_during_an_upload_asks() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    modals.answer_questions = false;
    Program program;
    const ProgramEnd end(program.main_ui, program.login_window, program.main_window);
    program.sign_in_demo(sb.options());
    program.select_node(0);
    modals.messages.clear();
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    QTemporaryDir dir;
    const QString path = dir.filePath("a.bin");
    write_file(path, 9 << 20); // 3 parts
    sb.hold_part(2);
    QString asked;
    int question_place = -1, dialog_place = -1;
    modals.on_progress = [&](QProgressDialog *dialog) {
        if (!asked.isEmpty() || !sb.part_is_held() || !dialog->windowHandle())
            return;
        close_as_compositor(&program.main_window);
        auto *question = visible_one<QMessageBox>();
        if (!question || !QTest::qWaitForWindowExposed(question))
            return;
        asked = question->text();
        QTRY_VERIFY(stacking_place(question->windowTitle()) >= 0);
        question_place = stacking_place(question->windowTitle());
        dialog_place = stacking_place(dialog->windowTitle());
        click(button_of(question, QStringLiteral("Keep Uploading")));
        sb.release_part();
    };
    modals.files_to_choose = {path};
    click(program.main_ui.pushButton_2);
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({"Upload success"}), long_wait_ms);
    QCOMPARE(asked, QString("An upload to 127.0.0.2 is running. Stop it and quit?"));
    QVERIFY2(question_place >= 0 && dialog_place >= 0 && question_place < dialog_place,
             qPrintable(QStringLiteral("question %1, dialog %2 from the top")
                            .arg(question_place)
                            .arg(dialog_place)));
    QVERIFY(program.main_window.isVisible());
    QVERIFY(sb.object_bytes("127.0.0.2", "a.bin"));
}

// "/" in the tree, a text typed, Esc: the tree filters and comes back, on Weston as on X11.
// (Ctrl+F, a shortcut of the active window, is tried on X11: no window is active here.)
void WaylandTest::find_field_by_keys() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.2", {"readme.txt", "docs/a.pdf"});
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    const QWidget *window = &program.main_window;
    QTreeView *tree = program.main_ui.treeWidget;
    QTest::mouseClick(
        program.main_window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
        in_window(tree->viewport(), tree->visualRect(tree->model()->index(0, 0)).center()));
    QTRY_COMPARE(window->focusWidget(), static_cast<QWidget *>(tree));
    type_text(window, "/PDF");
    QCOMPARE(window->focusWidget(), static_cast<QWidget *>(program.main_ui.finder->field));
    QTRY_COMPARE(program.main_ui.finder->count->text(), QString("1 of 2 keys"));
    const QAbstractItemModel *model = tree->model();
    const QModelIndex local = model->index(0, 0);
    QTRY_COMPARE(model->rowCount(local), 1);
    QCOMPARE(model->index(0, 0, local).data().toString(), QString("docs"));
    press_key(window, Qt::Key_Escape);
    QTRY_COMPARE(program.main_ui.finder->count->text(), QString("2 keys"));
    QCOMPARE(model->rowCount(local), 2);
    QCOMPARE(window->focusWidget(), static_cast<QWidget *>(tree));
}

int main(int argc, char **argv) {
    prepare_desktop(); // as the program starts
    QApplication app(argc, argv);
    use_desktop_style();
    WaylandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_wayland.moc"
