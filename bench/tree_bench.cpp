// How long the key tree of a million-key listing takes to build, against the floor of
// creating as many tree items under one parent. Prints its figures; asserts nothing.
#include <QApplication>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

#include "ui/file_tree.h"

namespace {

// A listing as a node gives it: sorted keys, depth 1 to 6, a few wide folders and many
// narrow ones, and one folder of 100,000 files.
std::vector<std::string> listing(size_t count) {
    std::mt19937 random(42);
    std::vector<std::string> keys;
    keys.reserve(count);
    char name[64];
    for (int i = 0; i < 100000; ++i) {
        std::snprintf(name, sizeof name, "scans/2026/scan_%06d.pdf", i);
        keys.emplace_back(name);
    }
    const char *extensions[] = {".txt", ".jpg", ".pdf", ".bin", ".tar.gz"};
    while (keys.size() < count) {
        std::string key;
        const int depth = int(random() % 6); // folders above the file: 0 to 5
        for (int d = 0; d < depth; ++d) {
            // Few names near the top (wide folders), many further down (narrow ones).
            const unsigned spread = d == 0 ? 20 : d == 1 ? 200 : 5000;
            std::snprintf(name, sizeof name, "dir%u_%d/", unsigned(random() % spread), d);
            key += name;
        }
        std::snprintf(name, sizeof name, "file_%08u%s", unsigned(random()),
                      extensions[random() % 5]);
        keys.push_back(key + name);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

int count_items(const QTreeWidgetItem *item) {
    int n = 1;
    for (int i = 0; i < item->childCount(); ++i)
        n += count_items(item->child(i));
    return n;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const size_t count = argc > 1 ? size_t(std::stoul(argv[1])) : 1000000;
    const std::vector<std::string> keys = listing(count);

    double best_tree = 1e9, best_floor = 1e9;
    int items = 0;
    for (int round = 0; round < 3; ++round) {
        malloc_trim(0); // the previous round's garbage is not this round's cost
        QTreeWidget tree;
        auto start = std::chrono::steady_clock::now();
        show_key_tree(&tree, keys);
        best_tree = std::min(best_tree, seconds_since(start));
        items = count_items(tree.topLevelItem(0));
        malloc_trim(0);

        // The floor: as many items, with texts of the same kind, under one parent.
        QTreeWidget flat;
        start = std::chrono::steady_clock::now();
        auto *parent = new QTreeWidgetItem;
        parent->setText(0, QStringLiteral("local"));
        for (int i = 1; i < items; ++i) {
            const std::string &key = keys[size_t(i) % keys.size()];
            const size_t slash = key.rfind('/');
            const char *text = key.c_str() + (slash == std::string::npos ? 0 : slash + 1);
            mod_child(parent, QString::fromUtf8(text));
        }
        flat.addTopLevelItem(parent);
        best_floor = std::min(best_floor, seconds_since(start));
    }
    std::printf("keys: %zu, tree items: %d (best of 3)\n", keys.size(), items);
    std::printf("tree_gen:                 %.3f s\n", best_tree);
    std::printf("floor (items, one parent): %.3f s\n", best_floor);
    std::printf("ratio: %.2f (target at most 1.5)\n", best_tree / best_floor);
    return 0;
}
