// SPDX-License-Identifier: Apache-2.0
#include "notification.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

int &long_work_ms() {
    static int ms = 10'000;
    return ms;
}

bool user_is_elsewhere() {
    return QGuiApplication::applicationState() != Qt::ApplicationActive;
}

void tell_user_elsewhere(QWidget *window, const QString &summary, const QString &body) {
    QApplication::alert(window);
    QDBusConnection bus = QDBusConnection::sessionBus();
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
