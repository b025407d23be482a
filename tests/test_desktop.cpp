// SPDX-License-Identifier: Apache-2.0
// The program on a real X display (Xvfb), used as a person uses it: keys and clicks go
// through the X server (XTest), with no help from Qt. Run by tests/on-xvfb at 96 dpi, and
// the look at 192 dpi too.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHash>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>

#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>
#include <sys/stat.h>

#include "desktop.h"
#include "key_finder.h"
#include "state.h"
#include "tests/real_input.h"
#include "tests/support.h"

using sandbox::Endpoint;
using sandbox::RecordedRequest;

namespace {

constexpr int long_wait_ms = 60'000;

size_t lines_starting(const ConsoleCopy &console, const std::string &start) {
    size_t n = 0;
    for (const std::string &line : console.lines)
        n += line.rfind(start, 0) == 0;
    return n;
}

// Runs `step` every 20 ms, in whatever event loop is running, until it returns true.
class Steps : public QObject {
  public:
    explicit Steps(std::function<bool()> step) : step_(std::move(step)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (step_())
                timer_.stop();
        });
        timer_.start(20);
    }

  private:
    std::function<bool()> step_;
    QTimer timer_;
};

// A user working through a task: each step waits for what it needs on the screen, then
// acts. Runs in whatever event loop is running, modal dialogs' own included.
class Script {
  public:
    struct Step {
        const char *what;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    explicit Script(std::vector<Step> steps)
        : steps_(std::move(steps)), runner_([this] {
              if (next_ < steps_.size() && steps_[next_].ready())
                  steps_[next_++].act();
              return next_ == steps_.size();
          }) {}
    bool done() const { return next_ == steps_.size(); }
    // The step it waits at, for a failure's message.
    const char *waiting_at() const { return done() ? "done" : steps_[next_].what; }

  private:
    std::vector<Step> steps_;
    size_t next_ = 0;
    Steps runner_;
};

// In the open-file dialog: type `text` into its name field, close the completer's list if
// it opened, press Return.
std::vector<Script::Step> typing_in_the_file_dialog(const QString &text) {
    auto name = std::make_shared<QPointer<QLineEdit>>();
    return {
        {"the file dialog",
         [name] {
             QFileDialog *dialog = visible_one<QFileDialog>();
             *name =
                 dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
             return dialog && activate(dialog) && *name && (*name)->hasFocus();
         },
         [text] { real_input::type_text(text); }},
        {"the name typed",
         [name, text] {
             if (!*name || (*name)->text() != text)
                 return false; // the keys are still on their way
             if ((*name)->completer() && (*name)->completer()->popup()->isVisible()) {
                 real_input::press_key("Escape");
                 return false;
             }
             return true;
         },
         [] { real_input::press_key("Return"); }},
    };
}

// The room a label or push button gives its text, as the style lays it out.
QRect text_room(const QWidget *widget) {
    if (const auto *button = qobject_cast<const QPushButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    return widget->contentsRect();
}

QString text_of(const QWidget *widget) {
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        return button->text();
    return qobject_cast<const QLabel *>(widget)->text();
}

} // namespace

class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    std::function<void(const QUrl &)> on_open;
  public slots:
    void open(const QUrl &url) { on_open(url); }
};

class DesktopTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void sign_in_typed_from_the_keyboard();
    void double_click_on_a_node();
    void tree_opens_by_mouse_and_keys_and_reads_aloud();
    void upload_through_the_file_dialog();
    void selected_node_stays_marked_after_a_click_elsewhere();
    void progress_figures_move_during_a_part();
    void windows_show_they_are_busy_during_a_request();
    void screen_reader_press_during_a_listing_does_nothing();
    void cancel_during_a_slow_upload_data();
    void cancel_during_a_slow_upload();
    void return_and_enter_in_the_progress_dialog_do_not_cancel();
    void esc_while_the_node_completes_does_not_cancel();
    void input_to_the_login_window_during_a_sign_in_is_dropped();
    void double_click_on_login_signs_in_once_data();
    void double_click_on_login_signs_in_once();
    void second_node_double_clicked_during_a_listing_is_dropped();
    void upload_clicked_during_a_listing_opens_no_file_dialog();
    void keyboard_alone_signs_in_selects_uploads_and_cancels();
    void file_without_a_dot_is_listed_and_chosen();
    void three_files_chosen_in_one_dialog();
    void names_already_on_the_node_are_asked_about_data();
    void names_already_on_the_node_are_asked_about();
    void files_dragged_from_another_program();
    void find_field_filters_the_tree_as_typed();
    void esc_in_the_find_field_gives_back_the_tree_as_left();
    void texts_fit();
    void menu_bar_that_overflows_shows_its_arrow();
    void window_scales_with_the_screen();
};

void DesktopTest::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QVERIFY2(real_input::available(), "no X display with XTest");
}

void DesktopTest::sign_in_typed_from_the_keyboard() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    QTRY_VERIFY(activate(&program.login_window));
    QTRY_VERIFY(program.login_ui.mail->hasFocus());
    real_input::type_text(QString::fromStdString(sb.options().demo_email));
    real_input::press_key("Tab");
    real_input::type_text(QString::fromStdString(sb.options().demo_password));
    real_input::press_key("Tab");
    real_input::press_key("space"); // on Login
    QTRY_VERIFY_WITH_TIMEOUT(program.main_window.isVisible(), long_wait_ms);
    QCOMPARE(modals.texts(), QStringList());
    QCOMPARE(program.login_ui.mail->text(), QString::fromStdString(sb.options().demo_email));
    QCOMPARE(program.node_rows(), QStringList({"127.0.0.2", "127.0.0.3"}));
    QCOMPARE(requests_of(sb, Endpoint::Login).size(), size_t(1));
}

void DesktopTest::double_click_on_a_node() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.3", {"docs/a.pdf"});
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    QListView *list = program.main_ui.listView;
    real_input::double_click(list->viewport(),
                             list->visualRect(list->model()->index(1, 0)).center());
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({"Selected  vps 127.0.0.3to upload"}),
                              long_wait_ms);
    QCOMPARE(gl_ipfs_url, std::string("127.0.0.3"));
    QCOMPARE(requests_of(sb, Endpoint::Listing).size(), size_t(1));
    QCOMPARE(tree_child_text(program.main_ui.treeWidget), QString("docs"));
}

// The folder tree opened as a person opens it, a double-click on "local", the right arrow on
// docs and "*" on img, and then read as a screen reader reads it: every row shown, in order.
// Signs in, selects the first node, and waits until the main window, its tree shown, is up
// and active.
static bool show_first_node(Program &program, const sandbox::Sandbox &sb) {
    program.sign_in_demo(sb.options());
    program.select_node(0);
    return QTest::qWaitForWindowExposed(&program.main_window) &&
           QTest::qWaitFor([&] { return activate(&program.main_window); });
}

