#include <cstdint>
#include <cstdlib>

#include "app/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    const SignInAnswer answer =
        read_sign_in(200, std::string(reinterpret_cast<const char *>(data), size));
    // Accepted means a token that can go into a header line.
    if (answer.kind == SignInAnswer::Accepted &&
        answer.token.find_first_of("\r\n") != std::string::npos)
        std::abort();
    if (answer.kind == SignInAnswer::Failed && answer.failure.empty())
        std::abort();
    return 0;
}
