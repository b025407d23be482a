// SPDX-License-Identifier: Apache-2.0
// The program draws nothing with OpenGL, so it loads no GL driver: the program itself is
// started on the display this test runs on (Xvfb through tests/on-xvfb, or a headless Weston
// through tests/on-weston), and once the display server shows its login window, the
// libraries mapped into its process are read. A user who asks Qt for a GL integration in
// the environment still gets the driver: that row shows the check sees one where there is.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

constexpr int window_wait_ms = 60'000;

bool on_wayland() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Whether the X server maps a top-level window titled `title` of process `pid`.
bool x11_shows(Display *display, qint64 pid, const char *title) {
    const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    bool shown = false;
    for (unsigned i = 0; i < count && !shown; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, children[i], net_wm_pid, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &data) != Success ||
            !data)
            continue;
        const bool ours = format == 32 && items == 1 && *reinterpret_cast<long *>(data) == pid;
        XFree(data);
        char *name = nullptr;
        if (ours && XFetchName(display, children[i], &name) && name) {
            shown = qstrcmp(name, title) == 0;
            XFree(name);
        }
    }
    XFree(children);
    return shown;
}

// Whether Weston's scene graph holds a top-level window titled `title` of process `pid`.
bool weston_shows(qint64 pid, const QString &title) {
    QProcess debug;
    debug.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
    if (!debug.waitForFinished(10'000))
        return false;
    const QString graph = QString::fromUtf8(debug.readAllStandardOutput());
    const QRegularExpression window(
        QStringLiteral("role xdg_toplevel, PID %1, surface ID \\d+, top-level window '%2'")
            .arg(pid)
            .arg(QRegularExpression::escape(title)));
    return window.match(graph).hasMatch();
}

// The GL drivers among the libraries mapped into process `pid`: Mesa's GLX and EGL vendor
// libraries, the DRI drivers, LLVM (which the software drivers compile shaders with),
// Wayland's EGL window library, and Qt's own GL integrations that load them. The dispatch
// libraries that Qt Gui links (libGL, libGLX, libGLdispatch, libOpenGL and, in Qt 6,
// libEGL) choose no driver until a GL context is asked for: they are not among them.
QStringList gl_drivers_of(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot read %1)").arg(maps.fileName())};
    static const QRegularExpression driver(QStringLiteral(
        R"((/libGLX_[^/]*|/libEGL_[^/]*|/dri/[^/]*|/libLLVM[^/]*|/libwayland-egl[^/]*|)"
        R"(/xcbglintegrations/[^/]*|/wayland-graphics-integration-client/[^/]*)$)"));
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        if (line.contains('/') && driver.match(path).hasMatch() && !found.contains(path))
            found << path;
    }
    return found;
}

} // namespace

class NoGlDriverTest : public QObject {
    Q_OBJECT
  private slots:
    void program_loads_a_gl_driver_only_when_asked_data();
    void program_loads_a_gl_driver_only_when_asked();
};

void NoGlDriverTest::program_loads_a_gl_driver_only_when_asked_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("driver_loaded");
    QTest::newRow("as started") << QString() << QString() << false;
    if (on_wayland())
        QTest::newRow("EGL asked for") << "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"
                                       << "wayland-egl" << true;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6's X11 platform loads its GL integration only once a GL context is made.
    else
        QTest::newRow("GLX asked for") << "QT_XCB_GL_INTEGRATION"
                                       << "xcb_glx" << true;
#endif
}

void NoGlDriverTest::program_loads_a_gl_driver_only_when_asked() {
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(bool, driver_loaded);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    environment.remove(QStringLiteral("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"));
    if (!variable.isEmpty())
        environment.insert(variable, value);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setStandardOutputFile(QProcess::nullDevice()); // the console trace
    program.start(QStringLiteral(VELLICOR_PROGRAM), QStringList());
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    const qint64 pid = program.processId();

    Display *display = on_wayland() ? nullptr : XOpenDisplay(nullptr);
    QVERIFY(on_wayland() || display);
    const auto login_shown = [&] {
        return display ? x11_shows(display, pid, "Login") : weston_shows(pid, "Login");
    };
    QTRY_VERIFY_WITH_TIMEOUT(login_shown() || program.state() == QProcess::NotRunning,
                             window_wait_ms);
    if (display)
        XCloseDisplay(display);
    QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError().constData());
    const QStringList drivers = gl_drivers_of(pid);
    program.terminate();
    QVERIFY(program.waitForFinished(10'000));
    // Qt's warning that the integration this program chose is not among those installed
    // would be the program's own noise on the user's console.
    const QByteArray said = program.readAllStandardError();
    QVERIFY2(!said.contains("buffer integration"), said.constData());

    if (driver_loaded)
        QVERIFY2(!drivers.isEmpty(), "no GL driver found where one was asked for");
    else
        QVERIFY2(drivers.isEmpty(),
                 qPrintable("GL drivers loaded: " + drivers.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(NoGlDriverTest)
#include "test_no_gl_driver.moc"