void DesktopTest::tree_opens_by_mouse_and_keys_and_reads_aloud() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.2", {"readme.txt", "docs/a.pdf", "docs/b.pdf", "img/trip/p.png"});
    ModalWatcher modals;
    Program program;
    QVERIFY(show_first_node(program, sb));
    QTreeView *tree = program.main_ui.treeWidget;
    const QAbstractItemModel *model = tree->model();
    const QModelIndex local = model->index(0, 0);
    const auto at = [&](const QModelIndex &index) { return tree->visualRect(index).center(); };

    real_input::double_click(tree->viewport(), at(local));
    QTRY_VERIFY(tree->isExpanded(local));
    const QModelIndex docs = model->index(1, 0, local), img = model->index(2, 0, local);
    QCOMPARE(docs.data().toString(), QString("docs"));
    real_input::click(tree->viewport(), at(docs));
    QTRY_COMPARE(tree->currentIndex(), docs);
    real_input::press_key("Right");
    QTRY_VERIFY(tree->isExpanded(docs));
    real_input::click(tree->viewport(), at(img));
    QTRY_COMPARE(tree->currentIndex(), img);
    real_input::press_key("asterisk"); // the folder and every folder in it
    QTRY_VERIFY(tree->isExpanded(model->index(0, 0, img)));

    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(tree);
    QCOMPARE(reader->role(), QAccessible::Tree);
    QStringList rows;
    for (int i = 0; i < reader->childCount(); ++i)
        if (QAccessibleInterface *row = reader->child(i);
            row && row->role() == QAccessible::TreeItem)
            rows << row->text(QAccessible::Name);
    QCOMPARE(rows, QStringList(
                       {"local", "readme.txt", "docs", "a.pdf", "b.pdf", "img", "trip", "p.png"}));
}

void DesktopTest::upload_through_the_file_dialog() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    modals.answer_file_dialogs = false;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    modals.messages.clear();
    QTemporaryDir dir;
    const QString path = dir.filePath("a.bin");
    const QByteArray bytes = write_file(path, 5 << 20);
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));

    const Script script(typing_in_the_file_dialog(path));
    real_input::click(program.main_ui.pushButton_2);
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({"Upload success"}), long_wait_ms);
    QCOMPARE(modals.messages[0].about, QString("a.bin (5.0 MiB) to 127.0.0.2"));
    QCOMPARE(sb.object_bytes("127.0.0.2", "a.bin"),
             std::optional<std::string>(bytes.toStdString()));
    // The tree shows it, as a listing of the node now would.
    QCOMPARE(tree_text(program.main_ui.treeWidget), QString("local\n  a.bin"));
}

// After 127.0.0.3 is selected, a single click on 127.0.0.2 moves the highlight but not the
// mark: the list, the progress dialog and the outcome all name 127.0.0.3, where the file goes.
void DesktopTest::selected_node_stays_marked_after_a_click_elsewhere() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    QListView *list = program.main_ui.listView;
    const auto row = [&](int r) { return list->model()->index(r, 0); };
    real_input::double_click(list->viewport(), list->visualRect(row(1)).center());
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts().size(), 1, long_wait_ms);
    real_input::click(list->viewport(), list->visualRect(row(0)).center());
    QTRY_COMPARE(list->currentIndex().row(), 0);
    QVERIFY(list->selectionModel()->isSelected(row(0)));
    const auto marked = [&](int r) {
        return row(r).data(Qt::FontRole).value<QFont>().bold() &&
               !row(r).data(Qt::DecorationRole).value<QIcon>().isNull() &&
               row(r).data(Qt::AccessibleDescriptionRole).toString() ==
                   "Selected: uploads go to this node";
    };
    QVERIFY(marked(1));
    QVERIFY(!marked(0));
    QCOMPARE(row(0).data(Qt::AccessibleDescriptionRole), QVariant());

    QTemporaryDir dir;
    const QString path = dir.filePath("a.bin");
    write_file(path, 5 << 20);
    QString progress_label;
    modals.on_progress = [&](QProgressDialog *dialog) { progress_label = dialog->labelText(); };
    modals.messages.clear();
    modals.files_to_choose = {path};
    real_input::click(program.main_ui.pushButton_2);
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({"Upload success"}), long_wait_ms);
    QCOMPARE(progress_label.section('\n', 1, 1), QString("a.bin to 127.0.0.3"));
    QCOMPARE(modals.messages[0].about, QString("a.bin (5.0 MiB) to 127.0.0.3"));
    QVERIFY(sb.object_bytes("127.0.0.3", "a.bin"));
    QVERIFY(!sb.object_bytes("127.0.0.2", "a.bin"));
    QVERIFY(marked(1));
}

// Over a link that takes 256 KiB/s, the figures under "Processing..." and the bar move while
// part 1 goes out, not only when it ends.
void DesktopTest::progress_figures_move_during_a_part() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    modals.messages.clear();
    QTemporaryDir dir;
    const QString path = dir.filePath("a.bin");
    write_file(path, 8 << 20);
    sb.set_part_rate(256 << 10);
    QStringList figures, bar_texts;
    QElapsedTimer watching;
    modals.on_progress = [&](QProgressDialog *dialog) {
        if (lines_starting(console, "from : ") != 1 || !activate(dialog))
            return;
        if (!watching.isValid())
            watching.start();
        const QString line = dialog->labelText().section('\n', 2, 2);
        if (figures.isEmpty() || figures.last() != line)
            figures << line;
        QString bar;
        for (const QProgressBar *shown : dialog->findChildren<QProgressBar *>())
            if (shown->isVisible())
                bar = shown->text();
        if (bar_texts.isEmpty() || bar_texts.last() != bar)
            bar_texts << bar;
        if (watching.elapsed() > 4000)
            real_input::press_key("Escape");
    };
    program.upload(modals, path);
    QCOMPARE(modals.texts(), QStringList({"Upload Canceled", "Upload Failed"}));
    QVERIFY2(figures.size() >= 3, qPrintable(figures.join(" | ")));
    QVERIFY2(bar_texts.size() >= 2, qPrintable(bar_texts.join(" | ")));
    // Once the rate is known: the amount, the rate and the time left.
    static const QRegularExpression full("^[0-9.]+ (B|KiB|MiB) of 8\\.0 MiB \u00b7 [0-9.]+ "
                                         "(B|KiB|MiB)/s \u00b7 about [0-9]+ s left$");
    QVERIFY2(full.match(figures.last()).hasMatch(), qPrintable(figures.last()));
}

