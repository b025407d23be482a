// SPDX-License-Identifier: Apache-2.0
#include "listing_scan.h"

#include <cmath>

#include <locale.h>
#include <stdlib.h>

// Reads the tokens of a JSON text at the cursor: strings with their escapes and UTF-8, and
// numbers. plain_text is the quick path, handing out a view into the text itself; when it gives
// up, text goes back to the same place and decodes byte by byte through escape, hex4 and
// utf8_sequence. They share the moving `at`, and ask for more of an arriving text before taking
// `end` as its end. A failed read may leave `at` part way, so a caller wanting another try must
// keep the starting place.
bool JsonCursor::plain_text(std::string_view &written) {
    const char *const start = at;
    do {
        // Eight bytes at a time up to the first that is not plain text, or the quote.
        while (end - at >= 8) {
            // Copied, not read through a cast pointer, as `at` may have any alignment.
            std::uint64_t word;
            std::memcpy(&word, at, 8);
            const unsigned stop = first_stop(word);
            if (stop < 8) {
                at += stop;
                if (*at != '"')
                    return false;
                written = std::string_view(start, std::size_t(at - start));
                ++at;
                return true;
            }
            at += 8;
        }
        // Fewer than eight bytes are left. If more then arrives, the outer loop goes on from here,
        // and `start` still holds because arrived bytes do not move.
        for (; at != end; ++at) {
            if (*at == '"') {
                written = std::string_view(start, std::size_t(at - start));
                ++at;
                return true;
            }
            if (!is_plain_byte(static_cast<unsigned char>(*at)))
                return false;
        }
    } while (more());
    return false;
}

bool JsonCursor::text(std::string &out) {
    const char *const start = at;
    std::string_view written;
    if (plain_text(written)) {
        out.assign(written);
        return true;
    }
    // plain_text may have stopped anywhere, so the decoding starts over from the first byte.
    at = start;
    out.clear();
    while (!at_end()) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c == '"') {
            ++at;
            return true;
        }
        if (c == '\\') {
            if (!escape(out))
                return false;
        } else if (c < 0x20) {
            return false;
        } else if (c < 0x80) {
            // This takes 0x7f too, which plain_text refuses: such a text is valid but needs this
            // slower path.
            out += char(c);
            ++at;
        } else if (!utf8_sequence(out)) {
            return false;
        }
    }
    return false;
}

bool JsonCursor::utf8_sequence(std::string &out) {
    const auto byte = [&](std::ptrdiff_t i) {
        // A byte past the text's end reads as 0, which lies in none of the ranges below, so a
        // sequence cut short is refused.
        return has(std::size_t(i) + 1) ? static_cast<unsigned char>(at[i]) : 0;
    };
    const auto within = [](unsigned char b, unsigned char low, unsigned char high) {
        return b >= low && b <= high;
    };
    const unsigned char c = byte(0);
    std::ptrdiff_t length;
    unsigned char low = 0x80, high = 0xbf; // the second byte's range
    if (within(c, 0xc2, 0xdf)) {
        length = 2;
    } else if (within(c, 0xe0, 0xef)) {
        length = 3;
        low = c == 0xe0 ? 0xa0 : 0x80;  // no overlong form
        high = c == 0xed ? 0x9f : 0xbf; // no surrogate
    } else if (within(c, 0xf0, 0xf4)) {
        length = 4;
        low = c == 0xf0 ? 0x90 : 0x80;  // no overlong form
        high = c == 0xf4 ? 0x8f : 0xbf; // nothing beyond U+10FFFF
    } else {
        return false;
    }
    if (!within(byte(1), low, high))
        return false;
    for (std::ptrdiff_t i = 2; i < length; ++i)
        if (!within(byte(i), 0x80, 0xbf))
            return false;
    // `at` moves only once the whole sequence has passed.
    out.append(at, std::size_t(length));
    at += length;
    return true;
}

bool JsonCursor::escape(std::string &out) {
    ++at;
    if (at_end())
        return false;
    const char c = *at++;
    switch (c) {
    case '"':
    case '\\':
    case '/':
        out += c;
        return true;
    case 'b':
        out += '\b';
        return true;
    case 'f':
        out += '\f';
        return true;
    case 'n':
        out += '\n';
        return true;
    case 'r':
        out += '\r';
        return true;
    case 't':
        out += '\t';
        return true;
    case 'u':
        break;
    default:
        return false;
    }
    long code = hex4();
    // hex4 gives -1 for bad digits; a second half with no first before it is refused too.
    if (code < 0 || (code >= 0xdc00 && code <= 0xdfff))
        return false;
    if (code >= 0xd800 && code <= 0xdbff) { // the first half of a pair: the second must follow
        if (!take('\\') || !take('u'))
            return false;
        const long second = hex4();
        if (second < 0xdc00 || second > 0xdfff)
            return false;
        code = 0x10000 + ((code - 0xd800) << 10) + (second - 0xdc00);
    }
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xc0 | (code >> 6));
        out += char(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += char(0xe0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    } else {
        out += char(0xf0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3f));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    }
    return true;
}

// Reads exactly four hex digits of either case, so the result is at most 0xffff; -1 when one is
// missing or wrong.
long JsonCursor::hex4() {
    long code = 0;
    for (int i = 0; i < 4; ++i, ++at) {
        if (at_end())
            return -1;
        const char c = *at;
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return -1;
        code = code * 16 + digit;
    }
    return code;
}

bool JsonCursor::number(Number &number, std::string &written) {
    const char *const start = at;
    const bool negative = take('-');
    const auto digits = [&]() {
        const char *const first = at;
        while (!at_end() && *at >= '0' && *at <= '9')
            ++at;
        return at != first;
    };
    if (at_end() || *at < '0' || *at > '9')
        return false;
    // A leading zero stands alone: of "012" only the 0 is taken, and the caller then fails on the
    // 1.
    if (!take('0'))
        digits();
    const char *const whole_end = at;
    bool whole = true;
    if (take('.')) {
        whole = false;
        if (!digits())
            return false;
    }
    if (take('e') || take('E')) {
        whole = false;
        if (!take('+'))
            take('-');
        if (!digits())
            return false;
    }
    // The copy also gives strtod_l below the closing zero byte it needs.
    written.assign(start, std::size_t(at - start));
    if (whole) {
        std::uint64_t magnitude = 0;
        bool fits = true;
        for (const char *p = start + negative; p != whole_end && fits; ++p) {
            const unsigned digit = unsigned(*p - '0');
            // Tested before multiplying, so a wrapped magnitude is never used:
            // 18446744073709551615 still fits, while a last digit of 6 does not.
            fits = magnitude <= (UINT64_MAX - digit) / 10;
            magnitude = magnitude * 10 + digit;
        }
        // A negative number may reach 9223372036854775808, one more than INT64_MAX, as that is
        // INT64_MIN's magnitude.
        if (fits && (!negative || magnitude <= std::uint64_t(INT64_MAX) + 1)) {
            number.kind = negative ? Number::Integer : Number::Unsigned;
            number.whole = negative ? ~magnitude + 1 : magnitude;
            return true;
        }
    }
    // Read as the parser reads it, with strtod, but whatever the program's locale says.
    static const locale_t c_numbers = ::newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    number.kind = Number::Float;
    number.value = ::strtod_l(written.c_str(), nullptr, c_numbers);
    // A number too large for a double, such as 1e400, becomes infinite and is refused.
    return std::isfinite(number.value);
}
