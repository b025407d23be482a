// SPDX-License-Identifier: Apache-2.0
// How long the program takes from its start until its login window is on the X display:
// until the window is mapped, and until its first contents are drawn into it (the X
// server's Damage extension reports the drawing); and its resident memory then. The
// program runs afresh each time, on the display of DISPLAY (scripts/bench gives it an Xvfb
// at 96 dpi), and is ended once measured, alternately with a minimal Qt window of the same
// Qt (bench/minimal_window), the least any Qt program takes. Prints the median and the
// spread of each, and the program's medians over the minimal window's; asserts nothing.
//   startup_bench [runs] [program]   (default: 21 runs of this build's own vellicor)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int warm_up_runs = 2; // font and shader caches, the page cache: not measured
constexpr auto give_up_after = std::chrono::seconds(30);

int damage_error_base = 0;

// The program's windows come and go while this looks at them: a request about a window
// that has gone (or its Damage object, gone with it) fails harmlessly. Anything else is told.
int on_error(Display *display, XErrorEvent *error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable ||
        error->error_code == damage_error_base + BadDamage)
        return 0;
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "startup_bench: X error: %s\n", text);
    return 0;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string title_of(Display *display, Window window) {
    static const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    for (const Atom property : {net_wm_name, Atom(XA_WM_NAME)}) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data) {
            std::string title(reinterpret_cast<char *>(data), count);
            XFree(data);
            if (format == 8 && !title.empty())
                return title;
        }
    }
    return {};
}

pid_t start(const char *program) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO); // its console trace is not the figure
        dup2(null, STDERR_FILENO);
        execl(program, program, static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

struct Times {
    double mapped_ms = 0, drawn_ms = 0;
    double resident_mb = 0; // once drawn
};

double resident_mb_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1000.0; // kB
    return 0;
}

// One start of `program`: false if the login window was not drawn in time.
bool measure(Display *display, int damage_event_base, const char *program, Times &times) {
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True); // nothing left over from the last run
    const Clock::time_point begin = Clock::now();
    const pid_t pid = start(program);
    std::map<Window, Damage> watched; // every top-level window, from its creation on
    Window login = 0;
    bool drawn = false;
    while (!drawn && Clock::now() - begin < give_up_after) {
        if (!XPending(display)) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
            if (!XPending(display))
                continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        const Clock::time_point now = Clock::now();
        if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
            const Window w = event.xcreatewindow.window;
            watched[w] = XDamageCreate(display, w, XDamageReportNonEmpty);
        } else if (event.type == MapNotify && !login && watched.count(event.xmap.window) &&
                   title_of(display, event.xmap.window) == "Login") {
            login = event.xmap.window;
            times.mapped_ms = ms(now - begin);
        } else if (event.type == damage_event_base + XDamageNotify) {
            const auto *damage = reinterpret_cast<XDamageNotifyEvent *>(&event);
            XDamageSubtract(display, damage->damage, None, None);
            if (login && damage->drawable == login) {
                times.drawn_ms = ms(now - begin);
                times.resident_mb = resident_mb_of(pid);
                drawn = true;
            }
        }
    }
    stop(pid);
    XSelectInput(display, root, NoEventMask);
    XSync(display, True); // the windows are gone, and their Damage objects with them
    return drawn;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char *what, std::vector<double> values, const char *unit) {
    std::sort(values.begin(), values.end());
    std::printf("  %-22s median %7.1f %s   (min %.1f, max %.1f)\n", what, median(values), unit,
                values.front(), values.back());
}

struct Figures {
    const char *program;
    std::vector<double> mapped, drawn, resident;
    void print_all() const {
        std::printf("%s:\n", program);
        print("login window mapped:", mapped, "ms");
        print("login window drawn:", drawn, "ms");
        print("resident once drawn:", resident, "MB");
    }
};

} // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    Figures client{argc > 2 ? argv[2] : VELLICOR_PROGRAM, {}, {}, {}};
    Figures minimal{VELLICOR_MINIMAL_WINDOW, {}, {}, {}};
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_bench: no X display (DISPLAY)\n");
        return 1;
    }
    XSetErrorHandler(&on_error);
    int damage_event_base = 0;
    if (!XDamageQueryExtension(display, &damage_event_base, &damage_error_base)) {
        std::fprintf(stderr, "startup_bench: the X server has no Damage extension\n");
        return 1;
    }
    for (int i = 0; i < warm_up_runs + runs; ++i) {
        for (Figures *figures : {&client, &minimal}) {
            Times times;
            if (!measure(display, damage_event_base, figures->program, times)) {
                std::fprintf(stderr, "startup_bench: %s drew no login window within %lld s\n",
                             figures->program, static_cast<long long>(give_up_after.count()));
                return 1;
            }
            if (i >= warm_up_runs) {
                figures->mapped.push_back(times.mapped_ms);
                figures->drawn.push_back(times.drawn_ms);
                figures->resident.push_back(times.resident_mb);
            }
        }
    }
    std::printf("start-up (built with Qt %s), %d runs of each, alternated, after %d unmeasured:\n",
                VELLICOR_QT_VERSION, runs, warm_up_runs);
    client.print_all();
    minimal.print_all();
    std::printf("the program over the minimal window: mapped %.2f times, drawn %.2f times, "
                "resident %.2f times\n",
                median(client.mapped) / median(minimal.mapped),
                median(client.drawn) / median(minimal.drawn),
                median(client.resident) / median(minimal.resident));
    XCloseDisplay(display);
    return 0;
}
