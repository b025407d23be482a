// SPDX-License-Identifier: Apache-2.0
// How long the question before an upload takes to find which files a node holds already: a
// batch of 1,000 files against a node of 1,000,000 keys, all at the top level (the worst
// case: every key is an object a file could replace), and against the large node's usual
// shape. Prints its figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/key_shape.h"
#include "key_tree.h"

namespace {

double median_ms(const KeyTree &tree, const std::vector<std::string> &names, size_t &found) {
    std::vector<double> times;
    for (int round = 0; round < 7; ++round) {
        const auto start = std::chrono::steady_clock::now();
        found = names_stored_at_top(tree, names).size();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    const size_t keys = argc > 1 ? size_t(std::stoul(argv[1])) : 1000000;
    const size_t files = argc > 2 ? size_t(std::stoul(argv[2])) : 1000;
    std::vector<std::string> flat;
    flat.reserve(keys);
    char name[64];
    for (size_t i = 0; i < keys; ++i) {
        std::snprintf(name, sizeof name, "photo_%07zu.jpg", i);
        flat.emplace_back(name);
    }
    // Every tenth file of the batch is on the node already.
    std::vector<std::string> batch;
    for (size_t i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, i % 10 == 0 ? "photo_%07zu.jpg" : "new_%07zu.jpg",
                      i * 997 % keys);
        batch.emplace_back(name);
    }
    size_t found = 0;
    const double flat_ms = median_ms(build_key_tree(flat), batch, found);
    std::printf("%zu files against %zu keys at the top level: %.2f ms (%zu already there)\n", files,
                keys, flat_ms, found);
    const double shaped_ms = median_ms(build_key_tree(large_listing(keys)), batch, found);
    std::printf("%zu files against %zu keys in folders: %.2f ms (%zu already there)\n", files, keys,
                shaped_ms, found);
    return 0;
}
