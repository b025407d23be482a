// SPDX-License-Identifier: Apache-2.0
// The signals that ask the program to end: SIGTERM (a logout, a shutdown, kill), SIGINT
// (Ctrl+C in its terminal) and SIGHUP (its terminal closed). Their handler only writes the
// signal's number to a pipe; the event loop reads it, and the program decides there what
// ending means: an upload in flight first ends on its node.
#pragma once

#include <functional>

// From here, `on_signal` is called on this thread, from the event loop, for each of those
// signals. A signal the program was started with ignored (nohup) stays ignored.
void watch_quit_signals(std::function<void(int signal)> on_signal);

// The program is ending: a further signal ends it at once with 128 + its number, and so does
// the end of `bound_ms`, with `status`.
void quitting_within(int bound_ms, int status);

// Ends the program as the signal's default action would, at once.
[[noreturn]] void die_of(int signal);
