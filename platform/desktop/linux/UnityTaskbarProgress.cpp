// The com.canonical.Unity.LauncherEntry signal on the session bus, for the desktop
// entry zaruredovezu.desktop.
#include "TaskbarProgress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace {

class TUnityTaskbarProgress final : public ITaskbarProgress {
public:
    void Update(int percent, bool visible) override {
        // Without a bus the progress is dropped silently.
        if (!Bus()) return;
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/zaruredovezu"),
                                                    QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                    QStringLiteral("Update"));
        QVariantMap props;
        // Clamped before the division, so the launcher gets a fraction from 0 to 1: 42 becomes
        // 0.42 and 150 becomes 1.0.
        props.insert(QStringLiteral("progress"), std::clamp(percent, 0, 100) / 100.0);
        props.insert(QStringLiteral("progress-visible"), visible);
        m << QStringLiteral("application://zaruredovezu.desktop") << props;
        // A signal has no reply, so nothing here tells whether a launcher listened.
        QDBusConnection::sessionBus().send(m);
    }

private:
    static bool Bus() {
        // Worked out on the first call and kept for the life of the process; a session bus that
        // appears later is not noticed.
        static const bool connected = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
                                      QDBusConnection::sessionBus().isConnected();
        return connected;
    }
};

}  // namespace

std::unique_ptr<ITaskbarProgress> MakeTaskbarProgress() {
    return std::make_unique<TUnityTaskbarProgress>();
}
