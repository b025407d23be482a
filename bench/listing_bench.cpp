// SPDX-License-Identifier: Apache-2.0
// A node listing a million keys, double-clicked through the main window: the time from the
// double-click to the confirmation message (fetch, read and tree) and until the trace is all
// out, and the peak resident memory, for the listing written without white space and
// written spaced, against plain libcurl's fetch of the same listing (the wire's time). The
// listing comes from the sandbox's node, and from Debian's nginx serving it as a static file
// over TLS (a fast server: the sandbox's node is not); the trace goes to a file, or to a
// pseudo-terminal read as fast as it gives. Also the floor of making the same tree items in a
// QTreeWidget with a hash lookup per folder, and the time to expand the folder of 100,000
// files. Every measurement runs in a fresh process; medians of 3 rounds. Prints its figures;
// asserts nothing. The sandbox and nginx bind fixed ports: run it in a network namespace of
// its own (scripts/bench does).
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

#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/harness.h"
#include "bench/key_shape.h"
#include "bench/plain_upload.h"
#include "file_tree.h"
#include "for_tests.h"
#include "sandbox/sandbox.h"
#include "tests/support.h"
#include "trace.h"

namespace {

std::string self; // this program, run again for each measurement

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

// Standard output, where the trace goes: the file at `path`, or a pseudo-terminal whose
// other end a thread reads as fast as it gives (a terminal that keeps up).
class TraceOutput {
  public:
    explicit TraceOutput(const std::string &path) {
        std::fflush(stdout);
        if (path != "pty") {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDOUT_FILENO);
            close(fd);
            return;
        }
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master_);
        unlockpt(master_);
        const int terminal = open(ptsname(master_), O_WRONLY | O_NOCTTY);
        dup2(terminal, STDOUT_FILENO);
        close(terminal);
        std::thread([master = master_] {
            std::vector<char> chunk(1 << 16);
            while (read(master, chunk.data(), chunk.size()) > 0) {
            }
        }).detach(); // ends with the process
    }

  private:
    int master_ = -1;
};