// While a node's listing is on its way, the pointer over the main window is the busy one on
// the display (read back from the X server), with no movement of the pointer, and UPLOAD
// does not light up under it; the same over the main window during an upload, whose
// progress dialog keeps the arrow. Afterwards the arrow is back.
void DesktopTest::windows_show_they_are_busy_during_a_request() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    QPushButton *upload = program.main_ui.pushButton_2;
    real_input::move(upload);
    QTRY_VERIFY(upload->underMouse());
    const QByteArray arrow = real_input::pointer_image();
    QVERIFY(!arrow.isEmpty());
    sb.set_delay(Endpoint::Listing, 2000);
    QByteArray busy;
    bool upload_under_mouse = true;
    // The busy pointer is animated: its frames share their size and hot spot, not their
    // pixels. (While it changes cursors, the server shows a 1 x 1 image for a moment.)
    const auto same_cursor = [](const QByteArray &a, const QByteArray &b) {
        return a.left(32) == b.left(32);
    };
    const QByteArray blank = real_input::pointer_image_header(1, 1, 0, 0);
    Steps steps([&] {
        if (requests_of(sb, Endpoint::Listing).empty())
            return false;
        const QByteArray shown = real_input::pointer_image();
        if (shown == arrow || same_cursor(shown, blank))
            return false; // not busy yet
        busy = shown;
        upload_under_mouse = upload->underMouse();
        return true;
    });
    program.select_node(0);
    QVERIFY2(!busy.isEmpty(), "the pointer stayed the arrow during the listing");
    QVERIFY(!same_cursor(busy, arrow));
    QVERIFY(!upload_under_mouse);
    QTRY_COMPARE(real_input::pointer_image(), arrow); // back once the listing ended
    QTRY_VERIFY(QApplication::widgetAt(QCursor::pos()) == upload);

    // An upload: the pointer rests on the main window, beside the progress dialog.
    real_input::move(&program.main_window, QPoint(4, program.main_window.height() - 4));
    QTRY_VERIFY(QApplication::widgetAt(QCursor::pos()) != upload);
    QTemporaryDir dir;
    write_file(dir.filePath("a.bin"), 9 << 20);
    sb.hold_part(2);
    QByteArray on_window, on_dialog;
    QElapsedTimer held;
    modals.on_progress = [&](QProgressDialog *dialog) {
        if (!sb.part_is_held())
            return;
        if (!held.isValid())
            held.start();
        if (on_window.isEmpty() && held.elapsed() > 500) {
            on_window = real_input::pointer_image();
            real_input::move(cancel_button(dialog), QPoint(2, 2));
        } else if (!on_window.isEmpty() && cancel_button(dialog)->underMouse()) {
            on_dialog = real_input::pointer_image();
            sb.release_part();
        }
    };
    modals.messages.clear();
    program.upload(modals, dir.filePath("a.bin"));
    QCOMPARE(modals.texts(), QStringList({"Upload success"}));
    QVERIFY2(same_cursor(on_window, busy) && on_window != arrow,
             on_window == arrow ? "the arrow over the main window" : "another");
    QVERIFY(on_dialog == arrow);
}

// A screen reader's press on UPLOAD (its accessible press action, which no window sees) and
// text that the input method commits into a field, both while a request runs: nothing
// happens, and nothing ends.
void DesktopTest::screen_reader_press_during_a_listing_does_nothing() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    sb.set_delay(Endpoint::Listing, 2000);
    QTemporaryDir dir;
    write_file(dir.filePath("a.bin"), 10);
    modals.files_to_choose = {dir.filePath("a.bin")}; // were a file dialog to open
    bool pressed = false;
    Steps steps([&] {
        if (requests_of(sb, Endpoint::Listing).empty())
            return false;
        QAccessibleInterface *upload =
            QAccessible::queryAccessibleInterface(program.main_ui.pushButton_2);
        upload->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        pressed = true;
        return true;
    });
    program.select_node(0);
    QVERIFY(pressed);
    QTest::qWait(500); // the press's click comes 100 ms after it
    QCOMPARE(modals.texts(), QStringList({"Selected  vps 127.0.0.2to upload"}));
    QCOMPARE(modals.file_dialogs_answered, 0);
    QCOMPARE(requests_of(sb, Endpoint::Open).size(), size_t(0));
}

void DesktopTest::cancel_during_a_slow_upload_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("a click on Cancel") << "click";
    QTest::newRow("Esc") << "Esc";
    QTest::newRow("closing the dialog") << "close";
}

// Over a link that takes 256 KiB/s, part 1 of 2 takes 16 s. Cancel, pressed a second into
// it, stops it at once: the upload is completed with no parts, and "Upload Canceled" shows
// within a second, with the progress dialog gone for good.
void DesktopTest::cancel_during_a_slow_upload() {
    QFETCH(QString, how);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    modals.messages.clear();
    QTemporaryDir dir;
    const QString path = dir.filePath("a.bin");
    write_file(path, 8 << 20);
    sb.set_part_rate(256 << 10);
    QElapsedTimer since_part_1, since_pressed;
    modals.on_progress = [&](QProgressDialog *dialog) {
        if (since_pressed.isValid() || lines_starting(console, "from : ") != 1)
            return;
        if (!since_part_1.isValid())
            since_part_1.start();
        if (since_part_1.elapsed() < 1000 || !activate(dialog))
            return;
        if (how == "click")
            real_input::click(cancel_button(dialog));
        else if (how == "Esc")
            real_input::press_key("Escape");
        else
            dialog->windowHandle()->close(); // as the window manager's close button does
        since_pressed.start();
    };
    qint64 canceled_after_ms = -1;
    int progress_visible_at_messages = 0;
    size_t completes_at_canceled = 99;
    modals.on_message = [&](const ShownMessage &message) {
        progress_visible_at_messages += progress_dialog_visible();
        if (message.text != "Upload Canceled")
            return;
        canceled_after_ms = since_pressed.isValid() ? since_pressed.elapsed() : -1;
        completes_at_canceled = requests_of(sb, Endpoint::Complete).size();
    };
    program.upload(modals, path);
    QVERIFY(since_pressed.isValid());
    QCOMPARE(modals.texts(), QStringList({"Upload Canceled", "Upload Failed"}));
    QVERIFY2(canceled_after_ms >= 0 && canceled_after_ms < 1000,
             qPrintable(QString::number(canceled_after_ms)));
    QCOMPARE(progress_visible_at_messages, 0);
    QCOMPARE(completes_at_canceled, size_t(1)); // the node let go of the parts first
    QCOMPARE(lines_starting(console, "from : "), size_t(1));
    QVERIFY(console.has("request exception: canceled by the user"));
    std::vector<RecordedRequest> requests = sb.requests();
    QCOMPARE(requests.back().endpoint, Endpoint::Complete);
    QCOMPARE(requests.back().body, std::string(R"({"parts": []})"));
    QVERIFY(!sb.object_bytes("127.0.0.2", "a.bin"));
}

// Return and Enter, as typed into the progress dialog while a part is in flight, leave the
// upload running: Cancel is not the dialog's default button.
void DesktopTest::return_and_enter_in_the_progress_dialog_do_not_cancel() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    modals.messages.clear();
    QTemporaryDir dir;
    write_file(dir.filePath("a.bin"), 5 << 20);
    sb.hold_part(1);
    QElapsedTimer since_keys;
    bool visible_after_keys = false;
    bool cancel_had_focus = false;
    modals.on_progress = [&](QProgressDialog *dialog) {
        if (!sb.part_is_held() || !activate(dialog))
            return;
        if (!since_keys.isValid()) {
            cancel_had_focus = cancel_button(dialog)->hasFocus();
            real_input::press_key("Return");
            real_input::press_key("KP_Enter");
            since_keys.start();
        } else if (since_keys.elapsed() > 500) {
            visible_after_keys = dialog->isVisible();
            sb.release_part();
        }
    };
    program.upload(modals, dir.filePath("a.bin"));
    QVERIFY(since_keys.isValid());
    QVERIFY(cancel_had_focus); // where Return would press it
    QVERIFY(visible_after_keys);
    QCOMPARE(modals.texts(), QStringList({"Upload success"}));
    QVERIFY(sb.object_bytes("127.0.0.2", "a.bin"));
}

