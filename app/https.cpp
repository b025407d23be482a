// SPDX-License-Identifier: Apache-2.0
#include "https.h"

#include <memory>

#include <curl/curl.h>

#include "for_tests.h"
#include "key_pin.h"
#include "proxy.h"
#include "pump.h"
#include "transfer_loop.h"

namespace {

// The handles live until forget_connections(), so connections and TLS sessions are reused.
struct CurlHandles {
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    CurlHandles() {
        multi = curl_multi_init();
        easy = curl_easy_init();
    }
    ~CurlHandles() {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
    }
    CurlHandles(const CurlHandles &) = delete;
    CurlHandles &operator=(const CurlHandles &) = delete;
};

std::unique_ptr<CurlHandles> &handles_slot() {
    // Made before the handles, so that it is cleaned up after them.
    struct Global {
        Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
        ~Global() { curl_global_cleanup(); }
    };
    static Global global;
    static std::unique_ptr<CurlHandles> instance;
    return instance;
}

CurlHandles &handles() {
    std::unique_ptr<CurlHandles> &slot = handles_slot();
    if (!slot)
        slot = std::make_unique<CurlHandles>();
    return *slot;
}

// A kept connection idle for longer than this many whole seconds is closed, not reused
// (libcurl compares whole seconds: 0 allows reuse only within the first second). Servers
// end idle connections after 5 s or more, and libcurl may take one that the server has
// just ended, with its close_notify still unread, for alive.
constexpr long reuse_idle_seconds = 0;

struct SlistFree {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
struct MimeFree {
    void operator()(curl_mime *mime) const { curl_mime_free(mime); }
};

// The kind of a failure libcurl reports.
FailureKind kind_of(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return FailureKind::TimeLimit;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return FailureKind::Certificate;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return FailureKind::PinnedKeyChanged;
    case CURLE_OUT_OF_MEMORY:
        return FailureKind::TooLarge;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_FAILED_INIT:
        return FailureKind::ClientSetup;
    default:
        return FailureKind::NoAnswer;
    }
}

// Failures that, with a proxy, can only be the proxy's: its name does not resolve, or nothing
// answers there (the request's own host is reached by the proxy, not by us).
bool failed_at_proxy(CURLcode code) {
    return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT ||
           code == CURLE_PROXY;
}

// A SOCKS proxy's answer that it was reached, and could not reach the server itself.
bool proxy_could_not_reach_server(CURL *easy) {
    long said = CURLPX_OK;
    if (curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &said) != CURLE_OK)
        return false;
    switch (CURLproxycode(said)) {
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
    case CURLPX_REPLY_TTL_EXPIRED:
    case CURLPX_RESOLVE_HOST:
        return true;
    default:
        return false;
    }
}

// Sets options on a handle, and keeps the first one the library refused: a request with
// one of its settings missing is never sent.
class OptionSetter {
  public:
    explicit OptionSetter(CURL *easy) : easy_(easy) {}

    template <class Value> void set(CURLoption option, const char *name, Value value) {
        if (failed())
            return;
        if (const CURLcode code = curl_easy_setopt(easy_, option, value); code != CURLE_OK)
            refused(name, code);
    }
    void check(const char *what, CURLcode code) {
        if (!failed() && code != CURLE_OK)
            refused(what, code);
    }
    void refused(const char *what, CURLcode code) {
        failure_ = {FailureKind::ClientSetup, std::string("the HTTPS library refused ") + what +
                                                  ": " + curl_easy_strerror(code)};
    }
    bool failed() const { return bool(failure_); }
    const Failure &failure() const { return failure_; }

  private:
    CURL *easy_;
    Failure failure_;
};

// Names each option after itself in the failure.
#define SET_OPTION(setter, option, value) (setter).set(option, #option, value)

// Nested requests would re-enter the one easy handle; events processed during a request
// could only start one from a timer, never from user input.
bool request_in_flight = false;

// Handles that failed to let go of a request are replaced before the next one.
bool drop_handles_later = false;

// A request from the moment the library takes it to its end, however it ends (an exception
// from an observer or from the events processed meanwhile included): the windows are told
// it runs and that it ended, and the library gives the handle back. Paired by hand, an
// exception left input blocked for good and every later request refused.
class RequestBracket {
  public:
    RequestBracket(const RequestPump &pump, CURLM *multi, CURL *easy)
        : pump_(pump), multi_(multi), easy_(easy) {
        request_in_flight = true;
        pump_.started();
    }
    ~RequestBracket() {
        release();
        pump_.ended();
    }
    RequestBracket(const RequestBracket &) = delete;
    RequestBracket &operator=(const RequestBracket &) = delete;

    // The transfer is over: the library lets go of the handle (once).
    void release() {
        if (!easy_)
            return;
        if (curl_multi_remove_handle(multi_, easy_) != CURLM_OK)
            drop_handles_later = true; // the handles may hold this request: fresh ones next time
        easy_ = nullptr;
        request_in_flight = false;
    }

  private:
    const RequestPump &pump_;
    CURLM *multi_;
    CURL *easy_;
};

} // namespace

