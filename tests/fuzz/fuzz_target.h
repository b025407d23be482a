// SPDX-License-Identifier: Apache-2.0
// Shared by the fuzz targets: every written JSON value must read back as the same value.
#pragma once

#include <cstdlib>
#include <string>

#include "encoding.h"

inline void check_written_back(const Json &value) {
    const std::string text = json_text(value);
    const std::optional<Json> again = parse_json(text);
    if (!again || *again != value)
        std::abort();
}
