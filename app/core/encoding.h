// SPDX-License-Identifier: Apache-2.0
// Text encodings that must be byte-exact on the wire.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits.
std::string percent_encode(const std::string &bytes);

// application/x-www-form-urlencoded: fields in the given order, UTF-8, space as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>> &fields);

// JSON text with ", " between members and elements, ": " after keys, and every character
// outside ASCII written as a backslash-u escape (surrogate pairs beyond the BMP).
std::string json_text(const Json &value);

// Appends `text` as json_text writes a string (it must be valid UTF-8).
void append_json_string(std::string &out, std::string_view text);
// The same without the quotes: a string written in pieces, each cut between characters.
void append_json_escaped(std::string &out, std::string_view text);
// Appends a control character (below U+0020, DEL, or U+0080 to U+009F) as a JSON string
// writes it: \n, \r, \t, \b, \f, else a backslash-u escape.
void append_json_control(std::string &out, unsigned code);

// json_text of a document that a reader hands over event by event, so that the document is
// never built. A key that repeats in an object replaces the earlier member's value in that
// member's place, as in the documents parse_json makes.
class JsonTextWriter {
  public:
    explicit JsonTextWriter(std::string &out) : out_(out) {}
    void reset(); // forgets open arrays and objects; `out` is the caller's to clear

    void null();
    void boolean(bool value);
    void number_integer(std::int64_t value);
    void number_unsigned(std::uint64_t value);
    void number_float(double value);
    void string(std::string_view value);
    void verbatim(std::string_view text); // a value written as it is, for the caller's own use
    // The same, its text appended to the output by `write(out)`.
    template <class Write> void verbatim_by(Write &&write) {
        begin_value();
        write(out_);
        end_value();
    }
    void start_object();
    void key(std::string_view key);
    void end_object();
    void start_array();
    void end_array();

  private:
    struct Member {
        std::string key;
        size_t begin, end; // its value's text in `out`
    };
    struct Frame {
        bool object;
        size_t count = 0;        // elements or members so far
        size_t first_member = 0; // an object's members start here in members_
        size_t replacing = 0;    // index + 1 of the member whose value comes again; 0: none
        size_t value_begin = 0;  // where that value's new text starts
    };
    void begin_value();
    void end_value();

    std::string &out_;
    std::vector<Frame> frames_;
    std::vector<Member> members_; // the members of every open object, innermost last
};

// The deepest nesting of arrays and objects that a JSON text may have here.
constexpr int max_json_depth = 256;

// Parses a JSON text; nullopt when it is not JSON, not valid UTF-8, or nested deeper than
// the program ever needs (a deep nest would exhaust the stack when written out again).
std::optional<Json> parse_json(const std::string &text);
