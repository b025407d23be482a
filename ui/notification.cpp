// SPDX-License-Identifier: Apache-2.0
#include "notification.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <QWidget>

namespace {

// How long the outcome may wait for a bus still being reached; past it, the window's alert
// is all the user gets.
constexpr unsigned long bus_wait_ms = 1000;

// The session bus, reached on a thread of its own: reaching it waits for the bus's answer,
// up to D-Bus's 25 s on a bus that does not answer, and the window would stand still.
struct SessionBus {
    QDBusConnection connection{QString()};
    QThread *reaching = nullptr; // kept to the end: it may still be waiting then
};

SessionBus &session_bus() {
    static SessionBus *bus = [] {
        auto *b = new SessionBus;
        b->reaching = QThread::create([b] { b->connection = QDBusConnection::sessionBus(); });
        b->reaching->start();
        return b;
    }();
    return *bus;
}

} // namespace

void reach_session_bus() {
    session_bus();
}

int &long_work_ms() {
    static int ms = 10'000;
    return ms;
}

bool user_is_elsewhere() {
    return QGuiApplication::applicationState() != Qt::ApplicationActive;
}

void tell_user_elsewhere(QWidget *window, const QString &summary, const QString &body) {
    QApplication::alert(window);
    SessionBus &session = session_bus();
    if (!session.reaching->wait(bus_wait_ms))
        return;
    QDBusConnection &bus = session.connection;
    if (!bus.isConnected())
        return;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QString app_id = QGuiApplication::desktopFileName();
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), app_id);
    notify << QStringLiteral("Vellicor")       // app_name
           << 0u                               // replaces_id: a new notification
           << app_id                           // app_icon: the desktop entry's icon has its name
           << summary << body << QStringList() // no actions
           << hints << -1;                     // expire_timeout: the server's default
    // Sent, not called: the answer (or an error, when no service runs) is not waited for.
    bus.send(notify);
}
