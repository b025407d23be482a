// SPDX-License-Identifier: Apache-2.0
// The program as it starts, on the display this test runs on (Xvfb through tests/on-xvfb,
// or a headless Weston through tests/on-weston): the program itself, looked at from outside
// once the display server shows its login window.
// - It draws nothing with OpenGL, so it loads no GL driver: the libraries mapped into its
//   process are read. A user who asks Qt for a GL integration in the environment still gets
//   the driver: that row shows the check sees one where there is.
// - On X11 its window carries the program's icon, as the window manager reads it.
// - On X11 the login window is put up before its contents are built, and its first image
//   on the display already shows them.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <set>

namespace {

constexpr int window_wait_ms = 60'000;

bool on_wayland() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The top-level window titled `title` of process `pid` that the X server maps; 0 if none.
Window x11_window(Display *display, qint64 pid, const char *title) {
    const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    Window shown = 0;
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
            shown = qstrcmp(name, title) == 0 ? children[i] : 0;
            XFree(name);
        }
    }
    XFree(children);
    return shown;
}

// The sizes of the images in the window's _NET_WM_ICON: width and height, then the pixels,
// for each.
QList<QSize> x11_icon_sizes(Display *display, Window window) {
    const Atom net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    QList<QSize> sizes;
    if (XGetWindowProperty(display, window, net_wm_icon, 0, 1 << 20, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) != Success ||
        !data)
        return sizes;
    const auto *values = reinterpret_cast<const long *>(data); // format 32 comes as longs
    for (unsigned long at = 0; format == 32 && at + 2 <= items;) {
        const long width = values[at], height = values[at + 1];
        if (width <= 0 || height <= 0)
            break;
        sizes << QSize(int(width), int(height));
        at += 2 + (unsigned long)(width * height);
    }
    XFree(data);
    return sizes;
}

// The program, started with `environment`, until its end.
struct Program {
    QProcess process;
    explicit Program(const QProcessEnvironment &environment) {
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice()); // the console trace
        process.start(QStringLiteral(VELLICOR_PROGRAM), QStringList());
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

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

// Waits for the login window of `program` to show, on the X display or in Weston: true
// once it shows with the program still running; false when the program ends first or the
// window does not show in time.
bool login_window_shows(const QProcess &program) {
    const qint64 pid = program.processId();
    Display *display = on_wayland() ? nullptr : XOpenDisplay(nullptr);
    if (!on_wayland() && !display)
        return false;
    const auto login_shown = [&] {
        return display ? x11_window(display, pid, "Login") != 0 : weston_shows(pid, "Login");
    };
    const bool shown = QTest::qWaitFor(
        [&] { return login_shown() || program.state() == QProcess::NotRunning; }, window_wait_ms);
    if (display)
        XCloseDisplay(display);
    return shown && program.state() == QProcess::Running;
}

// The files mapped into process `pid` whose paths `pattern` matches, each once.
QStringList libraries_of(qint64 pid, const QRegularExpression &pattern) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot read %1)").arg(maps.fileName())};
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString path = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        if (line.contains('/') && pattern.match(path).hasMatch() && !found.contains(path))
            found << path;
    }
    return found;
}

// The GL drivers among the libraries mapped into process `pid`: Mesa's GLX and EGL vendor
// libraries, the DRI drivers, LLVM (which the software drivers compile shaders with),
// Wayland's EGL window library, and Qt's own GL integrations that load them. The dispatch
// libraries that Qt Gui links (libGL, libGLX, libGLdispatch, libOpenGL and, in Qt 6,
// libEGL) choose no driver until a GL context is asked for: they are not among them.
QStringList gl_drivers_of(qint64 pid) {
    static const QRegularExpression driver(QStringLiteral(
        R"((/libGLX_[^/]*|/libEGL_[^/]*|/dri/[^/]*|/libLLVM[^/]*|/libwayland-egl[^/]*|)"
        R"(/xcbglintegrations/[^/]*|/wayland-graphics-integration-client/[^/]*)$)"));
    return libraries_of(pid, driver);
}

// The different pixel values in the image of `window` as it is on the display; 0 while
// nothing has been drawn into it (Damage at times reports a change to a window just mapped,
// before the program has drawn anything into it: every pixel is still 0).
int colours_of(Display *display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return 0;
    XImage *image = XGetImage(display, window, 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            colours.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    const bool undrawn = colours.size() == 1 && *colours.begin() == 0;
    return undrawn ? 0 : int(colours.size());
}

} // namespace

class StartTest : public QObject {
    Q_OBJECT
  private slots:
    void program_loads_a_gl_driver_only_when_asked_data();
    void program_loads_a_gl_driver_only_when_asked();
    void program_loads_no_https_library_at_start();
    void login_window_carries_the_program_icon();
    void login_window_is_first_drawn_whole();
};

