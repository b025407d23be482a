// SPDX-License-Identifier: Apache-2.0
// A listing read while it arrives (ListingFeed, answers.h).
#include "answers.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

#include "listing_scan.h"

// The body goes into room set aside for the most a listing may hold, mapped but never
// touched until written (so it takes only the memory of what arrived, and what the reader
// has passed is handed back); the reader follows it on its thread, waiting where what has
// arrived ends.
struct ListingFeed::Arriving : ArrivingText {
    char *room = nullptr;
    std::size_t room_bytes = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t filled = 0;       // bytes written into the room
    bool whole = false;           // no more will come
    std::size_t passed_bytes = 0; // what the reader is done with
    bool reader_done = false;
    bool reader_waiting = false; // for more than has arrived
    std::size_t waiting_at = 0;  // where it last waited
    std::size_t expected = 0;

    const char *wait_beyond(const char *end) override {
        std::unique_lock<std::mutex> lock(mutex);
        if (room + filled == end && !whole) {
            reader_waiting = true; // all read: the feeder must not wait for it
            waiting_at = filled;
            lock.unlock();
            changed.notify_all();
            lock.lock();
            changed.wait(lock, [&] { return room + filled > end || whole; });
            reader_waiting = false;
        }
        return room + filled;
    }
    void passed(const char *at) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            passed_bytes = std::size_t(at - room);
        }
        changed.notify_all();
    }
};

ListingFeed::ListingFeed(std::size_t most_bytes, bool in_step)
    : arriving_(std::make_unique<Arriving>()), in_step_(in_step) {
    void *room = ::mmap(nullptr, most_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return; // kept whole and read at the end instead
    arriving_->room = static_cast<char *>(room);
    arriving_->room_bytes = most_bytes;
}

ListingFeed::~ListingFeed() {
    stop_reading();
    let_go();
}

void ListingFeed::let_go() {
    if (arriving_->room)
        ::munmap(arriving_->room, arriving_->room_bytes);
    arriving_->room = nullptr;
}

void ListingFeed::stop_reading() {
    {
        std::lock_guard<std::mutex> lock(arriving_->mutex);
        arriving_->whole = true;
    }
    arriving_->changed.notify_all();
    if (reader_.joinable())
        reader_.join();
}

void ListingFeed::expect(std::uint64_t length) {
    if (!reader_.joinable() && arriving_->filled == 0)
        arriving_->expected = std::size_t(std::min<std::uint64_t>(length, arriving_->room_bytes));
}

bool ListingFeed::take(const char *data, std::size_t size) {
    Arriving &a = *arriving_;
    if (!a.room) {
        try {
            whole_body_.append(data, size);
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }
    if (size > a.room_bytes - a.filled)
        return false; // more than a listing may hold: the request fails before this
    std::unique_lock<std::mutex> lock(a.mutex);
    if (a.reader_done)
        return true; // the answer is decided: the rest changes nothing
    // The reader is the slower: the body keeps at most `ahead` bytes in front of it, so that
    // what it holds unread stays small whatever the listing's size.
    a.changed.wait(lock, [&] {
        return a.filled - a.passed_bytes < ahead || a.reader_done || a.reader_waiting;
    });
    lock.unlock();
    std::memcpy(a.room + a.filled, data, size); // past what the reader may look at
    lock.lock();
    a.filled += size;
    lock.unlock();
    a.changed.notify_all();
    if (!reader_.joinable())
        reader_ = std::thread([this] { read(); });
    if (in_step_) {
        lock.lock();
        a.changed.wait(lock, [&] { return a.waiting_at == a.filled || a.reader_done; });
    }
    return true;
}

void ListingFeed::read() {
    Arriving &a = *arriving_;
    answer_ = read_arriving_listing(a.room, a.room_bytes, a, a.expected, [&] {
        {
            std::lock_guard<std::mutex> lock(a.mutex);
            a.reader_done = true;
        }
        a.changed.notify_all();
        // Read: its memory goes before the tree is laid out. (The feeder no longer writes
        // into it; a piece on its way in is written to no purpose.)
        ::madvise(a.room, a.room_bytes, MADV_DONTNEED);
    });
}

ListingAnswer ListingFeed::finish(long status) {
    if (!arriving_->room)
        return read_listing(status, std::move(whole_body_));
    const bool read = reader_.joinable(); // a byte came
    stop_reading();                       // the body is whole: the reader ends where it ends
    let_go();                             // read: the rest goes before anything else is made
    if (status != 200 || !read)
        return read_listing(status, {});
    return std::move(answer_);
}
