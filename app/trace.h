// The console trace: diagnostic lines on standard output.
#pragma once

#include <functional>
#include <string>

// Writes one line of the trace. Every console line of the program goes through here.
void console(const std::string &line);

// The line that reports a caught failure: "request exception: " + description.
std::string exception_line(const std::string &description);
// Writes exception_line(description).
void console_exception(const std::string &description);

// Tests watch the trace through this; nullptr stops watching. The line still goes to stdout.
void set_console_watcher(std::function<void(const std::string &)> watcher);
