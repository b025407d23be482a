// SPDX-License-Identifier: Apache-2.0
// A node listing a million keys, double-clicked through the main window: the time from the
// double-click to the confirmation message (fetch, read and tree, trace) and the peak
// resident memory, for the listing written without white space and written spaced, against
// plain libcurl's fetch of the same listing (the wire's time) and the floor of making the same tree
// items in a QTreeWidget with a hash lookup per folder; and the time to expand the folder of
// 100,000 files. Every measurement runs in a fresh process; medians of 3 rounds. Prints its
// figures; asserts nothing. The sandbox binds fixed ports: run it as root or in a network namespace
// of its own (unshare -rn).
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/harness.h"
#include "bench/key_shape.h"
#include "bench/plain_upload.h"
#include "file_tree.h"
#include "for_tests.h"
#include "tests/support.h"
#include "trace.h"

namespace {

int count_items(const QTreeWidgetItem *item) {
    int n = 1;
    for (int i = 0; i < item->childCount(); ++i)
        n += count_items(item->child(i));
    return n;
}

int count_rows(const QAbstractItemModel &model, const QModelIndex &index) {
    int n = 1;
    for (int i = 0; i < model.rowCount(index); ++i)
        n += count_rows(model, model.index(i, 0, index));
    return n;
}

QTreeWidgetItem *add_item(QTreeWidgetItem *parent, const QString &text) {
    auto *item = new QTreeWidgetItem;
    item->setText(0, text);
    parent->addChild(item);
    return item;
}

// The row whose text is `text` among the children of `parent`.
QModelIndex child_named(const QAbstractItemModel &model, const QModelIndex &parent,
                        const QString &text) {
    for (int i = 0; i < model.rowCount(parent); ++i)
        if (model.index(i, 0, parent).data().toString() == text)
            return model.index(i, 0, parent);
    return {};
}

// When the first message box shows: the end of the double-click's work.
class MessageClock : public QObject {
  public:
    double shown = 0, shown_cpu = 0;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && shown == 0 && qobject_cast<QMessageBox *>(watched)) {
            shown = wall_seconds();
            shown_cpu = thread_cpu_seconds();
        }
        return false;
    }
};

// Seconds to write `bytes` from memory to a new file at `path` in blocks of 1 MiB, as a plain
// copy to the output would.
double plain_copy_seconds(const std::string &path, long long bytes) {
    const std::string block(1 << 20, 'x');
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const double started = wall_seconds();
    for (long long left = bytes; left > 0 && fd >= 0;) {
        const ssize_t wrote = write(fd, block.data(), size_t(std::min<long long>(left, 1 << 20)));
        if (wrote <= 0)
            break;
        left -= wrote;
    }
    const double took = wall_seconds() - started;
    close(fd);
    unlink(path.c_str());
    return took;
}

// One double-click in a fresh client, its trace written to a file in `folder`. Prints:
// fetch read trace tree total peak_kib items cpu (the GUI thread's, double-click to
// message), then its fetch read trace tree, the expansion, the wide folder's rows, the
// trace's bytes and the time of a plain copy of as many bytes to the same folder.
int run_client(const std::string &folder) {
    const std::string trace_path = folder + "/trace";
    // The trace is the work's, the terminal's speed is not.
    auto quiet = std::make_unique<QuietTrace>(trace_path.c_str());
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sandbox_options());
    if (program.node_rows().isEmpty()) {
        std::fprintf(stderr, "client: sign-in failed\n");
        return 1;
    }
    QCoreApplication::processEvents();
    std::map<std::string, double> steps;
    std::map<std::string, double> cpu;
    set_step_watcher([&](const char *step) {
        steps[step] = wall_seconds();
        cpu[step] = thread_cpu_seconds();
    });
    MessageClock clock;
    qApp->installEventFilter(&clock);
    const double started = wall_seconds(), started_cpu = thread_cpu_seconds();
    program.select_node(0);
    const long peak = peak_resident_kib();
    qApp->removeEventFilter(&clock);
    set_step_watcher(nullptr);
    QTreeView *view = program.main_ui.treeWidget;
    const QAbstractItemModel &model = *view->model();
    const QModelIndex root = model.index(0, 0);
    if (!steps.count("shown") || clock.shown == 0 || !root.isValid()) {
        std::fprintf(stderr, "client: the listing was not shown\n");
        return 1;
    }
    // The folder of 100,000 files, opened as a person opens it, and drawn.
    view->expand(root);
    const QModelIndex scans = child_named(model, root, QStringLiteral("scans"));
    view->expand(scans);
    QCoreApplication::processEvents();
    const QModelIndex wide = child_named(model, scans, QStringLiteral("2026"));
    const double expand_started = wall_seconds();
    view->expand(wide);
    view->scrollTo(model.index(model.rowCount(wide) - 1, 0, wide));
    view->viewport()->repaint();
    const double expanded = wall_seconds() - expand_started;
    quiet->say("%.6f %.6f %.6f %.6f %.6f %ld %d %.6f %.6f %.6f %.6f %.6f %.6f %d ",
               steps["fetched"] - started, steps["read"] - steps["fetched"],
               steps["shown"] - steps["read"], clock.shown - steps["shown"],
               clock.shown - started, peak, count_rows(model, root), clock.shown_cpu - started_cpu,
               cpu["fetched"] - started_cpu, cpu["read"] - cpu["fetched"],
               cpu["shown"] - cpu["read"], clock.shown_cpu - cpu["shown"], expanded,
               model.rowCount(wide));
    quiet.reset();
    struct stat trace_file;
    const long long trace_bytes =
        stat(trace_path.c_str(), &trace_file) == 0 ? trace_file.st_size : 0;
    unlink(trace_path.c_str());
    std::printf("%lld %.6f\n", trace_bytes, plain_copy_seconds(folder + "/copy", trace_bytes));
    return 0;
}

