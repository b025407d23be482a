// SPDX-License-Identifier: Apache-2.0
// Settings, and the client state the service's requests carry.
#pragma once

#include <string>

#include "settings.h"

struct Config {
    // Text, not a number: it is joined into node URLs unchanged.
    static inline const std::string ipfs_port = settings::ipfs_port;
};

// Bearer token of the signed-in account; written on every accepted sign-in, never cleared.
extern std::string gl_access_token;
// Address of the selected node (a host, no scheme, no port); empty: no node selected.
extern std::string gl_ipfs_url;

// "Authorization: Bearer <token>", carried by every request after sign-in.
std::string bearer_header();
