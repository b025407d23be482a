// SPDX-License-Identifier: Apache-2.0
#include "https.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

#include <curl/curl.h>

#include "bcrypt.h"
#include "network.h"
#include "proxy.h"
#include "request_runner.h"

namespace {

// A kept connection idle for longer than this many whole seconds is closed, not reused
// (libcurl compares whole seconds: 0 allows reuse only within the first second). Servers
// end idle connections after 5 s or more, and libcurl may take one that the server has
// just ended, with its close_notify still unread, for alive.
constexpr long reuse_idle_seconds = 0;

// A request that may go out once only reuses a kept connection that carried an answer no
// longer ago than this: the parts of an upload and its complete request, back to back. The
// open request after the user chose a file goes on a new one.
constexpr std::chrono::milliseconds just_used{100};

struct SlistFree {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
struct MimeFree {
    void operator()(curl_mime *mime) const { curl_mime_free(mime); }
};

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

// A request from its start to its end: what it sends, what it holds of its answer, and the
// pieces libcurl was given pointers to, which must outlive the transfer.
struct Running {
    Running(HttpRequest r, RequestDone d) : request(std::move(r)), done(std::move(d)) {}
    ~Running() {
        if (request.secret_body && request.body)
            wipe_secret(*request.body);
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    HttpRequest request;
    RequestDone done;
    HttpResult result;
    Transfer transfer{request, result};
    char error_text[CURL_ERROR_SIZE] = {};
    std::optional<Proxy> proxy;
    std::unique_ptr<curl_slist, SlistFree> headers;
    std::unique_ptr<curl_mime, MimeFree> mime;
    RequestPump pump{};
};

// Hands the result to its caller, from the event loop.
void deliver_later(const std::shared_ptr<Running> &running) {
    hand_on_later(std::move(running->done), std::move(running->result));
}

// Sets every option of the request on the easy handle; false, with the failure in the
// result, when one is refused or the request cannot be sent.
bool set_up(Running &r, CURL *easy, bool fresh_connection) {
    const HttpRequest &request = r.request;
    HttpResult &result = r.result;
    Transfer &transfer = r.transfer;
    OptionSetter options(easy);
    SET_OPTION(options, CURLOPT_ERRORBUFFER, r.error_text);
    SET_OPTION(options, CURLOPT_URL, request.url.c_str());
    SET_OPTION(options, CURLOPT_PROTOCOLS_STR, "https");
    // The environment's proxy, chosen here so that a failure can name it; the rules are
    // ours alone, so libcurl is told not to look at no_proxy again. A value that is no proxy
    // address sends nothing: neither to a proxy libcurl would guess from it, nor around it.
    // The credentials go apart from the address, so that no text libcurl writes holds them.
    r.proxy = proxy_for(host_of(request.url), process_environment());
    const std::optional<Proxy> &proxy = r.proxy;
    if (proxy && !proxy->valid) {
        const std::string setting = "proxy setting in " + proxy->variable;
        result.failure = {FailureKind::ClientSetup,
                          "the " + setting + " is not a valid proxy address",
                          "The " + setting + " is not a valid proxy address."};
        return false;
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
    SET_OPTION(options, CURLOPT_FRESH_CONNECT, fresh_connection ? 1L : 0L);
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
    // A large answer read as it arrives comes in pieces of up to this, not libcurl's
    // 16 KiB: a call per piece, not per TLS record.
    if (request.body_sink)
        SET_OPTION(options, CURLOPT_BUFFERSIZE, 512L << 10);
    SET_OPTION(options, CURLOPT_WRITEFUNCTION, &on_body);
    SET_OPTION(options, CURLOPT_WRITEDATA, &transfer);
    SET_OPTION(options, CURLOPT_PREREQFUNCTION, &before_send);
    SET_OPTION(options, CURLOPT_PREREQDATA, &transfer);

    // A peer that ignores "Expect: 100-continue" would cost a second per request.
    std::unique_ptr<curl_slist, SlistFree> &headers = r.headers;
    headers.reset(curl_slist_append(nullptr, "Expect:"));
    bool headers_whole = bool(headers);
    for (const std::string &header : request.headers) // appending keeps the list's head
        headers_whole = headers_whole && curl_slist_append(headers.get(), header.c_str());
    if (!headers_whole)
        options.refused("the request's headers", CURLE_OUT_OF_MEMORY);
    SET_OPTION(options, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<curl_mime, MimeFree> &mime = r.mime;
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
        return false;
    }
    return true;
}

} // namespace

void hand_on_later(RequestDone done, HttpResult result) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
}

void start_request(HttpRequest request, RequestDone done) {
    auto running = std::make_shared<Running>(std::move(request), std::move(done));
    HttpResult &result = running->result;
    const auto refuse = [&](FailureKind kind, std::string description) {
        result.failure = {kind, std::move(description)};
        deliver_later(running);
    };
    const HttpRequest &r = running->request;
    if (!QCoreApplication::instance()) {
        result.failure = {FailureKind::ClientSetup, "no event loop runs requests"};
        running->done(std::move(result));
        return;
    }
    Network &net = network();
    if (net.kept_runner() && net.kept_runner()->busy())
        return refuse(FailureKind::ClientSetup, "another request is still running");
    if (r.limits.stall_ms <= 0 || r.limits.ceiling_ms <= 0 || r.limits.max_body == 0)
        return refuse(FailureKind::ClientSetup, "the request has no limits set");
    if (r.form && r.form->fd < 0)
        return refuse(FailureKind::FileUnreadable, "cannot open " + r.form->path);
    if (net.kept_runner() && net.kept_runner()->spoilt())
        net.drop_runner();
    RequestRunner &runs = net.runner();
    if (!runs.unusable().empty()) {
        runs.spoil();
        return refuse(FailureKind::ClientSetup, runs.unusable());
    }
    CURL *easy = runs.easy();
    // Nothing of this request stays on the handle once it is over, however it ends. The
    // handle outlives the request, and libcurl keeps every pointer it was given (the error
    // text and the transfer among them) and may write through them later, as when it closes
    // the connection.
    // After a request that got no answer, the next one starts on fresh handles, as on a
    // fresh start: a failure can leave state behind that a reset keeps (the receive buffer of
    // a transfer that never connected, after which CURLOPT_BUFFERSIZE is refused).
    QPointer<RequestRunner> driving = &runs;
    const auto reset = [running, easy, driving] {
        curl_easy_reset(easy);
        if (!running->result.answered && driving)
            driving->spoil();
    };
    const bool fresh_connection = !r.may_resend && !runs.just_answered(host_of(r.url), just_used);
    if (!set_up(*running, easy, fresh_connection)) {
        reset();
        deliver_later(running);
        return;
    }
    // Nothing is sent unless the library takes the request.
    if (const CURLMcode added = curl_multi_add_handle(runs.multi(), easy); added != CURLM_OK) {
        reset();
        return refuse(FailureKind::ClientSetup,
                      std::string("the HTTPS library refused the request: ") +
                          curl_multi_strerror(added));
    }
    runs.set_busy(true);
    running->pump = net.pump();
    running->pump.started();
    runs.drive(running->request, running->transfer, running->pump,
               [running, driving, easy, reset](const LoopEnd &end) {
                   // The library lets go of the handle before anything is read from it.
                   if (driving) {
                       if (curl_multi_remove_handle(driving->multi(), easy) != CURLM_OK)
                           driving->spoil(); // it may hold this request: fresh ones next
                       driving->set_busy(false);
                   }
                   read_transfer_end(running->transfer, running->proxy, running->error_text, easy,
                                     end);
                   if (running->result.answered && driving)
                       driving->answered_by(host_of(running->request.url));
                   reset();
                   running->pump.ended();
                   running->done(std::move(running->result));
               });
}
