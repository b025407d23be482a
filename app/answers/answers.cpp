// SPDX-License-Identifier: Apache-2.0
#include "answers.h"

#include <algorithm>

#include "answer_failures.h"
#include "trace.h"

namespace {

// Bytes are compared as unsigned because char may be signed: the first byte of a UTF-8 "é", 0xC3,
// would otherwise be negative and count as below 0x20.
bool has_control_character(const std::string &text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

} // namespace

// Decides by the value's stored type, so the text "0" and the array [0] are true, while 0, 0.0, ""
// and {} are false.
bool json_truthy(const Json &value) {
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;
    case Json::value_t::string:
        return !value.get_ref<const std::string &>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !value.empty();
    // Null ends up here, so a member that is present but null counts as false.
    default:
        return false;
    }
}

// The checks run from the outside in, and each return before the verdict leaves `kind` at its
// initial Failed. `token` is filled only after the last check, so a Failed or Rejected answer
// never carries one.
SignInAnswer read_sign_in(long status, const std::string &body) {
    SignInAnswer answer;
    if (status != 200) {
        answer.failure = bad_status("the account service", status);
        return answer;
    }
    const std::optional<Json> json = parse_json(body);
    if (!json || !json->is_object()) {
        fail_traced(answer, "the sign-in answer is not a JSON object");
        return answer;
    }
    const auto result = json->find("result");
    // A missing result is a failure, while one that is present but false, 0, "" or null is a
    // rejection.
    if (result == json->end()) {
        fail_traced(answer, "the sign-in answer has no result");
        return answer;
    }
    if (!json_truthy(*result)) {
        // Returned before `data` is looked at, so a rejection needs no data object; it leaves
        // `failure` and `trace` untouched.
        answer.kind = SignInAnswer::Rejected;
        return answer;
    }
    const auto data = json->find("data");
    if (data == json->end() || !data->is_object()) {
        fail_traced(answer, "the sign-in answer has no data object");
        return answer;
    }
    const auto token = data->find("refresh_token");
    if (token == data->end() || !token->is_string()) {
        fail_traced(answer, "the sign-in answer has no refresh_token text");
        return answer;
    }
    // The token goes into a header line: a line break in it could add headers of its own.
    if (has_control_character(token->get_ref<const std::string &>())) {
        fail_traced(answer, "the refresh_token holds control characters");
        return answer;
    }
    answer.kind = SignInAnswer::Accepted;
    answer.token = token->get<std::string>();
    return answer;
}

// Has two grades of fault: most only shorten the list and add a trace line, with `ok` still true;
// a bad status or an address that is not text makes the whole answer unusable.
NodeListAnswer read_node_list(long status, const std::string &body) {
    NodeListAnswer answer;
    if (status != 200) {
        answer.failure = bad_status("the node directory", status);
        return answer;
    }
    // Set before the body is parsed, so a 200 with an unreadable body still gives a usable answer
    // with no addresses.
    answer.ok = true;
    const std::optional<Json> json = parse_json(body);
    if (!json || !json->is_object() || !json->contains("data")) {
        answer.trace.push_back(exception_line("the node list is not a JSON object with data"));
        return answer;
    }
    // The `contains` test above must come first: operator[] on a const Json object requires the
    // key to exist.
    const Json &data = (*json)["data"];
    // Traced before its type is judged, so the console shows the data even when it is then
    // refused.
    answer.trace.push_back(json_text(data));
    // Null, false or an empty array ends here as an empty list, with no exception line.
    if (!json_truthy(data))
        return answer;
    if (!data.is_array()) {
        answer.trace.push_back(exception_line("the node list's data is not an array"));
        return answer;
    }
    for (size_t i = 0; i < data.size(); ++i) {
        const Json &node = data[i];
        const auto address = node.is_object() ? node.find("dedicatedip") : node.end();
        if (!node.is_object() || address == node.end()) {
            answer.trace.push_back(exception_line("element " + std::to_string(i) +
                                                  " of the node list has no dedicatedip"));
            // Addresses read so far are kept and later elements are not read: of three elements
            // where the second lacks the field, only the first address is returned.
            return answer;
        }
        if (!address->is_string()) {
            answer.ok = false;
            // Drops the addresses already gathered, so a refused answer holds none; the data line
            // stays in `trace`.
            answer.addresses.clear();
            answer.failure =
                bad_answer("element " + std::to_string(i) + " has a dedicatedip that is not text");
            return answer;
        }
        answer.addresses.push_back(address->get<std::string>());
    }
    return answer;
}

OpenAnswer read_open(long /*status: not looked at*/, const std::string &body) {
    OpenAnswer answer;
    const std::optional<Json> json = parse_json(body);
    if (!json || !json->is_object()) {
        fail_traced(answer, "the open answer is not a JSON object");
        return answer;
    }
    const auto id = json->find("upload_id");
    if (id == json->end()) {
        fail_traced(answer, "the open answer has no upload_id");
    } else if (id->is_null()) {
        // Uses bad_answer rather than fail_traced, which would add a console line.
        answer.failure = bad_answer("the upload_id is null");
    } else if (!id->is_string()) {
        fail_traced(answer, "the upload_id is not text");
    } else {
        // An empty text is accepted too: the optional then holds "", which differs from holding
        // nothing.
        answer.upload_id = id->get<std::string>();
    }
    return answer;
}

PartAnswer read_part(long status, const std::string &body) {
    PartAnswer answer;
    if (status != 200) {
        answer.failure = bad_status("the node", status);
        answer.trace.push_back("failed");
        return answer;
    }
    const std::optional<Json> json = parse_json(body);
    if (!json || !json->is_object()) {
        fail_traced(answer, "the part answer is not a JSON object");
        return answer;
    }
    const auto etag = json->find("etag");
    if (etag == json->end()) {
        fail_traced(answer, "the part answer has no etag");
        return answer;
    }
    answer.ok = true;
    // Copied with whatever JSON type it has, null included, because the parsed document ends with
    // this function.
    answer.etag = *etag;
    return answer;
}
