// org.freedesktop.Notifications on the session bus.
#include "Notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

void NotifyDesktop(const std::string& title, const std::string& body) {
    // Without a session bus there is no desktop to tell, so the message is dropped.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("/org/freedesktop/Notifications"),
                                                    QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zaruredovezu"));
    // The D-Bus signature comes from these C++ types, hence the explicit uint and int. 0 replaces
    // no earlier notification, the empty list offers no buttons, and -1 leaves the display time to
    // the desktop.
    m << QStringLiteral("Zaru Redovezu") << uint(0) << QStringLiteral("zaruredovezu") << QString::fromStdString(title)
      << QString::fromStdString(body) << QStringList() << hints << int(-1);
    // Does not wait, so a slow notification service cannot hold up the caller.
    bus.asyncCall(m);  // the answer (the notification's id) is not needed
}
