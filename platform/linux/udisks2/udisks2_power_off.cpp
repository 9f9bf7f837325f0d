/*
 * Implements IDrivePowerOff over D-Bus with Qt. PowerOff checks the disk name, reads the Drive
 * property of the disk's UDisks2 block object, then calls PowerOff on that drive object; each call
 * blocks for at most the time-out given to the factory. Every refusal is put into `why`, with the
 * D-Bus error name and message where a reply carries them. An empty bus address uses the shared
 * system bus; any other address gives each instance a connection under its own name.
 */
#include "platform/linux/udisks2/udisks2_power_off.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>

#include <algorithm>
#include <atomic>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");

// A disk name as it may stand in an object path ("sdb"): letters and digits only.
bool PlainName(const std::string& name)
{
    // The name becomes the last element of an object path, so only lowercase letters and digits
    // are taken. An empty name, or one over 32 characters, is refused. For example, "sdb" and
    // "sdb1" pass, while "SDB" and "../sda" fail.
    return !name.empty() && name.size() <= 32 &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::string Text(const QString& s) { return s.toStdString(); }

// For example, a reply with an error name and the message "No such object" gives "<name>: No such
// object"; an error without a message gives the name alone.
std::string ErrorOf(const QDBusMessage& reply)
{
    std::string text = Text(reply.errorName());
    if (!reply.errorMessage().isEmpty())
        text += ": " + Text(reply.errorMessage());
    return text;
}

class UDisks2PowerOff : public linux_drives::IDrivePowerOff {
public:
    UDisks2PowerOff(std::string address, int timeoutMs) : address_(std::move(address)), timeoutMs_(timeoutMs)
    {
        // A process-wide atomic counter appends a different number to every instance's connection
        // name, even when instances are made on several threads.
        static std::atomic<int> serial{0};
        name_ = QStringLiteral("mastrel-udisks2-") + QString::number(serial++);
    }

    bool PowerOff(const std::string& disk, std::string& why) override
    {
        if (!PlainName(disk)) {
            why = "\"" + disk + "\" is no disk name";
            return false;
        }
        QDBusConnection bus = Bus();
        // When the bus cannot be reached, lastError holds the reason that is passed on.
        if (!bus.isConnected()) {
            why = "UDisks2 cannot be reached (" + Text(bus.lastError().message()) + ")";
            return false;
        }
        // The drive of the disk's block object.
        QDBusMessage get = QDBusMessage::createMethodCall(
            kService, QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + QString::fromStdString(disk),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.UDisks2.Block") << QStringLiteral("Drive");
        const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs_);
        // Any reply that is not a method return, such as an error for an unknown block object or a
        // time-out, stops the request here.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            why = "UDisks2 does not know " + disk + " (" + ErrorOf(reply) + ")";
            return false;
        }
        QVariant value = reply.arguments().front();
        // Properties.Get returns its value wrapped in a D-Bus variant, so the wrapper is removed
        // before the object path is read.
        if (value.canConvert<QDBusVariant>())
            value = qvariant_cast<QDBusVariant>(value).variant();
        const QString drive = qvariant_cast<QDBusObjectPath>(value).path();
        // A block device with no drive reports "/" as its Drive, and a value that is no object
        // path converts to an empty path; both are refused.
        if (drive.isEmpty() || drive == QStringLiteral("/")) {
            why = "UDisks2 knows no drive of " + disk;
            return false;
        }
        // Power it off, with no options.
        QDBusMessage off = QDBusMessage::createMethodCall(kService, drive, QStringLiteral("org.freedesktop.UDisks2.Drive"),
                                                          QStringLiteral("PowerOff"));
        // Drive.PowerOff takes one options dictionary, and an empty map passes no options.
        off << QVariantMap();
        const QDBusMessage done = bus.call(off, QDBus::Block, timeoutMs_);
        if (done.type() != QDBusMessage::ReplyMessage) {
            why = "UDisks2 did not power off " + Text(drive) + " (" + ErrorOf(done) + ")";
            return false;
        }
        return true;
    }

private:
    QDBusConnection Bus() const
    {
        if (address_.empty())
            return QDBusConnection::systemBus();
        // One connection of this object's own (the same name gives the same connection).
        return QDBusConnection::connectToBus(QString::fromStdString(address_), name_);
    }

    std::string address_;
    int timeoutMs_;
    // The connection name made in the constructor, so that repeated calls reuse this instance's
    // connection to a private address.
    QString name_;
};

} // namespace

std::shared_ptr<linux_drives::IDrivePowerOff> CreateUDisks2PowerOff(const std::string& busAddress, int timeoutMs)
{
    return std::make_shared<UDisks2PowerOff>(busAddress, timeoutMs);
}

} // namespace platform
