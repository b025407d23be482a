/*
 * Turns text into the escaped forms that URLs, form bodies and JSON need, and JSON text back into
 * values. percent_encode and form_encode share one escaping loop and differ in how a space is
 * written. json_text walks a value recursively, writing strings in pure ASCII and a space after
 * each comma and colon. parse_json measures the nesting before the library sees the text, and
 * reports text that is too deep or malformed as an empty optional. Nothing is kept between calls.
 */
#include "app/encoding.h"

#include <cstdio>

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
// 256 levels pass and 257 are refused, which also bounds write_value's recursion over anything
// parse_json returned.
constexpr int max_json_depth = 256;

// Spelled out as ranges, since isalnum would depend on the locale.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string escape(const std::string &bytes, bool space_as_plus) {
    std::string out;
    // The worst case, every byte becoming three characters, so the string never has to grow.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // A plain char may be negative, and shifting it would index outside hex_digits. Byte 0xE9
        // gives "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else if (c == ' ' && space_as_plus) {
            out += '+';
        } else {
            out += '%';
            out += hex_digits[c >> 4];
            out += hex_digits[c & 0xF];
        }
    }
    return out;
}

// Takes one UTF-16 code unit, 0xFFFF at most; write_string splits anything larger into two calls.
void append_escape(std::string &out, unsigned code_unit) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code_unit);
    out += buffer;
}

// Decodes one UTF-8 sequence starting at `i` (the text came from the JSON parser, so it is
// valid UTF-8); advances `i` past it.
unsigned decode_utf8(const std::string &s, size_t &i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = byte(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    // The mask keeps the lead byte's payload bits. For E2 82 AC, extra is 2 and the mask 0x0F,
    // leaving 2; the next bytes make it 0x82, then 0x20AC.
    unsigned code = c & (0x3F >> extra);
    ++i;
    // The size check keeps a sequence cut off by the end of the string from reading past it.
    for (; extra > 0 && i < s.size(); --extra, ++i)
        code = (code << 6) | (byte(i) & 0x3F);
    return code;
}

void write_string(std::string &out, const std::string &s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            unsigned code = decode_utf8(s, i);
            if (code >= 0x10000) {
                // Beyond 0xFFFF a character takes a surrogate pair: U+1F600 leaves 0xF600, whose
                // upper bits give D83D and lower ten DE00.
                code -= 0x10000;
                append_escape(out, 0xD800 + (code >> 10));
                append_escape(out, 0xDC00 + (code & 0x3FF));
            } else {
                append_escape(out, code);
            }
            continue;
        }
        // Only the ASCII path steps here; decode_utf8 has already moved i past its sequence.
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            // DEL is escaped as well, though JSON would allow it raw.
            if (c < 0x20 || c == 0x7F)
                append_escape(out, c);
            else
                out += char(c);
        }
    }
    out += '"';
}

void write_value(std::string &out, const Json &value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto &member : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            write_string(out, member.key());
            out += ": ";
            write_value(out, member.value());
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json &element : value) {
            if (!first)
                out += ", ";
            first = false;
            write_value(out, element);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        write_string(out, value.get_ref<const std::string &>());
        break;
    default: // null, booleans and numbers: the library writes them exactly
        out += value.dump();
    }
}

// Deepest nesting of arrays and objects in a JSON text, strings skipped.
int nesting_depth(const std::string &text) {
    // Counts brackets without checking that they match, which is left to the parser. "[[1], {}]"
    // gives 2.
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string and expose brackets
            // inside it to the count.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

std::string percent_encode(const std::string &bytes) {
    return escape(bytes, false);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>> &fields) {
    std::string body;
    for (const auto &[name, value] : fields) {
        // The body is non-empty after the first field even if its name and value are empty,
        // because "=" is written regardless. The pair "a b", "c&d" becomes "a+b=c%26d".
        if (!body.empty())
            body += '&';
        body += escape(name, true) + '=' + escape(value, true);
    }
    return body;
}

std::string json_text(const Json &value) {
    std::string out;
    write_value(out, value);
    return out;
}

std::optional<Json> parse_json(const std::string &text) {
    // Must come before the parse, so that the library never builds a value nested deeper than the
    // limit.
    if (nesting_depth(text) > max_json_depth)
        return std::nullopt;
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error comes back as a discarded value. The text "null" is not
    // an error: it yields a Json holding null.
    if (value.is_discarded())
        return std::nullopt;
    return value;
}
