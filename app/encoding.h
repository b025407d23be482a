// Text encodings that must be byte-exact on the wire.
#pragma once

#include <optional>
#include <string>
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

// Parses a JSON text; nullopt when it is not JSON, not valid UTF-8, or nested deeper than
// the program ever needs (a deep nest would exhaust the stack when written out again).
std::optional<Json> parse_json(const std::string &text);
