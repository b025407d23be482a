// SPDX-License-Identifier: Apache-2.0
// The yardstick for startup_bench: the least a Qt Widgets program does to show a window of
// the login window's title and size, with no GL driver loaded, as the client loads none.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Login"));
    window.resize(640, 480);
    window.show();
    return app.exec();
}
