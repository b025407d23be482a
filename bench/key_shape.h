// SPDX-License-Identifier: Apache-2.0
// The keys of a large node, shared by the benchmarks that build its tree.
#pragma once

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

// A listing as a node gives it: sorted keys, depth 1 to 6, a few wide folders and many
// narrow ones, and one folder of 100,000 files.
inline std::vector<std::string> large_listing(size_t count) {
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
