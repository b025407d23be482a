// SPDX-License-Identifier: Apache-2.0
// What became of a request, from how its transfer ended.
#include "transfer.h"

#include "key_pin.h"

namespace {

// The kind of a failure libcurl reports.
FailureKind kind_of(CURLcode code) {
    switch (code) {
    // libcurl's own timeouts share a kind with the limits that TransferWatch enforces.
    case CURLE_OPERATION_TIMEDOUT:
        return FailureKind::TimeLimit;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return FailureKind::Certificate;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return FailureKind::PinnedKeyChanged;
    // The same kind as a body that on_body found no memory for.
    case CURLE_OUT_OF_MEMORY:
        return FailureKind::TooLarge;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_FAILED_INIT:
        return FailureKind::ClientSetup;
    // Whatever is not listed, such as a refused connection or a reset while receiving, counts as
    // no answer.
    default:
        return FailureKind::NoAnswer;
    }
}

// Failures that, with a proxy, can only be the proxy's: its name does not resolve, or nothing
// answers there (the request's own host is reached by the proxy, not by us).
bool failed_at_proxy(CURLcode code) {
    // Meaningful only when a proxy is set: without one, CURLE_COULDNT_CONNECT is about the server
    // itself. CURLE_PROXY is the broad case, so the caller tests for the narrower SOCKS answers
    // first.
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

// How a SOCKS proxy turned the request away at signing in, if it did.
enum class SocksSignIn { Passed, UserRejected, NoMethod };
SocksSignIn socks_sign_in(CURL *easy) {
    long said = CURLPX_OK;
    if (curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &said) != CURLE_OK)
        return SocksSignIn::Passed;
    switch (CURLproxycode(said)) {
    case CURLPX_USER_REJECTED:
        return SocksSignIn::UserRejected;
    // The proxy took none of the sign-in methods offered. That can happen with or without a user
    // name, so the caller also looks at has_user.
    case CURLPX_NO_AUTH:
        return SocksSignIn::NoMethod;
    default:
        return SocksSignIn::Passed;
    }
}

} // namespace

