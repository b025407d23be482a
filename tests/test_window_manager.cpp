// SPDX-License-Identifier: Apache-2.0
// The program's boxes among other programs' windows, under a window manager (openbox, as
// on-xvfb --window-manager starts it) that places, stacks and focuses windows as a desktop's
// does; the other program is Debian's xev, which prints each key it is given.
#include <QApplication>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "desktop.h"
#include "tests/real_input.h"
#include "tests/support.h"

using sandbox::Endpoint;

namespace {

constexpr int long_wait_ms = 30000;
constexpr qint64 MiB = 1 << 20;

// Another program's window, at a place of the screen away from the program's windows, that
// tells each key it gets on its standard output.
class OtherProgram {
  public:
    explicit OtherProgram(QPoint at) : at_(at) {
        process.setProgram(QStringLiteral("xev"));
        process.setArguments({QStringLiteral("-event"), QStringLiteral("keyboard"),
                              QStringLiteral("-geometry"),
                              QStringLiteral("200x150+%1+%2").arg(at.x()).arg(at.y())});
        process.start();
    }
    ~OtherProgram() {
        process.kill();
        process.waitForFinished(5000);
    }
    // A click into its window, as a user turning to it makes: it is then the active one. Its
    // window may not be mapped yet, so the click is repeated until the focus is there.
    bool turn_to() {
        for (int tries = 0; tries < 50; ++tries) {
            real_input::move_to_screen(at_ + QPoint(100, 75));
            real_input::press_button(true);
            real_input::press_button(false);
            QTest::qWait(200);
            if (QGuiApplication::applicationState() != Qt::ApplicationActive &&
                real_input::active_window() != 0)
                return true;
        }
        return false;
    }
    QString keys_got() {
        output += QString::fromLocal8Bit(process.readAllStandardOutput());
        return output;
    }
    QProcess process;
    QString output;

  private:
    QPoint at_;
};

// Runs `check` on the next box that shows. A box waits in its own event loop, so the check
// runs from inside it; a box the check leaves up is closed after it, so that the test ends.
// True once the check has run and the box is gone.
class NextBox {
  public:
    explicit NextBox(std::function<void(QMessageBox *)> check) : check_(std::move(check)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QMessageBox *box = visible_one<QMessageBox>();
            if (!box)
                return;
            timer_.stop();
            const QPointer<QMessageBox> shown = box;
            check_(box);
            if (shown && shown->isVisible())
                shown->done(QMessageBox::Ok);
            done_ = true;
        });
        timer_.start(50);
    }
    bool done() const { return done_; }

  private:
    std::function<void(QMessageBox *)> check_;
    QTimer timer_;
    bool done_ = false;
};

bool over(const QWidget *box, const QWidget *window) {
    return window->frameGeometry().contains(box->frameGeometry().center());
}

} // namespace

class WindowManagerTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void outcome_while_another_program_is_active_leaves_its_keys_there();
    void box_stands_over_its_window_in_a_corner();
};

void WindowManagerTest::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QVERIFY2(real_input::available(), "no X display with XTest");
    QCOMPARE(qgetenv("VELLICOR_TEST_WINDOW_MANAGER"), QByteArray("openbox"));
}

// The upload ends while the user types into another program: the outcome box comes without
// taking the keyboard, asks for attention, and takes the keyboard when the user comes back.
void WindowManagerTest::outcome_while_another_program_is_active_leaves_its_keys_there() {
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("three.bin"));
    write_file(path, 3 * MiB);
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    sb.set_part_rate(MiB / 2); // about 6 s on the wire, time to turn to the other program
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.main_window.move(0, 0);
    program.select_node(0);
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    modals.answer_message_boxes = false;
    modals.files_to_choose = {path};
    program.main_ui.pushButton_2->click();
    QTRY_VERIFY_WITH_TIMEOUT(progress_dialog_visible(), long_wait_ms);

    OtherProgram other(QPoint(1000, 800));
    QVERIFY(other.process.waitForStarted());
    QVERIFY(other.turn_to());
    const unsigned long others = real_input::active_window();

    NextBox outcome([&](QMessageBox *box) {
        QCOMPARE(box->text(), QString("Upload success"));
        QTest::qWait(500); // the window manager has mapped the box, and would have focused it
        QCOMPARE(real_input::active_window(), others);
        QVERIFY(!box->isActiveWindow());
        QTRY_VERIFY(real_input::demands_attention(&program.main_window));
        real_input::type_text(QStringLiteral("ab"));
        real_input::press_key("Return");
        QTRY_VERIFY(other.keys_got().contains(QLatin1String("Return")));
        QVERIFY2(other.keys_got().contains(QLatin1String(", a)")), qPrintable(other.output));
        QTest::qWait(300);
        QVERIFY2(box->isVisible(), "a Return meant for the other program dismissed the box");

        // Back to the program: the box has the keyboard, and the same Return dismisses it.
        real_input::click(&program.main_window);
        QTRY_VERIFY_WITH_TIMEOUT(box->isActiveWindow(), long_wait_ms);
        const QPointer<QMessageBox> shown = box;
        real_input::press_key("Return");
        QTRY_VERIFY(!shown || !shown->isVisible());
    });
    QTRY_VERIFY_WITH_TIMEOUT(outcome.done(), long_wait_ms);
    if (QTest::currentTestFailed())
        return;
    wait_for_the_action();
    QCOMPARE(requests_of(sb, Endpoint::Complete).size(), size_t(1));
}

// With the main window moved to a corner, the box it brings stands over it: the window manager
// knows whose box it is.
void WindowManagerTest::box_stands_over_its_window_in_a_corner() {
    sandbox::Sandbox sb(sandbox_options());
    START_SANDBOX(sb);
    ModalWatcher modals;
    modals.answer_message_boxes = false;
    Program program;
    program.sign_in_demo(sb.options());
    QVERIFY(QTest::qWaitForWindowExposed(&program.main_window));
    const QRect screen = program.main_window.screen()->geometry();
    program.main_window.move(screen.right() - program.main_window.frameGeometry().width(),
                             screen.bottom() - program.main_window.frameGeometry().height());
    QTRY_VERIFY(program.main_window.frameGeometry().bottomRight().x() > screen.width() - 20);
    NextBox selected([&](QMessageBox *box) {
        QCOMPARE(box->text(), QString("Selected  vps 127.0.0.2to upload"));
        QCOMPARE(real_input::transient_for(box), (unsigned long)program.main_window.winId());
        QTRY_VERIFY2(over(box, &program.main_window),
                     qPrintable(QStringLiteral("the box at %1,%2, the window at %3,%4")
                                    .arg(box->frameGeometry().x())
                                    .arg(box->frameGeometry().y())
                                    .arg(program.main_window.frameGeometry().x())
                                    .arg(program.main_window.frameGeometry().y())));
    });
    QListView *list = program.main_ui.listView;
    real_input::double_click(list->viewport(),
                             list->visualRect(list->model()->index(0, 0)).center());
    QTRY_VERIFY_WITH_TIMEOUT(selected.done(), long_wait_ms);
    wait_for_the_action();
}

int main(int argc, char **argv) {
    prepare_desktop(); // as the program starts
    QApplication app(argc, argv);
    use_desktop_style();
    WindowManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_manager.moc"
