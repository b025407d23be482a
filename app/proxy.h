// SPDX-License-Identifier: Apache-2.0
// The proxy a request goes through, read from the environment as curl and most programs on
// a desktop read it.
#pragma once

#include <functional>
#include <optional>
#include <string>

struct Proxy {
    std::string url;      // as the environment gives it: "http://proxy.example:3128"
    std::string variable; // where it came from: "https_proxy"
};

// Reads one environment variable; nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const char *name)>;
// The process's own environment.
Environment process_environment();

// The proxy for an https:// request to `host` (a name or an IP address, IPv6 with or
// without brackets): https_proxy, else HTTPS_PROXY, else all_proxy, else ALL_PROXY (an empty
// value counts as unset); none when no_proxy (else NO_PROXY) names the host. no_proxy is a
// comma-separated list: "*" for every host; a host name, which also covers the names under
// it (a leading dot changes nothing); an IP address, or a range of them as address/bits.
// Entries are separated by commas, white space, or both.
std::optional<Proxy> proxy_for(const std::string &host, const Environment &environment);

// The proxy's address as messages may show it: without a user name or password, which end
// at its last '@'.
std::string proxy_shown(const std::string &url);

// `text` (what the HTTPS library said) without the user name or password of any proxy the
// environment sets, in any form they take: as set, percent-decoded, together or apart; each
// becomes "***".
std::string without_proxy_secrets(std::string text, const Environment &environment);
