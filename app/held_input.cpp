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
#include <functional>
#include <memory>

namespace {

// Sends a held input event, as it came, to the window it was meant for.
using Send = std::function<void(QWindow *)>;

template <class Event> Send copy_as(QEvent *event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    std::shared_ptr<QEvent> copy(event->clone()); // Qt 6 events copy only through clone()
#else
    std::shared_ptr<QEvent> copy = std::make_shared<Event>(*static_cast<Event *>(event));
#endif
    return [copy](QWindow *window) { QCoreApplication::sendEvent(window, copy.get()); };
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// A Qt 6 mouse or wheel event shares its point with the next event of its device, and making
// that event moves the point: these are made anew, as they came, when they are delivered.
const QPointingDevice *device_or_primary(const QPointer<const QPointingDevice> &device) {
    return device ? device.data() : QPointingDevice::primaryPointingDevice();
}

template <> Send copy_as<QMouseEvent>(QEvent *event) {
    const auto *e = static_cast<QMouseEvent *>(event);
    return [type = e->type(), position = e->position(), scene = e->scenePosition(),
            global = e->globalPosition(), button = e->button(), buttons = e->buttons(),
            modifiers = e->modifiers(), time = e->timestamp(),
            device = QPointer<const QPointingDevice>(e->pointingDevice())](QWindow *window) {
        QMouseEvent again(type, position, scene, global, button, buttons, modifiers,
                          device_or_primary(device));
        again.setTimestamp(time);
        QCoreApplication::sendEvent(window, &again);
    };
}

template <> Send copy_as<QWheelEvent>(QEvent *event) {
    const auto *e = static_cast<QWheelEvent *>(event);
    return
        [position = e->position(), global = e->globalPosition(), pixels = e->pixelDelta(),
         angle = e->angleDelta(), buttons = e->buttons(), modifiers = e->modifiers(),
         phase = e->phase(), inverted = e->inverted(), source = e->source(), time = e->timestamp(),
         device = QPointer<const QPointingDevice>(e->pointingDevice())](QWindow *window) {
            QWheelEvent again(position, global, pixels, angle, buttons, modifiers, phase, inverted,
                              source, device_or_primary(device));
            again.setTimestamp(time);
            QCoreApplication::sendEvent(window, &again);
        };
}
#endif

// A copy of an input event, kept for the window it was sent to.
Send copy_of(QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return copy_as<QMouseEvent>(event);
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return copy_as<QKeyEvent>(event);
    case QEvent::Wheel:
        return copy_as<QWheelEvent>(event);
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return copy_as<QTouchEvent>(event);
    case QEvent::Close: // the window manager's close button
        return event->spontaneous() ? copy_as<QCloseEvent>(event) : nullptr;
    default:
        return nullptr;
    }
}

struct Held {
    QPointer<QWindow> window;
    Send send;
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
        Send send = copy_of(event);
        if (!send)
            return false;
        held.push_back({window, std::move(send)});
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
                next.send(next.window);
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
