// SPDX-License-Identifier: Apache-2.0
// What a running request does with the program's events.
#pragma once

// `started` and `ended` bracket each request, and `during` runs every 25 ms while one runs
// (the windows show they are busy). A caller that waits for a request (run_request) runs
// the event loop meanwhile, with the user's input left for later when `exclude_user_input`.
// The default does nothing and excludes input; the windows install their own rules
// (guard_user_input), which drop input to them.
struct RequestPump {
    void (*started)();
    void (*during)();
    void (*ended)();
    bool exclude_user_input;
};
void set_request_pump(const RequestPump &pump);
// The pump in force, for the request runner.
RequestPump current_request_pump();
