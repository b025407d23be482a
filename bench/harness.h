// SPDX-License-Identifier: Apache-2.0
// What the benchmarks share: figures of this process, and a signed-in client.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace sandbox {
class Sandbox;
}

double thread_cpu_seconds(); // user + system time of the calling thread (the GUI thread)
double wall_seconds();       // a steady clock
long resident_kib();         // resident memory now
long peak_resident_kib();    // the most resident memory since reset_peak_resident()
void reset_peak_resident();
// Writes `size` bytes of pseudo-random data to `path`, 4 MiB at a time.
bool make_file(const std::string &path, long long size, unsigned seed = 1);
// Streams the file and calls `sink` with each piece, for comparing without holding it.
bool same_as_file(
    const std::string &path,
    const std::function<bool(const std::function<void(const char *, size_t)> &)> &read_other);

// A started sandbox keeping its storage in `storage_dir`; nullptr (with the reason on
// stderr) when it cannot start.
std::unique_ptr<sandbox::Sandbox> start_sandbox(const std::string &storage_dir);

// Sends the console trace to /dev/null (or to the file at `path`) while it lives: the
// figures are about the work, not the terminal. say() still reaches the terminal.
class QuietTrace {
  public:
    explicit QuietTrace(const char *path = "/dev/null");
    ~QuietTrace();
    void say(const char *format, ...) __attribute__((format(printf, 2, 3)));

  private:
    int saved_stdout_;
    int null_;
};
