// SPDX-License-Identifier: Apache-2.0
// Input as a person makes it: key presses and mouse clicks sent to the X server through
// XTest, which hands them to the program like any other input. Needs an X display.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QSize>
#include <QString>

class QWidget;

namespace real_input {

bool available(); // an X display with the XTest extension

// `at` is in the widget's own coordinates; the default is its centre.
void move(const QWidget *widget, QPoint at = QPoint(-1, -1)); // the pointer, no button
// The pointer to a point of the screen, in device pixels; the left button down or up there.
void move_to_screen(QPoint native);
void press_button(bool down);
void click(const QWidget *widget, QPoint at = QPoint(-1, -1));
void double_click(const QWidget *widget, QPoint at = QPoint(-1, -1));
void type_text(const QString &text);  // printable ASCII
void press_key(const char *key_name); // an X keysym name: "Tab", "space", "Return", "Escape"
void press_with_control(const char *key_name); // the key with Ctrl held: "f" is Ctrl+F

// Takes the keyboard focus away from every window, as a click on another program's window
// does.
void focus_elsewhere();

// Asks `window` to close as a window manager does for its close button: the
// WM_DELETE_WINDOW message, sent through the X server.
void close_as_window_manager(const QWidget *window);
void close_as_window_manager(unsigned long window); // any program's window
// The window the window manager lists with `title` (its WM_NAME), any program's; 0 when none.
unsigned long window_titled(const char *title);

// The pointer's image as the X server shows it now (XFixes): its size, hot spot and pixels.
// Empty without the extension. Its first 32 bytes are the size and hot spot, as
// pointer_image_header gives them.
QByteArray pointer_image();
QByteArray pointer_image_header(long width, long height, long xhot, long yhot);

// The size of a window as the X server has it, in device pixels.
QSize native_size(const QWidget *window);

// Where the window manager stacks `window` among the windows it manages, from the bottom
// (its _NET_CLIENT_LIST_STACKING); -1 when it does not list it, or no window manager runs.
int stacking_place(const QWidget *window);

// The window manager's active window (_NET_ACTIVE_WINDOW), any program's; 0 when none.
unsigned long active_window();
// The window `window` is transient for (WM_TRANSIENT_FOR), as the window manager reads it; 0
// when none.
unsigned long transient_for(const QWidget *window);
// Whether the window manager has `window` asking for the user's attention (its _NET_WM_STATE).
bool demands_attention(const QWidget *window);

} // namespace real_input
