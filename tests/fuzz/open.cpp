// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <cstdlib>

#include "answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    const OpenAnswer answer =
        read_open(200, std::string(reinterpret_cast<const char *>(data), size));
    // An id, or a failure with its description: never both, never neither.
    if (answer.upload_id.has_value() == bool(answer.failure) ||
        (answer.failure && answer.failure.description.empty()))
        std::abort();
    return 0;
}
