#include <QApplication>
#include <QMainWindow>

#include <cstdio>

#include "app/command_line.h"
#include "ui/desktop.h"
#include "ui/login_window.h"
#include "ui/main_window.h"

int main(int argc, char *argv[]) {
    // Answered before QApplication exists: --version and --help need no display.
    if (const auto answer = console_answer(argc, argv)) {
        std::fputs(qPrintable(*answer), stdout);
        return 0;
    }
    prepare_desktop();
    QApplication app(argc, argv);
    Ui_MainWindow main_ui; // built after sign-in
    QMainWindow main_window;
    QMainWindow login_window;
    Ui_LoginWindow login_ui(main_ui, main_window);
    login_ui.setupUi(&login_window);
    login_window.show();
    return app.exec();
}
