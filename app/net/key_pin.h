// SPDX-License-Identifier: Apache-2.0
// The key a node's certificate carries, in the form libcurl pins a peer's key by.
#pragma once

#include <string>

#include <curl/curl.h>

// "sha256//<base64>" of the leaf certificate's public key that `easy` saw (it must have had
// CURLOPT_CERTINFO set); empty when it saw none.
std::string leaf_public_key(CURL *easy);