// The floor: the same items made the same way in a shown QTreeWidget, each folder found by
// one hash lookup of its path, each file a new item. Prints: seconds peak_kib items cpu.
int run_floor(size_t count) {
    const std::vector<std::string> keys = large_listing(count);
    QTreeWidget tree;
    tree.resize(500, 410);
    tree.show();
    QCoreApplication::processEvents();
    const double started = wall_seconds(), started_cpu = thread_cpu_seconds();
    auto *root = new QTreeWidgetItem;
    root->setText(0, QStringLiteral("local"));
    std::unordered_map<std::string_view, QTreeWidgetItem *> folders;
    const auto text = [](std::string_view part) {
        return QString::fromUtf8(part.data(), int(part.size()));
    };
    for (const std::string_view key : keys) {
        QTreeWidgetItem *parent = root;
        size_t start = 0;
        for (size_t slash = key.find('/'); slash != key.npos;
             start = slash + 1, slash = key.find('/', start)) {
            QTreeWidgetItem *&folder = folders[key.substr(0, slash)];
            if (!folder)
                folder = add_item(parent, text(key.substr(start, slash - start)));
            parent = folder;
        }
        add_item(parent, text(key.substr(start)));
    }
    tree.addTopLevelItem(root);
    const double took = wall_seconds() - started, took_cpu = thread_cpu_seconds() - started_cpu;
    QCoreApplication::processEvents();
    std::printf("%.6f %ld %d %.6f\n", took, peak_resident_kib(), count_items(root), took_cpu);
    return 0;
}

// The listing a node gives for `keys`, with sizes of all lengths: as the sandbox writes it
// (no white space), or spaced as many servers write JSON (a space after ":" and ",").
std::string listing_body(const std::vector<std::string> &keys, bool spaced) {
    const std::string comma = spaced ? ", " : ",", colon = spaced ? ": " : ":";
    std::string body = "{\"links\"" + colon + "[";
    unsigned size = 1;
    bool first = true;
    for (const std::string &key : keys) {
        size = size * 1103515245u + 12345u;
        body += (first ? "" : comma) + "{\"key\"" + colon + "\"" + key + "\"" + comma + "\"size\"" +
                colon + std::to_string(size >> (size % 28)) + "}";
        first = false;
    }
    return body + "]}";
}

// The wire's time: the same listing fetched by plain libcurl, its body dropped. Prints:
// seconds bytes.
int run_curl() {
    PlainCurl curl;
    const double started = wall_seconds();
    const long long bytes = plain_fetch(curl, "https://127.0.0.2/nixls");
    const double took = wall_seconds() - started;
    if (bytes < 0)
        return 1;
    std::printf("%.6f %lld\n", took, bytes);
    return 0;
}

