// SPDX-License-Identifier: Apache-2.0
#include "pump.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace {

// Keeps the pump in a function-local static, built on first use with a default that repaints
// without user input; callers get and set it by copy.
void no_op() {}

void repaint_only() {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

RequestPump &request_pump() {
    static RequestPump pump{&no_op, &repaint_only, &no_op};
    return pump;
}

} // namespace

void set_request_pump(const RequestPump &pump) {
    request_pump() = pump;
}

RequestPump current_request_pump() {
    return request_pump();
}
