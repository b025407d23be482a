// SPDX-License-Identifier: Apache-2.0
#include "transfer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <new>
#include <optional>
#include <string_view>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The value of a Content-Length header line, when `line` is one.
std::optional<std::uint64_t> content_length(std::string_view line) {
    constexpr std::string_view name = "content-length:";
    if (line.size() <= name.size())
        return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i])
            return std::nullopt;
    std::size_t at = name.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(line.data() + at, line.data() + line.size(), value);
    if (error != std::errc() || end == line.data() + at)
        return std::nullopt;
    return value;
}

} // namespace

size_t on_header(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    t->last_moved = Clock::now();
    t->answer_started = true;
    t->header_bytes += size * count;
    // A large body is kept in room made once for its announced length, so that it is not
    // copied as it grows. Room never written to takes no memory, and a length beyond what
    // would be kept makes none.
    if (t->request.keep_body) {
        const std::optional<std::uint64_t> length =
            content_length(std::string_view(data, size * count));
        if (length && *length <= t->request.limits.max_body) {
            if (t->request.body_sink) {
                t->request.body_sink->expect(*length);
            } else {
                try {
                    t->result.body.reserve(std::size_t(*length));
                } catch (const std::bad_alloc &) {
                    // the body grows as it comes instead
                }
            }
        }
    }
    return size * count;
}

size_t on_body(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    t->last_moved = Clock::now();
    t->body_seen += n;
    if (t->body_seen > t->request.limits.max_body) {
        // A body that is kept must be whole; a dropped one has said all it needs to.
        (t->request.keep_body ? t->too_large : t->capped) = true;
        return 0; // aborts the transfer
    }
    if (t->request.keep_body && t->request.body_sink) {
        if (!t->request.body_sink->take(data, n)) {
            t->out_of_memory = true;
            return 0;
        }
        // The sink may have waited for its reader: the program's own time, not the peer's.
        t->last_moved = Clock::now();
    } else if (t->request.keep_body) {
        try {
            t->result.body.append(data, n);
        } catch (const std::bad_alloc &) {
            // Never let an exception unwind through libcurl's C frames.
            t->out_of_memory = true;
            return 0;
        }
    }
    return n;
}

size_t on_file_read(char *buffer, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const FormFile &form = *t->request.form;
    const std::uint64_t left = form.length - t->sent;
    size_t want = size * count;
    if (want > left)
        want = static_cast<size_t>(left);
    if (want == 0)
        return 0;
    const ssize_t got = ::pread(form.fd, buffer, want, static_cast<off_t>(form.offset + t->sent));
    if (got <= 0) {
        // The file shrank or cannot be read: never send a short part as if it were whole.
        t->file_short = true;
        return CURL_READFUNC_ABORT;
    }
    t->sent += static_cast<std::uint64_t>(got);
    t->last_moved = Clock::now();
    return static_cast<size_t>(got);
}

// libcurl sends a request again, unasked, on a new connection, when the kept-alive one it
// went on dies before any byte of an answer. A request that may go twice goes again, once;
// for any other the second send is refused.
int before_send(void *user, char *, char *, int, int) {
    auto *t = static_cast<Transfer *>(user);
    const int sent_before = t->sends++;
    if (sent_before == 0 || (sent_before == 1 && t->request.may_resend))
        return CURL_PREREQFUNC_OK;
    t->retry_refused = true;
    return CURL_PREREQFUNC_ABORT;
}

int on_file_seek(void *user, curl_off_t offset, int origin) {
    auto *t = static_cast<Transfer *>(user);
    if (origin != SEEK_SET || offset < 0 ||
        static_cast<std::uint64_t>(offset) > t->request.form->length)
        return CURL_SEEKFUNC_FAIL;
    t->sent = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

namespace {

// Bytes moved either way so far: of a file's body, what the peer has taken.
std::uint64_t bytes_moved(const HttpRequest &request, CURL *easy, const Transfer &transfer) {
    curl_off_t up = 0, down = 0;
    if (request.form)
        up = curl_off_t(transfer.taken);
    else
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    return std::uint64_t(std::max<curl_off_t>(0, up) + std::max<curl_off_t>(0, down)) +
           transfer.header_bytes;
}

// How much of the body the peer has taken: what went into the socket, less what still waits
// in the socket's send queue, unsent or not yet acknowledged. The kernel holds megabytes
// there, a whole part on a slow link, so what went into it runs far ahead of the peer.
// (The queue holds TLS records, a little longer than what they carry: never an overcount.)
std::uint64_t body_taken(int socket, CURL *easy) {
    curl_off_t written = 0;
    if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &written) != CURLE_OK || written <= 0)
        return 0;
    int queued = 0;
    if (socket < 0 || ::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued <= 0)
        return std::uint64_t(written);
    return std::uint64_t(std::max<curl_off_t>(0, written - queued));
}

// True once the whole request has gone out and no byte of the answer has come.
bool waiting_for_answer(CURL *easy, const Transfer &transfer) {
    curl_off_t up = 0, total = -1;
    return !transfer.answer_started &&
           curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up) == CURLE_OK &&
           curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &total) == CURLE_OK &&
           (total <= 0 || up >= total);
}

} // namespace

TransferWatch::TransferWatch(const HttpRequest &request, Transfer &transfer, CURL *easy)
    : request_(request), transfer_(transfer), easy_(easy) {}

std::optional<LoopEnd::How> TransferWatch::look(int socket) {
    if (request_.observer && request_.observer->stop_requested())
        return LoopEnd::Stopped;
    const auto now = Clock::now();
    const auto stall_limit = std::chrono::milliseconds(request_.limits.stall_ms);
    const double lowest_in_a_stretch =
        double(lowest_speed_bytes_per_second) * double(request_.limits.stall_ms) / 1000;
    // A file's body moves when the peer takes it, not when it goes into the socket: the
    // kernel takes megabytes at once, a whole part, and then no callback runs for as long
    // as a slow link needs to carry them. (A short body goes into the socket whole, at
    // once: its bytes count as they went, so that a peer that never answers is given up
    // on as one in which nothing moved.)
    if (const std::uint64_t taken = request_.form ? body_taken(socket, easy_) : 0;
        taken > transfer_.taken) {
        transfer_.taken = taken;
        transfer_.last_moved = now;
    }
    // A node may take long to answer a request it has all of (the complete request,
    // while it assembles the object): then only the ceiling counts.
    if (request_.wait_for_answer && waiting_for_answer(easy_, transfer_)) {
        transfer_.last_moved = now;
        stretch_start_ = now;
        stretch_bytes_ = bytes_moved(request_, easy_, transfer_);
    }
    if (now - transfer_.last_moved > stall_limit)
        return LoopEnd::Stalled;
    if (now - stretch_start_ >= stall_limit) {
        // A peer that keeps a request alive with a byte now and then is given up on too.
        const std::uint64_t moved = bytes_moved(request_, easy_, transfer_);
        if (double(moved - stretch_bytes_) < lowest_in_a_stretch)
            return LoopEnd::TooSlow;
        stretch_start_ = now;
        stretch_bytes_ = moved;
    }
    if (now - started_ > std::chrono::milliseconds(request_.limits.ceiling_ms))
        return LoopEnd::Ceiling;
    if (request_.observer)
        request_.observer->body_sent(transfer_.taken);
    return std::nullopt;
}
