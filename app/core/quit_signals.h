// SPDX-License-Identifier: Apache-2.0
// The signals that ask the program to end: SIGTERM (a logout, a shutdown, kill), SIGINT
// (Ctrl+C in its terminal) and SIGHUP (its terminal closed). Their handler only writes the
// signal's number to a pipe; the event loop reads it, and the program's end (ProgramEnd, in
// the windows) decides there what ending means: an upload in flight first ends on its node.
// Once the program is ending, a further signal ends it at once, from the handler itself.
#pragma once

#include <chrono>
#include <functional>

// From here, `on_signal` is called on this thread, from the event loop, for each of those
// signals; an empty one leaves them their default action. A signal the program was started
// with ignored (nohup) stays ignored.
void watch_quit_signals(std::function<void(int signal)> on_signal);

// How long the program may take to end once it is told to: a session's logout waits about
// this long before it kills what is left. The node's end of an upload and the console's last
// lines both fit in it.
constexpr std::chrono::milliseconds quit_bound{5000};

// The program is ending, and waits for nothing more than it has to: a further signal ends
// it at once with 128 + its number. The first call starts the quit's bound.
void ending_from_now();
// When the quit's bound ends: quit_bound after the first ending_from_now.
std::chrono::steady_clock::time_point end_deadline();

// Writes out what the console still has to write, within the quit's bound, once the event
// loop is done.
void end_console();

// Ends the program at once with `status`, whatever runs: for a second signal, and for the
// end of the time the node was given.
[[noreturn]] void end_at_once(int status);

// Ends the program as the signal's default action would, once the console is written out.
[[noreturn]] void die_of(int signal);
