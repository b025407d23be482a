// SPDX-License-Identifier: Apache-2.0
// Walking a listing's text: memory handed back as it is read, and a fast path for the plain
// shape nodes write. The listing reader's alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Whether any of the eight bytes in `word` ends a plain text or spoils it: a quote, a
// backslash, a control character, DEL, or a byte outside ASCII. Each test is exact for the
// word as a whole (the bit tricks may mark more bytes, but only after a true one).
inline bool stops_text(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    const std::uint64_t del_or_above = ((word + ones) | word) & highs;
    return (below_space | del_or_above | has_zero(word ^ (ones * '"')) |
            has_zero(word ^ (ones * '\\'))) != 0;
}

// A member of a plain element: its name, and its value's text as written (a text without
// its quotes).
struct PlainMember {
    std::string_view name, value;
    bool is_text;
};

// The plain shape: {"links":[...]} and nothing else, whose elements are objects of members
// with text or unsigned whole-number values, with no white space, every text printable ASCII
// with no escapes, every number at most 19 digits with no leading zero. Anything else (and
// it is all valid JSON too) goes to the full reader, which gives the same events for this.
// Gives `sax` the events the full reader would, and with `Read`, hands the text's memory
// back as it goes; false when the text is not plain or `sax` stops. When reading, an element
// of up to `whole_members` members with no name twice and a text `key` goes to `sax` whole,
// through plain_element(members, count, key): the events would say no more than that.
template <bool Read, class Sax> bool scan_plain_listing(std::string_view text, Sax &sax) {
    constexpr std::size_t whole_members = 8;
    const char *at = text.data(), *const end = at + text.size();
    ReleasingIterator releasing(text.data(), text.size());
    std::string token;
    const auto take = [&](char c) {
        if (at == end || *at != c)
            return false;
        ++at;
        return true;
    };
    // A text after its opening quote, into `value`.
    const auto text_value = [&](std::string_view &value) {
        const char *start = at;
        // Eight bytes at a time up to the first that is not plain text, or the quote.
        while (end - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, 8);
            if (stops_text(word))
                break;
            at += 8;
        }
        for (; at < end; ++at) {
            const unsigned char c = static_cast<unsigned char>(*at);
            if (c == '"') {
                value = std::string_view(start, std::size_t(at - start));
                ++at;
                return true;
            }
            if (c < 0x20 || c >= 0x7f || c == '\\')
                return false;
        }
        return false;
    };
    const auto unsigned_value = [&](std::string_view &digits) {
        const char *start = at;
        while (at < end && *at >= '0' && *at <= '9')
            ++at;
        digits = std::string_view(start, std::size_t(at - start));
        return !digits.empty() && digits.size() <= 19 && !(digits.size() > 1 && *start == '0');
    };
    const auto number_of = [](std::string_view digits) {
        std::uint64_t value = 0;
        for (const char c : digits)
            value = value * 10 + std::uint64_t(c - '0');
        return value;
    };
    // A member, read into `member`.
    const auto scan_member = [&](PlainMember &member) {
        if (!take('"') || !text_value(member.name) || !take(':'))
            return false;
        member.is_text = take('"');
        return member.is_text ? text_value(member.value) : unsigned_value(member.value);
    };
    // An element, event by event.
    const auto element_events = [&]() {
        if (!take('{') || !sax.start_object(std::size_t(-1)))
            return false;
        do {
            PlainMember member;
            if (!scan_member(member))
                return false;
            if constexpr (Read) {
                token.assign(member.name);
                if (!sax.key(token))
                    return false;
                if (member.is_text) {
                    token.assign(member.value);
                    if (!sax.string(token))
                        return false;
                } else if (!sax.number_unsigned(number_of(member.value))) {
                    return false;
                }
            }
        } while (take(','));
        return take('}') && sax.end_object();
    };
    // An element handed over whole, when it can be; else by its events.
    const auto element = [&]() {
        if constexpr (Read) {
            const char *const begin = at;
            PlainMember members[whole_members];
            std::size_t count = 0;
            bool whole = take('{');
            while (whole) {
                whole = count < whole_members && scan_member(members[count]);
                if (!whole)
                    break;
                for (std::size_t i = 0; i < count; ++i)
                    whole = whole && members[i].name != members[count].name;
                ++count;
                if (take('}'))
                    break;
                whole = whole && take(',');
            }
            const PlainMember *key = nullptr;
            for (std::size_t i = 0; whole && i < count; ++i)
                if (members[i].name == "key")
                    key = &members[i];
            if (whole && key && key->is_text)
                return sax.plain_element(members, count, key->value);
            at = begin;
        }
        return element_events();
    };

    token = "links";
    std::string_view top_member;
    if (!take('{') || !take('"') || !text_value(top_member) || top_member != "links" ||
        !take(':') || !take('[') || !sax.start_object(std::size_t(-1)) || !sax.key(token) ||
        !sax.start_array(std::size_t(-1)))
        return false;
    if (!take(']')) {
        do {
            if (!element())
                return false;
            if constexpr (Read)
                releasing.skip_to(at);
        } while (take(','));
        if (!take(']'))
            return false;
    }
    return take('}') && at == end && sax.end_array() && sax.end_object();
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
