// SPDX-License-Identifier: Apache-2.0
#include "key_tree.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

KeyTree::KeyTree() {
    names_ = "local";
    name_end_ = {std::uint32_t(names_.size())};
    parent_ = {root};
    row_ = {0};
    child_count_ = {0};
    key_ = {false};
    child_begin_ = {0, 0};
}

std::string_view KeyTree::name(Node node) const {
    const std::uint32_t begin = node == 0 ? 0 : name_end_[node - 1];
    return std::string_view(names_).substr(begin, name_end_[node] - begin);
}

KeyTree::Node KeyTree::child(Node parent, std::uint32_t row) const {
    if (parent == root)
        return top_[row];
    if (!laid_out_)
        lay_out_children();
    return children_[child_begin_[parent] + row];
}

bool KeyTree::is_object(Node node) const {
    return node != root && parent_[node] == root && top_object_[row_[node]];
}

void KeyTree::append_path(Node node, std::string &out) const {
    if (node == root)
        return;
    // The names from the top down: gathered upwards first.
    Node chain[64];
    std::vector<Node> deep; // a path deeper than the chain holds
    std::size_t depth = 0;
    for (Node n = node; n != root; n = parent_[n]) {
        if (depth < std::size(chain))
            chain[depth] = n;
        else
            deep.push_back(n);
        ++depth;
    }
    for (std::size_t i = depth; i-- > 0;) {
        const Node n = i < std::size(chain) ? chain[i] : deep[i - std::size(chain)];
        out += name(n);
        if (i > 0)
            out += '/';
    }
}

KeyTree::Node KeyTree::add_child(Node parent, std::string_view text, bool object) {
    const Node node = append_node(parent, text, object);
    mark_key(node);
    if (parent != root)
        laid_out_ = false;
    return node;
}

KeyTree::Node KeyTree::append_node(Node parent, std::string_view text, bool object) {
    const Node node = Node(parent_.size());
    names_.append(text);
    name_end_.push_back(std::uint32_t(names_.size()));
    parent_.push_back(parent);
    row_.push_back(child_count_[parent]++);
    child_count_.push_back(0);
    key_.push_back(false);
    if (parent == root) {
        top_.push_back(node);
        top_object_.push_back(object);
    }
    return node;
}

void KeyTree::mark_key(Node node) {
    if (!key_[node]) {
        key_[node] = true;
        ++key_count_;
    }
}

void KeyTree::lay_out_children() const {
    const std::size_t n = parent_.size();
    child_begin_.assign(n + 1, 0);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        child_begin_[i] = next;
        if (i != root)
            next += child_count_[i];
    }
    child_begin_[n] = next;
    children_.assign(next, 0);
    for (Node i = 1; i < n; ++i)
        if (parent_[i] != root)
            children_[child_begin_[parent_[i]] + row_[i]] = i;
    laid_out_ = true;
}

namespace {

// 32 bits of hash of a child's name and its parent: the low bits pick its slot, and all of
// them are kept there, so that growing the index needs no hashing again.
std::uint32_t hash_of(KeyTree::Node parent, std::string_view text) {
    const std::uint64_t h = std::uint64_t(std::hash<std::string_view>()(text)) ^
                            (std::uint64_t(parent) * 0x9e3779b97f4a7c15ULL);
    return std::uint32_t(h ^ (h >> 32));
}

} // namespace

KeyTreeBuilder::KeyTreeBuilder(std::size_t text_bytes) {
    if (text_bytes == 0)
        return;
    // A node takes at least a byte of the text (its name, or the "/" after an empty one).
    const std::size_t nodes = text_bytes / 2 + 1;
    tree_.names_.reserve(text_bytes);
    tree_.name_end_.reserve(nodes);
    tree_.parent_.reserve(nodes);
    tree_.row_.reserve(nodes);
    tree_.child_count_.reserve(nodes);
    tree_.key_.reserve(nodes);
}