// Runs this program again for one measurement; the numbers it printed, or none.
std::vector<double> run_once(const char *self, const std::string &what, size_t count,
                             const std::string &folder = {}) {
    const std::string command =
        std::string(self) + " " + what + " " + std::to_string(count) + " " + folder;
    std::FILE *child = popen(command.c_str(), "r");
    std::vector<double> figures;
    double value = 0;
    while (child && std::fscanf(child, "%lf", &value) == 1)
        figures.push_back(value);
    if (child && pclose(child) != 0)
        figures.clear();
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--curl")
        return run_curl();
    if (mode == "--client" || mode == "--floor") {
        QApplication app(argc, argv);
        return mode == "--client" ? run_client(argv[3]) : run_floor(size_t(std::stoul(argv[2])));
    }
    const size_t count = argc > 1 ? size_t(std::stoul(argv[1])) : 1000000;
    const int rounds = 3;
    QTemporaryDir dir;
    const std::unique_ptr<sandbox::Sandbox> sb = start_sandbox(dir.filePath("s").toStdString());
    if (!sb)
        return 1;
    // The trace goes to a file in memory when there is room for one: a disk's write-back
    // would time the disk, which neither the trace nor the copy it is set against controls.
    QTemporaryDir trace_dir(QDir("/dev/shm").exists() ? "/dev/shm/listing_bench-XXXXXX"
                                                      : dir.filePath("trace-XXXXXX"));
    const std::vector<std::string> keys = large_listing(count);
    std::printf("keys: %zu (medians of %d, each run in a fresh process)\n", count, rounds);
    for (const bool spaced : {false, true}) {
        // The node's answer is made once: the sandbox would build it again for every
        // request, which is the node's time, not the client's.
        const std::string body = listing_body(keys, spaced);
        sb->set_reply(sandbox::Endpoint::Listing, {200, body});
        std::vector<std::vector<double>> client, floor, curl;
        for (int round = 0; round < rounds; ++round) {
            curl.push_back(run_once(argv[0], "--curl", count));
            client.push_back(run_once(argv[0], "--client", count, trace_dir.path().toStdString()));
            floor.push_back(run_once(argv[0], "--floor", count));
            if (client.back().size() != 16 || floor.back().size() != 4 || curl.back().size() != 2) {
                std::fprintf(stderr, "round %d failed\n", round + 1);
                return 1;
            }
        }
        const auto median_of = [](const std::vector<std::vector<double>> &runs, int i) {
            std::vector<double> v;
            for (const auto &run : runs)
                v.push_back(run[size_t(i)]);
            return median(v);
        };
        const auto c = [&](int i) { return median_of(client, i); };
        const auto f = [&](int i) { return median_of(floor, i); };
        std::printf("\n%s listing, %.1f MB\n", spaced ? "spaced" : "compact",
                    double(body.size()) / 1e6);
        for (int round = 0; round < rounds; ++round)
            std::printf("round %d: client %.3f s (cpu %.3f s) %.0f MiB, curl %.3f s, floor %.3f s "
                        "(cpu %.3f s) %.0f MiB\n",
                        round + 1, client[size_t(round)][4], client[size_t(round)][7],
                        client[size_t(round)][5] / 1024, curl[size_t(round)][0],
                        floor[size_t(round)][0], floor[size_t(round)][3],
                        floor[size_t(round)][1] / 1024);
        std::printf("tree items: client %.0f, floor %.0f\n", client[0][6], floor[0][2]);
        std::printf("client: fetch %.3f s, read and tree %.3f s, trace %.3f s, shown %.3f s; "
                    "total %.3f s; peak %.1f MiB\n",
                    c(0), c(1), c(2), c(3), c(4), c(5) / 1024);
        std::printf("trace:  %.0f MB to a file in %.3f s; a plain copy of as many bytes %.3f s "
                    "(ratio %.2f)\n",
                    c(14) / 1e6, c(2), c(15), c(2) / c(15));
        std::printf("curl:   fetch %.3f s of %.0f bytes (the wire's time)\n", median_of(curl, 0),
                    curl[0][1]);
        std::printf("floor:  %.3f s; peak %.0f MiB\n", f(0), f(1) / 1024);
        std::printf("ratio:  client to curl %.2f (target at most 4), to the floor: time %.2f "
                    "(target at most 0.5), memory %.2f (target at most 0.25)\n",
                    c(4) / median_of(curl, 0), c(4) / f(0), c(5) / f(1));
        std::printf("expand: a folder of %.0f files opened and drawn in %.3f s (target under 1 "
                    "s)\n",
                    client[0][13], c(12));
        // On a busy machine the wall clock counts other programs' turns too; the GUI thread's
        // CPU time does not (the client's also leaves out the node's side of the fetch).
        std::printf("cpu:    client %.3f s (fetch %.3f s, read %.3f s, trace %.3f s, tree %.3f "
                    "s), floor %.3f s, ratio %.2f\n",
                    c(7), c(8), c(9), c(10), c(11), f(3), c(7) / f(3));
        std::fflush(stdout);
    }
    return 0;
}
