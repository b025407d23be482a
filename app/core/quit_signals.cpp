// SPDX-License-Identifier: Apache-2.0
#include "quit_signals.h"

#include "trace.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The handler writes to [1], the event loop reads from [0]. The -1 also tells watch_quit_signals
// that nothing is set up yet.
int signal_pipe[2] = {-1, -1};
// Atomic because the signal handler reads it, on whichever thread the signal lands.
std::atomic<bool> ending{false};
std::chrono::steady_clock::time_point ending_since; // the GUI thread's

std::function<void(int)> &signal_receiver() {
    static std::function<void(int)> receiver;
    return receiver;
}

// Only async-signal-safe calls may run here, hence write and _exit; the receiver, which may do
// anything, is left to the event loop.
extern "C" void on_quit_signal(int signal) {
    if (ending.load())
        end_at_once(128 + signal); // asked twice: no more waiting
    // The handler can interrupt code between a failed call and its look at errno, so write must
    // not leave its own value there.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(signal_pipe[1], &number, 1);
    errno = saved;
}

} // namespace

void watch_quit_signals(std::function<void(int)> on_signal) {
    signal_receiver() = std::move(on_signal);
    // A second call only replaces the receiver. Without an application there is no event loop to
    // read the pipe, so the signals keep their actions.
    if (signal_pipe[0] >= 0 || !QCoreApplication::instance())
        return;
    // Non-blocking at both ends: a full pipe cannot hang the handler, and the read loop below
    // stops once the pipe is empty.
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the default actions stay, as before
    auto *notifier =
        new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        // Signals that came together: the first starts the end, the next one ends the
        // program at once, as when it comes later.
        unsigned char number = 0;
        while (read(signal_pipe[0], &number, 1) == 1) {
            if (ending.load())
                end_at_once(128 + number);
            if (const std::function<void(int)> &receiver = signal_receiver())
                receiver(number);
            else
                die_of(number);
        }
    });
    struct sigaction action {};
    action.sa_handler = &on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

void ending_from_now() {
    // Only the first call sets the time, so later ones cannot push the deadline back.
    if (!ending.exchange(true))
        ending_since = std::chrono::steady_clock::now();
}

// Meaningful only after ending_from_now; before it, ending_since is still the clock's epoch.
std::chrono::steady_clock::time_point end_deadline() {
    return ending_since + quit_bound;
}

void end_console() {
    ending_from_now(); // a signal now ends the program at once
    drain_console(end_deadline());
}

void end_at_once(int status) {
    // Skips exit handlers and static destructors, and may be called from a signal handler.
    _exit(status);
}

void die_of(int signal) {
    end_console();
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // A blocked signal would stay pending and raise would return. With the default action restored
    // and the signal unblocked, the parent sees a death by signal; the _exit below is the
    // fallback, 143 for SIGTERM (15).
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}
