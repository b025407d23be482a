// SPDX-License-Identifier: Apache-2.0
// Requests to storage nodes: their URLs and the rules every node request follows.
#pragma once

#include <optional>
#include <string>

#include "http_request.h"

// True for a plain IPv4 or IPv6 address or a host name: nothing that could add a path,
// user, query, fragment or port to a URL.
bool is_node_address(const std::string &address);

// "https://" + address (bracketed when IPv6) + (":" + port, unless port is empty) +
// path_and_query; nullopt when the address is not a node address.
std::optional<std::string> node_url(const std::string &address, const std::string &port,
                                    const std::string &path_and_query);

// Sends `request` to node_url(address, port, path_and_query), with the bearer header and
// without certificate verification, writing the URL to the console first when
// `trace_url`. The first key a node presents is pinned for the rest of the run: a node
// whose key changes later fails as if it did not answer. An address that cannot stand in
// a URL fails the same way, and nothing is sent anywhere.
// `done` is handed the result from the event loop (start_request).
void start_node_request(const std::string &address, const std::string &port,
                        const std::string &path_and_query, HttpRequest request, RequestDone done,
                        bool trace_url = true);
