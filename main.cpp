// SPDX-License-Identifier: Apache-2.0
#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "command_line.h"
#include "desktop.h"
#include "login_window.h"
#include "main_window.h"
#include "program_end.h"
#include "quit_signals.h"

namespace {

// What Qt says while the application object is made. Qt ends the program with a fatal
// message, and a paragraph on reinstalling it, when its platform cannot start (no display to
// reach, or no such platform); that becomes one line that says which, and status 1.
// Anything else it said is passed on once it is done.
std::vector<std::pair<QtMsgType, QString>> &startup_messages() {
    static std::vector<std::pair<QtMsgType, QString>> messages;
    return messages;
}

void hold_startup_message(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type == QtFatalMsg) {
        QStringList said;
        for (const auto &held : startup_messages())
            said << held.second;
        const QString line =
            platform_failure_line(said, message, QString::fromLocal8Bit(qgetenv("DISPLAY")),
                                  QString::fromLocal8Bit(qgetenv("WAYLAND_DISPLAY")));
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::_Exit(1);
    }
    startup_messages().emplace_back(type, message);
}

std::unique_ptr<QApplication> start_application(int &argc, char **argv) {
    const QtMessageHandler before = qInstallMessageHandler(&hold_startup_message);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(before);
    for (const auto &[type, message] : startup_messages())
        qt_message_output(type, QMessageLogContext(), message);
    startup_messages().clear();
    return app;
}

// Prints a command line's answer; its exit status, or -1 when the window is wanted.
int answer(const CommandLine &command) {
    if (command.action == CommandLine::Answer) {
        std::fputs(qPrintable(command.text), stdout);
        return 0;
    }
    if (command.action == CommandLine::Refuse) {
        std::fputs(qPrintable(command.text), stderr);
        return 2;
    }
    return -1;
}

// The windows, from the application's start to the end of its event loop; the exit status.
int run_windows(int argc, char *argv[]) {
    prepare_desktop();
    const std::unique_ptr<QApplication> app = start_application(argc, argv);
    // Qt has taken its own options out of argv; what is left must be ours.
    if (const int status = answer(read_command_line(arguments_of(argc, argv), true)); status >= 0)
        return status;
    use_desktop_style();
    Ui_MainWindow main_ui; // built after sign-in
    QMainWindow main_window;
    QMainWindow login_window;
    Ui_LoginWindow login_ui(main_ui, main_window);
    login_ui.setupUi(&login_window);                          // and shows it
    const ProgramEnd end(main_ui, login_window, main_window); // decides how the loop ends
    return app->exec();
}

} // namespace

int main(int argc, char *argv[]) {
    // Answered before QApplication exists: --version, --help and a refused argument need no
    // display.
    if (const int status = answer(read_command_line(arguments_of(argc, argv), false)); status >= 0)
        return status;
    const int status = run_windows(argc, argv);
    end_console(); // the windows are gone; the trace's last lines go out
    return status;
}
