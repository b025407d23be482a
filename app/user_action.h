// SPDX-License-Identifier: Apache-2.0
// User actions, and the input the user makes while one runs.
//
// An action is what one click or key starts and runs to its end before the event loop has
// the program again: a sign-in with the main window's build, a node selection with its
// listing and message, an upload from its file dialog to its outcome message. Requests
// block their caller, so an action can last seconds, and the user goes on clicking and
// typing meanwhile. None of that may start a second action inside the first: it would run
// on top of the first one's half-done state, and the first would then finish on top of it.
//
// So while an action runs, the program's windows take no input: clicks, keys, wheel turns
// and the window manager's close button aimed at them are dropped, exactly as a modal box
// drops input to the windows it blocks. The dialogs and popups the action shows (message
// boxes, the file dialog, the progress dialog) take input as usual, except while a request
// runs: then their input waits, and is delivered in order when the request ends. That is
// how a Cancel pressed during a part is seen right after that part.
//
// Every event is processed while a request runs, so the windows repaint; Qt's own
// ExcludeUserInputEvents would leave the skipped input in the platform's queue, where on
// X11 it is looked at again only when a new X event wakes the event loop.
#pragma once

class QWidget;

// Installs the rules above for every request and action. The windows call this when they
// are built; calling it again changes nothing.
void guard_user_input();

// Marks a user action for as long as it lives; each handler of the user's input makes one
// first. An action started while another runs is refused: the handler must return at once.
// In debug builds and tests (set_nested_actions_fatal) it ends the program instead, naming
// both, since it means input reached a handler that these rules should have kept out.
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

// True while an action runs.
bool user_action_running();

// Closes a window on the action's behalf (the login window, once the main window shows).
// The rules above keep the window manager's close button from closing a window during an
// action; this close is the program's own, and goes through.
void close_window(QWidget *window);

// Whether a refused action aborts the program (default: on in debug builds only).
void set_nested_actions_fatal(bool fatal);
