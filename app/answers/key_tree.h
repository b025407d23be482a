// SPDX-License-Identifier: Apache-2.0
// The folder tree of a node's stored keys, held compactly: a node's listing can hold millions
// of keys. Each name is kept once, in one block of text; a node is an index into arrays of
// plain numbers, and a folder's children are a run of indices. Nothing else is kept per node.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class KeyTree {
  public:
    using Node = std::uint32_t;
    static constexpr Node root = 0; // "local"

    KeyTree(); // the root alone

    std::size_t size() const { return parent_.size(); }
    std::string_view name(Node node) const;
    Node parent(Node node) const { return parent_[node]; } // the root's is itself
    std::uint32_t row(Node node) const { return row_[node]; }
    std::uint32_t child_count(Node node) const { return child_count_[node]; }
    Node child(Node parent, std::uint32_t row) const;
    // True for a top-level node that stands for a stored object (a key without "/"), not
    // only for a folder that keys pass through.
    bool is_object(Node node) const;
    // The node's path below the root, its names joined with "/": the key it stands for.
    void append_path(Node node, std::string &out) const;
    // True for a node where a listed key ends (a folder can be one too: "a" and "a/b").
    bool is_key(Node node) const { return key_[node]; }
    std::size_t key_count() const { return key_count_; }
    // Every name, one after another from the root's; node n's ends at name_end(n).
    std::string_view names_text() const { return names_; }
    std::uint32_t name_end(Node node) const { return name_end_[node]; }

    // Adds the key `text` as the last child of `parent`. A child of any node but the root makes the
    // next reading lay the children out again, which takes time in proportion to the tree.
    Node add_child(Node parent, std::string_view text, bool object = false);

  private:
    friend class KeyTreeBuilder;
    // A node with its name, parent and row: the builder's, which lays out the children once.
    Node append_node(Node parent, std::string_view text, bool object);
    void mark_key(Node node);
    void lay_out_children() const;

    std::string names_;                   // every name, one after another
    std::vector<std::uint32_t> name_end_; // where each node's name ends in names_
    std::vector<Node> parent_;
    std::vector<std::uint32_t> row_; // its place among its parent's children
    std::vector<std::uint32_t> child_count_;
    std::vector<Node> top_;        // the root's children, in order
    std::vector<bool> top_object_; // is_object of each of top_
    std::vector<bool> key_;        // is_key of each node
    std::size_t key_count_ = 0;
    // The children of every other node: node n's run starts at children_[child_begin_[n]],
    // laid out when first read after a change.
    mutable std::vector<std::uint32_t> child_begin_;
    mutable std::vector<Node> children_;
    mutable bool laid_out_ = true;
};

// Makes the tree of a listing, key by key, in one pass. Components are the texts between
// "/"s, empty ones included; a child is looked up by exact text, the first of that text
// winning; children keep the order in which they came. A key without "/" always adds a
// top-level node. A key whose whole path already exists adds nothing: the listing names
// each stored object once, so a repeat is the same object.
//
// Nodes give their listings in order, and in order, lookups are almost never needed: the
// keys under any one path come one after another, so a key's components past those it
// shares with the key before are new to the tree. The exception is a key that names a path
// exactly and is followed by keys that run on past its last component with a byte that
// sorts before "/" ("a", "a.txt", "a/b"): while the keys come in order, only such keys'
// nodes are indexed. From the first key out of order on, every node is indexed and each
// component looked up.
class KeyTreeBuilder {
  public:
    // `text_bytes`, when known, bounds how much text the keys can hold (the size of the
    // listing that carries them): room is made for that much up front, so that nothing is
    // copied as the tree grows. Room never written to takes no memory.
    explicit KeyTreeBuilder(std::size_t text_bytes = 0);
    // Adds a key; the node where it ends.
    KeyTree::Node add(std::string_view key);
    // The tree, its children laid out when first read; the builder is left empty.
    KeyTree take();

  private:
    KeyTree::Node add_path(std::string_view key);
    // The slot of `parent`'s child named `text` (hash `part`), or the empty slot where it
    // would go.
    std::size_t find(KeyTree::Node parent, std::string_view text, std::uint32_t part) const;
    KeyTree::Node child_named(KeyTree::Node parent, std::string_view text);
    void make_room_in_index();
    // Indexes every node made so far: from now on, every component is looked up.
    void start_index();
    // Indexes `node` unless its parent has a child of its name in the index already.
    void index_first(KeyTree::Node node);

    KeyTree tree_;
    // The first child of each name of each node, by open addressing; empty while the keys
    // come in order. A slot holds the node + 1 (0: empty) and part of its hash, so that a
    // probe rarely looks at a node's name.
    struct Slot {
        std::uint32_t node = 0;
        std::uint32_t hash = 0;
    };
    std::vector<Slot> index_;
    std::size_t indexed_ = 0;
    bool in_order_ = true; // every key so far came in order: few nodes are indexed

    // The previous key, the nodes its walk went through and where each of its components
    // ends (none for a key without "/"). A parent's first child of a name never changes
    // once made, so a shared leading run of components needs no lookup at all.
    std::string previous_key_;
    std::vector<KeyTree::Node> previous_nodes_;
    std::vector<std::size_t> previous_ends_;
    bool has_previous_ = false;
    KeyTree::Node previous_end_ = KeyTree::root; // where the previous key ended
};

// The tree of `keys`, as KeyTreeBuilder makes it.
KeyTree build_key_tree(const std::vector<std::string> &keys);

// Which of `names` are stored objects at the top of `tree` (keys without "/"): their
// indices in `names`, in order. One pass over the top level, with a lookup per name there.
std::vector<std::size_t> names_stored_at_top(const KeyTree &tree,
                                             const std::vector<std::string> &names);
