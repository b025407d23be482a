#include <cstdint>
#include <cstdlib>

#include "app/answers.h"
#include "tests/fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    const ListingAnswer answer =
        read_listing(200, std::string(reinterpret_cast<const char *>(data), size));
    if (answer.ok != answer.failure.empty() || (!answer.ok && !answer.keys.empty()))
        std::abort();
    if (answer.ok) {
        const std::optional<Json> links = parse_json(answer.links_text);
        if (!links || !links->is_array() || links->size() != answer.keys.size())
            std::abort();
    }
    return 0;
}