// Once every part went, Esc no longer cancels: the node is completing the upload, and the
// outcome is its answer.
void DesktopTest::esc_while_the_node_completes_does_not_cancel() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    modals.messages.clear();
    QTemporaryDir dir;
    write_file(dir.filePath("a.bin"), 5 << 20);
    sb.set_delay(Endpoint::Complete, 1500);
    bool pressed = false;
    QString said;
    modals.on_progress = [&](QProgressDialog *dialog) {
        if (pressed || requests_of(sb, Endpoint::Complete).empty() || !activate(dialog))
            return;
        said = dialog->labelText().section('\n', 2, 2);
        real_input::press_key("Escape");
        pressed = true;
    };
    program.upload(modals, dir.filePath("a.bin"));
    QVERIFY(pressed);
    QCOMPARE(said, QString("Finishing on 127.0.0.2\u2026"));
    QCOMPARE(modals.texts(), QStringList({"Upload success"}));
    QVERIFY(sb.object_bytes("127.0.0.2", "a.bin"));
}

// A click on Register, typing into Mail and text the input method commits there, while a
// sign-in is in flight, are dropped, as a modal box would drop them; input made after the
// sign-in ends arrives as usual.
void DesktopTest::input_to_the_login_window_during_a_sign_in_is_dropped() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.set_delay(Endpoint::Login, 1500);
    ModalWatcher modals;
    Program program;
    UrlCatcher catcher;
    int opened = 0;
    catcher.on_open = [&](const QUrl &) { ++opened; };
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    const QString email = QString::fromStdString(sb.options().demo_email);
    program.login_ui.mail->setText(email);
    program.login_ui.passwd->setText("not the password");
    QVERIFY(QTest::qWaitForWindowExposed(&program.login_window));
    QLineEdit *mail = program.login_ui.mail;
    const QPoint end_of_mail(mail->width() - 4, mail->height() / 2);

    bool acted = false;
    Steps steps([&] {
        if (requests_of(sb, Endpoint::Login).size() == 0)
            return false; // not in flight yet
        real_input::click(program.login_ui.pushButton_2);
        real_input::click(mail, end_of_mail);
        real_input::type_text("zz");
        // What an input method does with text it commits: sends it to the focused field.
        QInputMethodEvent committed;
        committed.setCommitString("ime");
        QCoreApplication::sendEvent(mail, &committed);
        acted = true;
        return true;
    });
    real_input::click(program.login_ui.pushButton);
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({"Authentication wrong"}), long_wait_ms);
    QVERIFY(acted);
    // Typed after the sign-in: it arrives, so everything typed before it has been dealt with.
    real_input::click(mail, end_of_mail);
    real_input::type_text("y");
    QTRY_COMPARE_WITH_TIMEOUT(mail->text(), email + "y", long_wait_ms);
    QDesktopServices::unsetUrlHandler("https");
    QCOMPARE(opened, 0);
    QCOMPARE(modals.texts(), QStringList({"Authentication wrong"}));
    QCOMPARE(requests_of(sb, Endpoint::Login).size(), size_t(1));
}

void DesktopTest::double_click_on_login_signs_in_once_data() {
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accepted") << true;
    QTest::newRow("rejected") << false;
}

// The second click of a double click on Login comes while the first one's sign-in is in
// flight, and starts nothing.
void DesktopTest::double_click_on_login_signs_in_once() {
    QFETCH(bool, accepted);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.set_delay(Endpoint::Login, 1000);
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    program.login_ui.mail->setText(QString::fromStdString(sb.options().demo_email));
    program.login_ui.passwd->setText(accepted ? QString::fromStdString(sb.options().demo_password)
                                              : "not the password");
    QVERIFY(QTest::qWaitForWindowExposed(&program.login_window));
    real_input::double_click(program.login_ui.pushButton);

    // Then a click that opens a window of its own: once that window shows, every input made
    // before the click has been dealt with.
    if (accepted) {
        QTRY_VERIFY_WITH_TIMEOUT(program.main_window.isVisible(), long_wait_ms);
        QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
        real_input::click(program.main_ui.pushButton_2); // UPLOAD; its file dialog is cancelled
        QTRY_COMPARE_WITH_TIMEOUT(modals.file_dialogs_answered, 1, long_wait_ms);
        QCOMPARE(modals.texts(), QStringList());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({"Authentication wrong"}),
                                  long_wait_ms);
        real_input::click(program.login_ui.pushButton); // a deliberate second attempt
        QTRY_COMPARE_WITH_TIMEOUT(modals.texts().size(), 2, long_wait_ms);
        QCOMPARE(modals.texts(), QStringList({"Authentication wrong", "Authentication wrong"}));
    }
    QCOMPARE(requests_of(sb, Endpoint::Login).size(), size_t(accepted ? 1 : 2));
    QCOMPARE(requests_of(sb, Endpoint::NodeList).size(), size_t(accepted ? 1 : 0));
    QCOMPARE(sb.posted_passwords().size(), size_t(accepted ? 1 : 2));
}

// Node A's listing is slow, and node B is double-clicked while it loads. That double click
// is dropped: A's selection runs alone, and the tree, the last message and the next upload
// all name A.
void DesktopTest::second_node_double_clicked_during_a_listing_is_dropped() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.2", {"kept-on-a.txt"});
    sb.seed_keys("127.0.0.3", {"kept-on-b.txt"});
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    program.sign_in_demo(sb.options());
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    sb.set_delay(Endpoint::Listing, 3000);
    QListView *list = program.main_ui.listView;
    const auto row = [&](int r) { return list->visualRect(list->model()->index(r, 0)).center(); };

    bool second_double_click = false;
    Steps steps([&] {
        if (requests_of(sb, Endpoint::Listing).size() == 0)
            return false; // A's listing not in flight yet
        real_input::double_click(list->viewport(), row(1));
        second_double_click = true;
        return true;
    });
    real_input::double_click(list->viewport(), row(0));
    const QString selected_a = "Selected  vps 127.0.0.2to upload";
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({selected_a}), long_wait_ms);
    QVERIFY(second_double_click);
    QCOMPARE(tree_child_text(program.main_ui.treeWidget), QString("kept-on-a.txt"));

    QTemporaryDir dir;
    const QString path = dir.filePath("a.bin");
    const QByteArray bytes = write_file(path, 5 << 20);
    modals.files_to_choose = {path};
    real_input::click(program.main_ui.pushButton_2);
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({selected_a, "Upload success"}),
                              long_wait_ms);
    QCOMPARE(gl_ipfs_url, std::string("127.0.0.2"));
    QCOMPARE(sb.object_bytes("127.0.0.2", "a.bin"),
             std::optional<std::string>(bytes.toStdString()));
    QCOMPARE(sb.object_bytes("127.0.0.3", "a.bin"), std::optional<std::string>());
    QCOMPARE(requests_of(sb, Endpoint::Listing).size(), size_t(1));
    QCOMPARE(lines_starting(console, "clicked"), size_t(2));
    QCOMPARE(lines_starting(console, "clicked127.0.0.2"), size_t(2));
    QCOMPARE(tree_child_text(program.main_ui.treeWidget), QString("kept-on-a.txt"));
}

