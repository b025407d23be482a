// SPDX-License-Identifier: Apache-2.0
// Walking a listing's text: memory handed back as it is read, and a fast path for the plain
// shape nodes write. The listing reader's alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

// Walks a text front to back, for the JSON reader, and hands the memory of what it has
// passed back to the system as it goes, a few megabytes at a time: a listing can be hundreds
// of megabytes, and what has been read of it is not looked at again. The text reads as
// zeros there afterwards; only whole pages strictly inside it are handed back.
class ReleasingIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    static constexpr std::size_t step = 4 << 20;

    explicit ReleasingIterator(const char *at) : at_(at) {}
    ReleasingIterator(const char *begin, std::size_t size)
        : at_(begin), released_(first_page_after(begin)),
          next_(size >= 2 * step ? begin + step : nullptr) {}

    const char &operator*() const { return *at_; }
    // Jumps ahead to `at`, handing back what lies behind as ++ does.
    void skip_to(const char *at) {
        at_ = at;
        if (next_ && at_ >= next_)
            release();
    }
    ReleasingIterator &operator++() {
        if (++at_ == next_)
            release();
        return *this;
    }
    ReleasingIterator operator++(int) {
        ReleasingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const ReleasingIterator &other) const { return at_ == other.at_; }
    bool operator!=(const ReleasingIterator &other) const { return at_ != other.at_; }

  private:
    static const char *first_page_after(const char *at) {
        const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        return reinterpret_cast<const char *>((std::uintptr_t(at) + page) & ~(page - 1));
    }

    void release() {
        // Up to the page before the one being read; the reader may still look back a little.
        const char *until = first_page_after(at_ - step / 2) - ::sysconf(_SC_PAGESIZE);
        if (until > released_) {
            ::madvise(const_cast<char *>(released_), std::size_t(until - released_), MADV_DONTNEED);
            released_ = until;
        }
        next_ = at_ + step;
    }

    const char *at_;
    const char *released_ = nullptr;
    const char *next_ = nullptr; // where to hand back again; null: never (a small text)
};

// The plain shape: {"links":[...]} and nothing else, whose elements are objects of members
// with text or unsigned whole-number values, with no white space, every text printable ASCII
// with no escapes, every number at most 19 digits with no leading zero. Anything else (and
// it is all valid JSON too) goes to the full reader, which gives the same events for this.
// Gives `sax` the events the full reader would, and with `Read`, hands the text's memory
// back as it goes; false when the text is not plain or `sax` stops.
template <bool Read, class Sax> bool scan_plain_listing(std::string_view text, Sax &sax) {
    const char *at = text.data(), *const end = at + text.size();
    ReleasingIterator releasing(text.data(), text.size());
    std::string token;
    const auto take = [&](std::string_view literal) {
        if (std::size_t(end - at) < literal.size() ||
            std::string_view(at, literal.size()) != literal)
            return false;
        at += literal.size();
        return true;
    };
    // A text after its opening quote, into `token` when read.
    const auto text_value = [&]() {
        const char *start = at;
        for (; at < end; ++at) {
            const unsigned char c = static_cast<unsigned char>(*at);
            if (c == '"') {
                if constexpr (Read)
                    token.assign(start, std::size_t(at - start));
                ++at;
                return true;
            }
            if (c < 0x20 || c >= 0x7f || c == '\\')
                return false;
        }
        return false;
    };
    const auto unsigned_value = [&](std::uint64_t &value) {
        const char *start = at;
        value = 0;
        for (; at < end && *at >= '0' && *at <= '9'; ++at)
            value = value * 10 + std::uint64_t(*at - '0');
        const std::size_t digits = std::size_t(at - start);
        return digits > 0 && digits <= 19 && !(digits > 1 && *start == '0');
    };
    const auto member = [&]() {
        if (!take("\"") || !text_value() || !take(":") || !sax.key(token))
            return false;
        if (take("\""))
            return text_value() && sax.string(token);
        std::uint64_t number = 0;
        return unsigned_value(number) && sax.number_unsigned(number);
    };
    const auto element = [&]() {
        if (!take("{") || !sax.start_object(std::size_t(-1)))
            return false;
        do {
            if (!member())
                return false;
        } while (take(","));
        return take("}") && sax.end_object();
    };

    token = "links";
    if (!take("{\"links\":[") || !sax.start_object(std::size_t(-1)) || !sax.key(token) ||
        !sax.start_array(std::size_t(-1)))
        return false;
    if (!take("]")) {
        do {
            if (!element())
                return false;
            if constexpr (Read)
                releasing.skip_to(at);
        } while (take(","));
        if (!take("]"))
            return false;
    }
    return take("}") && at == end && sax.end_array() && sax.end_object();
}

// Whether `text` has the plain shape: its events go nowhere.
inline bool is_plain_listing(std::string_view text) {
    struct Nowhere {
        bool key(std::string &) { return true; }
        bool string(std::string &) { return true; }
        bool number_unsigned(std::uint64_t) { return true; }
        bool start_object(std::size_t) { return true; }
        bool end_object() { return true; }
        bool start_array(std::size_t) { return true; }
        bool end_array() { return true; }
    } nowhere;
    return scan_plain_listing<false>(text, nowhere);
}

// Reads a plain `text` into `sax`.
template <class Sax> bool read_plain_listing(std::string_view text, Sax &sax) {
    return scan_plain_listing<true>(text, sax);
}
