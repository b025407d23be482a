// SPDX-License-Identifier: Apache-2.0
// Started by test_quit in the client's place: the client's windows, with the program's end
// decided as the client decides it (ProgramEnd, made as main() makes it), doing as a user
// would what these ask for:
//   VELLICOR_TEST_FILE   the file to upload once signed in and a node is selected (several,
//                        separated by "|", go as one batch); without it, the program waits
//                        after the sign-in
//   VELLICOR_TEST_CLOSE  the answer to give, when the main window is closed during part 2
//                        with the window manager's close request: "Stop and Quit" or
//                        "Keep Uploading"; without it, the window is not closed then
//   VELLICOR_TEST_LOGOUT the answer to give when asked before the session ends: "Stop and
//                        Log Out" or "Keep Uploading"; "none" leaves the question up
//   VELLICOR_TEST_CLOSE_BY_COMMAND    when set, the main window is closed only when the
//                        input says so (below), and the close question still gets that answer
//   VELLICOR_TEST_LEAVE_OUTCOME       when set, the outcome box is left up, as by a user away
//   VELLICOR_TEST_QUIT_BETWEEN_FILES  when set, the application's quit comes as the first
//                        file of a batch has been completed, before the next one opens
//   VELLICOR_TEST_SELECT when set and there is no file, the first node is selected once
//                        signed in, then the program waits
//   VELLICOR_TEST_CONSOLE a file (a FIFO) that the console trace goes to, apart from the
//                        lines printed here
// Lines on its standard input do what a user or the desktop does meanwhile:
//   "close main", "close login"  the window manager's close request to that window;
//   "quit"                       the application's quit, as Qt sends it on the session's Die.
// It prints "| signed in" and "| " with the text of each message box, a line each; under a
// window manager (VELLICOR_TEST_WINDOW_MANAGER), after the close question, whether it stands
// above the progress dialog. After an outcome box it ends with status 3; otherwise the
// client's own end decides its status.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "desktop.h"
#include "for_tests.h"
#include "program_end.h"
#include "quit_signals.h"
#include "tests/real_input.h"
#include "tests/support.h"
#include "user_action.h"

