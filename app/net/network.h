// SPDX-License-Identifier: Apache-2.0
// The program's network: the one object that holds what outlasts a request.
//
// - its connections and TLS sessions: the request runner and its handles
//   (request_runner.h), made at the first request and given to the application object,
//   whose event loop drives them;
// - the key each node presented first (start_node_request in node_request.h), kept while
//   connections come and go;
// - what a running request does with the program's events (RequestPump, pump.h): the windows'
//   busy veil;
// - every request's limits (TimeLimits in request_limits.h).
//
// start_request and start_node_request reach it; nothing else in the transport keeps state
// from one request to the next.
#pragma once

#include <QPointer>

#include <map>
#include <string>

#include "pump.h"
#include "request_limits.h"

class RequestRunner;

class Network {
  public:
    Network();
    ~Network();
    Network(const Network &) = delete;
    Network &operator=(const Network &) = delete;

    // Every request's limits. The program never changes them; tests shorten them.
    TimeLimits limits;

    const RequestPump &pump() const { return pump_; }
    void set_pump(const RequestPump &pump) { pump_ = pump; }

    // The runner that carries the connections kept so far, or null when there is none.
    RequestRunner *kept_runner() const;
    // The runner, made now when there is none.
    RequestRunner &runner();
    // Closes every kept connection and forgets every TLS session, as a fresh start would;
    // the next request makes new handles. Never while a request runs.
    void drop_runner();
    // drop_runner, unless a request runs (tests: a fresh start between them).
    void forget_connections();

    // The key pinned for `endpoint` ("host:port"), or null: no request reached it yet.
    const std::string *pinned_key(const std::string &endpoint) const;
    // Pins `key` for `endpoint`, unless one is pinned already: the first key counts.
    void pin_key(const std::string &endpoint, const std::string &key);
    // Forgets every pinned key (tests that restart nodes with new keys).
    void forget_node_keys() { pinned_keys_.clear(); }

  private:
    bool library_set_up_ = false; // curl_global_init, at the first request
    QPointer<RequestRunner> runner_;
    RequestPump pump_;
    std::map<std::string, std::string> pinned_keys_;
};

// The program's network, made at its first use and gone at the program's exit.
Network &network();
