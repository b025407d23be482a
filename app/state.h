// Settings and the process-wide client state.
#pragma once

#include <cstddef>
#include <string>

#include "settings.h"

struct Config {
    // Text, not a number: it is joined into node URLs unchanged.
    static inline const std::string ipfs_port = VELLICOR_IPFS_PORT_TEXT;
};

// Bearer token of the signed-in account; written on every accepted sign-in, never cleared.
extern std::string gl_access_token;
// Address of the selected node (a host, no scheme, no port); empty: no node selected.
extern std::string gl_ipfs_url;

// "Authorization: Bearer <token>", carried by every request after sign-in.
std::string bearer_header();

// Every request's limits, in one table: how long it may wait with no byte moving (in
// milliseconds), and how long its answer may grow. The program never changes them; tests
// shorten the waits to see a stall end without waiting minutes.
struct TimeLimits {
    int sign_in_ms = 30'000;
    int node_list_ms = 30'000;
    int listing_ms = 30'000;
    int open_ms = 20'000;
    int part_ms = 120'000;
    int complete_ms = 120'000;

    std::size_t sign_in_max_body = std::size_t(1) << 20;
    std::size_t node_list_max_body = std::size_t(16) << 20;
    std::size_t listing_max_body = std::size_t(512) << 20; // a million keys take about 64 MiB
    std::size_t open_max_body = std::size_t(1) << 20;
    std::size_t part_max_body = std::size_t(1) << 20;
    // Past this the answer counts as whole: its body is never looked at.
    std::size_t complete_max_body = std::size_t(1) << 20;
};
TimeLimits &time_limits();
