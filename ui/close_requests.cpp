// SPDX-License-Identifier: Apache-2.0
#include "close_requests.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {

// The atoms of the window manager's close request on this display, learned once through a
// connection of our own (Qt's is not public in Qt 5); 0 when there is no X11 display.
struct CloseAtoms {
    xcb_atom_t protocols = 0;
    xcb_atom_t delete_window = 0;
};

xcb_atom_t intern(xcb_connection_t *connection, const char *name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

const CloseAtoms &close_atoms() {
    static const CloseAtoms atoms = [] {
        CloseAtoms found;
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return found;
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(connection)) {
            found.protocols = intern(connection, "WM_PROTOCOLS");
            found.delete_window = intern(connection, "WM_DELETE_WINDOW");
        }
        xcb_disconnect(connection);
        return found;
    }();
    return atoms;
}

} // namespace

CloseRequests::CloseRequests(QWidget *window, std::function<void()> on_request)
    : window_(window), on_request_(std::move(on_request)) {
    close_atoms();
    // Installed after the input rules' filter, so it sees the request first.
    QCoreApplication::instance()->installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

CloseRequests::~CloseRequests() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CloseRequests::eventFilter(QObject *receiver, QEvent *event) {
    if (event->type() != QEvent::Close || !event->spontaneous() || !window_ ||
        receiver != window_->windowHandle())
        return false;
    on_request_();
    return true;
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
bool CloseRequests::nativeEventFilter(const QByteArray &type, void *message, qintptr *) {
#else
bool CloseRequests::nativeEventFilter(const QByteArray &type, void *message, long *) {
#endif
    const CloseAtoms &atoms = close_atoms();
    if (atoms.delete_window == 0 || type != "xcb_generic_event_t" || !window_)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    if (client->format != 32 || client->type != atoms.protocols ||
        client->data.data32[0] != atoms.delete_window ||
        client->window != xcb_window_t(window_->winId()))
        return false;
    on_request_();
    return true;
}
