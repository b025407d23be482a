// SPDX-License-Identifier: Apache-2.0
// Where a listing's reader puts the keys it reads: into the folder tree, each key's node
// noted in listing order. Both sinks make the same tree and nodes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "key_tree.h"

// The tree made as the keys are read, on the reader's thread.
class KeysInLine {
  public:
    // `text_bytes`: the listing's size, which bounds what its keys hold.
    explicit KeysInLine(std::size_t text_bytes);
    void add(std::string_view key) { nodes_.push_back(builder_.add(key)); }
    // The keys so far are not the listing's: the tree starts again.
    void forget();
    // The tree; `nodes` gets each key's node. The sink is spent.
    KeyTree take(std::vector<KeyTree::Node> &nodes);

  private:
    std::size_t text_bytes_;
    KeyTreeBuilder builder_;
    std::vector<KeyTree::Node> nodes_;
};

// The tree made on a thread of its own from the keys as they are read, so that building it
// overlaps the reading (it takes about a third of the reading's time). The keys go one after
// another, each its length and its text, into room set aside for the most a listing may hold
// and never used twice: the reader's writes go to pages of its own, not to lines the
// builder's core holds (reusing a buffer made each key's write wait for the other core), and
// what the builder has passed is handed back. The reader runs at most `ahead` bytes in front.
// A listing whose keys fit in the first hand-over is built at the end, without a thread.
// Memory the builder runs out of is thrown as std::bad_alloc from the next add or from take.
class KeysOnThread {
  public:
    // `text_bytes` as for KeysInLine; `most_bytes`: the most the listing may hold.
    KeysOnThread(std::size_t text_bytes, std::size_t most_bytes);
    ~KeysOnThread();
    KeysOnThread(const KeysOnThread &) = delete;
    KeysOnThread &operator=(const KeysOnThread &) = delete;

    void add(std::string_view key) {
        const std::uint32_t length = std::uint32_t(key.size());
        if (std::size_t(room_end_ - written_) < sizeof length + key.size())
            throw std::bad_alloc(); // more than the listing holds: it cannot be
        std::memcpy(written_, &length, sizeof length);
        std::memcpy(written_ + sizeof length, key.data(), key.size());
        written_ += sizeof length + key.size();
        if (std::size_t(written_ - handed_over_) >= hand_over_bytes)
            hand_over();
    }
    void forget();
    KeyTree take(std::vector<KeyTree::Node> &nodes);

  private:
    static constexpr std::size_t hand_over_bytes = 64 << 10;
    static constexpr std::size_t ahead = 1 << 20;
    static constexpr std::size_t hand_back_bytes = 256 << 10;
    void hand_over();
    void build_keys(); // the builder's thread
    // Builds the keys from `at` to `until`; where it stopped.
    const char *build(const char *at, const char *until);

    char *room_ = nullptr;
    std::size_t room_bytes_ = 0;
    char *room_end_ = nullptr;
    char *written_ = nullptr;     // the reader's: where the next key goes
    char *handed_over_ = nullptr; // the reader's copy of what the builder may read

    // The builder's thread writes its state at every key, and the reader writes its own: on
    // cache lines of their own, so that neither slows the other down.
    alignas(64) KeysInLine keys_;
    alignas(64) std::mutex mutex_;
    std::condition_variable changed_;
    const char *readable_ = nullptr;  // what the builder may read, up to here
    const char *built_ = nullptr;     // what the builder has built
    const char *forget_to_ = nullptr; // the keys before this are not the listing's...
    std::size_t forgets_ = 0;         // ...as the reader has found this many times
    bool all_handed_over_ = false;
    bool abandoned_ = false;       // the tree is not wanted
    bool builder_waiting_ = false; // for keys
    bool reader_waiting_ = false;  // for the builder to catch up
    bool out_of_memory_ = false;
    std::thread builder_;
};
