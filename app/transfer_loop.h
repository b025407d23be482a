// SPDX-License-Identifier: Apache-2.0
// One request's transfer, between the request runner and libcurl: the callbacks that carry
// its bytes, and the loop that drives it to its end, repaints the windows and enforces the
// request's limits. The runner's alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <curl/curl.h>

#include "https.h"
#include "pump.h"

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

// How the transfer loop ended: with the library's result, or for a reason of ours.
struct LoopEnd {
    enum How { Done, Stopped, Stalled, TooSlow, Ceiling, LibraryFailed } how = Done;
    CURLcode code = CURLE_OK; // Done: the library's result
    std::string library_said; // LibraryFailed: why
};

// Runs the transfer of `easy`, already added to `multi`, to its end.
LoopEnd run_transfer(const HttpRequest &request, Transfer &transfer, CURLM *multi, CURL *easy,
                     const RequestPump &pump);
