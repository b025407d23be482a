#include <cstdint>
#include <cstdlib>

#include "app/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    const OpenAnswer answer =
        read_open(200, std::string(reinterpret_cast<const char *>(data), size));
    const int outcomes =
        int(answer.upload_id.has_value()) + int(answer.null_id) + int(!answer.failure.empty());
    if (outcomes != 1)
        std::abort();
    return 0;
}
