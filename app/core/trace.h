// SPDX-License-Identifier: Apache-2.0
// The console trace: diagnostic lines on standard output.
//
// Lines go out in the order they are written, from a writer thread of their own, so that a
// console that reads slowly (a terminal, a pipe nobody empties) never holds the windows. A
// long line is made a block at a time as the console takes it, so that memory holds a few
// blocks of it, never the whole line. Written from the GUI thread alone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Writes one line of the trace. Its control characters (C0, DEL and C1, which a terminal
// takes as commands) are written escaped, as in a JSON text ("\u001b", "\n"): a line may
// carry a server's text or a file's name, and neither may steer the user's terminal.
void console(const std::string &line);
// `text` with those characters escaped so; any other text as it is.
std::string console_text(std::string_view text);

// A long line's text, made in stretches as the console takes them: each call of `more`
// appends the next stretch (about `block` bytes, or what is left) to `out`, and returns
// false once it has appended the last. What it reads must stay as it is until then.
class LineText {
  public:
    static constexpr std::size_t block = 256 << 10;
    virtual ~LineText() = default;
    virtual bool more(std::string &out) = 0;
};
// Writes the line `text` makes, after every line written before it. It comes with no
// control characters of its own (the maker escapes them).
void console_line(std::unique_ptr<LineText> text);

// Writes out every line written so far, making what is left of them, until `deadline` at
// the latest: for the program's end. True when all of it went out.
bool drain_console(std::chrono::steady_clock::time_point deadline);

// The line that reports a caught failure: "request exception: " + description.
inline std::string exception_line(const std::string &description) {
    return "request exception: " + description;
}
// Writes exception_line(description).
void console_exception(const std::string &description);

// Steps of a long piece of work (a listing fetched, read, shown), for a benchmark that
// times them. Nothing happens unless someone watches (for_tests.h).
void mark_step(const char *step);
