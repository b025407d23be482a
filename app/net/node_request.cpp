// SPDX-License-Identifier: Apache-2.0
#include "node_request.h"

#include "proxy.h"

#include <arpa/inet.h>

#include "https.h"
#include "network.h"
#include "state.h"
#include "trace.h"

namespace {

// Turns a node's address into a URL and sends a request there under a key pinned per endpoint. An
// address has to pass as a host name or an IPv6 address before any URL is built from it. The first
// request to an endpoint asks for the peer's key and stores it in network() when it completes;
// later ones carry that key as their pin. The pins are the state requests share here.
bool is_ipv6(const std::string &address) {
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// Dotted IPv4 addresses pass here too, being digits and dots. An empty label is refused, so "a..b"
// and "a." both fail.
bool is_host_name(const std::string &address) {
    if (address.empty() || address.size() > 253)
        return false;
    size_t label_start = 0;
    for (size_t i = 0; i <= address.size(); ++i) {
        // The end of the text counts as a closing dot, so the last label gets the same checks:
        // "ab.c" is checked at i = 2 (length 2) and at i = 4 (length 1).
        if (i == address.size() || address[i] == '.') {
            const size_t length = i - label_start;
            if (length == 0 || length > 63 || address[label_start] == '-' || address[i - 1] == '-')
                return false;
            label_start = i + 1;
            continue;
        }
        const char c = address[i];
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

bool is_node_address(const std::string &address) {
    return is_host_name(address) || is_ipv6(address);
}

std::optional<std::string> node_url(const std::string &address, const std::string &port,
                                    const std::string &path_and_query) {
    if (!is_node_address(address))
        return std::nullopt;
    std::string url = "https://";
    url += is_ipv6(address) ? "[" + address + "]" : address;
    if (!port.empty())
        url += ":" + port;
    return url + path_and_query;
}

void start_node_request(const std::string &address, const std::string &port,
                        const std::string &path_and_query, HttpRequest request, RequestDone done,
                        bool trace_url) {
    const std::optional<std::string> url = node_url(address, port, path_and_query);
    if (!url) {
        HttpResult refused;
        refused.failure = {FailureKind::NotANode, "not a node address: " + address};
        return hand_on_later(std::move(done), std::move(refused));
    }
    if (trace_url)
        console(*url);
    request.url = *url;
    request.verify_peer = false;
    request.headers.push_back(bearer_header());
    // The default port is written out, so a node reached with no port and with "443" shares one
    // pin.
    const std::string endpoint = address + ":" + (port.empty() ? "443" : port);
    const std::string *pin = network().pinned_key(endpoint);
    const bool learn = !pin;
    if (learn)
        request.learn_public_key = true;
    else
        request.pinned_public_key = *pin;
    // Through a proxy, the key learned is whatever the proxy shows: an intercepting one
    // would be taken for the node. Said, so a user who sees it can tell.
    if (learn)
        if (const std::optional<Proxy> proxy = proxy_for(address, process_environment());
            proxy && proxy->valid)
            console("first contact with " + address + " through the proxy " + proxy->address() +
                    ": its key is taken as it is shown");
    // The key is pinned before `done` runs, so a request started from `done` already finds it. Two
    // first requests may overlap and both learn a key; pin_key keeps the one that arrives first.
    start_request(std::move(request), [endpoint, learn, done](HttpResult result) {
        if (learn && !result.peer_public_key.empty())
            network().pin_key(endpoint, result.peer_public_key);
        done(std::move(result));
    });
}