// The first branch that matches decides, so their order matters: our own reasons for ending come
// first, then the flags the callbacks left in the transfer, then libcurl's code. A callback that
// aborts shows up in libcurl only as a general write or callback error, so testing the code
// earlier would hide the real cause. It must run before the handle carries another transfer,
// because the details are read from it.
void read_transfer_end(const Transfer &transfer, const std::optional<Proxy> &proxy,
                       const char *error_text, CURL *easy, const LoopEnd &end) {
    const HttpRequest &request = transfer.request;
    HttpResult &result = transfer.result;
    const auto fail = [&](FailureKind kind, std::string description) {
        // Replaces the whole failure, so `plain` has to be set after this call, never before.
        result.failure = {kind, std::move(description)};
    };
    const CURLcode code = end.code;
    if (end.how == LoopEnd::Stopped) {
        // TransferWatch gives Stopped only when the request has an observer, so the pointer is set
        // here.
        fail(FailureKind::Canceled, request.observer->stop_reason());
    } else if (end.how == LoopEnd::Stalled) {
        fail(FailureKind::TimeLimit,
             "timed out: no byte moved for " + std::to_string(request.limits.stall_ms) + " ms");
    } else if (end.how == LoopEnd::TooSlow) {
        // The speed is an average over one stretch of stall_ms. At 4 KiB/s, a stretch of 120,000
        // ms has to move 491,520 bytes.
        fail(FailureKind::TimeLimit,
             "timed out: fewer than " + std::to_string(lowest_speed_bytes_per_second) +
                 " bytes a second moved for " + std::to_string(request.limits.stall_ms) + " ms");
    } else if (end.how == LoopEnd::Ceiling) {
        fail(FailureKind::TimeLimit, "timed out: the request ran for its ceiling of " +
                                         std::to_string(request.limits.ceiling_ms) + " ms");
    } else if (end.how == LoopEnd::ObserverFailed) {
        fail(FailureKind::ClientSetup, "the request failed in the program: " + end.library_said);
    } else if (end.how == LoopEnd::LibraryFailed) {
        fail(FailureKind::NoAnswer, "the HTTPS library failed the request: " + end.library_said);
    } else if (transfer.capped) {
        // on_body cut this transfer off, so libcurl's code is an error, yet the status line had
        // already come and the answer counts. Nothing was kept of the body, since `capped` is set
        // only when keep_body is off.
        result.answered = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    } else if (transfer.too_large) {
        fail(FailureKind::TooLarge,
             "the answer is longer than " + std::to_string(request.limits.max_body) + " bytes");
    } else if (transfer.out_of_memory) {
        // body_seen includes the piece that could not be kept, so this is what had arrived, not
        // the announced length.
        fail(FailureKind::TooLarge,
             "no memory for an answer of " + std::to_string(transfer.body_seen) + " bytes");
    } else if (transfer.retry_refused) {
        // before_send refused a second send, which libcurl tries only after the first connection
        // died; that death is reported, not the refusal.
        fail(FailureKind::NoAnswer, "the connection closed before an answer came");
    } else if (transfer.file_short) {
        fail(FailureKind::FileUnreadable,
             "cannot read " + request.form->path + " (did it shrink?)");
    } else if (code != CURLE_OK) {
        // libcurl may leave the buffer empty; its general text for the code then stands in.
        const std::string said = error_text[0] ? error_text : curl_easy_strerror(code);
        // Stays 0 when no proxy answered a CONNECT, as with a SOCKS proxy or none at all.
        long tunnel_status = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
        const std::string named =
            proxy ? proxy->address() + " (from " + proxy->variable + ")" : std::string();
        const std::string at = proxy ? "The proxy at " + proxy->address() : std::string();
        const SocksSignIn socks = proxy ? socks_sign_in(easy) : SocksSignIn::Passed;
        // Tested before the general status check below, which would also take 407. NoMethod
        // belongs here only when no user name was set: then the proxy wants one. With 407,
        // has_user alone chooses between "refused" and "asks for".
        if (proxy && (tunnel_status == 407 || socks == SocksSignIn::UserRejected ||
                      (socks == SocksSignIn::NoMethod && !proxy->has_user))) {
            // The proxy wants to know who asks: the user name and password were refused, or
            // the setting holds none.
            const std::string refused = tunnel_status == 407 ? ": status 407" : ": " + said;
            if (proxy->has_user) {
                fail(FailureKind::Proxy,
                     "the proxy " + named + " refused the user name and password" + refused);
                result.failure.plain =
                    at + " refused the user name and password in " + proxy->variable + ".";
            } else {
                fail(FailureKind::Proxy,
                     "the proxy " + named + " asks for a user name and password" + refused);
                result.failure.plain =
                    at + " asks for a user name and password; " + proxy->variable + " has none.";
            }
        } else if (proxy && socks == SocksSignIn::NoMethod) {
            // Only reached with a user name set, as the branch above took NoMethod without one.
            fail(FailureKind::Proxy,
                 "the proxy " + named + " accepts no way of signing in that was offered: " + said);
            result.failure.plain = at + " accepts neither a user name and password nor none "
                                        "as a way of signing in.";
        } else if (proxy && tunnel_status >= 300) {
            // A status below 300 means the tunnel was opened, so the failure came later. After a
            // 200, a certificate that fails verification passes this branch and the next two and
            // is reported by kind_of as Certificate.
            fail(FailureKind::Proxy, "the proxy " + named + " refused the tunnel: status " +
                                         std::to_string(tunnel_status));
            result.failure.plain = "The proxy " + named + " refused the connection (status " +
                                   std::to_string(tunnel_status) + ").";
        } else if (proxy && code == CURLE_PROXY && proxy_could_not_reach_server(easy)) {
            // Has to come before failed_at_proxy, which accepts any CURLE_PROXY and would say the
            // proxy itself could not be reached.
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
        // Any HTTP status counts as an answer here, 404 and 500 included; the caller has to look
        // at result.status.
        result.answered = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    }
    // A failed transfer may have left part of a body, which must not pass for an answer. Bytes
    // already given to a body_sink are not taken back here.
    if (!result.answered)
        result.body.clear();
    // Asked for after failures too, so a request that got no answer can still report the key its
    // peer showed.
    if (request.learn_public_key)
        result.peer_public_key = leaf_public_key(easy);
}
