// SPDX-License-Identifier: Apache-2.0
#include "encoding.h"

#include <charconv>
#include <cstdio>

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Appends `bytes` percent-encoded to `out`, which has the room.
void append_escaped(std::string &out, const std::string &bytes, bool space_as_plus) {
    for (const char ch : bytes) {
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
}

std::string escape(const std::string &bytes, bool space_as_plus) {
    std::string out;
    out.reserve(bytes.size() * 3);
    append_escaped(out, bytes, space_as_plus);
    return out;
}

void append_escape(std::string &out, unsigned code_unit) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code_unit);
    out += buffer;
}

// Decodes one UTF-8 sequence starting at `i` (the text came from the JSON parser, so it is
// valid UTF-8); advances `i` past it.
unsigned decode_utf8(std::string_view s, size_t &i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = byte(i);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    unsigned code = c & (0x3F >> extra);
    ++i;
    for (; extra > 0 && i < s.size(); --extra, ++i)
        code = (code << 6) | (byte(i) & 0x3F);
    return code;
}

bool written_as_is(unsigned char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

void write_escaped(std::string &out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        // Most text needs no escape: copy it a run at a time.
        size_t run = i;
        while (run < s.size() && written_as_is(static_cast<unsigned char>(s[run])))
            ++run;
        out.append(s.data() + i, run - i);
        i = run;
        if (i == s.size())
            break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            unsigned code = decode_utf8(s, i);
            if (code >= 0x10000) {
                code -= 0x10000;
                append_escape(out, 0xD800 + (code >> 10));
                append_escape(out, 0xDC00 + (code & 0x3FF));
            } else {
                append_escape(out, code);
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default: // the control characters and DEL
            append_json_control(out, c);
        }
    }
}

void write_string(std::string &out, std::string_view s) {
    out += '"';
    write_escaped(out, s);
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

// Deepest nesting of arrays and objects in a JSON text, strings skipped, up to where the
// parser stops: it takes a zero byte outside a string for the end of the text.
int nesting_depth(const std::string &text) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '\0') {
            break;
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
    // Written in place into room made first: a value may be a secret, and no copy of it is
    // left in a buffer given up on the way.
    size_t room = 0;
    for (const auto &[name, value] : fields)
        room += 3 * (name.size() + value.size()) + 2;
    std::string body;
    body.reserve(room);
    for (const auto &[name, value] : fields) {
        if (!body.empty())
            body += '&';
        append_escaped(body, name, true);
        body += '=';
        append_escaped(body, value, true);
    }
    return body;
}

std::string json_text(const Json &value) {
    std::string out;
    write_value(out, value);
    return out;
}

void append_json_string(std::string &out, std::string_view text) {
    write_string(out, text);
}

void append_json_escaped(std::string &out, std::string_view text) {
    write_escaped(out, text);
}

void append_json_control(std::string &out, unsigned code) {
    switch (code) {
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
        append_escape(out, code);
    }
}

void JsonTextWriter::reset() {
    frames_.clear();
    members_.clear();
}

void JsonTextWriter::begin_value() {
    if (!frames_.empty() && !frames_.back().object && frames_.back().count > 0)
        out_ += ", ";
}

void JsonTextWriter::end_value() {
    if (frames_.empty())
        return;
    Frame &frame = frames_.back();
    if (!frame.object || frame.replacing == 0) {
        if (frame.object)
            members_.back().end = out_.size();
        ++frame.count;
        return;
    }
    // The key came before: its new value takes the old one's place, as the parser does.
    const std::string value = out_.substr(frame.value_begin);
    out_.resize(frame.value_begin);
    const size_t index = frame.first_member + frame.replacing - 1;
    Member &member = members_[index];
    const size_t old_length = member.end - member.begin;
    out_.replace(member.begin, old_length, value);
    member.end = member.begin + value.size();
    for (size_t i = index + 1; i < members_.size(); ++i) {
        members_[i].begin = members_[i].begin - old_length + value.size();
        members_[i].end = members_[i].end - old_length + value.size();
    }
    frame.replacing = 0;
}

void JsonTextWriter::null() {
    verbatim("null");
}

void JsonTextWriter::boolean(bool value) {
    verbatim(value ? "true" : "false");
}

void JsonTextWriter::number_integer(std::int64_t value) {
    char digits[24];
    verbatim(
        std::string_view(digits, size_t(std::to_chars(digits, digits + 24, value).ptr - digits)));
}

void JsonTextWriter::number_unsigned(std::uint64_t value) {
    char digits[24];
    verbatim(
        std::string_view(digits, size_t(std::to_chars(digits, digits + 24, value).ptr - digits)));
}

void JsonTextWriter::number_float(double value) {
    verbatim(Json(value).dump()); // the library's own shortest form, as json_text writes it
}

void JsonTextWriter::string(std::string_view value) {
    begin_value();
    write_string(out_, value);
    end_value();
}

void JsonTextWriter::verbatim(std::string_view text) {
    begin_value();
    out_ += text;
    end_value();
}

void JsonTextWriter::start_object() {
    begin_value();
    out_ += '{';
    Frame frame;
    frame.object = true;
    frame.first_member = members_.size();
    frames_.push_back(frame);
}

void JsonTextWriter::key(std::string_view key) {
    Frame &frame = frames_.back();
    for (size_t i = frame.first_member; i < members_.size(); ++i) {
        if (members_[i].key == key) {
            frame.replacing = i - frame.first_member + 1;
            frame.value_begin = out_.size();
            return;
        }
    }
    if (members_.size() > frame.first_member)
        out_ += ", ";
    write_string(out_, key);
    out_ += ": ";
    members_.push_back(Member{std::string(key), out_.size(), out_.size()});
}

void JsonTextWriter::end_object() {
    members_.resize(frames_.back().first_member);
    frames_.pop_back();
    out_ += '}';
    end_value();
}

void JsonTextWriter::start_array() {
    begin_value();
    out_ += '[';
    Frame frame;
    frame.object = false;
    frames_.push_back(frame);
}

void JsonTextWriter::end_array() {
    frames_.pop_back();
    out_ += ']';
    end_value();
}

std::optional<Json> parse_json(const std::string &text) {
    if (nesting_depth(text) > max_json_depth)
        return std::nullopt;
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}
