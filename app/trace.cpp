// SPDX-License-Identifier: Apache-2.0
#include "trace.h"

#include "for_tests.h"

#include <cstdio>

namespace {
// Prints trace lines to standard output and passes them to an optional watcher; steps go to a
// second watcher and are not printed. console hands its text as a single piece to console_line,
// which does the writing. Both watchers live in function-local statics, empty until set.
std::function<void(const std::string &)> &watcher() {
    static std::function<void(const std::string &)> instance;
    return instance;
}
std::function<void(const char *)> &step_watcher() {
    static std::function<void(const char *)> instance;
    return instance;
}
} // namespace

void console(const std::string &line) {
    console_line([&](const std::function<void(std::string_view)> &piece) { piece(line); });
}

void console_line(
    const std::function<void(const std::function<void(std::string_view)> &)> &produce) {
    // Decided once, before the pieces come, so a watcher set midway never gets a line without its
    // start.
    const bool watched = bool(watcher());
    std::string whole; // only a watcher needs the line in one piece
    produce([&](std::string_view piece) {
        std::fwrite(piece.data(), 1, piece.size(), stdout);
        if (watched)
            whole.append(piece);
    });
    std::fputc('\n', stdout);
    // Without this, a line could sit in the buffer when stdout is a pipe or file.
    std::fflush(stdout);
    if (watched)
        watcher()(whole);
}

std::string exception_line(const std::string &description) {
    return "request exception: " + description;
}

void console_exception(const std::string &description) {
    console(exception_line(description));
}

void set_console_watcher(std::function<void(const std::string &)> w) {
    watcher() = std::move(w);
}

void mark_step(const char *step) {
    if (step_watcher())
        step_watcher()(step);
}

void set_step_watcher(std::function<void(const char *)> w) {
    step_watcher() = std::move(w);
}
