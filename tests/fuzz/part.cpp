// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <cstdlib>

#include "answers.h"
#include "tests/fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    const PartAnswer answer =
        read_part(200, std::string(reinterpret_cast<const char *>(data), size));
    if (answer.ok) {
        // The etag goes back to the node inside the complete request's text.
        check_written_back(answer.etag);
        check_written_back(
            Json{{"parts", Json::array({Json{{"part_number", 1}, {"etag", answer.etag}}})}});
    } else if (answer.failure.kind != FailureKind::BadAnswer || answer.trace.size() != 1) {
        std::abort();
    }
    return 0;
}
