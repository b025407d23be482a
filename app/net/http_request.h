// SPDX-License-Identifier: Apache-2.0
// What an HTTPS request is made of, and what comes back: start_request (https.h) runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "request_limits.h"

// A multipart form of one part whose content is a byte range of a local file, read on
// demand while the request streams.
struct FormFile {
    int fd = -1;      // the open file, read with pread and left open
    std::string path; // its name, for messages
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string field_name;   // may be empty: name=""
    std::string file_name;    // the filename="" of the part
    std::string content_type; // the part's Content-Type
};

// Follows one request while it runs, on the caller's thread, between the transfer's steps.
class RequestObserver {
  public:
    virtual ~RequestObserver() = default;
    // How many bytes of the body the peer has taken so far.
    virtual void body_sent(std::uint64_t bytes) = 0;
    // True ends the request at once, as failed with FailureKind::Canceled.
    virtual bool stop_requested() const = 0;
    // What stopped it, as the failure's description and the console say it.
    virtual std::string stop_reason() const { return "canceled by the user"; }
};

struct HttpRequest {
    // A request is made with its limits, the caller's row of the limits table (request_limits.h),
    // or not at all.
    explicit HttpRequest(RequestLimits request_limits) : limits(request_limits) {}

    std::string method = "GET"; // GET, POST or PUT
    std::string url;
    std::vector<std::string> headers; // "Name: value"; "Name:" removes a default header
    std::optional<std::string> body;  // a body sent as it is (may be empty)
    std::optional<FormFile> form;     // or a multipart form streamed from a file
    bool verify_peer = true;          // false: the peer's certificate is not checked
    std::string ca_file;              // roots for a verified peer; empty: the system's
    std::string pinned_public_key;    // "sha256//..." the peer's key must match, or empty
    bool learn_public_key = false;    // report the peer's key in HttpResult
    RequestLimits limits;
    // false: the body is read and dropped, and an answer whose body outgrows max_body
    // counts as whole once max_body bytes arrived (its status line is what matters).
    bool keep_body = true;
    // Takes the body as it arrives, in place of HttpResult::body (which stays empty): its
    // announced length first, when there is one, then each piece; a piece it cannot keep
    // (false) fails the request as out of memory.
    struct BodySink {
        std::function<void(std::uint64_t length)> expect;
        std::function<bool(const char *data, std::size_t size)> take;
    };
    std::optional<BodySink> body_sink;
    RequestObserver *observer = nullptr; // not owned; may be null
    // Once the whole request has gone out, the answer may take up to the ceiling to start
    // (a node assembling an object); the stall limit counts again once it has.
    bool wait_for_answer = false;
    // The body stands for a secret (a password's hash): the copy sent is wiped once sent.
    bool secret_body = false;
    // A server ends a kept connection once it has sat idle for a while, and a request sent
    // on one it has just ended is lost before any byte of an answer. A request that does
    // nothing twice (a sign-in, a listing, a part, which the node takes again whole) may then
    // go again, once, on a new connection: libcurl's own resend. One that may not (opening
    // or completing an upload) goes only on a connection that has just carried an answer, or
    // on a new one.
    bool may_resend = false;
};

// The slowest transfer that still counts as working: a tenth of a 300 kbit/s link, yet far
// above a peer that trickles a byte now and then to keep a request alive for ever.
constexpr long lowest_speed_bytes_per_second = 4096;

struct HttpResult {
    bool answered = false; // a whole answer arrived; status and body are valid
    long status = 0;
    std::string body;
    Failure failure;             // why there is no answer
    std::string peer_public_key; // "sha256//<base64>", when asked for and seen
};

using RequestDone = std::function<void(HttpResult)>;
