// SPDX-License-Identifier: Apache-2.0
// What a running request does with the program's events.
#pragma once

// `started` and `ended` bracket each request, and `during` runs every 25 ms while one runs,
// so the windows can show they are busy. The default does nothing; the windows install
// their own (guard_user_input).
struct RequestPump {
    void (*started)();
    void (*during)();
    void (*ended)();
};
void set_request_pump(const RequestPump &pump);
// The pump in force, for the request runner.
RequestPump current_request_pump();
