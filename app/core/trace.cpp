// SPDX-License-Identifier: Apache-2.0
#include "trace.h"

#include "encoding.h"
#include "for_tests.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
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

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> output{STDOUT_FILENO};

// The lines on their way to standard output. The GUI thread makes them, a block at a time
// while fewer than `room` bytes wait for the console; the writer thread writes the blocks
// in order, and when it has made room the GUI thread is woken, through its event loop, to
// make more. Without an event loop to wake (a program with no application, or after its
// end) a line is made whole where it is written, waiting for room as it goes.
class Console {
  public:
    // Never destroyed: at the program's end the writer may still wait on a slow console,
    // and the end does not wait for it longer than its bound (drain).
    static Console &instance() {
        static Console *console = new Console;
        return *console;
    }

    void add(std::string text, std::unique_ptr<LineText> maker) {
        waiting_.push_back(Waiting{std::move(text), std::move(maker), false, {}});
        make(false, Clock::time_point::max());
    }

    bool drain(Clock::time_point deadline) {
        if (!make(true, deadline))
            return false;
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_until(lock, deadline, [&] { return queued_ == 0; });
    }

  private:
    static constexpr std::size_t room = 4 * LineText::block;
    static constexpr int blocks_a_turn = 2;

    struct Waiting {
        std::string text;                // a whole line, when there is no maker
        std::unique_ptr<LineText> maker; // a long line's, while some of it is still to make
        bool started = false;            // its first block has gone to the writer
        std::string whole;               // what a watcher is given once it is whole
    };

    // Makes the waiting lines' blocks while there is room; with `wait`, waits for room
    // until `deadline` instead of leaving the rest to a wake-up. False when the deadline
    // came first.
    bool make(bool wait, Clock::time_point deadline) {
        if (making_)
            return true; // a maker's own console line: it follows when this pass ends
        making_ = true;
        const bool woken_later = !wait && can_be_woken();
        bool in_time = true;
        int blocks_made = 0;
        while (!waiting_.empty()) {
            Waiting &line = waiting_.front();
            if (!line.maker) {
                hand_over(line.text + '\n');
                if (watcher())
                    watcher()(line.text);
                waiting_.pop_front();
                continue;
            }
            // A line's first block is made at once: a short line is whole there and then.
            // Then a few blocks a turn of the event loop, so that a console that keeps up
            // does not keep the loop from what else it has to do.
            if (line.started && woken_later && blocks_made >= blocks_a_turn) {
                wake_up();
                break;
            }
            if (line.started && !has_room(woken_later, wait, deadline)) {
                in_time = !wait;
                break;
            }
            ++blocks_made;
            std::string block;
            bool more = false;
            try {
                block.reserve(LineText::block + 4096);
                more = line.maker->more(block);
            } catch (const std::bad_alloc &) { // no memory left for a block: the line ends
            }
            line.started = true;
            if (watcher())
                line.whole += block;
            if (!more)
                block += '\n';
            hand_over(std::move(block));
            if (!more) {
                if (watcher())
                    watcher()(line.whole);
                waiting_.pop_front();
            }
        }
        making_ = false;
        return in_time;
    }

    // Whether a block may be made now. Without room: asks for a wake-up once there is, or
    // waits for room.
    bool has_room(bool woken_later, bool wait, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (queued_ < room)
            return true;
        if (woken_later && !wait) {
            wake_ = true;
            return false;
        }
        return changed_.wait_until(lock, deadline, [&] { return queued_ < room; });
    }

    void hand_over(std::string block) {
        if (!writer_.joinable())
            writer_ = std::thread([this] { write_blocks(); });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queued_ += block.size();
            blocks_.push_back(std::move(block));
        }
        changed_.notify_all();
    }

    // On the writer thread.
    void write_blocks() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !blocks_.empty(); });
            std::string block = std::move(blocks_.front());
            blocks_.pop_front();
            lock.unlock();
            if (!broken_)
                broken_ = !write_out(block);
            lock.lock();
            queued_ -= block.size();
            if (wake_ && queued_ <= room / 2) {
                wake_ = false;
                wake_up();
            }
            changed_.notify_all();
        }
    }

    // Writes the whole block to standard output; false when it cannot take any more (it
    // was closed), and the rest of the trace is dropped.
    static bool write_out(const std::string &block) {
        const int to = output.load();
        for (std::size_t done = 0; done < block.size();) {
            const ssize_t wrote = write(to, block.data() + done, block.size() - done);
            if (wrote > 0) {
                done += std::size_t(wrote);
            } else if (wrote < 0 && errno == EAGAIN) { // a standard output left non-blocking
                pollfd out{to, POLLOUT, 0};
                poll(&out, 1, -1);
            } else if (wrote < 0 && errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    // Has the GUI thread's event loop call make() again.
    void wake_up() {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(wake_pipe_[1], &byte, 1);
    }

    // True when the GUI thread's event loop can wake it to make more.
    bool can_be_woken() {
        if (notifier_)
            return true;
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread())
            return false;
        if (wake_pipe_[0] < 0 && pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        notifier_ = new QSocketNotifier(wake_pipe_[0], QSocketNotifier::Read, app);
        QObject::connect(notifier_.data(), &QSocketNotifier::activated, notifier_.data(), [this] {
            char bytes[64];
            while (read(wake_pipe_[0], bytes, sizeof bytes) > 0) {
            }
            make(false, Clock::time_point::max());
        });
        return true;
    }

    std::deque<Waiting> waiting_; // the GUI thread's, in the order written
    bool making_ = false;
    int wake_pipe_[2] = {-1, -1};
    QPointer<QSocketNotifier> notifier_; // gone with the application

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> blocks_; // made, in order, for the writer
    std::size_t queued_ = 0;         // their bytes, and the one being written
    bool wake_ = false;              // the GUI thread waits to be woken for room
    bool broken_ = false;            // the writer's: standard output takes no more
    std::thread writer_;
};

} // namespace

void console(const std::string &line) {
    Console::instance().add(console_text(line), nullptr);
}

void console_line(std::unique_ptr<LineText> text) {
    Console::instance().add({}, std::move(text));
}

bool drain_console(std::chrono::steady_clock::time_point deadline) {
    return Console::instance().drain(deadline);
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

void set_console_output(int fd) {
    output = fd;
}

void set_step_watcher(std::function<void(const char *)> w) {
    step_watcher() = std::move(w);
}
