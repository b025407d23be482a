#include "app/trace.h"

#include <cstdio>

namespace {
std::function<void(const std::string &)> &watcher() {
    static std::function<void(const std::string &)> instance;
    return instance;
}
} // namespace

void console(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (watcher())
        watcher()(line);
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