// UPLOAD clicked while a node's listing loads is dropped: no file dialog opens inside the
// selection, nor after it.
void DesktopTest::upload_clicked_during_a_listing_opens_no_file_dialog() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    ConsoleCopy console;
    Program program;
    program.sign_in_demo(sb.options());
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    sb.set_delay(Endpoint::Listing, 2000);
    QTemporaryDir dir;
    const QString path = dir.filePath("a.bin");
    write_file(path, 1 << 20);
    modals.files_to_choose = {path}; // what a file dialog would be given, were one to open

    bool clicked = false;
    Steps steps([&] {
        if (requests_of(sb, Endpoint::Listing).size() == 0)
            return false;
        real_input::click(program.main_ui.pushButton_2);
        clicked = true;
        return true;
    });
    QListView *list = program.main_ui.listView;
    real_input::double_click(list->viewport(),
                             list->visualRect(list->model()->index(0, 0)).center());
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({"Selected  vps 127.0.0.2to upload"}),
                              long_wait_ms);
    QVERIFY(clicked);
    QCOMPARE(modals.file_dialogs_answered, 0);

    // A click after the selection opens the file dialog: every input before it has been
    // dealt with. The watcher cancels that dialog.
    modals.files_to_choose.clear();
    real_input::click(program.main_ui.pushButton_2);
    QTRY_COMPARE_WITH_TIMEOUT(modals.file_dialogs_answered, 1, long_wait_ms);
    QCOMPARE(modals.texts(), QStringList({"Selected  vps 127.0.0.2to upload"}));
    QCOMPARE(requests_of(sb, Endpoint::Open).size(), size_t(0));
    QVERIFY(!console.has(path.toStdString()));
}

// Someone with a keyboard and no mouse: signs in (Enter in a field does nothing), picks the
// second node with the arrow keys and Enter, reaches UPLOAD with Tab, chooses a file, and
// cancels the slow upload with Esc. Every message box is dismissed with Enter.
void DesktopTest::keyboard_alone_signs_in_selects_uploads_and_cancels() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.3", {"on-the-second.txt"});
    sb.set_part_rate(2 << 20);
    ModalWatcher modals;
    modals.answer_message_boxes = false;
    modals.answer_file_dialogs = false;
    ConsoleCopy console;
    Program program;
    QTemporaryDir dir;
    const QString path = dir.filePath("a.bin");
    write_file(path, 16 << 20);
    Ui_LoginWindow &login = program.login_ui;
    Ui_MainWindow &main = program.main_ui;
    QStringList read; // the messages, as read before Enter dismisses each
    int logins_after_enter = -1;

    const auto box_says = [&](const QString &text) {
        auto *box = visible_one<QMessageBox>();
        return box && box->text() == text && activate(box);
    };
    const auto dismiss = [&] {
        read << visible_one<QMessageBox>()->text();
        real_input::press_key("Return");
    };
    const auto focused = [](QWidget *widget) { return widget && widget->hasFocus(); };
    std::vector<Script::Step> steps = {
        {"the login window", [&] { return activate(&program.login_window) && focused(login.mail); },
         [&] {
             real_input::type_text(QString::fromStdString(sb.options().demo_email));
             real_input::press_key("Tab");
             real_input::type_text(QString::fromStdString(sb.options().demo_password));
             real_input::press_key("Return"); // nothing
         }},
        {"the password typed",
         [&] { return login.passwd->text().size() == int(sb.options().demo_password.size()); },
         [&] {
             logins_after_enter = int(requests_of(sb, Endpoint::Login).size());
             real_input::press_key("Tab");
             real_input::press_key("space"); // on Login
         }},
        {"the node list",
         [&] {
             return program.main_window.isVisible() && activate(&program.main_window) &&
                    focused(main.listView);
         },
         [&] {
             real_input::press_key("Down");
             real_input::press_key("Return");
         }},
        {"the selection's message", [&] { return box_says("Selected  vps 127.0.0.3to upload"); },
         dismiss},
        {"the node list again",
         [&] {
             return !visible_one<QMessageBox>() && activate(&program.main_window) &&
                    focused(main.listView);
         },
         [&] { real_input::press_key("Tab"); }},
        {"the tree", [&] { return focused(main.treeWidget); },
         [&] { real_input::press_key("Tab"); }},
        {"the find field", [&] { return focused(main.finder->field); },
         [&] { real_input::press_key("Tab"); }},
        {"UPLOAD", [&] { return focused(main.pushButton_2); },
         [&] { real_input::press_key("space"); }},
    };
    for (Script::Step &step : typing_in_the_file_dialog(path))
        steps.push_back(std::move(step));
    steps.insert(steps.end(),
                 {
                     {"part 2 in flight",
                      [&] {
                          auto *progress = visible_one<QProgressDialog>();
                          if (!progress) // a child of the main window, not a top-level widget
                              for (QProgressDialog *d :
                                   program.main_window.findChildren<QProgressDialog *>())
                                  progress = d->isVisible() ? d : progress;
                          return progress && lines_starting(console, "from : ") == 2 &&
                                 activate(progress);
                      },
                      [&] { real_input::press_key("Escape"); }},
                     {"Upload Canceled", [&] { return box_says("Upload Canceled"); }, dismiss},
                     {"Upload Failed", [&] { return box_says("Upload Failed"); }, dismiss},
                 });
    const Script script(std::move(steps));
    QTRY_VERIFY2_WITH_TIMEOUT(script.done() && !visible_one<QMessageBox>(), script.waiting_at(),
                              long_wait_ms);
    QCOMPARE(logins_after_enter, 0);
    QCOMPARE(read,
             QStringList({"Selected  vps 127.0.0.3to upload", "Upload Canceled", "Upload Failed"}));
    QCOMPARE(requests_of(sb, Endpoint::Login).size(), size_t(1));
    QCOMPARE(tree_child_text(main.treeWidget), QString("on-the-second.txt"));
    QCOMPARE(lines_starting(console, "from : "), size_t(2));
    QVERIFY(console.has("request exception: canceled by the user")); // part 2, stopped
    const std::vector<RecordedRequest> complete = requests_of(sb, Endpoint::Complete);
    QCOMPARE(complete.size(), size_t(1));
    QCOMPARE(complete[0].host, std::string("127.0.0.3"));
    QCOMPARE(complete[0].body, std::string(R"({"parts": []})"));
}

// A file without a dot in its name shows in the file dialog's list, whose filter still
// reads "All files(*.*)", and a double-click there uploads it.
void DesktopTest::file_without_a_dot_is_listed_and_chosen() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    modals.answer_file_dialogs = false;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    modals.messages.clear();
    QTemporaryDir dir;
    const QByteArray readme = write_file(dir.filePath("README"), 1000);
    write_file(dir.filePath("a.bin"), 10);
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));

    QListView *files = nullptr;
    QStringList listed;
    QString filter;
    std::vector<Script::Step> steps = typing_in_the_file_dialog(dir.path()); // into the folder
    steps.insert(
        steps.end(),
        {
            {"the folder's files listed",
             [&] {
                 QFileDialog *dialog = visible_one<QFileDialog>();
                 files =
                     dialog ? dialog->findChild<QListView *>(QStringLiteral("listView")) : nullptr;
                 auto *types = dialog
                                   ? dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))
                                   : nullptr;
                 if (!files || !types)
                     return false;
                 filter = types->currentText();
                 const QModelIndex root = files->rootIndex();
                 if (root.data(QFileSystemModel::FilePathRole).toString() != dir.path() ||
                     files->model()->rowCount(root) != 2)
                     return false;
                 listed.clear();
                 for (int r = 0; r < 2; ++r)
                     listed << files->model()->index(r, 0, root).data().toString();
                 return true;
             },
             [&] {
                 const QModelIndex root = files->rootIndex();
                 for (int r = 0; r < 2; ++r)
                     if (files->model()->index(r, 0, root).data().toString() == "README")
                         real_input::double_click(
                             files->viewport(),
                             files->visualRect(files->model()->index(r, 0, root)).center());
             }},
        });
    const Script script(std::move(steps));
    real_input::click(program.main_ui.pushButton_2);
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({"Upload success"}), long_wait_ms);
    QVERIFY(script.done());
    QCOMPARE(filter, QString("All files(*.*)"));
    listed.sort();
    QCOMPARE(listed, QStringList({"README", "a.bin"}));
    QCOMPARE(sb.object_bytes("127.0.0.2", "README"),
             std::optional<std::string>(readme.toStdString()));
}

