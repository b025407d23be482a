// SPDX-License-Identifier: Apache-2.0
#include "app/https.h"

#include "app/proxy.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How often the windows get to repaint while a request runs.
constexpr auto repaint_interval = std::chrono::milliseconds(25);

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
    // The file behind a multipart form.
    std::uint64_t sent = 0;
    bool file_short = false;
    int sends = 0;
    bool retry_refused = false;
};

size_t on_header(char *, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    t->last_moved = Clock::now();
    t->answer_started = true;
    t->header_bytes += size * count;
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
    if (t->request.keep_body) {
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

// libcurl sends a request again, unasked, when a kept-alive connection dies before any
// answer. A part or a complete request must go out once: the second send is refused.
int before_send(void *user, char *, char *, int, int) {
    auto *t = static_cast<Transfer *>(user);
    if (t->sends++ == 0)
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

// "sha256//<base64>" of the SubjectPublicKeyInfo in a PEM certificate, the form that
// CURLOPT_PINNEDPUBLICKEY takes.
std::string public_key_pin(const std::string &pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  &BIO_free);
    if (!bio)
        return {};
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!cert)
        return {};
    unsigned char *der = nullptr;
    const int der_len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
    if (der_len <= 0)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    const bool hashed =
        EVP_Digest(der, size_t(der_len), digest, &digest_len, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!hashed)
        return {};
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int b64_len = EVP_EncodeBlock(b64, digest, int(digest_len));
    return "sha256//" + std::string(reinterpret_cast<char *>(b64), size_t(b64_len));
}

std::string leaf_public_key(CURL *easy) {
    curl_certinfo *info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &info) != CURLE_OK || !info ||
        info->num_of_certs < 1)
        return {};
    for (curl_slist *item = info->certinfo[0]; item; item = item->next) {
        const std::string entry = item->data;
        if (entry.rfind("Cert:", 0) == 0)
            return public_key_pin(entry.substr(5));
    }
    return {};
}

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

// The host of an https:// URL; empty when it has none.
std::string host_of(const std::string &url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char *host = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    std::string text = host;
    curl_free(host);
    return text;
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

void no_op() {}

void repaint_only() {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

RequestPump &request_pump() {
    static RequestPump pump{&no_op, &repaint_only, &no_op};
    return pump;
}

// Nested requests would re-enter the one easy handle; events processed during a request
// could only start one from a timer, never from user input.
bool request_in_flight = false;

// Handles that failed to let go of a request are replaced before the next one.
bool drop_handles_later = false;

// How the transfer loop ended: with the library's result, or for a reason of ours.
struct LoopEnd {
    enum How { Done, Stopped, Stalled, TooSlow, Ceiling, LibraryFailed } how = Done;
    CURLcode code = CURLE_OK; // Done: the library's result
    std::string library_said; // LibraryFailed: why
};

// Bytes moved either way so far.
std::uint64_t bytes_moved(CURL *easy, const Transfer &transfer) {
    curl_off_t up = 0, down = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    return std::uint64_t(std::max<curl_off_t>(0, up) + std::max<curl_off_t>(0, down)) +
           transfer.header_bytes;
}

// True once the whole request has gone out and no byte of the answer has come.
bool waiting_for_answer(CURL *easy, const Transfer &transfer) {
    curl_off_t up = 0, total = -1;
    return !transfer.answer_started &&
           curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up) == CURLE_OK &&
           curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &total) == CURLE_OK &&
           (total <= 0 || up >= total);
}