// One double-click in a fresh client, its trace written to `trace` (a file's path or "pty").
// Writes to `figures`: fetch read tree shown total peak_kib items cpu (the GUI thread's,
// double-click to message), then its fetch read tree shown, the expansion, the wide
// folder's rows, the time from the message until the trace was all out, and the peak
// memory when the message showed.
int run_client(size_t row, const std::string &trace, const std::string &figures_path) {
    std::FILE *figures = std::fopen(figures_path.c_str(), "w");
    TraceOutput output(trace);
    ModalWatcher modals;
    Program program;
    program.sign_in_demo(sandbox_options());
    if (program.node_rows().size() <= int(row)) {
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
    program.select_node(int(row));
    qApp->removeEventFilter(&clock);
    set_step_watcher(nullptr);
    const long peak_at_message = peak_resident_kib();
    drain_console(std::chrono::steady_clock::now() + std::chrono::minutes(2));
    const double trace_out = wall_seconds();
    const long peak = peak_resident_kib();
    const char *const tree_step = steps.count("shown") ? "shown" : "traced";
    QTreeView *view = program.main_ui.treeWidget;
    const QAbstractItemModel &model = *view->model();
    const QModelIndex root = model.index(0, 0);
    if (!steps.count(tree_step) || clock.shown == 0 || !root.isValid()) {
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
    std::fprintf(
        figures, "%.6f %.6f %.6f %.6f %.6f %ld %d %.6f %.6f %.6f %.6f %.6f %.6f %d %.6f %ld\n",
        steps["fetched"] - started, steps["read"] - steps["fetched"],
        steps[tree_step] - steps["read"], clock.shown - steps[tree_step], clock.shown - started,
        peak, count_rows(model, root), clock.shown_cpu - started_cpu, cpu["fetched"] - started_cpu,
        cpu["read"] - cpu["fetched"], cpu[tree_step] - cpu["read"],
        clock.shown_cpu - cpu[tree_step], expanded, model.rowCount(wide), trace_out - clock.shown,
        peak_at_message);
    std::fclose(figures);
    std::fflush(stdout);
    _exit(0); // the trace is out; the pseudo-terminal's reader ends with the process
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
int run_curl(const std::string &url) {
    PlainCurl curl;
    const double started = wall_seconds();
    const long long bytes = plain_fetch(curl, url);
    const double took = wall_seconds() - started;
    if (bytes < 0)
        return 1;
    std::printf("%.6f %lld\n", took, bytes);
    return 0;
}

// Runs this program again for one measurement; the numbers it printed, or none.
std::vector<double> run_once(const std::string &arguments) {
    std::FILE *child = popen((self + " " + arguments).c_str(), "r");
    std::vector<double> figures;
    double value = 0;
    while (child && std::fscanf(child, "%lf", &value) == 1)
        figures.push_back(value);
    if (child && pclose(child) != 0)
        figures.clear();
    return figures;
}

// A fresh client's double-click on node `row`, its trace to `trace`; its figures, or none.
std::vector<double> run_client_once(size_t row, const std::string &trace,
                                    const std::string &folder) {
    const std::string figures_path = folder + "/figures";
    unlink(figures_path.c_str());
    const std::string command = self + " --client " + std::to_string(row) + " " + trace + " " +
                                figures_path + " </dev/null";
    std::vector<double> figures;
    if (std::system(command.c_str()) != 0)
        return figures;
    std::FILE *file = std::fopen(figures_path.c_str(), "r");
    double value = 0;
    while (file && std::fscanf(file, "%lf", &value) == 1)
        figures.push_back(value);
    if (file)
        std::fclose(file);
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Debian's nginx serving `folder`/www over TLS on 127.0.0.9:443 with a certificate of its
// own (a node's key is taken on first sight), one worker, as a static file server runs.
class Nginx {
  public:
    bool start(const std::string &folder) {
        folder_ = folder;
        mkdir(folder.c_str(), 0700);
        mkdir((folder + "/www").c_str(), 0700);
        const std::string make_key =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
            "-nodes -subj /CN=127.0.0.9 -days 2 -keyout " +
            folder + "/key.pem -out " + folder + "/cert.pem 2>/dev/null";
        if (std::system(make_key.c_str()) != 0)
            return false;
        std::FILE *conf = std::fopen((folder + "/nginx.conf").c_str(), "w");
        std::fprintf(conf,
                     "daemon off; master_process off; worker_processes 1; user root root;\n"
                     "error_log %1$s/error.log; pid %1$s/nginx.pid;\n"
                     "events {}\n"
                     "http { access_log off; sendfile on;\n"
                     "  client_body_temp_path %1$s; proxy_temp_path %1$s; fastcgi_temp_path %1$s;\n"
                     "  uwsgi_temp_path %1$s; scgi_temp_path %1$s;\n"
                     "  server { listen 127.0.0.9:443 ssl; ssl_certificate %1$s/cert.pem;\n"
                     "    ssl_certificate_key %1$s/key.pem; root %1$s/www;\n"
                     "    location = /nixls { default_type application/json; } } }\n",
                     folder.c_str());
        std::fclose(conf);
        pid_ = fork();
        if (pid_ == 0) {
            execlp("nginx", "nginx", "-p", folder.c_str(), "-c", (folder + "/nginx.conf").c_str(),
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int tries = 0; tries < 100; ++tries) { // until it answers
            if (std::system("curl -sk -o /dev/null https://127.0.0.9/ 2>/dev/null") == 0)
                return true;
            usleep(50000);
        }
        return false;
    }
    void serve(const std::string &body) {
        std::FILE *file = std::fopen((folder_ + "/www/nixls").c_str(), "w");
        std::fwrite(body.data(), 1, body.size(), file);
        std::fclose(file);
    }
    ~Nginx() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    std::string folder_;
    pid_t pid_ = -1;
};

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    self = argv[0];
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--curl")
        return run_curl(argv[2]);
    if (mode == "--client" || mode == "--floor") {
        QApplication app(argc, argv);
        return mode == "--client" ? run_client(size_t(std::stoul(argv[2])), argv[3], argv[4])
                                  : run_floor(size_t(std::stoul(argv[2])));
    }
    const size_t count = argc > 1 ? size_t(std::stoul(argv[1])) : 1000000;
    const int rounds = 3;
    QTemporaryDir dir;
    const std::unique_ptr<sandbox::Sandbox> sb = start_sandbox(dir.filePath("s").toStdString());
    if (!sb)
        return 1;
    sb->set_listed_nodes({"127.0.0.2", "127.0.0.9"});
    Nginx nginx;
    if (!nginx.start(dir.filePath("nginx").toStdString())) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    // The trace goes to a file in memory when there is room for one: a disk's write-back
    // would time the disk, which neither the trace nor the copy it is set against controls.
    QTemporaryDir trace_dir(QDir("/dev/shm").exists() ? "/dev/shm/listing_bench-XXXXXX"
                                                      : dir.filePath("trace-XXXXXX"));
    const std::string traces = trace_dir.path().toStdString();
    const std::vector<std::string> keys = large_listing(count);
    std::printf("keys: %zu (medians of %d, each run in a fresh process)\n", count, rounds);
    struct Setting {
        const char *name;
        size_t row;
        const char *url;
        bool pty;
    };
    const Setting settings[] = {{"sandbox, trace to a file", 0, "https://127.0.0.2/nixls", false},
                                {"nginx, trace to a file", 1, "https://127.0.0.9/nixls", false},
                                {"nginx, trace to a pty", 1, "https://127.0.0.9/nixls", true}};
    for (const bool spaced : {false, true}) {
        // The node's answer is made once: the sandbox would build it again for every
        // request, which is the node's time, not the client's.
        const std::string body = listing_body(keys, spaced);
        sb->set_reply(sandbox::Endpoint::Listing, {200, body});
        nginx.serve(body);
        std::vector<std::vector<double>> floor;
        std::vector<std::vector<double>> client[3], curl[3];
        for (int round = 0; round < rounds; ++round) {
            floor.push_back(run_once("--floor " + std::to_string(count)));
            for (int s = 0; s < 3; ++s) {
                curl[s].push_back(run_once(std::string("--curl ") + settings[s].url));
                client[s].push_back(run_client_once(
                    settings[s].row, settings[s].pty ? "pty" : traces + "/trace", traces));
                if (client[s].back().size() != 16 || curl[s].back().size() != 2) {
                    std::fprintf(stderr, "round %d, %s failed\n", round + 1, settings[s].name);
                    return 1;
                }
            }
            if (floor.back().size() != 4) {
                std::fprintf(stderr, "round %d, floor failed\n", round + 1);
                return 1;
            }
        }
        unlink((traces + "/trace").c_str());
        const auto median_of = [](const std::vector<std::vector<double>> &runs, int i) {
            std::vector<double> v;
            for (const auto &run : runs)
                v.push_back(run[size_t(i)]);
            return median(v);
        };
        const auto f = [&](int i) { return median_of(floor, i); };
        std::printf("\n%s listing, %.1f MB\n", spaced ? "spaced" : "compact",
                    double(body.size()) / 1e6);
        for (int s = 0; s < 3; ++s) {
            const auto c = [&](int i) { return median_of(client[s], i); };
            const double wire = median_of(curl[s], 0);
            std::printf("%s:\n", settings[s].name);
            for (int round = 0; round < rounds; ++round)
                std::printf("  round %d: client %.3f s (trace out %.3f s later) %.0f MiB, curl "
                            "%.3f s\n",
                            round + 1, client[s][size_t(round)][4], client[s][size_t(round)][14],
                            client[s][size_t(round)][5] / 1024, curl[s][size_t(round)][0]);
            std::printf(
                "  client: fetch %.3f s, read and tree %.3f s, tree and trace start %.3f "
                "s, shown %.3f s; total %.3f s, %.2f times curl's %.3f s (target at most "
                "2.5); trace out %.3f s later; peak %.1f MiB (%.1f MiB when the message shows)\n",
                c(0), c(1), c(2), c(3), c(4), c(4) / wire, wire, c(14), c(5) / 1024, c(15) / 1024);
            std::printf("  cpu: client %.3f s (fetch %.3f s, read %.3f s, tree and trace start "
                        "%.3f s, shown %.3f s)\n",
                        c(7), c(8), c(9), c(10), c(11));
            if (s == 0)
                std::printf("  expand: a folder of %.0f files opened and drawn in %.3f s (target "
                            "under 1 s); tree items %.0f, floor's %.0f\n",
                            client[s][0][13], c(12), client[s][0][6], floor[0][2]);
        }
        const double pty = median_of(client[2], 4), file = median_of(client[1], 4);
        std::printf("pty to file: %.2f (target at most 1.2)\n", pty / file);
        std::printf("floor: %.3f s (cpu %.3f s); peak %.0f MiB\n", f(0), f(3), f(1) / 1024);
        std::fflush(stdout);
    }
    return 0;
}
