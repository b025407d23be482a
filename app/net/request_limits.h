// SPDX-License-Identifier: Apache-2.0
// How long a request may take, and how large its answer may grow.
#pragma once

#include <cstddef>

// One request's limits. A request with any of them unset is never sent.
struct RequestLimits {
    int stall_ms = 0;         // give up when no byte moved for this long
    int ceiling_ms = 0;       // give up when the whole request ran this long
    std::size_t max_body = 0; // a longer answer counts as no answer
};

// Every request's limits, in one table: how long it may wait with no byte moving, how long
// it may run in all, and how long its answer may grow. The one in force is network().limits
// (network.h): the program never changes it; tests shorten it to see a limit end a request
// without waiting minutes.
//
// The ceilings: a listing of a million keys (about 100 MB) takes about 7 minutes at
// 2 Mbit/s, so 10 minutes; a 4 MiB part at the lowest speed that still counts as moving
// (4 KiB/s) takes 17 minutes, so 20; the other answers are small, and their ceilings leave
// room for a slow connection to be made.
struct TimeLimits {
    static constexpr std::size_t MiB = std::size_t(1) << 20;
    //                      no byte for   in all    answer cap
    RequestLimits sign_in{30'000, 120'000, 1 * MiB};
    RequestLimits node_list{30'000, 120'000, 16 * MiB};
    RequestLimits listing{30'000, 600'000, 512 * MiB}; // a million keys take about 64 MiB
    RequestLimits open{20'000, 120'000, 1 * MiB};
    RequestLimits part{120'000, 1'200'000, 1 * MiB};
    // Past its cap the answer counts as whole: its body is never looked at.
    RequestLimits complete{120'000, 300'000, 1 * MiB};
};
