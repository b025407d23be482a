// SPDX-License-Identifier: Apache-2.0
#include "state.h"

// Keeps client state in globals; the header line is rebuilt from the current token on each call.
std::string gl_access_token;
std::string gl_ipfs_url;

std::string bearer_header() {
    return "Authorization: Bearer " + gl_access_token;
}