HttpResult run_request(const HttpRequest &request) {
    HttpResult result;
    const auto refuse = [&](FailureKind kind, std::string description) {
        result.failure = {kind, std::move(description)};
        return result;
    };
    if (request_in_flight)
        return refuse(FailureKind::ClientSetup, "another request is still running");
    if (request.limits.stall_ms <= 0 || request.limits.ceiling_ms <= 0 ||
        request.limits.max_body == 0)
        return refuse(FailureKind::ClientSetup, "the request has no limits set");
    if (request.form && request.form->fd < 0)
        return refuse(FailureKind::FileUnreadable, "cannot open " + request.form->path);
    Transfer transfer{request, result};

    if (drop_handles_later) {
        handles_slot().reset();
        drop_handles_later = false;
    }
    CurlHandles &h = handles();
    CURL *easy = h.easy;
    char error_text[CURL_ERROR_SIZE] = {};
    // Nothing of this request stays on the handle once it is over, however it ends. The
    // handle outlives the request, and libcurl keeps every pointer it was given (the error
    // text above and the transfer on this stack among them) and may write through them later,
    // as when it closes the connection.
    // After a request that got no answer, the next one starts on fresh handles, as on a
    // fresh start: a failure can leave state behind that a reset keeps (the receive buffer of
    // a transfer that never connected, after which CURLOPT_BUFFERSIZE is refused).
    struct ResetAtEnd {
        CURL *easy;
        const HttpResult &result;
        ~ResetAtEnd() {
            curl_easy_reset(easy);
            if (!result.answered)
                drop_handles_later = true;
        }
    } reset_at_end{easy, result};
    OptionSetter options(easy);
    SET_OPTION(options, CURLOPT_ERRORBUFFER, error_text);
    SET_OPTION(options, CURLOPT_URL, request.url.c_str());
    SET_OPTION(options, CURLOPT_PROTOCOLS_STR, "https");
    // The environment's proxy, chosen here so that a failure can name it; the rules are
    // ours alone, so libcurl is told not to look at no_proxy again. A value that is no proxy
    // address sends nothing: neither to a proxy libcurl would guess from it, nor around it.
    // The credentials go apart from the address, so that no text libcurl writes holds them.
    const std::optional<Proxy> proxy = proxy_for(host_of(request.url), process_environment());
    if (proxy && !proxy->valid) {
        const std::string setting = "proxy setting in " + proxy->variable;
        result.failure = {FailureKind::ClientSetup,
                          "the " + setting + " is not a valid proxy address",
                          "The " + setting + " is not a valid proxy address."};
        return result;
    }
    const std::string proxy_address = proxy ? proxy->address() : std::string();
    SET_OPTION(options, CURLOPT_PROXY, proxy_address.c_str());
    if (proxy && proxy->has_user) {
        SET_OPTION(options, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
        SET_OPTION(options, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
    SET_OPTION(options, CURLOPT_NOPROXY, "");
    // The proxy's answer to CONNECT is not the server's: it must not count as the start of
    // the answer, or a node that takes long to complete would be given up on at the stall
    // limit instead of its ceiling.
    SET_OPTION(options, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    SET_OPTION(options, CURLOPT_NOSIGNAL, 1L);
    SET_OPTION(options, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    SET_OPTION(options, CURLOPT_CONNECTTIMEOUT_MS, long(request.limits.stall_ms));
    SET_OPTION(options, CURLOPT_MAXAGE_CONN, reuse_idle_seconds);
    SET_OPTION(options, CURLOPT_BUFFERSIZE, 64L * 1024);
    SET_OPTION(options, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
    SET_OPTION(options, CURLOPT_SSL_VERIFYPEER, request.verify_peer ? 1L : 0L);
    SET_OPTION(options, CURLOPT_SSL_VERIFYHOST, request.verify_peer ? 2L : 0L);
    // The roots file may be rewritten between requests; never trust a cached copy.
    SET_OPTION(options, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    if (request.verify_peer && !request.ca_file.empty())
        SET_OPTION(options, CURLOPT_CAINFO, request.ca_file.c_str());
    if (!request.pinned_public_key.empty())
        SET_OPTION(options, CURLOPT_PINNEDPUBLICKEY, request.pinned_public_key.c_str());
    if (request.learn_public_key)
        SET_OPTION(options, CURLOPT_CERTINFO, 1L);

    SET_OPTION(options, CURLOPT_HEADERFUNCTION, &on_header);
    SET_OPTION(options, CURLOPT_HEADERDATA, &transfer);
    SET_OPTION(options, CURLOPT_WRITEFUNCTION, &on_body);
    SET_OPTION(options, CURLOPT_WRITEDATA, &transfer);
    SET_OPTION(options, CURLOPT_PREREQFUNCTION, &before_send);
    SET_OPTION(options, CURLOPT_PREREQDATA, &transfer);

    // A peer that ignores "Expect: 100-continue" would cost a second per request.
    std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Expect:"));
    bool headers_whole = bool(headers);
    for (const std::string &header : request.headers) // appending keeps the list's head
        headers_whole = headers_whole && curl_slist_append(headers.get(), header.c_str());
    if (!headers_whole)
        options.refused("the request's headers", CURLE_OUT_OF_MEMORY);
    SET_OPTION(options, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<curl_mime, MimeFree> mime;
    if (request.form) {
        mime.reset(curl_mime_init(easy));
        curl_mimepart *part = mime ? curl_mime_addpart(mime.get()) : nullptr;
        if (!part) {
            options.refused("the multipart form", CURLE_OUT_OF_MEMORY);
        } else {
            options.check("the form's field name",
                          curl_mime_name(part, request.form->field_name.c_str()));
            options.check("the form's file name",
                          curl_mime_filename(part, request.form->file_name.c_str()));
            options.check("the form's content type",
                          curl_mime_type(part, request.form->content_type.c_str()));
            options.check("the form's content",
                          curl_mime_data_cb(part, curl_off_t(request.form->length), &on_file_read,
                                            &on_file_seek, nullptr, &transfer));
        }
        SET_OPTION(options, CURLOPT_MIMEPOST, mime.get());
        if (request.method != "POST")
            SET_OPTION(options, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.body) {
        SET_OPTION(options, CURLOPT_POST, 1L);
        SET_OPTION(options, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
        SET_OPTION(options, CURLOPT_POSTFIELDS, request.body->data());
        if (request.method != "POST")
            SET_OPTION(options, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
        SET_OPTION(options, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (options.failed()) {
        result.failure = options.failure();
        return result;
    }

    const RequestPump pump = current_request_pump();
    // Nothing is sent unless the library takes the request.
    if (const CURLMcode added = curl_multi_add_handle(h.multi, easy); added != CURLM_OK) {
        result.failure = {FailureKind::ClientSetup, std::string("the HTTPS library refused the "
                                                                "request: ") +
                                                        curl_multi_strerror(added)};
        return result;
    }
    RequestBracket bracket(pump, h.multi, easy);
    const LoopEnd end = run_transfer(request, transfer, h.multi, easy, pump);
    bracket.release();

    const auto fail = [&](FailureKind kind, std::string description) {
        result.failure = {kind, std::move(description)};
    };
    const CURLcode code = end.code;
    if (end.how == LoopEnd::Stopped) {
        fail(FailureKind::Canceled, request.observer->stop_reason());
    } else if (end.how == LoopEnd::Stalled) {
        fail(FailureKind::TimeLimit,
             "timed out: no byte moved for " + std::to_string(request.limits.stall_ms) + " ms");
    } else if (end.how == LoopEnd::TooSlow) {
        fail(FailureKind::TimeLimit,
             "timed out: fewer than " + std::to_string(lowest_speed_bytes_per_second) +
                 " bytes a second moved for " + std::to_string(request.limits.stall_ms) + " ms");
    } else if (end.how == LoopEnd::Ceiling) {
        fail(FailureKind::TimeLimit, "timed out: the request ran for its ceiling of " +
                                         std::to_string(request.limits.ceiling_ms) + " ms");
    } else if (end.how == LoopEnd::LibraryFailed) {
        fail(FailureKind::NoAnswer, "the HTTPS library failed the request: " + end.library_said);
    } else if (transfer.capped) {
        result.answered = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    } else if (transfer.too_large) {
        fail(FailureKind::TooLarge,
             "the answer is longer than " + std::to_string(request.limits.max_body) + " bytes");
    } else if (transfer.out_of_memory) {
        fail(FailureKind::TooLarge,
             "no memory for an answer of " + std::to_string(transfer.body_seen) + " bytes");
    } else if (transfer.retry_refused) {
        fail(FailureKind::NoAnswer, "the connection closed before an answer came");
    } else if (transfer.file_short) {
        fail(FailureKind::FileUnreadable,
             "cannot read " + request.form->path + " (did it shrink?)");
    } else if (code != CURLE_OK) {
        const std::string said = error_text[0] ? error_text : curl_easy_strerror(code);
        long tunnel_status = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
        const std::string named =
            proxy ? proxy->address() + " (from " + proxy->variable + ")" : std::string();
        if (proxy && tunnel_status >= 300) {
            fail(FailureKind::Proxy, "the proxy " + named + " refused the tunnel: status " +
                                         std::to_string(tunnel_status));
            result.failure.plain = "The proxy " + named + " refused the connection (status " +
                                   std::to_string(tunnel_status) + ").";
        } else if (proxy && code == CURLE_PROXY && proxy_could_not_reach_server(easy)) {
            fail(FailureKind::Proxy,
                 "the proxy " + named + " could not reach " + host_of(request.url) + ": " + said);
            result.failure.plain =
                "The proxy " + named + " could not reach " + host_of(request.url) + ".";
        } else if (proxy && failed_at_proxy(code)) {
            fail(FailureKind::Proxy, "cannot reach the proxy " + named + ": " + said);
            result.failure.plain = "Cannot reach the proxy " + named + ".";
        } else
            fail(kind_of(code), said);
    } else {
        result.answered = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    }
    if (!result.answered)
        result.body.clear();
    if (request.learn_public_key)
        result.peer_public_key = leaf_public_key(easy);
    return result;
}

void forget_connections() {
    if (!request_in_flight)
        handles_slot().reset();
}
