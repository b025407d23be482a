// SPDX-License-Identifier: Apache-2.0
// The listing reader reads in one streaming pass, the plain shape nodes write by a scanner
// of its own; a document of the whole listing, read the plain way, is the reference it must
// agree with on every input.
#include <cstdint>
#include <cstdlib>

#include "answers.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/listing_texts.h"

namespace {

struct Expected {
    bool ok = false;
    std::vector<std::string> keys;
    std::string links_text;
    std::string failure;
};

Expected read_as_document(const std::string &body) {
    Expected expected;
    const std::optional<Json> json = parse_json(body);
    if (!json) {
        expected.failure = "the listing is not JSON";
        return expected;
    }
    const auto links = json->is_object() ? json->find("links") : json->end();
    if (!json->is_object() || links == json->end() || !links->is_array()) {
        expected.failure = "the listing has no links array";
        return expected;
    }
    for (const Json &link : *links) {
        const auto key = link.is_object() ? link.find("key") : link.end();
        if (!link.is_object() || key == link.end() || !key->is_string()) {
            expected.keys.clear();
            expected.failure = "an element of links has no key text";
            return expected;
        }
        expected.keys.push_back(key->get<std::string>());
    }
    expected.links_text = json_text(*links);
    expected.ok = true;
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    const std::string body(reinterpret_cast<const char *>(data), size);
    const Expected expected = read_as_document(body);
    const ListingAnswer answer = read_listing(200, body);
    if (answer.ok != expected.ok || answer.failure.description != expected.failure ||
        keys_of(answer) != expected.keys)
        std::abort();
    if (answer.ok && (links_text(answer) != expected.links_text ||
                      keys_text(answer) != json_text(Json(expected.keys))))
        std::abort();
    return 0;
}
