// SPDX-License-Identifier: Apache-2.0
// One request's transfer, between the request runner and libcurl: the callbacks that carry
// its bytes, and the watch that enforces the request's limits while it runs. The runner's
// alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "http_request.h"
#include "proxy.h"

using Clock = std::chrono::steady_clock;

struct Transfer {
    const HttpRequest &request;
    HttpResult &result;
    Clock::time_point last_moved = Clock::now();
    bool answer_started = false; // a byte of the answer came
    std::uint64_t header_bytes = 0;
    std::size_t body_seen = 0;
    bool too_large = false;
    bool capped = false; // a dropped body reached max_body: the answer counts
    bool out_of_memory = false;
    // Of a multipart form's body, what the peer has taken so far (not what went into the
    // socket).
    std::uint64_t taken = 0;
    // The file behind a multipart form.
    std::uint64_t sent = 0;
    bool file_short = false;
    int sends = 0;
    bool retry_refused = false;
};

// libcurl's callbacks; `user` is the Transfer.
size_t on_header(char *, size_t size, size_t count, void *user);
size_t on_body(char *data, size_t size, size_t count, void *user);
size_t on_file_read(char *buffer, size_t size, size_t count, void *user);
int before_send(void *user, char *, char *, int, int);
int on_file_seek(void *user, curl_off_t offset, int origin);

// How the transfer ended: with the library's result, or for a reason of ours.
struct LoopEnd {
    enum How { Done, Stopped, Stalled, TooSlow, Ceiling, LibraryFailed, ObserverFailed } how = Done;
    CURLcode code = CURLE_OK; // Done: the library's result
    std::string library_said; // LibraryFailed, ObserverFailed: why
};

// Looks at a running transfer now and then (every few tens of milliseconds): gives the
// observer its progress, and says when the transfer must end for a reason of ours (a stop
// asked for, a stall, too slow, its ceiling).
class TransferWatch {
  public:
    TransferWatch(const HttpRequest &request, Transfer &transfer, CURL *easy);
    // `socket`: the one the transfer runs on, or -1 when that cannot be told.
    std::optional<LoopEnd::How> look(int socket);

  private:
    const HttpRequest &request_;
    Transfer &transfer_;
    CURL *easy_;
    Clock::time_point started_ = Clock::now();
    // The slowest a transfer may go: lowest_speed over each stretch as long as the stall
    // limit.
    Clock::time_point stretch_start_ = started_;
    std::uint64_t stretch_bytes_ = 0;
};

// What became of the request `transfer` carried, into its result: its answer, or why there
// is none, with the proxy it went through named. `error_text` is libcurl's error buffer.
void read_transfer_end(const Transfer &transfer, const std::optional<Proxy> &proxy,
                       const char *error_text, CURL *easy, const LoopEnd &end);
