/*
 * Gets a read-only descriptor of a block device from UDisks2 over the system bus. Opening takes
 * two steps: the manager turns the device path into a D-Bus object, then that object is asked to
 * open itself, which may wait for the user. Failures come back as -1 with EACCES and a sentence
 * that says why. UDisksAvailable is a separate check that opens nothing and asks for no
 * permission.
 */
#include "UDisksOpener.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <cerrno>

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
// Finding the object needs no password, so this wait is much shorter than the one for the user.
constexpr int kResolveTimeoutMs = 30 * 1000;
// The user may take a while over the password dialog; QtDBus would give up after 25 s.
constexpr int kAskTimeoutMs = 10 * 60 * 1000;

// Picks the sentence by the D-Bus error name and adds the service's own message in brackets when
// there is one. The code is EACCES whatever went wrong, so only the text tells the cases apart.
// The prefix test also takes in the longer names, such as NotAuthorizedDismissed for a dialog the
// user closed.
zr::TSysError Refusal(const QDBusMessage& reply, const std::string& device) {
    const QString name = reply.errorName();
    std::string why;
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        why = "UDisks2 (org.freedesktop.UDisks2) is not on the system bus";
    else if (name.startsWith(QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorized")))
        why = "UDisks2 did not get permission to open " + device;
    else
        why = "UDisks2 could not open " + device;
    const QString detail = reply.errorMessage().trimmed();
    if (!detail.isEmpty()) why += " (" + detail.toStdString() + ")";
    return {EACCES, why};
}

class TUDisksOpener final : public zr::IDeviceOpener {
public:
    int OpenReadOnly(const std::string& device, zr::TSysError& error) override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            error = {EACCES, "there is no system bus to ask UDisks2 for " + device};
            return -1;
        }
        // Built messages, not an interface object: no introspection round trip.
        QDBusMessage resolve = QDBusMessage::createMethodCall(kService, kManagerPath, kService + QStringLiteral(".Manager"),
                                                              QStringLiteral("ResolveDevice"));
        resolve << QVariantMap{{QStringLiteral("path"), QString::fromStdString(device)}} << QVariantMap();
        // Blocks the calling thread, as do the calls below that wait for the user's answer.
        QDBusMessage reply = bus.call(resolve, QDBus::Block, kResolveTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            error = Refusal(reply, device);
            return -1;
        }
        // A reply without the expected list casts to an empty one and ends in the same refusal as
        // an unknown device.
        const auto objects = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
        if (objects.isEmpty()) {
            error = {EACCES, "UDisks2 does not know " + device};
            return -1;
        }
        const QString block = kService + QStringLiteral(".Block");
        QDBusMessage open = QDBusMessage::createMethodCall(kService, objects.front().path(), block, QStringLiteral("OpenDevice"));
        open << QStringLiteral("r") << QVariantMap();
        reply = bus.call(open, QDBus::Block, kAskTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            // Before UDisks2 2.7.3 a read-only descriptor came from OpenForBackup.
            QDBusMessage backup = QDBusMessage::createMethodCall(kService, objects.front().path(), block,
                                                                 QStringLiteral("OpenForBackup"));
            backup << QVariantMap();
            reply = bus.call(backup, QDBus::Block, kAskTimeoutMs);
        }
        // Checks whichever reply came last, from OpenDevice or from OpenForBackup; both carry the
        // descriptor as their first value.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            error = Refusal(reply, device);
            return -1;
        }
        QDBusUnixFileDescriptor descriptor = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
        // Taking the descriptor moves it out of the Qt object, which would otherwise close it on
        // leaving this method. From here on the caller must close it. An invalid one gives -1.
        const int fd = descriptor.takeFileDescriptor();
        if (fd < 0) error = {EACCES, "UDisks2 gave no descriptor for " + device};
        return fd;
    }
};

}  // namespace

std::unique_ptr<zr::IDeviceOpener> MakeUDisksOpener() { return std::make_unique<TUDisksOpener>(); }

// Asks the bus itself, not UDisks2: first whether the name has an owner now, then whether the bus
// could start one. True says only that there is someone to ask, not that a device will be opened.
// The reason is written only when the result is false.
bool UDisksAvailable(std::string& why) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        why = "there is no system bus (" + bus.lastError().message().toStdString() + ")";
        return false;
    }
    // Activatable counts: the bus starts the daemon on the first call.
    const QDBusMessage names = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner")) << kService);
    if (names.type() == QDBusMessage::ReplyMessage && names.arguments().value(0).toBool()) return true;
    const QDBusMessage activatable = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    if (activatable.type() == QDBusMessage::ReplyMessage && activatable.arguments().value(0).toStringList().contains(kService))
        return true;
    why = "UDisks2 (org.freedesktop.UDisks2) is not on the system bus";
    return false;
}
