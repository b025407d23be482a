// SPDX-License-Identifier: Apache-2.0
#include "pump.h"

namespace {

// Keeps one process-wide set of pump callbacks, handed out by copy, which do nothing until others
// are installed.
void no_op() {}

RequestPump &request_pump() {
    static RequestPump pump{&no_op, &no_op, &no_op};
    return pump;
}

} // namespace

void set_request_pump(const RequestPump &pump) {
    request_pump() = pump;
}

RequestPump current_request_pump() {
    return request_pump();
}
