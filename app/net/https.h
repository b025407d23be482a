// SPDX-License-Identifier: Apache-2.0
// One place that runs an HTTPS request.
//
// A request starts at once and ends from the event loop, which drives it (request_runner.h):
// its caller is handed its result, once, and an observer may follow the body going out and
// stop the request (RequestObserver). The key a node presents is read by key_pin.
// Connections and TLS sessions are kept between requests, but a connection that sat idle
// for a second or more is never reused: servers end idle connections (5 s and up), and a
// request sent on one that the server has just ended would be lost.
//
// Every request ends in bounded time: it gives up when no byte moved for its stall limit,
// when fewer than lowest_speed bytes a second moved over a stretch as long as that limit,
// when it has run for its ceiling, or when its answer outgrows max_body.
//
// Every option set on the HTTPS library is checked: one it refuses (a libcurl built
// without it, say) fails the request before anything is sent, rather than sending it with
// less protection than asked for.
#pragma once

#include "http_request.h"

// Starts `request` (one at a time: another is refused). `done` is called once with its
// result, from the event loop: never before start_request returns.
void start_request(HttpRequest request, RequestDone done);

// Hands `result` to `done` from the event loop, as a request's result is: for a request
// refused before it could start.
void hand_on_later(RequestDone done, HttpResult result);
