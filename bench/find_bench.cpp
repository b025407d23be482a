// SPDX-License-Identifier: Apache-2.0
// The find field over a large node: for each keystroke of a few typed texts, the time from
// the key to the tree drawn anew with its count (the filter, the first page of rows, the
// folders on the way opened, the paint), and how much filtering adds to the memory the
// tree holds. The node's keys have the large listing's shape. Every size runs in a fresh
// process. Prints its figures; asserts nothing.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QWidget>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/key_shape.h"
#include "desktop.h"
#include "file_tree.h"
#include "key_finder.h"

namespace {

// What a person types, a key at a time: texts that match most keys first, then fewer.
const char *const typed[] = {"scan_048213", "file_1", "dir3_1/", "txt", "zz_none"};

int run(std::size_t count) {
    int argc = 1;
    char name[] = "find_bench";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    KeyTree tree = build_key_tree(large_listing(count));
    malloc_trim(0); // the keys' memory goes back: what stays is what the client holds

    QWidget window;
    window.setFixedSize(800, 600);
    auto *view = new QTreeView(&window);
    auto *model = new KeyTreeModel(view);
    view->setModel(model);
    view->setUniformRowHeights(true);
    view->setGeometry(240, 20, 500, 410);
    KeyFinder finder(&window, &window, view, model, body_font());
    model->show_tree(std::move(tree));
    window.show();
    app.processEvents();
    view->viewport()->repaint();
    const long before_kib = resident_kib();
    reset_peak_resident();

    std::vector<double> times, counted;
    double first_keys_worst = 0, longest_turn = 0;
    for (const char *text : typed) {
        const std::string whole = text;
        for (std::size_t typed_so_far = 1; typed_so_far <= whole.size(); ++typed_so_far) {
            const double start = wall_seconds();
            finder.field->setText(QString::fromStdString(whole.substr(0, typed_so_far)));
            while (model->filter() != finder.field->text()) // the filter runs from the loop
                app.processEvents();
            view->viewport()->repaint();
            const double ms = (wall_seconds() - start) * 1000;
            times.push_back(ms);
            if (typed_so_far <= 2)
                first_keys_worst = std::max(first_keys_worst, ms);
            // The count, and with it the rows of a rare text, come in the turns that follow;
            // the longest turn is the longest a key typed meanwhile waits.
            const auto turn = [&] {
                const double turn_start = wall_seconds();
                app.processEvents();
                longest_turn = std::max(longest_turn, (wall_seconds() - turn_start) * 1000);
            };
            while (!model->counted())
                turn();
            while (model->has_more() && model->rowCount(model->index(0, 0)) == 0)
                turn();
            const double counted_ms = (wall_seconds() - start) * 1000;
            counted.push_back(counted_ms);
            if (std::getenv("FIND_BENCH_EACH"))
                std::printf("    %-12s drawn %.1f ms, counted %.1f ms\n",
                            qPrintable(finder.field->text()), ms, counted_ms);
        }
        std::printf("  %-12s %s\n", text, qPrintable(finder.count->text()));
        finder.field->clear();
        app.processEvents();
    }
    const long peak_kib = peak_resident_kib();
    std::sort(times.begin(), times.end());
    std::sort(counted.begin(), counted.end());
    std::printf("%zu keys: %zu keystrokes, key to tree drawn: median %.1f ms, 90th %.1f ms, "
                "worst %.1f ms (of the first two keys of each text: %.1f ms)\n",
                count, times.size(), times[times.size() / 2], times[times.size() * 9 / 10],
                times.back(), first_keys_worst);
    std::printf("%zu keys: key to every key counted: median %.1f ms, worst %.1f ms; the longest "
                "turn of the event loop meanwhile %.1f ms\n",
                count, counted[counted.size() / 2], counted.back(), longest_turn);
    std::printf("%zu keys: resident with the tree shown %.1f MiB; peak while filtering %.1f MiB "
                "(+%.1f MiB, +%.1f %%)\n",
                count, before_kib / 1024.0, peak_kib / 1024.0, (peak_kib - before_kib) / 1024.0,
                100.0 * double(peak_kib - before_kib) / double(before_kib));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1)
        return run(std::size_t(std::atoll(argv[1])));
    // Each size in a process of its own, so that one's memory does not weigh on the next.
    for (const char *size : {"1000000", "5000000"}) {
        const std::string command = std::string(argv[0]) + " " + size;
        if (std::system(command.c_str()) != 0)
            return 1;
    }
    return 0;
}
