// SPDX-License-Identifier: Apache-2.0
// The service's requests to the account service, the node directory and a node's listing:
// one function each, taking what it needs, sending the request with its row of the limits
// table (network().limits, network.h) and handing on what its reader (answers.h) made of the
// answer, once, from the event loop. The windows call these and show what comes back. The
// upload's requests (open, part, complete) are the upload protocol's, in upload/multipart.h.
//
// A request that got no answer comes back as its reader's failure, with the console line
// that reports it (exception_line, trace.h) as its `trace`: the caller writes `trace` either
// way.
#pragma once

#include <functional>
#include <string>

#include "answers.h"

// The sign-in: the e-mail and the bcrypt hash of the password, which stands for it: moved
// in, and wiped once sent.
void request_sign_in(const std::string &email, std::string password_hash,
                     std::function<void(SignInAnswer)> done);

// The account's nodes, with the access token the sign-in gave (gl_access_token). Unanswered,
// `trace` is empty: the sign-in it belongs to reports the failure.
void request_node_list(std::function<void(NodeListAnswer)> done);

// The keys `address` stores.
void request_listing(const std::string &address, std::function<void(ListingAnswer)> done);
