// SPDX-License-Identifier: Apache-2.0
#include "user_action.h"

#include "actions_for_tests.h"
#include "network.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// What the user does to a window: the events that could start an action or change a field.
bool is_input_to_window(const QEvent *event) {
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
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter: // dropped, a drag is refused
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    case QEvent::Close: // the window manager's close button, not the program's own close()
        return event->spontaneous();
    default:
        return false;
    }
}

// Input that goes straight to a widget, past its window: text the input method commits, and
// the shortcuts that Qt matches before the window sees the key.
bool is_input_to_widget(const QEvent *event) {
    return event->type() == QEvent::InputMethod || event->type() == QEvent::Shortcut;
}

// The windows an action waits on: its message boxes and dialogs, and their popups (a
// completer's list, a menu). The login and main windows are plain top-level windows.
bool belongs_to_the_action(const QWindow *window) {
    return window->type() != Qt::Window;
}

// The window that `receiver` (a widget, or an object such as a shortcut that belongs to one)
// sits in; null when it sits in none.
const QWindow *window_of(QObject *receiver) {
    for (QObject *o = receiver; o; o = o->parent())
        if (auto *widget = qobject_cast<QWidget *>(o))
            return widget->window()->windowHandle();
    return nullptr;
}

// A request that ends sooner than this shows no veil, so quick ones do not flicker (nor cost
// a repaint of the windows); and a veil stays up this long after a request, so the requests
// of one upload, part after part, keep it up.
constexpr auto veil_delay = std::chrono::milliseconds(200);

class InputFilter;

// The rules' state, one for the program. Whether an action runs is known with or without an
// application object (an action may be marked before one is made); the event filter that
// drops input and the veils' timer come with the application, and go with it.
class InputRules {
  public:
    const char *running_action = nullptr; // the action that runs, by name, or null
    bool nested_actions_fatal = false;    // an action inside another ends the program
    int requests = 0;                     // requests running (one at most)
    QPointer<QWindow> closing;            // a window the program itself closes
    QElapsedTimer request_clock;

    bool blocking() const { return requests > 0 || running_action; }

    // Whether `event` to `receiver` is input to a window the running action does not own.
    bool drops(QObject *receiver, const QEvent *event) const {
        if (!blocking())
            return false;
        if (auto *window = qobject_cast<QWindow *>(receiver)) {
            if (!is_input_to_window(event))
                return false;
            if (event->type() == QEvent::Close && window == closing)
                return false;
            return !belongs_to_the_action(window); // dropped, as a modal box drops it
        }
        if (!is_input_to_widget(event))
            return false;
        const QWindow *window = window_of(receiver);
        return window && !belongs_to_the_action(window);
    }

    // Installs the event filter on the application, once there is one.
    void watch_application();

    // Each plain window gets a veil for the request: it shows the busy cursor wherever the
    // pointer is over the window, and keeps the widgets under it from lighting up.
    void cover_windows() {
        // A veil goes with its window, when that is deleted first.
        veils_.erase(std::remove(veils_.begin(), veils_.end(), nullptr), veils_.end());
        if (!veils_.empty() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
            return;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible() || !top->windowHandle() ||
                belongs_to_the_action(top->windowHandle()))
                continue;
            auto *veil = new QWidget(top);
            veil->setObjectName(QStringLiteral("busy_veil"));
            veil->setAttribute(Qt::WA_NoSystemBackground);
            veil->setCursor(Qt::BusyCursor);
            veil->setFocusPolicy(Qt::NoFocus);
            veil->setGeometry(top->rect());
            veil->raise();
            veil->show();
            veils_.emplace_back(veil);
            // The veil's cursor alone reaches the display only once Qt sees the pointer
            // enter it, and the pointer's moves are dropped meanwhile (or it came from a
            // dialog that just closed). The window's own cursor changes at once.
            top->windowHandle()->setCursor(Qt::BusyCursor);
            busy_windows_.emplace_back(top);
        }
    }

    void uncover_windows();
    // Uncovers the windows after veil_delay, unless a request starts before.
    void uncover_soon();
    void stop_uncovering();

  private:
    // The cursor that Qt itself gives the window with the pointer where it is: that of the
    // widget under it, or of the nearest of its parents that has one, or the window's own
    // (the arrow, unless set: a window without one would show the root window's).
    static void restore_cursor(QWidget *top) {
        QWidget *w = top->childAt(top->mapFromGlobal(QCursor::pos()));
        if (!w)
            w = top;
        while (!w->isWindow() && !w->testAttribute(Qt::WA_SetCursor))
            w = w->parentWidget();
        top->windowHandle()->setCursor(w->cursor());
    }

    QPointer<InputFilter> filter_;
    std::vector<QPointer<QWidget>> veils_;
    std::vector<QPointer<QWidget>> busy_windows_; // the windows whose cursor the veils set
};