// Three files typed into the dialog's name field, one of them unreadable: the two others are
// stored byte for byte, one box tells of the third, and the tree shows the two.
void DesktopTest::three_files_chosen_in_one_dialog() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    modals.answer_file_dialogs = false;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    modals.messages.clear();
    QTemporaryDir dir;
    const QByteArray a = write_file(dir.filePath("a.bin"), 5 << 20);
    const QByteArray c = write_file(dir.filePath("c.bin"), 1000);
    write_file(dir.filePath("b.bin"), 1000);
    QVERIFY(QFile::setPermissions(dir.filePath("b.bin"), QFile::Permissions()));
    const WithoutReadingEverything as_a_user;
    QVERIFY(as_a_user.ok);
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));

    std::vector<Script::Step> steps = typing_in_the_file_dialog(dir.path()); // into the folder
    for (Script::Step &step :
         typing_in_the_file_dialog(ModalWatcher::several({"a.bin", "b.bin", "c.bin"})))
        steps.push_back(std::move(step));
    const Script script(std::move(steps));
    real_input::click(program.main_ui.pushButton_2);
    QTRY_VERIFY_WITH_TIMEOUT(!modals.texts().isEmpty(), long_wait_ms);
    QCOMPARE(modals.texts(), QStringList({"Upload Failed"}));
    QVERIFY(script.done());
    QCOMPARE(modals.messages[0].about,
             QString("2 of 3 files uploaded to 127.0.0.2\n"
                     "b.bin: The file cannot be read: permission denied."));
    QCOMPARE(modals.messages[0].detail, dir.filePath("b.bin") + ": cannot open " +
                                            dir.filePath("b.bin") + ": Permission denied");
    QCOMPARE(sb.object_bytes("127.0.0.2", "a.bin"), std::optional<std::string>(a.toStdString()));
    QCOMPARE(sb.object_bytes("127.0.0.2", "c.bin"), std::optional<std::string>(c.toStdString()));
    QCOMPARE(tree_text(program.main_ui.treeWidget), QString("local\n  a.bin\n  c.bin"));
}

void DesktopTest::names_already_on_the_node_are_asked_about_data() {
    QTest::addColumn<QStringList>("files");    // chosen together in the file dialog
    QTest::addColumn<QStringList>("on_node");  // keys the node lists
    QTest::addColumn<bool>("uploaded_before"); // the files went once already in this run
    QTest::addColumn<bool>("listing_fails");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("answer"); // a button's text, or "Escape"
    QTest::addColumn<QStringList>("outcome");
    QTest::addColumn<QString>("about");
    QTest::addColumn<QStringList>("sent"); // the names opened on the node, in order
    const QStringList one{"report.pdf"}, three{"a.bin", "b.bin", "c.bin"};
    const QString one_asked = "report.pdf is already on 127.0.0.2. Replace it?";
    const QString two_asked = "2 of these files are already on 127.0.0.2. Replace them?";
    QTest::newRow("one file, Esc skips") << one << one << false << false << one_asked << "Escape"
                                         << QStringList() << "" << QStringList();
    QTest::newRow("one file, Replace")
        << one << one << false << false << one_asked << "Replace" << QStringList{"Upload success"}
        << "report.pdf (1000 B) to 127.0.0.2" << one;
    QTest::newRow("uploaded before in this run")
        << one << QStringList() << true << false << one_asked << "Skip" << QStringList() << ""
        << QStringList();
    QTest::newRow("two of three, Replace All")
        << three << QStringList{"a.bin", "c.bin"} << false << false << two_asked << "Replace All"
        << QStringList{"Upload success"} << "3 of 3 files uploaded to 127.0.0.2" << three;
    QTest::newRow("two of three, Skip These")
        << three << QStringList{"a.bin", "c.bin"} << false << false << two_asked << "Skip These"
        << QStringList{"Upload success"}
        << "1 of 3 files uploaded to 127.0.0.2, 2 skipped because they are already on the node"
        << QStringList{"b.bin"};
    QTest::newRow("two of three, Esc cancels")
        << three << QStringList{"a.bin", "c.bin"} << false << false << two_asked << "Escape"
        << QStringList() << "" << QStringList();
    QTest::newRow("keys not known")
        << one << one << false << true
        << "The keys of 127.0.0.2 are not known: a file with the name of an object there "
           "replaces it. Upload anyway?"
        << "Upload Anyway" << QStringList{"Upload success"} << "report.pdf (1000 B) to 127.0.0.2"
        << one;
}

// Before any request, the names the node holds already are asked about, by keyboard or
// pointer, and only what the answer lets go is sent.
void DesktopTest::names_already_on_the_node_are_asked_about() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, on_node);
    QFETCH(bool, uploaded_before);
    QFETCH(bool, listing_fails);
    QFETCH(QString, question);
    QFETCH(QString, answer);
    QFETCH(QStringList, outcome);
    QFETCH(QString, about);
    QFETCH(QStringList, sent);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    std::vector<std::string> keys;
    for (const QString &key : on_node)
        keys.push_back(key.toStdString());
    sb.seed_keys("127.0.0.2", keys);
    if (listing_fails)
        sb.set_reply(Endpoint::Listing, {500, "{}"});
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    QTemporaryDir dir;
    QStringList paths;
    for (const QString &name : files) {
        paths << dir.filePath(name);
        write_file(paths.back(), 1000);
    }
    if (uploaded_before) {
        program.upload(modals, paths);
        QTRY_VERIFY_WITH_TIMEOUT(modals.texts().contains("Upload success"), long_wait_ms);
    }
    modals.messages.clear();
    sb.clear_requests();
    modals.answer_file_dialogs = false;
    modals.answer_questions = false;
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));

    QString asked;
    std::vector<Script::Step> steps = typing_in_the_file_dialog(dir.path()); // into the folder
    for (Script::Step &step :
         typing_in_the_file_dialog(files.size() == 1 ? files[0] : ModalWatcher::several(files)))
        steps.push_back(std::move(step));
    steps.push_back({"the question",
                     [&] {
                         auto *box = visible_one<QMessageBox>();
                         return box && !box->button(QMessageBox::Ok) && activate(box);
                     },
                     [&] {
                         auto *box = visible_one<QMessageBox>();
                         asked = box->text();
                         if (answer == "Escape") {
                             real_input::press_key("Escape");
                             return;
                         }
                         for (QAbstractButton *button : box->buttons())
                             if (button->text() == answer)
                                 real_input::click(button);
                     }});
    const Script script(std::move(steps));
    real_input::click(program.main_ui.pushButton_2);
    QTRY_VERIFY2_WITH_TIMEOUT(script.done(), script.waiting_at(), long_wait_ms);
    QCOMPARE(asked, question);
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), outcome, long_wait_ms);
    QTest::qWait(300); // nothing more comes
    QCOMPARE(modals.texts(), outcome);
    if (!outcome.isEmpty())
        QCOMPARE(modals.messages[0].about, about);
    QStringList opened;
    for (const RecordedRequest &open : requests_of(sb, Endpoint::Open)) {
        const std::string &target = open.target; // "/mp/a.bin?file=..."
        opened << QString::fromStdString(target.substr(4, target.find('?') - 4));
    }
    QCOMPARE(opened, sent);
}