void KeyTreeBuilder::make_room_in_index() {
    if ((indexed_ + 1) * 10 <= index_.size() * 7)
        return;
    std::vector<Slot> old(std::max<std::size_t>(index_.size() * 2, 1024));
    old.swap(index_);
    const std::size_t mask = index_.size() - 1;
    for (const Slot &slot : old) {
        if (slot.node == 0)
            continue;
        std::size_t i = slot.hash & mask;
        while (index_[i].node != 0)
            i = (i + 1) & mask;
        index_[i] = slot;
    }
}

std::size_t KeyTreeBuilder::find(KeyTree::Node parent, std::string_view text,
                                 std::uint32_t part) const {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = part & mask;
    for (; index_[i].node != 0; i = (i + 1) & mask) {
        const KeyTree::Node node = index_[i].node - 1;
        if (index_[i].hash == part && tree_.parent_[node] == parent && tree_.name(node) == text)
            break;
    }
    return i;
}

void KeyTreeBuilder::start_index() {
    in_order_ = false;
    std::vector<Slot>().swap(index_); // only the nodes that could be found again, so far
    indexed_ = 0;
    for (KeyTree::Node node = 1; node < tree_.size(); ++node)
        index_first(node);
}

void KeyTreeBuilder::index_first(KeyTree::Node node) {
    make_room_in_index();
    const KeyTree::Node parent = tree_.parent_[node];
    const std::string_view text = tree_.name(node);
    const std::uint32_t part = hash_of(parent, text);
    const std::size_t i = find(parent, text, part);
    if (index_[i].node == 0) {
        index_[i] = Slot{node + 1, part};
        ++indexed_;
    }
}

// The first child of `parent` named `text`, made now if there is none.
KeyTree::Node KeyTreeBuilder::child_named(KeyTree::Node parent, std::string_view text) {
    make_room_in_index();
    const std::uint32_t part = hash_of(parent, text);
    const std::size_t i = find(parent, text, part);
    if (index_[i].node != 0)
        return index_[i].node - 1;
    const KeyTree::Node made = tree_.append_node(parent, text, false);
    index_[i] = Slot{made + 1, part};
    ++indexed_;
    return made;
}

KeyTree::Node KeyTreeBuilder::add(std::string_view key) {
    const KeyTree::Node end = add_path(key);
    tree_.mark_key(end);
    return end;
}