// The rules' part that lives with the application: the filter that sees its events first,
// and the timer that takes the veils down.
class InputFilter : public QObject {
  public:
    explicit InputFilter(InputRules &rules) : rules_(rules) {
        uncover_later.setSingleShot(true);
        uncover_later.setInterval(veil_delay);
        connect(&uncover_later, &QTimer::timeout, this, [this] {
            if (rules_.requests == 0)
                rules_.uncover_windows();
        });
    }
    bool eventFilter(QObject *receiver, QEvent *event) override {
        return rules_.drops(receiver, event);
    }

    QTimer uncover_later;

  private:
    InputRules &rules_;
};

void InputRules::watch_application() {
    QCoreApplication *app = QCoreApplication::instance();
    if (filter_ || !app)
        return;
    filter_ = new InputFilter(*this);
    filter_->setParent(app);
    app->installEventFilter(filter_);
}

void InputRules::uncover_windows() {
    stop_uncovering();
    for (QPointer<QWidget> &veil : veils_)
        delete veil.data();
    veils_.clear();
    for (const QPointer<QWidget> &top : busy_windows_)
        if (top && top->windowHandle())
            restore_cursor(top);
    busy_windows_.clear();
}

void InputRules::uncover_soon() {
    if (filter_)
        filter_->uncover_later.start();
}

void InputRules::stop_uncovering() {
    if (filter_)
        filter_->uncover_later.stop();
}

InputRules &rules() {
    static InputRules instance;
    instance.watch_application();
    return instance;
}

void request_started() {
    if (InputRules &r = rules(); r.requests++ == 0) {
        r.stop_uncovering();
        r.request_clock.start();
    }
}

void request_running() {
    InputRules &r = rules();
    if (r.request_clock.isValid() && r.request_clock.elapsed() >= veil_delay.count())
        r.cover_windows();
}

void request_ended() {
    InputRules &r = rules();
    if (r.requests == 0 || --r.requests > 0)
        return;
    // Within an action, another request may follow at once; without one, input is taken
    // again now, and the veil would catch it.
    if (r.running_action)
        r.uncover_soon();
    else
        r.uncover_windows();
}

} // namespace

void guard_user_input() {
    rules();
    network().set_pump({&request_started, &request_running, &request_ended});
}

bool input_blocked() {
    return rules().blocking();
}

UserAction::UserAction(const char *name) {
    InputRules &r = rules();
    if (r.running_action) {
        if (r.nested_actions_fatal)
            qFatal("the user action \"%s\" started inside \"%s\"", name, r.running_action);
        refused_ = true;
        return;
    }
    r.running_action = name;
}

UserAction::~UserAction() {
    if (refused_)
        return;
    InputRules &r = rules();
    r.running_action = nullptr;
    if (r.requests == 0)
        r.uncover_windows(); // the windows take input again from here
}

void close_window(QWidget *window) {
    InputRules &r = rules();
    // Qt 6 closes a window through the window system, and its close event comes back as
    // if the user had asked for it.
    r.closing = window->windowHandle();
    window->close();
    r.closing = nullptr;
}

bool closed_by_the_program(const QWindow *window) {
    return window && rules().closing == window;
}

void set_nested_actions_fatal(bool fatal) {
    rules().nested_actions_fatal = fatal;
}