// Two files and a folder dragged from another program (over XDND) and dropped on the main
// window: while they hover, the window says where they go; the folder is refused with its
// message, and the files go.
void DesktopTest::files_dragged_from_another_program() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    modals.messages.clear();
    QTemporaryDir dir;
    const QByteArray a = write_file(dir.filePath("a.bin"), 5 << 20);
    const QByteArray b = write_file(dir.filePath("b.bin"), 1000);
    QVERIFY(QDir(dir.path()).mkdir("photos"));
    program.main_window.move(0, 0);
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));

    const QPoint source_at(1000, 800); // right of and below the main window
    QProcess source;
    source.setProgram(QStringLiteral(VELLICOR_DRAG_SOURCE));
    source.setArguments({QString::number(source_at.x()), QString::number(source_at.y()),
                         dir.filePath("a.bin"), dir.filePath("photos"), dir.filePath("b.bin")});
    source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    source.start();
    QVERIFY(source.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(source.canReadLine(), long_wait_ms);
    QCOMPARE(source.readLine().trimmed(), QByteArray("ready"));

    // Press on the source, then move over the main window a step at a time, the events of
    // both programs running between the steps, then let go.
    const QPoint over = program.main_window.mapToGlobal(program.main_window.rect().center()) *
                        program.main_window.devicePixelRatioF();
    QString hint;
    int step = 0;
    Steps drag([&] {
        const QPoint from = source_at + QPoint(60, 60);
        if (step == 0)
            real_input::move_to_screen(from);
        else if (step == 1)
            real_input::press_button(true);
        else if (step < 12)
            real_input::move_to_screen(from + (over - from) * (step - 1) / 10);
        else if (step < 40) { // until the window shows it will take them
            if (auto *label = program.main_window.findChild<QLabel *>("drop_hint");
                label && label->isVisible())
                hint = label->text();
            if (hint.isEmpty()) {
                real_input::move_to_screen(over + QPoint(step % 2, 0));
                ++step;
                return false;
            }
            step = 40;
            real_input::press_button(false);
            return true;
        }
        ++step;
        return false;
    });
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList({"Not uploaded", "Upload success"}),
                              long_wait_ms);
    QCOMPARE(hint, QString("Drop to upload to 127.0.0.2"));
    QVERIFY2(modals.messages[0].about.startsWith(dir.filePath("photos") + ": a folder"),
             qPrintable(modals.messages[0].about));
    QCOMPARE(modals.messages[1].about, QString("2 of 2 files uploaded to 127.0.0.2"));
    QCOMPARE(sb.object_bytes("127.0.0.2", "a.bin"), std::optional<std::string>(a.toStdString()));
    QCOMPARE(sb.object_bytes("127.0.0.2", "b.bin"), std::optional<std::string>(b.toStdString()));
    QTRY_VERIFY(source.canReadLine());
    QCOMPARE(source.readLine().trimmed(), QByteArray("copied"));
    source.terminate();
    QVERIFY(source.waitForFinished(long_wait_ms));
    QVERIFY(!program.main_window.findChild<QLabel *>("drop_hint"));
}

// Every label's and button's text fits its rectangle in the font actually used, whether
// or not the requested family is installed; both windows carry the program's icon.
// What a screen reader hears of the tree: the rows it shows, as the accessibility interface
// gives them.
QStringList rows_read_aloud(QTreeView *tree) {
    QStringList rows;
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(tree);
    for (int i = 0; i < reader->childCount(); ++i)
        if (QAccessibleInterface *row = reader->child(i);
            row && row->role() == QAccessible::TreeItem)
            rows << row->text(QAccessible::Name);
    return rows;
}

// Ctrl+F, typing, the rows and the count a reader hears, an upload that keeps the filter,
// Esc back to the whole tree, and "/" in the tree: all by keys through the X server.
void DesktopTest::find_field_filters_the_tree_as_typed() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.2", {"readme.txt", "scans/2026/scan_001.pdf", "scans/2026/scan_102.pdf",
                               "scans/2026/scan_930.pdf", "docs/a.pdf"});
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    QTRY_VERIFY(activate(&program.main_window));
    QTreeView *tree = program.main_ui.treeWidget;
    KeyFinder *finder = program.main_ui.finder;
    QCOMPARE(finder->field->placeholderText(), QString("Find in this node's keys"));
    QCOMPARE(finder->field->geometry(), QRect(240, 445, 360, 32));
    const auto heard_count = [&] {
        return QAccessible::queryAccessibleInterface(finder->count)->text(QAccessible::Name);
    };
    QCOMPARE(heard_count(), QString("5 keys"));
    // The field the user types in carries the count as its description, which a screen
    // reader speaks as it changes while the field has the focus.
    const auto heard_in_field = [&] {
        return QAccessible::queryAccessibleInterface(finder->field)->text(QAccessible::Description);
    };
    real_input::click(tree->viewport(), tree->visualRect(tree->model()->index(0, 0)).center());
    QTRY_VERIFY(tree->hasFocus());
    real_input::press_with_control("f");
    QTRY_VERIFY(finder->field->hasFocus());
    real_input::type_text("scan_");
    QTRY_COMPARE(heard_count(), QString("3 of 5 keys"));
    QCOMPARE(heard_in_field(), QString("3 of 5 keys"));
    QTRY_COMPARE(rows_read_aloud(tree), QStringList({"local", "scans", "2026", "scan_001.pdf",
                                                     "scan_102.pdf", "scan_930.pdf"}));
    real_input::type_text("9");
    QTRY_COMPARE(heard_count(), QString("1 of 5 keys"));
    QTRY_COMPARE(rows_read_aloud(tree), QStringList({"local", "scans", "2026", "scan_930.pdf"}));
    real_input::type_text("9");
    QTRY_COMPARE(heard_count(), QString("No key contains \u201cscan_99\u201d"));
    QTRY_COMPARE(rows_read_aloud(tree), QStringList({"local"}));
    QCOMPARE(heard_in_field(), QString("No key contains \u201cscan_99\u201d"));

    // An upload goes to the selected node as before, and its object is filtered in.
    QTemporaryDir dir;
    const QString path = dir.filePath("Scan_990.pdf");
    write_file(path, 1000);
    modals.messages.clear();
    program.upload(modals, path);
    QTRY_COMPARE_WITH_TIMEOUT(modals.texts(), QStringList{"Upload success"}, long_wait_ms);
    QCOMPARE(modals.messages[0].about, QString("Scan_990.pdf (1000 B) to 127.0.0.2"));
    QCOMPARE(finder->field->text(), QString("scan_99"));
    QTRY_COMPARE(rows_read_aloud(tree), QStringList({"local", "Scan_990.pdf"}));
    QTRY_COMPARE(heard_count(), QString("1 of 6 keys"));

    QTRY_VERIFY(activate(&program.main_window));
    finder->field->setFocus(); // where the user left it before the upload
    QTRY_VERIFY(finder->field->hasFocus());
    real_input::press_key("Escape");
    QTRY_COMPARE(heard_count(), QString("6 keys"));
    QVERIFY(finder->field->text().isEmpty());
    QTRY_COMPARE(program.main_window.focusWidget(), static_cast<QWidget *>(tree));
    QTRY_COMPARE(rows_read_aloud(tree), QStringList({"local"})); // closed, as a listing shows it
    QTRY_VERIFY(activate(&program.main_window) && tree->hasFocus());
    real_input::type_text("/");
    QTRY_VERIFY(finder->field->hasFocus());
    QVERIFY(finder->field->text().isEmpty());
}

