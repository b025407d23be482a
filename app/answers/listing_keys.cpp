// SPDX-License-Identifier: Apache-2.0
// The sinks of a listing's keys (listing_keys.h).
#include "listing_keys.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

// Turns the keys of a listing into a KeyTree and a list of nodes, either with a plain builder or
// on a second thread. In the threaded form the reader writes length-prefixed keys into one mapped
// block, and the builder thread follows behind it, adding them to the tree. Pointers into the
// block, shared under one mutex, say how far each side has come; a count of forgets tells the
// builder to drop what it has made. Taking the tree comes last, as it empties the builder.
KeysInLine::KeysInLine(std::size_t text_bytes) : text_bytes_(text_bytes), builder_(text_bytes) {
    // An element takes at least 10 bytes of the listing; room never written to takes no memory.
    nodes_.reserve(text_bytes / 10);
}

void KeysInLine::forget() {
    builder_ = KeyTreeBuilder(text_bytes_);
    std::vector<KeyTree::Node>().swap(nodes_);
    nodes_.reserve(text_bytes_ / 10);
}

KeyTree KeysInLine::take(std::vector<KeyTree::Node> &nodes) {
    nodes.swap(nodes_);
    std::vector<KeyTree::Node>().swap(nodes_);
    return builder_.take();
}

KeysOnThread::KeysOnThread(std::size_t text_bytes, std::size_t most_bytes) : keys_(text_bytes) {
    // Each key takes its length and its text, no more than its element of the listing does.
    void *room = ::mmap(nullptr, most_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        throw std::bad_alloc();
    room_ = static_cast<char *>(room);
    room_bytes_ = most_bytes;
    room_end_ = room_ + most_bytes;
    written_ = handed_over_ = room_;
    readable_ = built_ = forget_to_ = room_;
}

KeysOnThread::~KeysOnThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        all_handed_over_ = abandoned_ = true;
    }
    changed_.notify_all();
    if (builder_.joinable())
        builder_.join();
    ::munmap(room_, room_bytes_);
}

// Erases no text: it moves the start of the valid keys up to `written_`. The count makes the
// builder drop its tree even when no key follows, which the pointers alone could not show.
void KeysOnThread::forget() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readable_ = forget_to_ = written_;
        ++forgets_;
    }
    handed_over_ = written_;
    changed_.notify_all();
}

void KeysOnThread::hand_over() {
    handed_over_ = written_;
    if (!builder_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            readable_ = written_;
        }
        // Started after `readable_` is set, so the thread finds work on its first look.
        builder_ = std::thread([this] { build_keys(); });
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    readable_ = written_;
    if (builder_waiting_)
        changed_.notify_all(); // only a builder that waits is woken: waking is a system call
    const auto room_ahead = [&] {
        return std::size_t(written_ - built_) <= ahead || out_of_memory_;
    };
    // The flag is set under the mutex before the wait gives it up, so the builder cannot advance
    // `built_` in between and skip the wake-up.
    if (!room_ahead()) {
        reader_waiting_ = true;
        changed_.wait(lock, room_ahead);
        reader_waiting_ = false;
    }
    if (out_of_memory_)
        throw std::bad_alloc();
}

const char *KeysOnThread::build(const char *at, const char *until) {
    while (at < until) {
        std::uint32_t length;
        // Copied because a length may be unaligned: "a/b" takes 4 + 3 bytes, so the next length
        // starts at offset 7.
        std::memcpy(&length, at, sizeof length);
        keys_.add(std::string_view(at + sizeof length, length));
        at += sizeof length + length;
    }
    return at;
}

void KeysOnThread::build_keys() {
    const char *released = room_;
    std::size_t forgets_seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto more = [&] {
            return readable_ != built_ || forgets_ != forgets_seen || all_handed_over_;
        };
        if (!more()) {
            builder_waiting_ = true;
            changed_.wait(lock, more);
            builder_waiting_ = false;
        }
        // With everything handed over, the loop still builds up to `readable_` before it ends;
        // only `abandoned_` leaves keys unbuilt.
        if (abandoned_ || (readable_ == built_ && forgets_ == forgets_seen))
            return;
        const bool forgetting = forgets_ != forgets_seen;
        forgets_seen = forgets_;
        // After a forget, the keys between `built_` and `forget_to_` are skipped.
        const char *at = forgetting ? forget_to_ : built_;
        const char *const until = readable_;
        lock.unlock();
        try {
            if (forgetting)
                keys_.forget();
            at = build(at, until);
        } catch (const std::bad_alloc &) {
            lock.lock();
            // `built_` will not move again, so this flag is what releases a reader waiting for
            // room.
            out_of_memory_ = true;
            changed_.notify_all();
            return;
        }
        // Whole pages behind what is built go back: never read or written again.
        if (std::size_t(at - released) >= hand_back_bytes) {
            const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
            // Rounded down, as the page holding `at` may also hold keys still to come: with
            // 4096-byte pages, 10000 bytes built gives back 8192.
            char *const until_page = reinterpret_cast<char *>(std::uintptr_t(at) & ~(page - 1));
            ::madvise(const_cast<char *>(released), std::size_t(until_page - released),
                      MADV_DONTNEED);
            released = until_page;
        }
        lock.lock();
        built_ = at;
        if (reader_waiting_)
            changed_.notify_all();
    }
}

KeyTree KeysOnThread::take(std::vector<KeyTree::Node> &nodes) {
    if (builder_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            readable_ = written_;
            all_handed_over_ = true;
        }
        changed_.notify_all();
        builder_.join();
        // Read without the mutex, since the join has already ended the only thread that sets it.
        if (out_of_memory_)
            throw std::bad_alloc();
    } else {
        build(forget_to_, written_); // the keys were too few for a thread
    }
    ::madvise(room_, room_bytes_, MADV_DONTNEED); // built: let go before the tree is laid out
    return keys_.take(nodes);
}