KeyTree::Node KeyTreeBuilder::add_path(std::string_view key) {
    const std::string_view before = previous_key_;
    const std::size_t common =
        std::size_t(std::mismatch(key.begin(), key.begin() + std::min(key.size(), before.size()),
                                  before.begin())
                        .first -
                    key.begin());
    if (in_order_ && common < before.size() &&
        (common == key.size() ||
         static_cast<unsigned char>(key[common]) < static_cast<unsigned char>(before[common])))
        start_index(); // out of order
    // In order, a key that runs on past the previous one with a byte before "/" ("a",
    // "a.txt") comes before any key that goes on into it as a folder ("a/b"): the previous
    // key's node is kept in the index until then.
    const bool had_previous = has_previous_;
    has_previous_ = true;
    if (in_order_ && had_previous && common == before.size() && key.size() > common &&
        static_cast<unsigned char>(key[common]) < '/')
        index_first(previous_end_);
    const bool repeat = had_previous && key == before;

    const std::size_t first_slash = key.find('/');
    if (first_slash == std::string_view::npos) {
        previous_nodes_.clear();
        previous_ends_.clear();
        previous_key_.assign(key);
        // Always a new top-level node; looked up later only as the first of its name.
        const KeyTree::Node item = tree_.append_node(KeyTree::root, key, /*object=*/true);
        if (!in_order_)
            index_first(item);
        else if (!repeat)
            previous_end_ = item; // of a run of the same key, the first is found
        return item;
    }
    // The leading components this key shares whole with the previous one lead to the same
    // nodes: found by one comparison of the texts.
    std::size_t level = 0;
    while (level < previous_ends_.size()) {
        const std::size_t end = previous_ends_[level];
        const bool whole = end < common || (end == common && end == before.size() &&
                                            (end == key.size() || key[end] == '/'));
        if (!whole)
            break;
        ++level;
    }
    previous_nodes_.resize(level);
    previous_ends_.resize(level);
    KeyTree::Node current = level == 0 ? KeyTree::root : previous_nodes_[level - 1];
    std::size_t start = level == 0 ? 0 : previous_ends_[level - 1] + 1;
    if (level > 0 && previous_ends_[level - 1] == key.size()) {
        previous_key_.assign(key);
        return current; // the same key again: its path exists already
    }
    // In order, the first component not shared is new to the tree unless the previous key
    // holds it whole: then it is the previous key itself (one without "/", "a" before
    // "a/b"), or one that the previous key ran on past and the index holds ("a", "a.txt",
    // "a/b"). What follows it is new either way.
    bool found = false;
    if (in_order_ && had_previous) {
        const std::size_t slash = key.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? key.size() : slash;
        if (common >= end) {
            const std::string_view text = key.substr(start, end - start);
            if (before.size() == end) {
                current = previous_end_;
                found = true;
            } else if (!index_.empty()) {
                const std::size_t i = find(current, text, hash_of(current, text));
                found = index_[i].node != 0;
                if (found)
                    current = index_[i].node - 1;
            }
            if (found) {
                previous_nodes_.push_back(current);
                previous_ends_.push_back(end);
                start = end + 1;
            }
        }
    }
    if (!found || start <= key.size()) {
        for (;;) {
            const std::size_t slash = key.find('/', start);
            const bool last = slash == std::string_view::npos;
            const std::size_t end = last ? key.size() : slash;
            const std::string_view text = key.substr(start, end - start);
            current =
                in_order_ ? tree_.append_node(current, text, false) : child_named(current, text);
            previous_nodes_.push_back(current);
            previous_ends_.push_back(end);
            if (last)
                break; // found at the last position, the path exists already; else made
            start = slash + 1;
        }
    }
    previous_key_.assign(key);
    previous_end_ = current;
    return current;
}

KeyTree KeyTreeBuilder::take() {
    std::vector<Slot>().swap(index_);
    indexed_ = 0;
    in_order_ = true;
    has_previous_ = false;
    previous_key_.clear();
    previous_nodes_.clear();
    previous_ends_.clear();
    // Laid out when first read: a listing's trace, written before the tree is shown, reads
    // no children, and its memory and the layout's need not be held at once.
    tree_.laid_out_ = false;
    KeyTree tree = std::move(tree_);
    tree_ = KeyTree();
    return tree;
}

KeyTree build_key_tree(const std::vector<std::string> &keys) {
    std::size_t text_bytes = 0;
    for (const std::string &key : keys)
        text_bytes += key.size() + 1;
    KeyTreeBuilder builder(text_bytes);
    for (const std::string &key : keys)
        builder.add(key);
    return builder.take();
}

std::vector<std::size_t> names_stored_at_top(const KeyTree &tree,
                                             const std::vector<std::string> &names) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> wanted;
    wanted.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        wanted[names[i]].push_back(i);
    std::vector<std::size_t> stored;
    for (std::uint32_t row = 0; row < tree.child_count(KeyTree::root) && !wanted.empty(); ++row) {
        const KeyTree::Node node = tree.child(KeyTree::root, row);
        if (!tree.is_object(node))
            continue;
        if (const auto found = wanted.find(tree.name(node)); found != wanted.end()) {
            stored.insert(stored.end(), found->second.begin(), found->second.end());
            wanted.erase(found);
        }
    }
    std::sort(stored.begin(), stored.end());
    return stored;
}
