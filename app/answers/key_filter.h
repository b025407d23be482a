// SPDX-License-Identifier: Apache-2.0
// Which keys of a node's tree hold a text, for the find field. Two ways to ask, with the
// same answers: node by node from the top down (what a view needs for the rows it shows
// first), and for the whole tree at once, a slice at a time (the count, and then every
// row at no cost), in one pass over the tree's names and two over its nodes, a byte a node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "key_tree.h"

class QString;

struct KeyMatches {
    enum Flag : std::uint8_t {
        PathMatches = 1, // the node's whole path holds the text: all below it matches too
        LeadsToMatch = 2 // a key that matches is this node or below it
    };
    std::vector<std::uint8_t> flags; // one a node of the tree
    std::size_t count = 0;           // keys that match

    bool path_matches(KeyTree::Node node) const { return flags[node] & PathMatches; }
    bool leads_to_match(KeyTree::Node node) const { return flags[node] & LeadsToMatch; }
};

class KeyFilter {
  public:
    // The keys of `tree` whose whole path ("docs/a.pdf") contains `text`, case ignored.
    // The tree must not change while the filter is used.
    KeyFilter(const KeyTree &tree, const QString &text);

    // Of one node, from what its parent's path gave: the root's is State{}.
    struct State {
        bool holds = false;    // the path holds the text
        std::uint8_t ends = 0; // with "/" in the text: which leading pieces the path ends with
    };
    State state_of(KeyTree::Node node, State parent) const;

    // Goes on with the pass over the whole tree for about `nodes` nodes; true once done.
    bool count_more(std::size_t nodes);
    bool counted() const { return phase_ == Phase::Done; }
    const KeyMatches &matches() const { return matches_; } // complete once counted()

  private:
    enum class Phase { Forward, Backward, Done };
    enum class Mode { Name, FoldedName, Spanning, WholePath };
    bool name_holds(std::string_view name) const;
    void forward(KeyTree::Node from, KeyTree::Node to);
    void mark_names_holding(KeyTree::Node from, KeyTree::Node to);

    const KeyTree *tree_;
    Mode mode_ = Mode::Name;
    std::string needle_;              // folded
    std::vector<std::string> pieces_; // the needle split at "/"
    KeyMatches matches_;
    std::vector<std::uint8_t> ends_; // State::ends of each node, in the Spanning pass
    Phase phase_ = Phase::Forward;
    KeyTree::Node next_ = 1; // the next node of the pass
};

// The whole pass at once.
KeyMatches match_keys(const KeyTree &tree, const QString &text);
