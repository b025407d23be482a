// SPDX-License-Identifier: Apache-2.0
// The console trace: diagnostic lines on standard output.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Writes one line of the trace. Its control characters (C0, DEL and C1, which a terminal
// takes as commands) are written escaped, as in a JSON text ("\u001b", "\n"): a line may
// carry a server's text or a file's name, and neither may steer the user's terminal.
void console(const std::string &line);
// `text` with those characters escaped so; any other text as it is.
std::string console_text(std::string_view text);

// Writes one line that comes in pieces: `produce` hands each piece in turn to the function
// it is given. A long line goes out as it is made, never gathered. Every console line of
// the program goes through here.
void console_line(
    const std::function<void(const std::function<void(std::string_view)> &)> &produce);

// The line that reports a caught failure: "request exception: " + description.
std::string exception_line(const std::string &description);
// Writes exception_line(description).
void console_exception(const std::string &description);

// Steps of a long piece of work (a listing fetched, read, traced), for a benchmark that
// times them. Nothing happens unless someone watches (for_tests.h).
void mark_step(const char *step);
