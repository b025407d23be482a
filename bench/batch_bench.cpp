// SPDX-License-Identifier: Apache-2.0
// Uploads a batch of small files to a sandbox node on loopback and prints the figures: the
// client (offscreen, the files dropped on its window, its dialogs answered by the harness),
// against the same requests sent one file at a time by plain libcurl on one kept-alive
// connection. Also the longest the client's event loop went without a turn during the batch
// (how long the window could not repaint) and its memory. Asserts nothing.
//   batch_bench [FILES [KIB [ROUNDS]]]
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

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
    double wall = 0, cpu = 0;
};

template <class F> Figures measure(F &&run) {
    const double wall = wall_seconds(), cpu = thread_cpu_seconds();
    run();
    return {wall_seconds() - wall, thread_cpu_seconds() - cpu};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The longest stretch between two turns of the event loop while it lives.
class LoopWatch : public QObject {
  public:
    LoopWatch() {
        clock_.start();
        connect(&timer_, &QTimer::timeout, this,
                [this] { longest_ms = std::max(longest_ms, clock_.restart()); });
        timer_.start(5);
    }
    qint64 longest_ms = 0;

  private:
    QTimer timer_;
    QElapsedTimer clock_;
};

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::stoi(argv[1]) : 1000;
    const long long size = (argc > 2 ? std::stoll(argv[2]) : 16) << 10;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
    QTemporaryDir dir;
    const std::unique_ptr<sandbox::Sandbox> running =
        start_sandbox(dir.filePath("storage").toStdString());
    if (!running)
        return 1;
    sandbox::Sandbox &sb = *running;
    QList<QUrl> dropped;
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        const std::string path = dir.filePath(QStringLiteral("f%1.bin").arg(i)).toStdString();
        if (!make_file(path, size, unsigned(i + 1)))
            return 1;
        paths.push_back(path);
        dropped << QUrl::fromLocalFile(QString::fromStdString(path));
    }

    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sb.options());
    program.select_node(0);
    const std::string node = gl_ipfs_url;
    const PlainCurl curl;

    auto trace = std::make_unique<QuietTrace>();
    const long idle = resident_kib();
    reset_peak_resident();
    std::vector<double> client_wall, client_cpu, plain_wall, plain_cpu;
    qint64 longest_pause_ms = 0;
    bool client_ok = true, plain_ok = true;
    for (int round = 0; round < rounds; ++round) {
        modals.messages.clear();
        LoopWatch watch;
        const Figures client = measure([&] { program.main_ui.drop_files(dropped); });
        longest_pause_ms = std::max(longest_pause_ms, watch.longest_ms);
        client_ok = client_ok && modals.texts() == QStringList({"Upload success"});
        client_wall.push_back(client.wall);
        client_cpu.push_back(client.cpu);
        const Figures plain = measure([&] {
            for (int i = 0; i < files; ++i)
                plain_ok = plain_libcurl_upload(curl, node, paths[size_t(i)],
                                                "plain-" + std::to_string(i), size) &&
                           plain_ok;
        });
        plain_wall.push_back(plain.wall);
        plain_cpu.push_back(plain.cpu);
    }
    const long peak = peak_resident_kib();
    const size_t objects = sb.keys(node).size();
    trace.reset();

    const double client_rate = files / median(client_wall), plain_rate = files / median(plain_wall);
    std::printf("a batch of %d files of %lld KiB to %s over TLS on loopback, median of %d\n", files,
                size >> 10, node.c_str(), rounds);
    std::printf("client:        %7.1f files/s, CPU %.2f ms a file%s\n", client_rate,
                median(client_cpu) * 1000 / files, client_ok ? "" : "  (FAILED)");
    std::printf("plain libcurl: %7.1f files/s, CPU %.2f ms a file%s\n", plain_rate,
                median(plain_cpu) * 1000 / files, plain_ok ? "" : "  (FAILED)");
    std::printf("ratio: files per second %.2f (target >= 0.9)\n", client_rate / plain_rate);
    std::printf("client: longest event-loop pause %lld ms; resident memory idle %ld MiB, "
                "peak %ld MiB\n",
                static_cast<long long>(longest_pause_ms), idle / 1024, peak / 1024);
    std::printf("objects on the node: %zu (of %d)\n", objects, 2 * files);
    return client_ok && plain_ok ? 0 : 1;
}
