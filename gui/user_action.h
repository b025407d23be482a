// SPDX-License-Identifier: Apache-2.0
// User actions, and the input the user makes while one runs.
//
// An action is what one click or key starts, and lasts until its last step has ended: a
// sign-in with the main window's build, a node selection with its listing and message, an
// upload from its file dialog to its outcome message. Its requests end from the event loop,
// each step starting the next, so an action can last seconds, and the user goes on clicking
// and typing meanwhile. None of that may start a second action beside the first: it would
// run on top of the first one's half-done state, and the first would then finish on top of
// it.
//
// So while an action runs, the program's windows take no input: clicks, keys, wheel turns,
// drops and the window manager's close button aimed at them are dropped, exactly as a modal
// box drops input to the windows it blocks; so are text from the input method and shortcuts
// aimed at their widgets. A click that reaches a control by another road (a screen reader's
// press action, which no window sees) is dropped where the control is connected
// (connect_user_input). The dialogs the action shows (message boxes, the file dialog, the
// progress dialog) and their popups take their input at once, during requests too: that is
// how Cancel stops a part in flight.
//
// While a request runs, the windows say so: each is covered by a veil with the busy cursor,
// which also keeps what is under it from lighting up beneath the pointer. The event loop
// runs meanwhile, so the windows repaint, and the input it takes to them is dropped here.
#pragma once

#include <QObject>

#include <type_traits>

class QWidget;

// Installs the rules above for every request and action. The windows call this when they
// are built; calling it again changes nothing.
void guard_user_input();

// True while an action or a request runs: input to the windows is dropped.
bool input_blocked();

// Connects `signal` of `sender` (a click, a double-click) to `handler`, unless it comes while
// input is blocked: then it is input made during an action, and is dropped like the rest.
template <class Sender, class Signal, class Handler>
void connect_user_input(Sender *sender, Signal signal, Handler handler) {
    QObject::connect(sender, signal, sender, [handler](const auto &...arguments) {
        if (input_blocked())
            return;
        if constexpr (std::is_invocable_v<Handler, decltype(arguments)...>)
            handler(arguments...);
        else
            handler(); // a handler that needs none of the signal's arguments
    });
}

// Marks a user action for as long as it lives; each handler of the user's input makes one
// first, and each step of the action that follows from the event loop holds it
// (a shared_ptr the step's callback keeps). An action started while another runs is refused: the
// handler must return at once. In tests it ends the program instead, naming both
// (actions_for_tests.h): input reaching a handler means these rules have a hole.
class UserAction {
  public:
    explicit UserAction(const char *name);
    ~UserAction();
    UserAction(const UserAction &) = delete;
    UserAction &operator=(const UserAction &) = delete;

    bool refused() const { return refused_; }

  private:
    bool refused_ = false;
};

// Closes a window on the action's behalf (the login window, once the main window shows).
// The rules above keep the window manager's close button from closing a window during an
// action; this close is the program's own, and goes through.
void close_window(QWidget *window);
class QWindow;
// Whether `window` is being closed by close_window: its close event is the program's own,
// even where it comes back from the window system as if the user had asked for it.
bool closed_by_the_program(const QWindow *window);
