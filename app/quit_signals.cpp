// SPDX-License-Identifier: Apache-2.0
#include "quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Carries quit signals from the handler to the event loop through a pipe, one byte per signal. The
// pipe's ends stay -1 until watch_quit_signals has made it, which also keeps a second call from
// installing anything. Once quitting_within sets the flag, the handler and the pipe's reader both
// exit at once instead of passing a signal on.
int signal_pipe[2] = {-1, -1};
std::atomic<bool> quitting{false};

extern "C" void on_quit_signal(int signal) {
    if (quitting.load())
        _exit(128 + signal); // asked twice: no more waiting
    // write() may change errno, which the interrupted code may be about to check.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(signal_pipe[1], &number, 1);
    errno = saved;
}

} // namespace

void watch_quit_signals(std::function<void(int)> on_signal) {
    if (signal_pipe[0] >= 0 || !QCoreApplication::instance())
        return;
    // O_NONBLOCK lets the read loop below stop at an empty pipe instead of freezing the event
    // loop, and keeps a full pipe from blocking the handler.
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the default actions stay, as before
    auto *notifier =
        new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [on_signal = std::move(on_signal)] {
                         // Signals that came together: the first starts the end, the
                         // next one ends the program at once, as when it comes later.
                         unsigned char number = 0;
                         while (read(signal_pipe[0], &number, 1) == 1) {
                             if (quitting.load())
                                 _exit(128 + number);
                             on_signal(number);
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

void quitting_within(int bound_ms, int status) {
    // Only the first call starts a timer; later bounds and statuses are ignored.
    if (quitting.exchange(true))
        return;
    // A separate thread keeps the bound even while the event loop is blocked.
    std::thread([bound_ms, status] {
        std::this_thread::sleep_for(std::chrono::milliseconds(bound_ms));
        _exit(status);
    }).detach();
}

void die_of(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // A blocked signal would stay pending after raise(), and the exit status below would replace
    // death by signal.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}
