#include "app/user_action.h"

#include "app/https.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWindow>
#include <QtGlobal>

#include <deque>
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

std::unique_ptr<QEvent> copy_of(const QEvent *event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return std::unique_ptr<QEvent>(event->clone());
#else
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return std::make_unique<QMouseEvent>(*static_cast<const QMouseEvent *>(event));
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return std::make_unique<QKeyEvent>(*static_cast<const QKeyEvent *>(event));
    case QEvent::Wheel:
        return std::make_unique<QWheelEvent>(*static_cast<const QWheelEvent *>(event));
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return std::make_unique<QTouchEvent>(*static_cast<const QTouchEvent *>(event));
    case QEvent::Close:
        return std::make_unique<QCloseEvent>(*static_cast<const QCloseEvent *>(event));
    default:
        return nullptr;
    }
#endif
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
    std::unique_ptr<QEvent> event;
};

class InputRules : public QObject {
  public:
    int requests = 0;          // requests running (one at most)
    std::deque<Held> held;     // input to the action's dialogs while a request runs
    QEvent *passing = nullptr; // a held event on its way to its window

    bool eventFilter(QObject *receiver, QEvent *event) override {
        if (requests == 0 && !running_action)
            return false;
        // Input reaches a window first; what the window passes on to its widgets follows
        // from what happens to it here.
        auto *window = qobject_cast<QWindow *>(receiver);
        if (!window || event == passing || !is_user_input(event))
            return false;
        if (!belongs_to_the_action(window))
            return true; // dropped, as a modal box drops it
        if (requests == 0)
            return false;
        if (std::unique_ptr<QEvent> copy = copy_of(event))
            held.push_back({window, std::move(copy)});
        return true;
    }

    // When a request ends, in order, to the dialogs that are still shown.
    void deliver() {
        while (requests == 0 && !held.empty()) {
            Held next = std::move(held.front());
            held.pop_front();
            if (!next.window || !next.window->isVisible())
                continue;
            QEvent *outer = passing;
            passing = next.event.get();
            QCoreApplication::sendEvent(next.window, next.event.get());
            passing = outer;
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

bool user_action_running() {
    return running_action != nullptr;
}

void set_nested_actions_fatal(bool fatal) {
    nested_actions_fatal() = fatal;
}