LoopEnd run_transfer(const HttpRequest &request, Transfer &transfer, CURLM *multi, CURL *easy,
                     const RequestPump &pump) {
    const auto started = Clock::now();
    auto last_repaint = started;
    const auto stall_limit = std::chrono::milliseconds(request.limits.stall_ms);
    const auto ceiling = std::chrono::milliseconds(request.limits.ceiling_ms);
    // The slowest a transfer may go: lowest_speed over each stretch as long as the stall limit.
    auto stretch_start = started;
    std::uint64_t stretch_bytes = 0;
    const double lowest_in_a_stretch =
        double(lowest_speed_bytes_per_second) * double(request.limits.stall_ms) / 1000;
    for (;;) {
        int running = 0;
        if (const CURLMcode performed = curl_multi_perform(multi, &running); performed != CURLM_OK)
            return {LoopEnd::LibraryFailed, CURLE_OK, curl_multi_strerror(performed)};
        if (running == 0) {
            // A request counts as ended only when the library says how it ended.
            int queued = 0;
            while (CURLMsg *msg = curl_multi_info_read(multi, &queued))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy)
                    return {LoopEnd::Done, msg->data.result, {}};
            return {LoopEnd::LibraryFailed, CURLE_OK, "it ended the request without a result"};
        }
        if (request.observer && request.observer->stop_requested())
            return {LoopEnd::Stopped, CURLE_OK, {}};
        const auto now = Clock::now();
        // A node may take long to answer a request it has all of (the complete request,
        // while it assembles the object): then only the ceiling counts.
        const bool waiting = request.wait_for_answer && waiting_for_answer(easy, transfer);
        if (waiting) {
            transfer.last_moved = now;
            stretch_start = now;
            stretch_bytes = bytes_moved(easy, transfer);
        }
        if (now - transfer.last_moved > stall_limit)
            return {LoopEnd::Stalled, CURLE_OK, {}};
        if (now - stretch_start >= stall_limit) {
            // A peer that keeps a request alive with a byte now and then is given up on too.
            const std::uint64_t moved = bytes_moved(easy, transfer);
            if (double(moved - stretch_bytes) < lowest_in_a_stretch)
                return {LoopEnd::TooSlow, CURLE_OK, {}};
            stretch_start = now;
            stretch_bytes = moved;
        }
        if (now - started > ceiling)
            return {LoopEnd::Ceiling, CURLE_OK, {}};
        if (now - last_repaint >= repaint_interval) {
            if (request.observer) {
                curl_off_t uploaded = 0;
                if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK)
                    request.observer->body_sent(std::uint64_t(std::max<curl_off_t>(0, uploaded)));
            }
            // Events are processed here, and only here: a Cancel pressed meanwhile is seen
            // on the next turn of this loop.
            if (QCoreApplication::instance())
                pump.during();
            last_repaint = Clock::now();
        }
        if (const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, 20, nullptr);
            polled != CURLM_OK)
            return {LoopEnd::LibraryFailed, CURLE_OK, curl_multi_strerror(polled)};
    }
}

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
    curl_easy_reset(easy);
    char error_text[CURL_ERROR_SIZE] = {};
    OptionSetter options(easy);
    SET_OPTION(options, CURLOPT_ERRORBUFFER, error_text);
    SET_OPTION(options, CURLOPT_URL, request.url.c_str());
    SET_OPTION(options, CURLOPT_PROTOCOLS_STR, "https");
    // The environment's proxy, chosen here so that a failure can name it; the rules are
    // ours alone, so libcurl is told not to look at no_proxy again.
    const std::optional<Proxy> proxy = proxy_for(host_of(request.url), process_environment());
    SET_OPTION(options, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
    SET_OPTION(options, CURLOPT_NOPROXY, "");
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
        curl_easy_reset(easy); // nothing of this request stays on the handle
        result.failure = options.failure();
        return result;
    }

    const RequestPump pump = request_pump();
    // Nothing is sent unless the library takes the request.
    if (const CURLMcode added = curl_multi_add_handle(h.multi, easy); added != CURLM_OK) {
        curl_easy_reset(easy);
        result.failure = {FailureKind::ClientSetup, std::string("the HTTPS library refused the "
                                                                "request: ") +
                                                        curl_multi_strerror(added)};
        return result;
    }
    pump.started();
    request_in_flight = true;
    const LoopEnd end = run_transfer(request, transfer, h.multi, easy, pump);
    if (curl_multi_remove_handle(h.multi, easy) != CURLM_OK)
        drop_handles_later = true; // the handles may hold this request: fresh ones next time
    request_in_flight = false;

    const auto fail = [&](FailureKind kind, std::string description) {
        result.failure = {kind, std::move(description)};
    };
    const CURLcode code = end.code;
    if (end.how == LoopEnd::Stopped) {
        fail(FailureKind::Canceled, "canceled by the user");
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
        if (proxy && tunnel_status >= 300)
            fail(FailureKind::Proxy, "the proxy " + proxy_shown(proxy->url) + " (from " +
                                         proxy->variable + ") refused the tunnel: status " +
                                         std::to_string(tunnel_status));
        else if (proxy && failed_at_proxy(code))
            fail(FailureKind::Proxy, "cannot reach the proxy " + proxy_shown(proxy->url) +
                                         " (from " + proxy->variable + "): " + said);
        else
            fail(kind_of(code), said);
    } else {
        result.answered = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    }
    if (!result.answered)
        result.body.clear();
    if (request.learn_public_key)
        result.peer_public_key = leaf_public_key(easy);
    pump.ended();
    return result;
}

void set_request_pump(const RequestPump &pump) {
    request_pump() = pump;
}

void forget_connections() {
    if (!request_in_flight)
        handles_slot().reset();
}
