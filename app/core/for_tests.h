// SPDX-License-Identifier: Apache-2.0
// What the tests and the benchmarks reach into the core with: the trace watched as it is
// written. The program itself uses none of it.
#pragma once

#include <functional>
#include <string>

// Every console line, as it is written, goes to `watcher` too; nullptr stops watching.
void set_console_watcher(std::function<void(const std::string &)> watcher);
// The console writes to `fd` from now on (standard output's, STDOUT_FILENO, unless told):
// a test's own console, with standard output left to the test's log.
void set_console_output(int fd);
// The steps of a long piece of work (mark_step in trace.h), as they are reached.
void set_step_watcher(std::function<void(const char *)> watcher);
