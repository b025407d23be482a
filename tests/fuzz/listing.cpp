// SPDX-License-Identifier: Apache-2.0
// The listing reader reads in one streaming pass, handing the elements nodes write over
// whole; a document of the whole listing, read the plain way, is the reference it must agree
// with on every input, and the same reader fed the text in pieces as it arrives gives the
// same answer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "answers.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/listing_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    const std::string body(reinterpret_cast<const char *>(data), size);
    if (!listing_difference(read_listing(200, body), read_listing_as_document(body)).empty())
        std::abort();
    // Read as it arrives, in pieces of a size the input's last byte picks.
    const std::size_t piece = size ? 1 + data[size - 1] % 32 : 1;
    if (!answers_difference(read_listing_in_pieces(200, body, piece), read_listing(200, body))
             .empty())
        std::abort();
    return 0;
}
