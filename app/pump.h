// SPDX-License-Identifier: Apache-2.0
// What a running request does with the program's events.
#pragma once

// `during` runs every 25 ms while a request runs, so the windows repaint; `started` and
// `ended` bracket the request. The default processes events with user input left for
// later; the windows install their own (guard_user_input).
struct RequestPump {
    void (*started)();
    void (*during)();
    void (*ended)();
};
void set_request_pump(const RequestPump &pump);
// The pump in force, for the request runner.
RequestPump current_request_pump();
