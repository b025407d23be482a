// SPDX-License-Identifier: Apache-2.0
// What an accepted listing gives the console, as whole texts, and what a document of the
// whole listing says it should give: for the tests and the fuzz target that compare them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "answers.h"
#include "encoding.h"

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

// A listing read the slow, plain way: a document of the whole text, then its members looked
// up. The reference that the streaming reader must agree with on every input.
struct ListingByDocument {
    bool ok = false;
    std::vector<std::string> keys;
    std::string links_text, keys_text;
    std::string failure;
};

inline ListingByDocument read_listing_as_document(const std::string &body) {
    ListingByDocument expected;
    const std::optional<Json> json = parse_json(body);
    if (!json) {
        expected.failure = "the listing is not JSON";
        return expected;
    }
    const auto links = json->is_object() ? json->find("links") : json->end();
    if (!json->is_object() || links == json->end() || !links->is_array()) {
        expected.failure = "the listing has no links array";
        return expected;
    }
    for (const Json &link : *links) {
        const auto key = link.is_object() ? link.find("key") : link.end();
        if (!link.is_object() || key == link.end() || !key->is_string()) {
            expected.keys.clear();
            expected.failure = "an element of links has no key text";
            return expected;
        }
        expected.keys.push_back(key->get<std::string>());
    }
    expected.links_text = json_text(*links);
    expected.keys_text = json_text(Json(expected.keys));
    expected.ok = true;
    return expected;
}

// Where the streaming reader's answer differs from the document's, said in a few words;
// empty when they agree.
inline std::string listing_difference(const ListingAnswer &answer,
                                      const ListingByDocument &expected) {
    if (answer.ok != expected.ok || answer.failure.description != expected.failure)
        return "the outcome: \"" + answer.failure.description + "\", not \"" + expected.failure +
               "\"";
    if (keys_of(answer) != expected.keys)
        return "the keys";
    if (answer.ok && links_text(answer) != expected.links_text)
        return "the links text: " + links_text(answer) + " is not " + expected.links_text;
    if (answer.ok && keys_text(answer) != expected.keys_text)
        return "the keys text: " + keys_text(answer) + " is not " + expected.keys_text;
    return {};
}

// The listing read as it arrives, handed over `piece` bytes at a time (the last piece may
// be shorter), as a node's answer comes in; `in_step`, each read to its end before the next.
inline ListingAnswer read_listing_in_pieces(long status, const std::string &body, std::size_t piece,
                                            bool in_step = true) {
    ListingFeed feed(body.size() + 1, in_step);
    feed.expect(body.size());
    for (std::size_t at = 0; at < body.size(); at += piece)
        if (!feed.take(body.data() + at, std::min(piece, body.size() - at)))
            return {};
    return feed.finish(status);
}

// Where two readings of a listing differ, in a few words; empty when they agree.
inline std::string answers_difference(const ListingAnswer &answer, const ListingAnswer &whole) {
    if (answer.ok != whole.ok || answer.failure.description != whole.failure.description ||
        answer.failure.kind != whole.failure.kind)
        return "the outcome: \"" + answer.failure.description + "\", not \"" +
               whole.failure.description + "\"";
    if (answer.trace != whole.trace)
        return "the trace";
    if (keys_of(answer) != keys_of(whole))
        return "the keys";
    if (answer.keys_as_is != whole.keys_as_is)
        return "whether the keys are written as they are";
    if (answer.ok && links_text(answer) != links_text(whole))
        return "the links text: " + links_text(answer) + " is not " + links_text(whole);
    if (answer.ok && keys_text(answer) != keys_text(whole))
        return "the keys text: " + keys_text(answer) + " is not " + keys_text(whole);
    return {};
}

// The same listing read as it arrives in pieces of each size from one byte up: where the
// first reading that differs from the whole one does, with the piece's size; empty when
// none does.
inline std::string pieces_difference(long status, const std::string &body) {
    const ListingAnswer whole = read_listing(status, body);
    for (const std::size_t piece : {1, 2, 3, 5, 8, 13, 64, 4096, 1 << 16})
        if (const std::string difference =
                answers_difference(read_listing_in_pieces(status, body, piece), whole);
            !difference.empty())
            return "in pieces of " + std::to_string(piece) + " bytes, " + difference;
    return {};
}
