// SPDX-License-Identifier: Apache-2.0
// The proxy a request goes through, read from the environment as curl and most programs on
// a desktop read it.
#pragma once

#include <functional>
#include <optional>
#include <string>

// A proxy variable's value, read once as libcurl's own URL parser reads it.
struct Proxy {
    std::string variable; // where it came from: "https_proxy"
    // False when the value is no proxy address: it does not parse, names a scheme libcurl's
    // proxies do not take or a port out of range, holds a path, a query or a fragment (a '/',
    // '?' or '#' left unencoded in its user part ends the host there), or a control character
    // anywhere once decoded. Nothing may then be sent, to the proxy or around it.
    bool valid = false;
    std::string scheme; // "http", "https", "socks4", "socks4a", "socks5", "socks5h"
    std::string host;   // a name, an IPv4 address, or an IPv6 one in brackets (zone and all)
    std::string port;   // as given, else the one libcurl takes for the scheme
    bool has_user = false;
    std::string user, password; // percent-decoded

    // "scheme://host:port": what libcurl is given (the credentials apart), and the proxy as
    // any text shows it.
    std::string address() const { return scheme + "://" + host + ":" + port; }
};

// Reads the value of `variable` (with no scheme, http:// is taken, as libcurl takes it).
Proxy read_proxy(const std::string &variable, const std::string &value);

// Reads one environment variable; nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const char *name)>;
// The process's own environment.
Environment process_environment();

// The proxy for an https:// request to `host` (a name or an IP address, IPv6 with or
// without brackets): https_proxy, else HTTPS_PROXY, else all_proxy, else ALL_PROXY (an empty
// value counts as unset), read with read_proxy; none when no_proxy (else NO_PROXY) names the
// host. no_proxy is a
// comma-separated list: "*" for every host; a host name, which also covers the names under
// it (a leading dot changes nothing); an IP address, or a range of them as address/bits.
// Entries are separated by commas, white space, or both.
std::optional<Proxy> proxy_for(const std::string &host, const Environment &environment);

// The host of an https:// URL, as libcurl reads it; empty when it has none.
std::string host_of(const std::string &url);
