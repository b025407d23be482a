// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <cstdlib>

#include "answers.h"

// Feeds any bytes to read_node_list as a 200 answer and aborts when a failure lacks a description
// or still carries addresses.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    const NodeListAnswer answer =
        read_node_list(200, std::string(reinterpret_cast<const char *>(data), size));
    if (!answer.ok && (answer.failure.description.empty() || !answer.addresses.empty()))
        std::abort();
    return 0;
}
