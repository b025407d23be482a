// SPDX-License-Identifier: Apache-2.0
// Reading requests: the target and its query as sent, small numbers and names, the record
// that tests read back, and the random ids the handlers hand out.
#include "sandbox/sandbox_impl.h"

#include <cctype>
#include <stdexcept>

#include <openssl/rand.h>

namespace sandbox {

// Turns the raw text of a request into values that handlers can work with, and files what arrived.
// Targets and queries are split while still percent-encoded; decoding happens on the object name
// and, for comparison only, on query keys. Unusable input shows in the return value, as 0, null or
// unchanged text, whereas random_hex throws if the random source fails. A record is built by
// base_record, given its body by record_plain and stored by record, which takes the mutex itself,
// so its callers must not hold it.
std::string random_hex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// Decodes %XX escapes; malformed escapes stay as they are.
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie inside the text, so the "%" in "a%4" is copied as it is. "%41"
        // gives 4 * 16 + 1 = 65, the letter A.
        if (c == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        // An escaped plus, "%2B", was already handled above and stays a plus; only a literal one
        // can become a space.
        out += (plus_is_space && c == '+') ? ' ' : c;
    }
    return out;
}

std::vector<QueryItem> split_query(std::string_view query) {
    std::vector<QueryItem> items;
    if (query.empty()) {
        return items;
    }
    size_t start = 0;
    for (;;) {
        size_t end = query.find('&', start);
        std::string_view item = query.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        QueryItem parsed;
        // Only the first "=" separates, so "x=a=b" has the value "a=b". has_value tells "c=" from
        // "c", as both have an empty value.
        size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            parsed.key = std::string(item);
        } else {
            parsed.key = std::string(item.substr(0, eq));
            parsed.value = std::string(item.substr(eq + 1));
            parsed.has_value = true;
        }
        items.push_back(std::move(parsed));
        if (end == std::string_view::npos) {
            break;
        }
        // After a trailing "&" start equals the length of the query, and one last item with an
        // empty key is added.
        start = end + 1;
    }
    return items;
}

// The first match wins when a key is repeated. The pointer refers into the caller's vector and is
// valid only while that vector is left unchanged.
const QueryItem *find_item(const std::vector<QueryItem> &items, const std::string &key) {
    for (const QueryItem &item : items) {
        if (percent_decode(item.key, true) == key) {
            return &item;
        }
    }
    return nullptr;
}

Target parse_target(const std::string &target) {
    Target t;
    size_t q = target.find('?');
    t.path = target.substr(0, q);
    if (q != std::string::npos) {
        t.query = target.substr(q + 1);
    }
    const std::string prefix = "/mp/";
    if (t.path.compare(0, prefix.size(), prefix) == 0) {
        // A plus in a path is an ordinary character, so it is not turned into a space:
        // "/mp/a+b%20c" names "a+b c".
        t.name = percent_decode(std::string_view(t.path).substr(prefix.size()), false);
    }
    return t;
}

int parse_positive(const std::string &text) {
    // Nine digits give at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow. The result 0 covers both "0" and text that is not a number.
    if (text.empty() || text.size() > 9) {
        return 0;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string lower(std::string text) {
    for (char &c : text) {
        // tolower is undefined for negative values other than EOF, and a plain char above 127 may
        // be negative.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

RecordedRequest Sandbox::Impl::base_record(const Slot &slot, Endpoint endpoint,
                                           const httplib::Request &req) const {
    RecordedRequest r;
    r.endpoint = endpoint;
    r.host = slot.host;
    r.method = req.method;
    r.target = req.target;
    for (const auto &header : req.headers) {
        // The server library adds these itself; they did not come over the wire.
        if (header.first == "REMOTE_PORT") {
            r.client_port = parse_positive(header.second);
            continue;
        }
        if (header.first == "REMOTE_ADDR" || header.first == "LOCAL_ADDR" ||
            header.first == "LOCAL_PORT") {
            continue;
        }
        // The map keeps repeated headers as separate entries, including those whose names differ
        // only in case.
        r.headers.emplace(lower(header.first), header.second);
    }
    return r;
}

void Sandbox::Impl::record(RecordedRequest r) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back(std::move(r));
}

void Sandbox::Impl::record_plain(const Slot &slot, Endpoint endpoint, const httplib::Request &req) {
    RecordedRequest r = base_record(slot, endpoint, req);
    r.body = req.body;
    record(std::move(r));
}

} // namespace sandbox
