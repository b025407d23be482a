// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <cstdlib>

#include "answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    const SignInAnswer answer =
        read_sign_in(200, std::string(reinterpret_cast<const char *>(data), size));
    // Accepted means a token that can go into a header line: no control character at all.
    if (answer.kind == SignInAnswer::Accepted)
        for (const char c : answer.token)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                std::abort();
    if (answer.kind == SignInAnswer::Failed &&
        (answer.failure.kind != FailureKind::BadAnswer || answer.failure.description.empty()))
        std::abort();
    return 0;
}
