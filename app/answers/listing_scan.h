// SPDX-License-Identifier: Apache-2.0
// Reading a listing's JSON text in one pass: memory handed back as it is read, and the
// elements nodes write handed over whole. The listing reader's alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "answers.h"

// Hands the memory of a text back to the system behind the place it is read at, a few
// megabytes at a time: a listing can be hundreds of megabytes, and what has been read of it
// is not looked at again. The text reads as zeros there afterwards; only whole pages
// strictly inside it are handed back.
class ArrivingText;

class ReleasingBehind {
  public:
    static constexpr std::size_t step = 1 << 20;

    // `arriving`, for a text still arriving, is told how far the reading has got.
    ReleasingBehind(const char *begin, std::size_t size, ArrivingText *arriving = nullptr)
        : released_(first_page_after(begin)), next_(size >= 2 * step ? begin + step : nullptr),
          arriving_(arriving) {}

    // The text is read up to `at`.
    void reached(const char *at) {
        if (next_ && at >= next_)
            release(at);
    }

  private:
    static const char *first_page_after(const char *at) {
        const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        return reinterpret_cast<const char *>((std::uintptr_t(at) + page) & ~(page - 1));
    }

    void release(const char *at);

    const char *released_;
    const char *next_; // where to hand back again; null: never (a small text)
    ArrivingText *arriving_;
};

