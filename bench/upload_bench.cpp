// SPDX-License-Identifier: Apache-2.0
// Uploads one large file to a sandbox node on loopback three ways and prints the figures:
// the client itself (offscreen, its dialogs answered by the harness); the same open, part
// and complete requests sent by a few lines of plain libcurl on one kept-alive connection;
// and one plain PUT of the whole file, the node's own ceiling. Asserts nothing.
#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/plain_upload.h"
#include "state.h"
#include "tests/support.h"

namespace {

struct Figures {
    double wall, cpu;
};

// The median of each figure on its own.
Figures median(std::vector<Figures> runs) {
    const auto middle = [&](double Figures::*field) {
        std::vector<double> values;
        for (const Figures &f : runs)
            values.push_back(f.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {middle(&Figures::wall), middle(&Figures::cpu)};
}

template <class F> Figures measure(F &&run) {
    const double wall = wall_seconds(), cpu = thread_cpu_seconds();
    run();
    return {wall_seconds() - wall, thread_cpu_seconds() - cpu};
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long long mib = argc > 1 ? std::stoll(argv[1]) : 1024;
    const long long size = mib << 20;
    const double gib = double(size) / double(1 << 30);
    QTemporaryDir dir;
    const std::unique_ptr<sandbox::Sandbox> running =
        start_sandbox(dir.filePath("storage").toStdString());
    if (!running)
        return 1;
    sandbox::Sandbox &sb = *running;
    const sandbox::Options &options = sb.options();
    const std::string path = dir.filePath("big.bin").toStdString();
    if (!make_file(path, size))
        return 1;

    ModalWatcher modals;
    Program program;
    program.sign_in_demo(options);
    program.select_node(0);
    modals.messages.clear();
    const std::string node = gl_ipfs_url;

    // Rounds alternate the client and plain libcurl, so that both meet the same machine;
    // the medians are printed.
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    const PlainCurl curl;
    auto trace = std::make_unique<QuietTrace>();
    const long idle = resident_kib();
    reset_peak_resident();
    std::vector<Figures> client_runs, plain_runs;
    bool client_ok = true, plain_ok = true;
    for (int round = 0; round < rounds; ++round) {
        modals.messages.clear();
        client_runs.push_back(
            measure([&] { program.upload(modals, QString::fromStdString(path)); }));
        client_ok = client_ok && modals.texts() == QStringList({"Upload success"}) &&
                    same_as_file(path, [&](const auto &sink) {
                        return sb.read_object(node, "big.bin", sink);
                    });
        plain_runs.push_back(measure([&] {
            plain_ok = plain_libcurl_upload(curl, node, path, "plain.bin", size) && plain_ok;
        }));
        plain_ok = plain_ok && same_as_file(path, [&](const auto &sink) {
                       return sb.read_object(node, "plain.bin", sink);
                   });
    }
    const long peak = peak_resident_kib();
    bool put_ok = false;
    const Figures put = measure([&] { put_ok = plain_put(curl, node, path, size); });
    const Figures client = median(client_runs), plain = median(plain_runs);

    trace.reset();
    std::printf("upload of %lld MiB to %s over TLS on loopback, parts of 4 MiB, median of %d\n",
                mib, node.c_str(), rounds);
    std::printf("client:        %7.1f MiB/s, CPU %.2f s per GiB%s\n", double(mib) / client.wall,
                client.cpu / gib, client_ok ? "" : "  (OBJECT WRONG)");
    std::printf("plain libcurl: %7.1f MiB/s, CPU %.2f s per GiB%s\n", double(mib) / plain.wall,
                plain.cpu / gib, plain_ok ? "" : "  (OBJECT WRONG)");
    std::printf("ratios: throughput %.2f (target >= 0.9), CPU %.2f (target <= 1.2)\n",
                plain.wall / client.wall, client.cpu / plain.cpu);
    std::printf(
        "client resident memory: idle %ld MiB, peak %ld MiB, growth %ld MiB (target <= 64)\n",
        idle / 1024, peak / 1024, (peak - idle) / 1024);
    std::printf("one plain PUT of the whole file: %7.1f MiB/s%s\n", double(mib) / put.wall,
                put_ok ? "" : "  (FAILED)");
    return client_ok && plain_ok && put_ok ? 0 : 1;
}
