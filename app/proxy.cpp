// SPDX-License-Identifier: Apache-2.0
#include "proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>

namespace {

std::string lower(std::string text) {
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// A host or an entry as compared: lower case, no brackets round an IPv6 address, no dot at
// either end of a name.
std::string normal(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    while (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    while (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    return lower(std::string(text));
}

// An IP address as 16 bytes (IPv4 in the first 4) and its family; nullopt if it is none.
struct Address {
    int family = 0;
    unsigned char bytes[16] = {};
};

std::optional<Address> address_of(const std::string &text) {
    Address a;
    if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1)
        a.family = AF_INET;
    else if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1)
        a.family = AF_INET6;
    else
        return std::nullopt;
    return a;
}

// Whether the first `bits` bits of two addresses of one family agree.
bool same_prefix(const Address &a, const Address &b, int bits) {
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
        if ((a.bytes[i] & mask) != (b.bytes[i] & mask))
            return false;
    }
    return true;
}

bool entry_names(std::string_view raw_entry, const std::string &host,
                 const std::optional<Address> &host_address) {
    std::string entry = normal(trimmed(raw_entry));
    if (entry.empty())
        return false;
    if (host_address) {
        int bits = host_address->family == AF_INET ? 32 : 128;
        if (const size_t slash = entry.find('/'); slash != std::string::npos) {
            const std::string length = entry.substr(slash + 1);
            entry = normal(entry.substr(0, slash));
            if (length.empty() || length.size() > 3 ||
                !std::all_of(length.begin(), length.end(), ::isdigit))
                return false;
            bits = std::min(bits, std::atoi(length.c_str()));
        }
        const std::optional<Address> range = address_of(entry);
        return range && range->family == host_address->family &&
               same_prefix(*range, *host_address, bits);
    }
    // A name covers itself and every name under it.
    return host == entry || (host.size() > entry.size() &&
                             host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                             host[host.size() - entry.size() - 1] == '.');
}

bool listed_in(const std::string &no_proxy, const std::string &raw_host) {
    const std::string host = normal(raw_host);
    const std::optional<Address> host_address = address_of(host);
    if (trimmed(no_proxy) == "*")
        return true;
    // Entries are separated by commas, white space, or both, as curl reads them.
    std::string_view rest = no_proxy;
    while (!rest.empty()) {
        const size_t end = rest.find_first_of(", \t\n\r\f\v");
        if (entry_names(rest.substr(0, end), host, host_address))
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// The first of `names` that is set and not empty.
std::optional<Proxy> first_set(const Environment &environment,
                               std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (std::optional<std::string> value = environment(name); value && !value->empty())
            return Proxy{std::move(*value), name};
    return std::nullopt;
}

} // namespace

Environment process_environment() {
    return [](const char *name) -> std::optional<std::string> {
        const char *value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
}

std::optional<Proxy> proxy_for(const std::string &host, const Environment &environment) {
    std::optional<Proxy> proxy =
        first_set(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    if (!proxy)
        return std::nullopt;
    if (const std::optional<Proxy> no_proxy = first_set(environment, {"no_proxy", "NO_PROXY"});
        no_proxy && listed_in(no_proxy->url, host))
        return std::nullopt;
    return proxy;
}

namespace {

// Where a proxy value's user part starts, and the '@' that ends it (npos: none). The last
// '@' ends it, wherever it is: a password may hold '/', '?', '#' and '@' itself, unencoded,
// and a proxy has no path that could hold one.
std::pair<size_t, size_t> user_part(const std::string &url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = url.rfind('@');
    return {start, at == std::string::npos || at < start ? std::string::npos : at};
}

std::string percent_decoded(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto hex = [&](size_t at) {
            return at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]));
        };
        if (text[i] == '%' && hex(i + 1) && hex(i + 2)) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void replace_all(std::string &text, const std::string &secret) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
}

} // namespace

std::string proxy_shown(const std::string &url) {
    const auto [start, at] = user_part(url);
    if (at == std::string::npos)
        return url;
    return url.substr(0, start) + url.substr(at + 1);
}

std::string without_proxy_secrets(std::string text, const Environment &environment) {
    for (const char *name :
         {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy", "HTTP_PROXY"}) {
        const std::optional<std::string> url = environment(name);
        if (!url)
            continue;
        const auto [start, at] = user_part(*url);
        if (at == std::string::npos)
            continue;
        const std::string user_info = url->substr(start, at - start);
        const size_t colon = user_info.find(':');
        std::vector<std::string> secrets = {user_info, percent_decoded(user_info)};
        // The user and the password apart, as libcurl may quote either; a piece too short to
        // stand out would take letters out of every word, and goes only with the whole.
        for (const std::string &piece :
             {user_info.substr(0, colon),
              colon == std::string::npos ? std::string() : user_info.substr(colon + 1)}) {
            for (const std::string &form : {piece, percent_decoded(piece)})
                if (form.size() >= 3)
                    secrets.push_back(form);
        }
        std::sort(secrets.begin(), secrets.end(),
                  [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
        for (const std::string &secret : secrets)
            if (!secret.empty())
                replace_all(text, secret);
    }
    return text;
}
