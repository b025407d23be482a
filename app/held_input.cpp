#include "app/held_input.h"

#include "app/https.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWindow>

#include <deque>
#include <memory>

namespace {

// A copy of an input event, kept for the window it was sent to.
std::unique_ptr<QEvent> copy_of(QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return std::make_unique<QMouseEvent>(*static_cast<QMouseEvent *>(event));
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return std::make_unique<QKeyEvent>(*static_cast<QKeyEvent *>(event));
    case QEvent::Wheel:
        return std::make_unique<QWheelEvent>(*static_cast<QWheelEvent *>(event));
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return std::make_unique<QTouchEvent>(*static_cast<QTouchEvent *>(event));
    case QEvent::Close: // the window manager's close button
        return event->spontaneous()
                   ? std::make_unique<QCloseEvent>(*static_cast<QCloseEvent *>(event))
                   : nullptr;
    default:
        return nullptr;
    }
}

struct Held {
    QPointer<QWindow> window;
    std::unique_ptr<QEvent> event;
};

class InputQueue : public QObject {
  public:
    int depth = 0;
    bool delivering = false;
    std::deque<Held> held;

    bool eventFilter(QObject *receiver, QEvent *event) override {
        if (depth == 0)
            return false;
        // Input reaches a window first; what the window passes on to its widgets is then
        // delivered with it.
        auto *window = qobject_cast<QWindow *>(receiver);
        if (!window)
            return false;
        std::unique_ptr<QEvent> copy = copy_of(event);
        if (!copy)
            return false;
        held.push_back({window, std::move(copy)});
        return true;
    }

    void deliver() {
        // A delivered event may start a request of its own: what is held meanwhile joins
        // the back of this queue, and this loop delivers it once that handler returns.
        if (delivering)
            return;
        delivering = true;
        while (!held.empty() && depth == 0) {
            Held next = std::move(held.front());
            held.pop_front();
            if (next.window)
                QCoreApplication::sendEvent(next.window, next.event.get());
        }
        delivering = false;
    }
};

InputQueue *queue() {
    static QPointer<InputQueue> instance;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    if (!instance) {
        instance = new InputQueue;
        instance->setParent(app);
        app->installEventFilter(instance);
    }
    return instance;
}

void request_started() {
    if (InputQueue *q = queue())
        ++q->depth;
}

void request_running() {
    QCoreApplication::processEvents(); // user input is held, not handled
}

void request_ended() {
    InputQueue *q = queue();
    if (q && q->depth > 0 && --q->depth == 0)
        q->deliver(); // may run handlers that send requests of their own
}

} // namespace

void hold_input_during_requests() {
    set_request_pump({&request_started, &request_running, &request_ended});
}
