#include "bench/harness.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include <time.h>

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
        if (!same || std::fread(mine.data(), 1, size, file) != size ||
            std::memcmp(mine.data(), data, size) != 0)
            same = false;
    });
    same = same && read && std::fgetc(file) == EOF;
    std::fclose(file);
    return same;
}
