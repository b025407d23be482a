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