namespace {

// Marked apart from the console's lines, which share the output.
void say(const QString &line) {
    std::printf("| %s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[]) {
    prepare_desktop(); // as the program starts
    QApplication app(argc, argv);
    use_desktop_style();
    Program program;
    const ProgramEnd end(program.main_ui, program.login_window, program.main_window);
    const QStringList files =
        QString::fromLocal8Bit(qgetenv("VELLICOR_TEST_FILE")).split('|', Qt::SkipEmptyParts);
    const QString close_answer = QString::fromLocal8Bit(qgetenv("VELLICOR_TEST_CLOSE"));
    const QString logout_answer = QString::fromLocal8Bit(qgetenv("VELLICOR_TEST_LOGOUT"));
    const bool quit_between_files =
        !qEnvironmentVariableIsEmpty("VELLICOR_TEST_QUIT_BETWEEN_FILES");
    const bool close_by_command = !qEnvironmentVariableIsEmpty("VELLICOR_TEST_CLOSE_BY_COMMAND");
    const bool leave_outcome = !qEnvironmentVariableIsEmpty("VELLICOR_TEST_LEAVE_OUTCOME");
    const bool select_only =
        files.isEmpty() && !qEnvironmentVariableIsEmpty("VELLICOR_TEST_SELECT");
    if (!qEnvironmentVariableIsEmpty("VELLICOR_TEST_CONSOLE"))
        set_console_output(
            ::open(qgetenv("VELLICOR_TEST_CONSOLE").constData(), O_WRONLY | O_CLOEXEC));
    int parts_begun = 0;
    bool quit_sent = false;
    set_console_watcher([&](const std::string &line) {
        if (line.rfind("from : ", 0) == 0)
            ++parts_begun;
        // Posted from inside the first file's completion: it comes before the next file's
        // start, which the job posts once the file is done.
        if (line == "finish" && quit_between_files && !quit_sent) {
            quit_sent = true;
            QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
        }
    });

    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray typed;
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            commands.setEnabled(false);
            return;
        }
        typed.append(buffer, int(got));
        for (int end_of_line; (end_of_line = typed.indexOf('\n')) >= 0;) {
            const QByteArray command = typed.left(end_of_line);
            typed.remove(0, end_of_line + 1);
            if (command == "close main")
                real_input::close_as_window_manager(&program.main_window);
            else if (command == "close login")
                real_input::close_as_window_manager(&program.login_window);
            else if (command == "quit") {
                QEvent quit(QEvent::Quit);
                QCoreApplication::sendEvent(qApp, &quit);
            }
        }
    });

    ModalWatcher modals;
    modals.answer_message_boxes = false;
    bool outcome_seen = false;
    bool close_asked = false;
    QPointer<QMessageBox> answered; // the box last answered, until it goes
    QElapsedTimer answered_at;      // a box still up a while after its answer is answered again
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        if (!close_answer.isEmpty() && !close_by_command && !close_asked && parts_begun >= 2) {
            close_asked = true;
            real_input::close_as_window_manager(&program.main_window);
        }
        auto *box = visible_one<QMessageBox>();
        if (box && box == answered && answered_at.elapsed() < 3000)
            return;
        if (!box || !box->isActiveWindow()) {
            if (box)
                box->activateWindow();
            return;
        }
        const bool again = box == answered;
        answered = box;
        answered_at.start();
        if (!again)
            say(box->text());
        auto *dialog = visible_one<QProgressDialog>();
        if (!again && dialog && !qEnvironmentVariableIsEmpty("VELLICOR_TEST_WINDOW_MANAGER"))
            say(real_input::stacking_place(box) > real_input::stacking_place(dialog)
                    ? QStringLiteral("the question stands above the progress dialog")
                    : QStringLiteral("the question stands under the progress dialog"));
        const bool logout = box->text().endsWith(QStringLiteral("log out?"));
        const bool outcome = box->text().startsWith(QStringLiteral("Upload "));
        if ((logout && logout_answer == QLatin1String("none")) || (outcome && leave_outcome))
            return; // left up, as by a user who is away
        if (box->text().startsWith(QStringLiteral("An upload to "))) {
            if (QPushButton *answer = button_of(box, logout ? logout_answer : close_answer))
                answer->isDefault() ? real_input::press_key("Escape") : real_input::click(answer);
            return;
        }
        outcome_seen = outcome_seen || outcome;
        real_input::press_key("Return");
    });
    boxes.start(100);

    // The user's steps, each once the one before it has ended: from the event loop, so that
    // the program's end, whenever it comes, ends this client's loop as it ends the program's.
    enum class Step { SignIn, SigningIn, Select, Selecting, Upload, Uploading, Done };
    Step step = Step::SignIn;
    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        switch (step) {
        case Step::SignIn: {
            const sandbox::Options options = sandbox_options();
            program.login_ui.mail->setText(QString::fromStdString(options.demo_email));
            program.login_ui.passwd->setText(QString::fromStdString(options.demo_password));
            step = Step::SigningIn; // before the click: a box it shows runs this timer too
            program.login_ui.pushButton->click();
            return;
        }
        case Step::SigningIn:
            if (input_blocked())
                return;
            say(QStringLiteral("signed in"));
            step = files.isEmpty() && !select_only ? Step::Done : Step::Select;
            return;
        case Step::Select:
            step = Step::Selecting;
            emit program.main_ui.listView->doubleClicked(
                program.main_ui.listView->model()->index(0, 0));
            return;
        case Step::Selecting:
            if (!input_blocked())
                step = select_only ? Step::Done : Step::Upload;
            return;
        case Step::Upload:
            modals.files_to_choose = {files.size() == 1 ? files[0] : ModalWatcher::several(files)};
            step = Step::Uploading;
            program.main_ui.pushButton_2->click();
            return;
        case Step::Uploading:
            if (input_blocked())
                return;
            step = Step::Done;
            if (outcome_seen)
                QCoreApplication::exit(3);
            return;
        case Step::Done:
            return;
        }
    });
    steps.start(20);
    const int status = app.exec();
    end_console(); // as the program's main() ends
    return status;
}
