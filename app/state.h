// Settings and the process-wide client state.
#pragma once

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

// How long each request may wait with no byte moving, in milliseconds. The program never
// changes these; tests shorten them to see a stall end without waiting minutes.
struct TimeLimits {
    int sign_in_ms = 30'000;
    int node_list_ms = 30'000;
    int listing_ms = 30'000;
    int open_ms = 20'000;
    int part_ms = 120'000;
    int complete_ms = 120'000;
};
TimeLimits &time_limits();