// The folders the user opened before typing are open again after Esc, those the filter
// opened closed, and the same row selected: all as a reader hears the tree.
void DesktopTest::esc_in_the_find_field_gives_back_the_tree_as_left() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.seed_keys("127.0.0.2",
                 {"readme.txt", "docs/a.pdf", "docs/b.pdf", "img/trip/p.png", "music/x.mp3"});
    ModalWatcher modals;
    Program program;
    QVERIFY(show_first_node(program, sb));
    QTreeView *tree = program.main_ui.treeWidget;
    const QAbstractItemModel *model = tree->model();
    const QModelIndex local = model->index(0, 0);
    const auto at = [&](const QModelIndex &index) { return tree->visualRect(index).center(); };
    const auto selected_read_aloud = [&] {
        QStringList rows;
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(tree);
        for (int i = 0; i < reader->childCount(); ++i)
            if (QAccessibleInterface *row = reader->child(i);
                row && row->role() == QAccessible::TreeItem && row->state().selected)
                rows << row->text(QAccessible::Name);
        return rows;
    };
    real_input::click(tree->viewport(), at(local));
    QTRY_COMPARE(tree->currentIndex(), local);
    real_input::press_key("Right");
    QTRY_VERIFY(tree->isExpanded(local));
    const auto child_named = [&](const QString &name) {
        for (int row = 0; row < model->rowCount(local); ++row)
            if (model->index(row, 0, local).data().toString() == name)
                return model->index(row, 0, local);
        return QModelIndex();
    };
    for (const char *folder : {"docs", "music"}) {
        const QModelIndex index = child_named(folder);
        real_input::click(tree->viewport(), at(index));
        QTRY_COMPARE(tree->currentIndex(), index);
        real_input::press_key("Right");
        QTRY_VERIFY(tree->isExpanded(index));
    }
    real_input::click(tree->viewport(), at(model->index(1, 0, child_named("docs"))));
    QTRY_COMPARE(selected_read_aloud(), QStringList({"b.pdf"}));
    const QStringList before = rows_read_aloud(tree);
    QCOMPARE(before, QStringList({"local", "readme.txt", "docs", "a.pdf", "b.pdf", "img", "music",
                                  "x.mp3"}));

    real_input::press_with_control("f");
    QTRY_VERIFY(program.main_ui.finder->field->hasFocus());
    real_input::type_text("p.png");
    QTRY_COMPARE(rows_read_aloud(tree), QStringList({"local", "img", "trip", "p.png"}));
    real_input::press_key("Escape");
    QTRY_COMPARE(rows_read_aloud(tree), before);
    QCOMPARE(selected_read_aloud(), QStringList({"b.pdf"}));
    QTRY_COMPARE(program.main_window.focusWidget(), static_cast<QWidget *>(tree));
}

namespace {

// The font each watched widget had when it was first drawn.
class FontsFirstDrawn : public QObject {
  public:
    explicit FontsFirstDrawn(const QList<QWidget *> &widgets) {
        for (QWidget *widget : widgets)
            widget->installEventFilter(this);
    }
    QHash<QObject *, QFont> fonts;

  private:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && !fonts.contains(watched))
            fonts.insert(watched, static_cast<QWidget *>(watched)->font());
        return false;
    }
};

} // namespace

void DesktopTest::texts_fit() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    Program program;
    QList<QWidget *> widgets = {program.login_ui.label, program.login_ui.label_2,
                                program.login_ui.label_3, program.login_ui.pushButton,
                                program.login_ui.pushButton_2};
    // The login window has been shown, and not yet drawn.
    FontsFirstDrawn first_drawn(widgets);
    // The login window takes its icon once drawn, as a person sees it before signing in.
    QVERIFY(QTest::qWaitForWindowExposed(&program.login_window));
    QTRY_COMPARE(first_drawn.fonts.size(), widgets.size());
    QTRY_VERIFY(program.login_window.windowIcon().availableSizes().contains(QSize(256, 256)));
    program.sign_in_demo(sb.options());
    QVERIFY(program.main_window.isVisible());
    widgets << program.main_ui.pushButton_2;
    first_drawn.fonts.insert(program.main_ui.pushButton_2, program.main_ui.pushButton_2->font());
    QVERIFY(program.main_window.windowIcon().availableSizes().contains(QSize(256, 256)));
    // Each text fits in the font it was first drawn in, and keeps that font.
    for (QWidget *widget : widgets) {
        const QFont font = first_drawn.fonts.value(widget);
        const QFontMetrics metrics(font);
        const QString text = text_of(widget);
        const QRect room = text_room(widget);
        const QByteArray what = widget->objectName().toUtf8() + " \"" + text.toUtf8() + "\" in " +
                                QFontInfo(font).family().toUtf8() + " " +
                                QByteArray::number(font.pointSize()) + " pt";
        QVERIFY2(metrics.horizontalAdvance(text) <= room.width(), what + " is too wide");
        QVERIFY2(metrics.tightBoundingRect(text).height() <= room.height(), what + " is too tall");
        QCOMPARE(widget->font(), font);
    }
}

// The style reads the arrow's image only when it is first drawn; a menu bar whose menus do
// not fit shows it all the same.
void DesktopTest::menu_bar_that_overflows_shows_its_arrow() {
    QMainWindow window;
    window.setFixedSize(200, 100);
    auto *bar = new QMenuBar(&window);
    window.setMenuBar(bar);
    for (int i = 0; i < 12; ++i)
        bar->addMenu(QStringLiteral("Menu %1").arg(i));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *arrow = bar->findChild<QToolButton *>(QStringLiteral("qt_menubar_ext_button"));
    QVERIFY(arrow);
    QTRY_VERIFY(arrow->isVisible());
    const QImage drawn = arrow->grab().toImage();
    const QImage blank = [&] {
        QToolButton plain(&window);
        plain.resize(arrow->size());
        plain.setAutoRaise(arrow->autoRaise());
        return plain.grab().toImage();
    }();
    QVERIFY2(drawn != blank, "the arrow button is drawn without its arrow");
}

// At 192 dpi the windows are drawn at twice their size, so their fixed geometry and their
// fonts grow together.
void DesktopTest::window_scales_with_the_screen() {
    const int scale = qEnvironmentVariableIntValue("VELLICOR_EXPECT_SCALE");
    Program program;
    QVERIFY(QTest::qWaitForWindowExposed(&program.login_window));
    QCOMPARE(program.login_window.size(), QSize(640, 480));
    QCOMPARE(program.login_window.devicePixelRatioF(), qreal(scale ? scale : 1));
    QTRY_COMPARE(real_input::native_size(&program.login_window),
                 QSize(640, 480) * (scale ? scale : 1));
}

int main(int argc, char **argv) {
    prepare_desktop(); // as the program starts
    QApplication app(argc, argv);
    use_desktop_style();
    DesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_desktop.moc"
