// SPDX-License-Identifier: Apache-2.0
#include "trace.h"

#include "encoding.h"
#include "for_tests.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// Prints trace lines to standard output and passes them to an optional watcher; steps go to a
// second watcher and are not printed. console hands its text as a single piece to console_line,
// which does the writing. Both watchers live in function-local statics, empty until set.
std::function<void(const std::string &)> &watcher() {
    static std::function<void(const std::string &)> instance;
    return instance;
}
std::function<void(const char *)> &step_watcher() {
    static std::function<void(const char *)> instance;
    return instance;
}
} // namespace

std::string console_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // C1 controls, U+0080 to U+009F, are two bytes in UTF-8: C2 80 to C2 9F.
        const bool c1 = byte == 0xc2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (byte >= 0x20 && byte != 0x7f && !c1) {
            out += text[i];
            continue;
        }
        append_json_control(out, c1 ? static_cast<unsigned char>(text[++i]) : byte);
    }
    return out;
}

void console(const std::string &line) {
    const std::string text = console_text(line);
    console_line([&](const std::function<void(std::string_view)> &piece) { piece(text); });
}

namespace {

// Writes the pieces of a long line on a thread of its own, so that writing one piece and
// making the next happen at once: a large listing's trace is a hundred megabytes, and goes
// out at the speed of a copy. Each piece is copied into one of two blocks while it is still
// in the cache; the line is written whole, in order, when the writer is gone.
class PieceWriter {
  public:
    ~PieceWriter() {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void write(std::string_view piece) {
        if (!started_) { // the first piece of a line: most lines have no other
            started_ = true;
            std::fwrite(piece.data(), 1, piece.size(), stdout);
            return;
        }
        if (!thread_.joinable())
            thread_ = std::thread([this] { write_blocks(); });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty(); });
        std::string *block = free_.back();
        free_.pop_back();
        lock.unlock();
        block->assign(piece);
        lock.lock();
        full_.push_back(block);
        lock.unlock();
        changed_.notify_all();
    }

  private:
    void write_blocks() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !full_.empty() || ended_; });
            if (full_.empty())
                return;
            std::string *block = full_.front();
            full_.pop_front();
            lock.unlock();
            std::fwrite(block->data(), 1, block->size(), stdout);
            lock.lock();
            free_.push_back(block);
            changed_.notify_all();
        }
    }

    bool started_ = false;
    std::string blocks_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string *> free_{&blocks_[0], &blocks_[1]};
    std::deque<std::string *> full_; // in the line's order
    bool ended_ = false;
    std::thread thread_;
};

} // namespace

void console_line(
    const std::function<void(const std::function<void(std::string_view)> &)> &produce) {
    const bool watched = bool(watcher());
    std::string whole; // only a watcher needs the line in one piece
    {
        PieceWriter writer;
        produce([&](std::string_view piece) {
            writer.write(piece);
            if (watched)
                whole.append(piece);
        });
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (watched)
        watcher()(whole);
}

std::string exception_line(const std::string &description) {
    return "request exception: " + description;
}

void console_exception(const std::string &description) {
    console(exception_line(description));
}

void set_console_watcher(std::function<void(const std::string &)> w) {
    watcher() = std::move(w);
}

void mark_step(const char *step) {
    if (step_watcher())
        step_watcher()(step);
}

void set_step_watcher(std::function<void(const char *)> w) {
    step_watcher() = std::move(w);
}
