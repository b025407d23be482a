// SPDX-License-Identifier: Apache-2.0
#include "bench/harness.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "tests/support.h"

// Takes clock readings and Linux's /proc/self memory figures, makes and compares test files,
// starts a sandbox, and silences the console during timing. The clock functions return readings,
// so a caller subtracts two of them to get a duration. QuietTrace works by swapping file
// descriptor 1, which the whole process shares, so output from other threads is diverted too.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {
// `field` comes without its colon: n + 1 steps over it, and stol skips the blanks before the
// number and stops at the unit. Gives -1 when no line matches.
long status_kib(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::stol(line.substr(n + 1));
    return -1;
}
} // namespace

long resident_kib() {
    return status_kib("VmRSS");
}
long peak_resident_kib() {
    return status_kib("VmHWM");
}

void reset_peak_resident() {
    // Writing 5 to clear_refs resets the peak resident size (VmHWM).
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool make_file(const std::string &path, long long size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<std::uint64_t> block((4 << 20) / 8);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // The last piece may be short: 5 MiB is written as 4 MiB, then 1 MiB. The same seed and size
    // give the same bytes.
    for (long long written = 0; written < size;) {
        for (auto &word : block)
            word = random();
        const size_t n = size_t(std::min<long long>(size - written, 4 << 20));
        if (std::fwrite(block.data(), 1, n, file) != n) {
            std::fclose(file);
            return false;
        }
        written += n;
    }
    // Closing flushes what stdio still buffers, so a write error can first appear here.
    return std::fclose(file) == 0;
}

bool same_as_file(
    const std::string &path,
    const std::function<bool(const std::function<void(const char *, size_t)> &)> &read_other) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bool same = true;
    std::vector<char> mine;
    const bool read = read_other([&](const char *data, size_t size) {
        mine.resize(size);
        // Once a piece differs, `same` stays false and the file is read no further.
        if (!same || std::fread(mine.data(), 1, size, file) != size ||
            std::memcmp(mine.data(), data, size) != 0)
            same = false;
    });
    // The end-of-file check catches a file that is longer than the other data.
    same = same && read && std::fgetc(file) == EOF;
    std::fclose(file);
    return same;
}

std::unique_ptr<sandbox::Sandbox> start_sandbox(const std::string &storage_dir) {
    sandbox::Options options = sandbox_options();
    options.storage_dir = storage_dir;
    auto sb = std::make_unique<sandbox::Sandbox>(options);
    std::string error;
    if (!sb->start(&error)) {
        std::fprintf(stderr, "sandbox: %s\n", error.c_str());
        return nullptr;
    }
    return sb;
}

QuietTrace::QuietTrace(const char *path)
    : saved_stdout_(dup(1)), null_(open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600)) {
    // Text buffered so far must leave before the swap, or it would go to the quiet target.
    std::fflush(stdout);
    dup2(null_, 1);
}

QuietTrace::~QuietTrace() {
    // Flushed while descriptor 1 is still the quiet target, so silenced text does not surface on
    // the restored output.
    std::fflush(stdout);
    dup2(saved_stdout_, 1);
    close(saved_stdout_);
    close(null_);
}

void QuietTrace::say(const char *format, ...) {
    std::fflush(stdout);
    dup2(saved_stdout_, 1);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // Pushes the message out before descriptor 1 turns quiet again.
    std::fflush(stdout);
    dup2(null_, 1);
}
