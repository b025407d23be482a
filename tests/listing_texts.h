// SPDX-License-Identifier: Apache-2.0
// What an accepted listing gives the console, as whole texts, for the tests and the fuzz
// target that compare them.
#pragma once

#include <string>
#include <vector>

#include "answers.h"

// The keys, in listing order, as the tree holds them.
inline std::vector<std::string> keys_of(const ListingAnswer &answer) {
    std::vector<std::string> keys;
    for (const KeyTree::Node node : answer.keys) {
        keys.emplace_back();
        answer.tree.append_path(node, keys.back());
    }
    return keys;
}

inline std::string links_text(const ListingAnswer &answer) {
    std::string text;
    write_links_text(answer, [&](std::string_view piece) { text.append(piece); });
    return text;
}

inline std::string keys_text(const ListingAnswer &answer) {
    std::string text;
    write_keys_text(answer, [&](std::string_view piece) { text.append(piece); });
    return text;
}