void StartTest::program_loads_a_gl_driver_only_when_asked_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("driver_loaded");
    // On Wayland the windows' frame needs Qt's buffer integration, and the driver with it.
    QTest::newRow("as started") << QString() << QString() << on_wayland();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6's X11 platform loads its GL integration only once a GL context is made.
    if (!on_wayland())
        QTest::newRow("GLX asked for") << "QT_XCB_GL_INTEGRATION"
                                       << "xcb_glx" << true;
#endif
}

void StartTest::program_loads_a_gl_driver_only_when_asked() {
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(bool, driver_loaded);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    environment.remove(QStringLiteral("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"));
    if (!variable.isEmpty())
        environment.insert(variable, value);
    Program started(environment);
    QProcess &program = started.process;
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    const qint64 pid = program.processId();
    QVERIFY2(login_window_shows(program), program.readAllStandardError().constData());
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

// libcurl and the TLS libraries under it take milliseconds and megabytes to load: the login
// window shows without them, and the first request loads them.
void StartTest::program_loads_no_https_library_at_start() {
    Program started(QProcessEnvironment::systemEnvironment());
    QProcess &program = started.process;
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    const qint64 pid = program.processId();
    QVERIFY2(login_window_shows(program), program.readAllStandardError().constData());
    static const QRegularExpression https_library(
        QStringLiteral(R"(/(libcurl|libssl|libcrypto|libnghttp2|libssh2)[^/]*$)"));
    const QStringList loaded = libraries_of(pid, https_library);
    program.terminate();
    QVERIFY(program.waitForFinished(10'000));
    QVERIFY2(loaded.isEmpty(), qPrintable("loaded at start: " + loaded.join(QStringLiteral(", "))));
}

// The window manager and task bar show the icon of the window's _NET_WM_ICON: the sizes that
// the program ships, the largest among them.
void StartTest::login_window_carries_the_program_icon() {
    if (on_wayland())
        QSKIP("A Wayland compositor takes the icon from the desktop entry the window names");
    Display *display = XOpenDisplay(nullptr);
    QVERIFY(display);
    Program started(QProcessEnvironment::systemEnvironment());
    QVERIFY2(started.process.waitForStarted(), qPrintable(started.process.errorString()));
    const qint64 pid = started.process.processId();
    Window login = 0;
    QTRY_VERIFY_WITH_TIMEOUT((login = x11_window(display, pid, "Login")) != 0, window_wait_ms);
    QList<QSize> sizes;
    QTRY_VERIFY_WITH_TIMEOUT(!(sizes = x11_icon_sizes(display, login)).isEmpty(), 10'000);
    XCloseDisplay(display);
    QVERIFY2(sizes.contains(QSize(256, 256)) && sizes.contains(QSize(48, 48)),
             qPrintable(QStringLiteral("icon sizes: %1x%2 ...")
                            .arg(sizes.first().width())
                            .arg(sizes.first().height())));
}

// Every window of the program is watched from its creation on (the X server's Damage
// extension reports the first drawing into it): the login window's first image already holds
// its texts and fields, not the bare background that a window mapped before its contents are
// made and drawn before they show would have.
void StartTest::login_window_is_first_drawn_whole() {
    if (on_wayland())
        QSKIP("Reading a window's image is an X11 request");
    Display *display = XOpenDisplay(nullptr);
    QVERIFY(display);
    int damage_events = 0, damage_errors = 0;
    QVERIFY(XDamageQueryExtension(display, &damage_events, &damage_errors));
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    Program started(QProcessEnvironment::systemEnvironment());
    QVERIFY2(started.process.waitForStarted(), qPrintable(started.process.errorString()));
    int first_image_colours = -1;
    QElapsedTimer waited;
    waited.start();
    while (first_image_colours < 0 && waited.elapsed() < window_wait_ms &&
           started.process.state() == QProcess::Running) {
        if (!XPending(display)) {
            QTest::qWait(1);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
            XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
        } else if (event.type == damage_events + XDamageNotify) {
            const auto *damage = reinterpret_cast<XDamageNotifyEvent *>(&event);
            XDamageSubtract(display, damage->damage, None, None); // told of the next one too
            char *name = nullptr;
            if (XFetchName(display, damage->drawable, &name) && name) {
                if (qstrcmp(name, "Login") == 0)
                    if (const int colours = colours_of(display, damage->drawable); colours > 0)
                        first_image_colours = colours;
                XFree(name);
            }
        }
    }
    XCloseDisplay(display);
    QVERIFY2(first_image_colours >= 0, "the login window was never drawn");
    // The background and the bars are a handful of colours; the smoothed edges of the texts
    // and the frames of the fields and buttons are many more.
    QVERIFY2(first_image_colours >= 16,
             qPrintable(QStringLiteral("the login window was first drawn in %1 colours")
                            .arg(first_image_colours)));
}

QTEST_GUILESS_MAIN(StartTest)
#include "test_start.moc"
