// SPDX-License-Identifier: Apache-2.0
#include "tests/real_input.h"

#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <vector>

// The X headers define macros (None, Bool, KeyPress, ...) that clash with Qt's names, so
// they come after Qt's and stay in this file.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

namespace real_input {
namespace {

// Synthesises pointer and keyboard input through XTest and reads window state back from the X
// server, over one Xlib connection opened on first use and kept for the life of the process. The
// internal helpers only queue requests; the public input functions finish with sync(), so the
// server has processed the input when they return, though the program must still run its event
// loop to see it. The queries ask the server for attributes and properties rather than relying on
// Qt's view of them. Except in available() and pointer_image(), the connection is used unchecked,
// so available() must hold first.
Display *display() {
    static Display *connection = XOpenDisplay(nullptr);
    return connection;
}

// QPoint(-1, -1) stands for the centre, so that exact point cannot be asked for. With a ratio of
// 2, (10, 5) in a widget whose corner is at (100, 50) becomes (110, 55) and then (220, 110).
QPoint native_point(const QWidget *widget, QPoint at) {
    if (at == QPoint(-1, -1))
        at = widget->rect().center();
    // Device pixels: with high-density scaling the X server counts more than Qt does.
    return widget->mapToGlobal(at) * widget->devicePixelRatioF();
}

// XSync sends what is queued and waits until the server has handled it; False keeps events that
// have arrived on this connection.
void sync() {
    XSync(display(), False);
}

// Only queues the motion; the caller syncs. The last argument of the XTest calls is a delay in
// milliseconds, and CurrentTime is 0, so there is none.
void move_to(const QWidget *widget, QPoint at) {
    const QPoint p = native_point(widget, at);
    XTestFakeMotionEvent(display(), DefaultScreen(display()), p.x(), p.y(), CurrentTime);
}

void button(bool down) {
    XTestFakeButtonEvent(display(), 1, down ? True : False, CurrentTime);
}

void key(KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display(), keysym);
    // Level 0 is what the key gives without Shift. For 'A' the key found is the one whose level 0
    // is 'a', so the two differ and Shift is needed; for 'a' they match.
    const bool shifted = XkbKeycodeToKeysym(display(), code, 0, 0) != keysym;
    const KeyCode shift = XKeysymToKeycode(display(), XK_Shift_L);
    // Shift goes down before the key and up after it, so it applies to this key alone and is not
    // left held for the next.
    if (shifted)
        XTestFakeKeyEvent(display(), shift, True, CurrentTime);
    XTestFakeKeyEvent(display(), code, True, CurrentTime);
    XTestFakeKeyEvent(display(), code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(display(), shift, False, CurrentTime);
}

} // namespace

bool available() {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // The connection is tested first because the extension query needs one.
    return display() &&
           XTestQueryExtension(display(), &event_base, &error_base, &major, &minor) == True;
}

void move(const QWidget *widget, QPoint at) {
    move_to(widget, at);
    sync();
}

// Takes the point as it is: native_point's scaling would apply the pixel ratio a second time.
void move_to_screen(QPoint native) {
    XTestFakeMotionEvent(display(), DefaultScreen(display()), native.x(), native.y(), CurrentTime);
    sync();
}

void press_button(bool down) {
    button(down);
    sync();
}

// Move, press and release are queued together and synced once, so they reach the server in this
// order.
void click(const QWidget *widget, QPoint at) {
    move_to(widget, at);
    button(true);
    button(false);
    sync();
}

void double_click(const QWidget *widget, QPoint at) {
    move_to(widget, at);
    // Both clicks follow each other without a delay or a move between them, which keeps them
    // within a double-click's time and distance.
    for (int i = 0; i < 2; ++i) {
        button(true);
        button(false);
    }
    sync();
}

// Shift is decided for each character by itself: "aB" types a plain a, then b with Shift held.
void type_text(const QString &text) {
    for (const QChar c : text)
        key(KeySym(c.unicode())); // printable ASCII keysyms are the characters themselves
    sync();
}

void press_key(const char *key_name) {
    key(XStringToKeysym(key_name));
    sync();
}

// Control stays down around the whole of key(), which may add Shift inside it: "f" gives Ctrl+F,
// "F" gives Ctrl+Shift+F.
void press_with_control(const char *key_name) {
    const KeyCode control = XKeysymToKeycode(display(), XK_Control_L);
    XTestFakeKeyEvent(display(), control, True, CurrentTime);
    key(XStringToKeysym(key_name));
    XTestFakeKeyEvent(display(), control, False, CurrentTime);
    sync();
}

void focus_elsewhere() {
    // With the focus on None the server discards key events until some window is given the focus
    // again.
    XSetInputFocus(display(), None, RevertToNone, CurrentTime);
    sync();
}

void close_as_window_manager(const QWidget *window) {
    close_as_window_manager(window->winId());
}

void close_as_window_manager(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(display(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // The protocol's atom goes in the first item and a timestamp in the second, as WM_PROTOCOLS
    // messages are laid out.
    event.xclient.data.l[0] = long(XInternAtom(display(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the message to the client that created the window, whatever events
    // it has selected.
    XSendEvent(display(), event.xclient.window, False, NoEventMask, &event);
    sync();
}

QSize native_size(const QWidget *window) {
    XWindowAttributes attributes{};
    // On failure the result is a default QSize, which is invalid, and so differs from any real
    // window's size.
    if (!XGetWindowAttributes(display(), Window(window->winId()), &attributes))
        return {};
    return {attributes.width, attributes.height};
}

namespace {

// A list property of 32-bit items (windows, atoms) of `owner`, as the X server has it; empty
// when it has none.
std::vector<unsigned long> list_property(Window owner, const char *name, Atom item_type,
                                         long most) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const Atom property = XInternAtom(display(), name, False);
    // `most` counts 32-bit units, so items past it are left out. The False after it leaves the
    // property in place on the server.
    if (XGetWindowProperty(display(), owner, property, 0, most, False, item_type, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return {};
    std::vector<unsigned long> items;
    if (format == 32) // Xlib hands 32-bit items over as longs
        items.assign(reinterpret_cast<const unsigned long *>(data),
                     reinterpret_cast<const unsigned long *>(data) + count);
    // The items have been copied by now, so the buffer Xlib allocated can go.
    XFree(data);
    return items;
}

} // namespace

int stacking_place(const QWidget *window) {
    const std::vector<unsigned long> windows =
        list_property(DefaultRootWindow(display()), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, 4096);
    // Stays -1 unless the window is found. In a list of three, the bottom window gives 0 and the
    // top one 2.
    int place = -1;
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i] == Window(window->winId()))
            place = int(i);
    return place;
}

QByteArray pointer_image_header(long width, long height, long xhot, long yhot) {
    QByteArray bytes;
    // Each value is widened to a fixed 8 bytes, in the machine's byte order, which makes the
    // header 4 * 8 = 32 bytes.
    for (const qint64 value : {qint64(width), qint64(height), qint64(xhot), qint64(yhot)})
        bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
    return bytes;
}

QByteArray pointer_image() {
    int event_base = 0, error_base = 0;
    if (!display() || !XFixesQueryExtension(display(), &event_base, &error_base))
        return {};
    XFixesCursorImage *image = XFixesGetCursorImage(display());
    if (!image)
        return {};
    QByteArray bytes = pointer_image_header(image->width, image->height, image->xhot, image->yhot);
    // The pixels come as longs, 32 bits of ARGB each.
    for (int i = 0; i < int(image->width) * int(image->height); ++i) {
        // Keeps the low 32 bits of each long, so a pixel adds 4 bytes: a 24 by 24 image gives 32 +
        // 24 * 24 * 4 = 2336 bytes in all.
        const quint32 pixel = quint32(image->pixels[i]);
        bytes.append(reinterpret_cast<const char *>(&pixel), sizeof pixel);
    }
    XFree(image);
    return bytes;
}

unsigned long active_window() {
    const std::vector<unsigned long> active =
        list_property(DefaultRootWindow(display()), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
    // Any size but 1 means the property is missing or could not be read as a window.
    return active.size() == 1 ? active[0] : 0;
}

unsigned long transient_for(const QWidget *window) {
    Window owner = 0;
    if (!XGetTransientForHint(display(), Window(window->winId()), &owner))
        return 0;
    return owner;
}

unsigned long window_titled(const char *title) {
    for (const unsigned long window :
         list_property(DefaultRootWindow(display()), "_NET_CLIENT_LIST", XA_WINDOW, 4096)) {
        char *name = nullptr;
        // The comparison is finished before the name is freed, and the name is freed before either
        // way out of the loop body.
        const bool same =
            XFetchName(display(), Window(window), &name) && name && std::strcmp(name, title) == 0;
        if (name)
            XFree(name);
        if (same)
            return window;
    }
    return 0;
}

bool demands_attention(const QWidget *window) {
    const std::vector<unsigned long> state =
        list_property(Window(window->winId()), "_NET_WM_STATE", XA_ATOM, 64);
    const Atom attention = XInternAtom(display(), "_NET_WM_STATE_DEMANDS_ATTENTION", False);
    // A window without the property gives an empty list, and so false.
    return std::find(state.begin(), state.end(), attention) != state.end();
}

} // namespace real_input
