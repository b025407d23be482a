// SPDX-License-Identifier: Apache-2.0
#include "proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>

namespace {

// Decides which proxy, if any, a request to a host goes through, and checks that the proxy's
// setting can be used. proxy_for takes the first proxy variable with a value, then the exclusion
// list, and only for a host not on that list has read_proxy parse the value. Hosts and list
// entries are both brought to one normal form, then compared as address ranges when the host is an
// IP address and as name suffixes otherwise. The environment comes in as a function, so the lookup
// holds no state and can be given other values.
std::string lower(std::string text) {
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The result is a view into the caller's text and lasts no longer than that text. The casts matter
// because isspace is undefined for negative char values.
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
    // Brackets go first, then dots: "[::1]" becomes "::1" and ".Example.COM." becomes
    // "example.com". A text of dots alone ends up empty.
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

// inet_pton takes only a complete address, so "10.0.0" or an IPv6 address with a zone is no
// address here and is compared as a name.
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
    // A host that is an address is settled in this branch and never compared as a name.
    if (host_address) {
        // An entry without a slash has to match in full.
        int bits = host_address->family == AF_INET ? 32 : 128;
        if (const size_t slash = entry.find('/'); slash != std::string::npos) {
            const std::string length = entry.substr(slash + 1);
            // Normalised again because in "[fd00::]/8" the closing bracket is not at the end until
            // the length is cut off.
            entry = normal(entry.substr(0, slash));
            // At most three digits, so atoi cannot overflow.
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
    // The star stands for every host only when it is the whole list; among other entries it is
    // compared like any name.
    if (trimmed(no_proxy) == "*")
        return true;
    // Entries are separated by commas, white space, or both, as curl reads them.
    std::string_view rest = no_proxy;
    // Neighbouring separators produce empty entries, which entry_names turns down: "a, b" is read
    // as "a", "" and "b".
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

// The variable's name travels with its value so that the Proxy can say where it came from.
struct Setting {
    std::string variable, value;
};

// The first of `names` that is set and not empty.
std::optional<Setting> first_set(const Environment &environment,
                                 std::initializer_list<const char *> names) {
    // The order of the names is their precedence, and an empty value passes the turn to the next
    // name.
    for (const char *name : names)
        if (std::optional<std::string> value = environment(name); value && !value->empty())
            return Setting{name, std::move(*value)};
    return std::nullopt;
}

bool has_control_character(const std::string &text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes of UTF-8 text could be negative where char is signed, and would
        // count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// One part of a parsed URL: nullopt when the URL has none, or it does not decode.
std::optional<std::string> part_of(CURLU *url, CURLUPart part, unsigned flags = 0) {
    char *text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return std::nullopt;
    // libcurl allocated the text, so it is copied and then released with curl_free.
    std::string value = text;
    curl_free(text);
    return value;
}

} // namespace

Environment process_environment() {
    return [](const char *name) -> std::optional<std::string> {
        // An unset variable and an empty one stay distinct here; first_set treats them alike.
        const char *value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
}

// `valid` stays false until every check has passed, so each early return hands back a proxy that
// names its variable and nothing else.
Proxy read_proxy(const std::string &variable, const std::string &value) {
    Proxy proxy;
    proxy.variable = variable;
    if (has_control_character(value))
        return proxy;
    const std::string url = value.find("://") == std::string::npos ? "http://" + value : value;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    // Any scheme parses; the proxy's are checked below.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return proxy;
    const std::optional<std::string> scheme = part_of(parsed.get(), CURLUPART_SCHEME);
    const std::optional<std::string> host = part_of(parsed.get(), CURLUPART_HOST, CURLU_URLDECODE);
    const std::optional<std::string> zone = part_of(parsed.get(), CURLUPART_ZONEID);
    const std::optional<std::string> port = part_of(parsed.get(), CURLUPART_PORT);
    const std::optional<std::string> path = part_of(parsed.get(), CURLUPART_PATH);
    const std::optional<std::string> user = part_of(parsed.get(), CURLUPART_USER, CURLU_URLDECODE);
    const std::optional<std::string> password =
        part_of(parsed.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    static const std::vector<std::string> proxy_schemes = {"http",    "https",  "socks4",
                                                           "socks4a", "socks5", "socks5h"};
    // part_of answers nullopt both for a missing part and for one that does not decode. Asking
    // again without decoding tells them apart: present raw but absent decoded means the value is
    // bad.
    const bool decoded = (part_of(parsed.get(), CURLUPART_USER) ? bool(user) : true) &&
                         (part_of(parsed.get(), CURLUPART_PASSWORD) ? bool(password) : true);
    if (!scheme || std::find(proxy_schemes.begin(), proxy_schemes.end(), lower(*scheme)) ==
                       proxy_schemes.end())
        return proxy;
    if (!host || host->empty() || has_control_character(*host) ||
        (zone && has_control_character(*zone)) || !decoded)
        return proxy;
    // A lone "/" is let through because the parser reports that path even when the URL has none.
    if ((path && !path->empty() && *path != "/") || part_of(parsed.get(), CURLUPART_QUERY) ||
        part_of(parsed.get(), CURLUPART_FRAGMENT) || part_of(parsed.get(), CURLUPART_OPTIONS))
        return proxy;
    if (port && (port->empty() || std::atoi(port->c_str()) < 1))
        return proxy; // the parser refuses ports past 65535
    // Checked again after decoding, since an escape such as %0A holds no control character until
    // then.
    for (const std::optional<std::string> &secret : {user, password})
        if (secret && has_control_character(*secret))
            return proxy;
    proxy.scheme = lower(*scheme);
    // The parser gives the zone apart from the bracketed host, so it is put back before the
    // bracket with its percent sign encoded: "[fe80::1]" and "eth0" become "[fe80::1%25eth0]".
    proxy.host = zone ? host->substr(0, host->size() - 1) + "%25" + *zone + "]" : *host;
    // libcurl's own choice for a proxy named without a port.
    proxy.port = port ? *port : proxy.scheme == "https" ? "443" : "1080";
    // A password without a user name counts as credentials too.
    proxy.has_user = bool(user) || bool(password);
    proxy.user = user.value_or(std::string());
    proxy.password = password.value_or(std::string());
    proxy.valid = true;
    return proxy;
}

// There are three outcomes to tell apart: nullopt means go direct, a valid proxy means use it, and
// an invalid one means a proxy was asked for but cannot be used.
std::optional<Proxy> proxy_for(const std::string &host, const Environment &environment) {
    const std::optional<Setting> proxy =
        first_set(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    if (!proxy)
        return std::nullopt;
    // Looked up before the proxy's value is parsed, so a listed host goes direct even when that
    // value is malformed.
    if (const std::optional<Setting> no_proxy = first_set(environment, {"no_proxy", "NO_PROXY"});
        no_proxy && listed_in(no_proxy->value, host))
        return std::nullopt;
    return read_proxy(proxy->variable, proxy->value);
}

std::string host_of(const std::string &url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    char *host = nullptr;
    // With no flags the parser guesses no scheme, so a bare "example.com" gives an empty result.
    // An IPv6 host keeps its brackets, which `normal` removes when proxy_for compares it.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    std::string text = host;
    curl_free(host);
    return text;
}
