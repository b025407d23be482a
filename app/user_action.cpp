// SPDX-License-Identifier: Apache-2.0
#include "app/user_action.h"

#include "app/https.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>

namespace {

// What the user does to a window: the events that could start an action.
bool is_user_input(const QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return true;
    case QEvent::Close: // the window manager's close button, not the program's own close()
        return event->spontaneous();
    default:
        return false;
    }
}

// Makes a held input event again, as it came, and hands it to `deliver`.
using Replay = std::function<void(const std::function<void(QEvent *)> &deliver)>;

template <class Event> Replay replay_of(const QEvent *event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    std::shared_ptr<QEvent> copy(event->clone()); // Qt 6 events copy only through clone()
#else
    std::shared_ptr<QEvent> copy = std::make_shared<Event>(*static_cast<const Event *>(event));
#endif
    return [copy](const std::function<void(QEvent *)> &deliver) { deliver(copy.get()); };
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// A Qt 6 mouse or wheel event shares its point with the next event of its device, and making
// that event moves the point: these are made anew, as they came, when they are delivered.
const QPointingDevice *device_or_primary(const QPointer<const QPointingDevice> &device) {
    return device ? device.data() : QPointingDevice::primaryPointingDevice();
}

template <> Replay replay_of<QMouseEvent>(const QEvent *event) {
    const auto *e = static_cast<const QMouseEvent *>(event);
    return [type = e->type(), position = e->position(), scene = e->scenePosition(),
            global = e->globalPosition(), button = e->button(), buttons = e->buttons(),
            modifiers = e->modifiers(), time = e->timestamp(),
            device = QPointer<const QPointingDevice>(e->pointingDevice())](
               const std::function<void(QEvent *)> &deliver) {
        QMouseEvent again(type, position, scene, global, button, buttons, modifiers,
                          device_or_primary(device));
        again.setTimestamp(time);
        deliver(&again);
    };
}

template <> Replay replay_of<QWheelEvent>(const QEvent *event) {
    const auto *e = static_cast<const QWheelEvent *>(event);
    return [position = e->position(), global = e->globalPosition(), pixels = e->pixelDelta(),
            angle = e->angleDelta(), buttons = e->buttons(), modifiers = e->modifiers(),
            phase = e->phase(), inverted = e->inverted(), source = e->source(),
            time = e->timestamp(), device = QPointer<const QPointingDevice>(e->pointingDevice())](
               const std::function<void(QEvent *)> &deliver) {
        QWheelEvent again(position, global, pixels, angle, buttons, modifiers, phase, inverted,
                          source, device_or_primary(device));
        again.setTimestamp(time);
        deliver(&again);
    };
}
#endif

Replay replay_of_input(const QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return replay_of<QMouseEvent>(event);
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return replay_of<QKeyEvent>(event);
    case QEvent::Wheel:
        return replay_of<QWheelEvent>(event);
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return replay_of<QTouchEvent>(event);
    case QEvent::Close:
        return replay_of<QCloseEvent>(event);
    default:
        return nullptr;
    }
}

// The windows an action waits on: its message boxes and dialogs, and their popups (a
// completer's list, a menu). The login and main windows are plain top-level windows.
bool belongs_to_the_action(const QWindow *window) {
    return window->type() != Qt::Window;
}

const char *running_action = nullptr;

bool &nested_actions_fatal() {
#ifdef NDEBUG
    static bool fatal = false;
#else
    static bool fatal = true;
#endif
    return fatal;
}

struct Held {
    QPointer<QWindow> window;
    Replay replay;
};

class InputRules : public QObject {
  public:
    int requests = 0;          // requests running (one at most)
    std::deque<Held> held;     // input to the action's dialogs while a request runs
    QEvent *passing = nullptr; // a held event on its way to its window
    QPointer<QWindow> closing; // a window the program itself closes

    bool eventFilter(QObject *receiver, QEvent *event) override {
        if (requests == 0 && !running_action)
            return false;
        // Input reaches a window first; what the window passes on to its widgets follows
        // from what happens to it here.
        auto *window = qobject_cast<QWindow *>(receiver);
        if (!window || event == passing || !is_user_input(event))
            return false;
        if (event->type() == QEvent::Close && window == closing)
            return false;
        if (!belongs_to_the_action(window))
            return true; // dropped, as a modal box drops it
        if (requests == 0)
            return false;
        if (Replay replay = replay_of_input(event))
            held.push_back({window, std::move(replay)});
        return true;
    }

    // When a request ends, in order, to the dialogs that are still shown.
    void deliver() {
        while (requests == 0 && !held.empty()) {
            Held next = std::move(held.front());
            held.pop_front();
            if (!next.window || !next.window->isVisible())
                continue;
            next.replay([&](QEvent *event) {
                QEvent *outer = passing;
                passing = event;
                QCoreApplication::sendEvent(next.window, event);
                passing = outer;
            });
        }
    }
};

InputRules *rules() {
    static QPointer<InputRules> instance;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    if (!instance) {
        instance = new InputRules;
        instance->setParent(app);
        app->installEventFilter(instance);
    }
    return instance;
}

void request_started() {
    if (InputRules *r = rules())
        ++r->requests;
}

void request_running() {
    QCoreApplication::processEvents(); // the rules above decide what input does meanwhile
}

void request_ended() {
    InputRules *r = rules();
    if (r && r->requests > 0 && --r->requests == 0)
        r->deliver();
}

} // namespace

void guard_user_input() {
    rules();
    set_request_pump({&request_started, &request_running, &request_ended});
}

UserAction::UserAction(const char *name) {
    if (running_action) {
        if (nested_actions_fatal())
            qFatal("the user action \"%s\" started inside \"%s\"", name, running_action);
        refused_ = true;
        return;
    }
    running_action = name;
}

UserAction::~UserAction() {
    if (!refused_)
        running_action = nullptr;
}

void close_window(QWidget *window) {
    InputRules *r = rules();
    // Qt 6 closes a window through the window system, and its close event comes back as
    // if the user had asked for it.
    if (r)
        r->closing = window->windowHandle();
    window->close();
    if (r)
        r->closing = nullptr;
}

bool user_action_running() {
    return running_action != nullptr;
}

void set_nested_actions_fatal(bool fatal) {
    nested_actions_fatal() = fatal;
}
