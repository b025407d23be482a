// SPDX-License-Identifier: Apache-2.0
// Started by test_quit in the client's place: the client's windows, with the program's end
// handled as the client handles it (stop_uploads_when_the_program_ends), doing as a user
// would what these ask for:
//   VELLICOR_TEST_FILE   the file to upload once signed in and a node is selected; without
//                        it, the program waits after the sign-in
//   VELLICOR_TEST_CLOSE  the answer to give, when the main window is closed during part 2
//                        with the window manager's close request: "Stop and Quit" or
//                        "Keep Uploading"; without it, the window is not closed
//   VELLICOR_TEST_LOGOUT the answer to give when asked before the session ends: "Stop and
//                        Log Out" or "Keep Uploading"
// It prints "| signed in" and "| " with the text of each message box, a line each; under a
// window manager (VELLICOR_TEST_WINDOW_MANAGER), after the close question, whether it stands
// above the progress dialog. After an outcome box it ends with status 3; otherwise the
// client's own end decides its status.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "desktop.h"
#include "tests/real_input.h"
#include "tests/support.h"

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
    stop_uploads_when_the_program_ends(program.main_ui);
    const QString file = QString::fromLocal8Bit(qgetenv("VELLICOR_TEST_FILE"));
    const QString close_answer = QString::fromLocal8Bit(qgetenv("VELLICOR_TEST_CLOSE"));
    const QString logout_answer = QString::fromLocal8Bit(qgetenv("VELLICOR_TEST_LOGOUT"));
    ConsoleCopy console;
    ModalWatcher modals;
    modals.answer_message_boxes = false;
    bool outcome_seen = false;
    bool close_asked = false;
    QPointer<QMessageBox> answered; // the box last answered, until it goes
    QElapsedTimer answered_at;      // a box still up a while after its answer is answered again
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        const auto parts_begun =
            std::count_if(console.lines.begin(), console.lines.end(),
                          [](const std::string &line) { return line.rfind("from : ", 0) == 0; });
        if (!close_answer.isEmpty() && !close_asked && parts_begun >= 2) {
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
        if (box->text().startsWith(QStringLiteral("An upload to "))) {
            const bool logout = box->text().endsWith(QStringLiteral("log out?"));
            if (QPushButton *answer = button_of(box, logout ? logout_answer : close_answer))
                answer->isDefault() ? real_input::press_key("Escape") : real_input::click(answer);
            return;
        }
        outcome_seen = outcome_seen || box->text().startsWith(QStringLiteral("Upload "));
        real_input::press_key("Return");
    });
    boxes.start(100);
    QTimer::singleShot(0, [&] {
        program.sign_in_demo(sandbox_options());
        say(QStringLiteral("signed in"));
        if (file.isEmpty())
            return;
        program.select_node(0);
        program.upload(modals, file);
        if (outcome_seen)
            QCoreApplication::exit(3);
    });
    return app.exec();
}