// A byte of a plain text: printable ASCII but the quote and the backslash, so that the text
// is its own JSON string's content, with nothing to escape.
inline bool is_plain_byte(unsigned char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

inline bool is_plain_text(std::string_view text) {
    for (const char c : text)
        if (!is_plain_byte(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The place (0 to 7) of the first of the eight bytes of `word`, as they lie in memory, that is
// not a plain text's (a quote ends a text; the others spoil it); 8 when there is none. The bit
// tricks may mark more bytes, but only after a true one, so the first marked is exact.
inline unsigned first_stop(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    const std::uint64_t del_or_above = ((word + ones) | word) & highs;
    const std::uint64_t marked =
        below_space | del_or_above | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'));
    if (marked == 0)
        return 8;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return unsigned(__builtin_ctzll(marked)) / 8;
#else
    return unsigned(__builtin_clzll(marked)) / 8;
#endif
}

// A text that is still arriving, read while it does: its bytes stay where they are written,
// one after another.
class ArrivingText {
  public:
    virtual ~ArrivingText() = default;
    // Waits until the text runs on past `end`, or is whole; where it ends now (`end` itself
    // once it is whole).
    virtual const char *wait_beyond(const char *end) = 0;
    // The reader is done with the text before `at` (told every megabyte or so).
    virtual void passed(const char *at) = 0;
};

inline void ReleasingBehind::release(const char *at) {
    // Up to the page before the one being read; the reader may still look back a little.
    const char *until = first_page_after(at - step / 2) - ::sysconf(_SC_PAGESIZE);
    if (until > released_) {
        ::madvise(const_cast<char *>(released_), std::size_t(until - released_), MADV_DONTNEED);
        released_ = until;
        if (arriving_)
            arriving_->passed(until);
    }
    next_ = at + step;
}

// A place in a JSON text, and the reading of its tokens as nlohmann's parser reads them
// (listing_scan.cpp). `end` is where the text ends, or, for a text still arriving, where
// what has arrived ends: every test of the end asks for more before it takes the end for
// the text's, so a text read as it arrives is read exactly as the whole of it would be.
struct JsonCursor {
    const char *at;
    const char *end;
    ArrivingText *arriving = nullptr; // null: the text is whole

    // More of the text after `end`: false when there is none.
    bool more() {
        if (!arriving)
            return false;
        const char *const now = arriving->wait_beyond(end);
        if (now == end)
            return false;
        end = now;
        return true;
    }
    bool at_end() { return at == end && !more(); }
    // At least `n` bytes from `at`, unless the text ends sooner.
    bool has(std::size_t n) {
        while (std::size_t(end - at) < n)
            if (!more())
                return false;
        return true;
    }

    bool take(char c) {
        if (at_end() || *at != c)
            return false;
        ++at;
        return true;
    }
    void skip_space() {
        while (!at_end() && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t'))
            ++at;
    }
    bool literal(std::string_view word) {
        if (!has(word.size()) || std::memcmp(at, word.data(), word.size()))
            return false;
        at += word.size();
        return true;
    }
    // A text after its opening quote that is plain (printable ASCII, no escapes), as it is
    // written. False, leaving the place anywhere in it, when it is not plain.
    bool plain_text(std::string_view &written);
    // Any text after its opening quote, read into `out`: escapes, and UTF-8 as the parser
    // takes it (no overlong forms, no surrogates, nothing beyond U+10FFFF).
    bool text(std::string &out);

    struct Number {
        enum Kind { Unsigned, Integer, Float } kind;
        std::uint64_t whole; // Unsigned; Integer: its two's complement
        double value;        // Float
    };
    // A number, typed as the parser types it: a whole number that fits 64 bits unsigned, or
    // signed when negative; any other as a double, which must be finite. `written` gets its
    // text.
    bool number(Number &number, std::string &written);

  private:
    bool escape(std::string &out);
    bool utf8_sequence(std::string &out);
    long hex4();
};

// A member of an element handed over whole: its name, and its value's text as written (a
// text without its quotes), but for the key, whose text is as read, its escapes undone.
struct PlainMember {
    std::string_view name, value;
    bool is_text;
};

// Reads a JSON text front to back and gives `sax` the events nlohmann's SAX parser gives for
// it, in the same order, with the same values, and fails where that parser fails: any white
// space, escapes, text beyond ASCII (checked as UTF-8 as it is), numbers of every form, a
// byte order mark at the start, and a zero byte as the end of the text. Hands the text's memory
// back as it goes.
//
// An element of the top-level `links` array that is an object of up to `whole_members`
// members, whose names differ and are plain (printable ASCII, no escapes), whose values are
// plain texts, unsigned whole numbers written as the writer writes them, or true, false,
// null, and whose member `key` is a text, goes to `sax` whole, as
// plain_element(members, count, key, key_is_plain): the events would say no more than that.
// Nodes write their elements this way, so nearly every element of a listing takes this path.
template <class Sax> class ListingScanner {
  public:
    ListingScanner(std::string_view text, Sax &sax)
        : c_{text.data(), text.data() + text.size()}, release_(text.data(), text.size()),
          sax_(sax) {}
    // A text arriving at `begin`, in room for `room` bytes at most.
    ListingScanner(const char *begin, std::size_t room, ArrivingText &arriving, Sax &sax)
        : c_{begin, begin, &arriving}, release_(begin, room, &arriving), sax_(sax) {}

    // False when the text is not JSON or `sax` stopped.
    bool read() {
        if (!c_.at_end() && static_cast<unsigned char>(*c_.at) == 0xef &&
            !c_.literal("\xef\xbb\xbf"))
            return false;
        c_.skip_space();
        if (!value(0, false))
            return false;
        c_.skip_space();
        // The parser takes a zero byte outside a text for the end of its input.
        return c_.at_end() || *c_.at == '\0';
    }

  private:
    static constexpr std::size_t whole_members = 8;
    // Deeper than this the text is refused outright; the reader refuses far sooner.
    static constexpr int deepest = 1024;

    bool value(int depth, bool is_links) {
        if (c_.at_end())
            return false;
        switch (*c_.at) {
        case '{':
            return object(depth);
        case '[':
            return array(depth, is_links);
        case '"':
            ++c_.at;
            return c_.text(token_) && sax_.string(token_);
        case 't':
            return c_.literal("true") && sax_.boolean(true);
        case 'f':
            return c_.literal("false") && sax_.boolean(false);
        case 'n':
            return c_.literal("null") && sax_.null();
        default: {
            JsonCursor::Number n;
            if (!c_.number(n, token_))
                return false;
            return n.kind == JsonCursor::Number::Unsigned ? sax_.number_unsigned(n.whole)
                   : n.kind == JsonCursor::Number::Integer
                       ? sax_.number_integer(std::int64_t(n.whole))
                       : sax_.number_float(n.value, token_);
        }
        }
    }

    bool object(int depth) {
        ++c_.at;
        if (depth >= deepest || !sax_.start_object(std::size_t(-1)))
            return false;
        c_.skip_space();
        if (c_.take('}'))
            return sax_.end_object();
        for (;;) {
            if (!c_.take('"') || !c_.text(token_))
                return false;
            const bool is_links = depth == 0 && token_ == "links";
            if (!sax_.key(token_))
                return false;
            c_.skip_space();
            if (!c_.take(':'))
                return false;
            c_.skip_space();
            if (!value(depth + 1, is_links))
                return false;
            release_.reached(c_.at);
            c_.skip_space();
            if (!c_.take(','))
                return c_.take('}') && sax_.end_object();
            c_.skip_space();
        }
    }

    // `is_links`: the value of the top-level member `links`, whose elements may go whole.
    bool array(int depth, bool is_links) {
        ++c_.at;
        if (depth >= deepest || !sax_.start_array(std::size_t(-1)))
            return false;
        c_.skip_space();
        if (c_.take(']'))
            return sax_.end_array();
        for (;;) {
            if (!(is_links ? element(depth + 1) : value(depth + 1, false)))
                return false;
            release_.reached(c_.at);
            c_.skip_space();
            if (!c_.take(','))
                return c_.take(']') && sax_.end_array();
            c_.skip_space();
        }
    }

    // An element of `links`: whole when it can be, else by its events.
    bool element(int depth) {
        const char *const begin = c_.at;
        PlainMember members[whole_members];
        std::size_t count = 0;
        bool key_is_plain = true;
        bool whole = c_.take('{');
        c_.skip_space();
        whole = whole && !c_.take('}'); // an empty element: its events say it has no key
        while (whole) {
            PlainMember &member = members[count];
            whole = count < whole_members && c_.take('"') && c_.plain_text(member.name);
            if (whole) {
                c_.skip_space();
                whole = c_.take(':');
                c_.skip_space();
            }
            whole = whole && whole_value(member, key_is_plain);
            for (std::size_t i = 0; whole && i < count; ++i)
                whole = members[i].name != member.name;
            if (!whole)
                break;
            ++count;
            c_.skip_space();
            if (c_.take('}'))
                break;
            whole = c_.take(',');
            c_.skip_space();
        }
        const PlainMember *key = nullptr;
        for (std::size_t i = 0; whole && i < count; ++i)
            if (members[i].name == "key")
                key = &members[i];
        if (whole && key && key->is_text)
            return sax_.plain_element(members, count, key->value, key_is_plain);
        c_.at = begin;
        return value(depth, false);
    }

    // A member's value as written, when the writer would write it so too; the key's text
    // may hold anything, as only its reading is kept.
    bool whole_value(PlainMember &member, bool &key_is_plain) {
        const char *const start = c_.at;
        member.is_text = c_.take('"');
        if (member.is_text) {
            if (c_.plain_text(member.value))
                return true;
            if (member.name != "key")
                return false;
            c_.at = start + 1;
            key_is_plain = false;
            if (!c_.text(key_text_))
                return false;
            member.value = key_text_;
            return true;
        }
        if (!c_.at_end() && *c_.at >= '0' && *c_.at <= '9') {
            while (!c_.at_end() && *c_.at >= '0' && *c_.at <= '9')
                ++c_.at;
            member.value = std::string_view(start, std::size_t(c_.at - start));
            return member.value.size() <= 19 && (member.value.size() == 1 || *start != '0');
        }
        for (const std::string_view word : {"true", "false", "null"})
            if (c_.literal(word)) {
                member.value = word;
                return true;
            }
        return false;
    }

    JsonCursor c_;
    ReleasingBehind release_;
    Sax &sax_;
    std::string token_;    // the latest text or number read
    std::string key_text_; // a key's text that needed reading
};

// Reads a listing whose status was 200 from a text arriving at `begin` (room for `room`
// bytes), as read_listing reads a whole one; `expected_bytes`, its announced size or 0.
// `read_through` is called once the text has been read, before the tree is laid out.
// (listing.cpp)
ListingAnswer read_arriving_listing(const char *begin, std::size_t room, ArrivingText &arriving,
                                    std::size_t expected_bytes,
                                    const std::function<void()> &read_through);
