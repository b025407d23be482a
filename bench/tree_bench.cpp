// SPDX-License-Identifier: Apache-2.0
// How long the key tree of a million-key listing takes to build in the tree view's model,
// against the floor of creating as many QTreeWidget items under one parent. Prints its
// figures; asserts nothing.
#include <QApplication>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/key_shape.h"
#include "file_tree.h"

namespace {

int count_rows(const QAbstractItemModel &model, const QModelIndex &index) {
    int n = 1;
    for (int i = 0; i < model.rowCount(index); ++i)
        n += count_rows(model, model.index(i, 0, index));
    return n;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One measurement in this process: "tree" or "floor". Each runs in a fresh process, so
// neither pays for the other's garbage; the time goes to stdout.
int measure(const std::string &what, size_t count) {
    const std::vector<std::string> keys = large_listing(count);
    const auto start = std::chrono::steady_clock::now();
    if (what == "tree") {
        KeyTreeModel model;
        model.tree_gen(keys);
        const double took = seconds_since(start);
        std::printf("%.6f %d\n", took, count_rows(model, model.index(0, 0)));
        return 0;
    }
    QTreeWidget tree;
    // The floor: as many items as the tree has, with texts of the same kind, under one parent.
    const int items = std::stoi(what.substr(6));
    auto *parent = new QTreeWidgetItem;
    parent->setText(0, QStringLiteral("local"));
    for (int i = 1; i < items; ++i) {
        const std::string &key = keys[size_t(i) % keys.size()];
        const size_t slash = key.rfind('/');
        const char *text = key.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        auto *item = new QTreeWidgetItem;
        item->setText(0, QString::fromUtf8(text));
        parent->addChild(item);
    }
    tree.addTopLevelItem(parent);
    std::printf("%.6f %d\n", seconds_since(start), items);
    return 0;
}

// Runs this program again for one measurement and reads its figures.
std::pair<double, int> run_once(const char *self, const std::string &what, size_t count) {
    const std::string command = std::string(self) + " --one " + what + " " + std::to_string(count);
    std::FILE *child = popen(command.c_str(), "r");
    double seconds = 0;
    int items = 0;
    if (!child || std::fscanf(child, "%lf %d", &seconds, &items) != 2)
        seconds = -1;
    if (child)
        pclose(child);
    return {seconds, items};
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--one")
        return measure(argv[2], size_t(std::stoul(argv[3])));
    const size_t count = argc > 1 ? size_t(std::stoul(argv[1])) : 1000000;
    std::vector<double> tree_times, floor_times;
    int items = 0;
    for (int round = 0; round < 5; ++round) {
        const auto [tree_seconds, tree_items] = run_once(argv[0], "tree", count);
        items = tree_items;
        tree_times.push_back(tree_seconds);
        floor_times.push_back(run_once(argv[0], "floor:" + std::to_string(items), count).first);
    }
    std::sort(tree_times.begin(), tree_times.end());
    std::sort(floor_times.begin(), floor_times.end());
    std::printf("keys: %zu, tree items: %d (5 runs each, every run in a fresh process)\n", count,
                items);
    std::printf("tree_gen:                  best %.3f s, median %.3f s\n", tree_times[0],
                tree_times[2]);
    std::printf("floor (items, one parent): best %.3f s, median %.3f s\n", floor_times[0],
                floor_times[2]);
    std::printf("ratio: best %.2f, median %.2f (target at most 1.5)\n",
                tree_times[0] / floor_times[0], tree_times[2] / floor_times[2]);
    return 0;
}
