// Powering a drive off through UDisks2, against a stand-in for the disk service on a private
// D-Bus bus of the test's own (no system bus is needed): the calls the station makes, and what
// it says when the service refuses, does not know the disk or cannot be reached.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "platform/linux/udisks2/udisks2_power_off.h"

extern char** environ;

namespace {

// A private bus: a dbus-daemon of the test's own, listening on a socket in a scratch folder,
// ended (by its process id) with the test.
class PrivateBus {
public:
    PrivateBus()
    {
        // The folder name carries the process id, so two test processes running at once never
        // share a socket or config file.
        dir_ = std::filesystem::path(::testing::TempDir()) / ("mastrel_bus_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        const std::string config = (dir_ / "bus.conf").string();
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type>"
                                 "<listen>unix:path=" << (dir_ / "bus").string() << "</listen>"
                                 "<auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>\n";
        // The pipe carries the daemon's standard output back to the test, because
        // --print-address=1 makes the daemon write its address to descriptor 1.
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipe's write end becomes standard output, and the read end is closed
        // so that only the parent reads.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string configArg = "--config-file=" + config;
        char* argv[] = {const_cast<char*>(MASTREL_DBUS_DAEMON), const_cast<char*>(configArg.c_str()),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
        // The daemon is passed the test's own environment through environ.
        const int rc = ::posix_spawn(&pid_, MASTREL_DBUS_DAEMON, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // If the spawn fails, pid_ stays at -1 so the destructor signals nothing, and address_
        // stays empty, which SetUp then reports as "no private bus".
        if (rc != 0) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        // The daemon prints its address once it listens: read it (a blocking read, no pause).
        char c;
        // This reads one byte at a time up to the first newline. If the daemon exits before it
        // prints, read returns 0, the loop ends and the address stays empty.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            address_ += c;
        ::close(out[0]);
    }
    // The destructor sends SIGTERM and then reaps the daemon with waitpid before removing the
    // folder, so the socket is gone only after the daemon has stopped.
    ~PrivateBus()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    const std::string& Address() const { return address_; }
    // The test appends ".none" to this path to name a socket that no daemon listens on.
    std::string SocketPath() const { return (dir_ / "bus").string(); }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// The disk service's stand-in: the block objects it knows, each with its drive; a drive's
// PowerOff answers as told. It records every call ("path interface.member signature").
class FakeUDisks2 : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }

    // Each call is recorded under the mutex, because the test thread calls Knows, Refuse and Calls
    // while the fake is answering on the service thread.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string path = message.path().toStdString();
        calls_.push_back(path + " " + message.interface().toStdString() + "." + message.member().toStdString() + " " +
                         message.signature().toStdString());
        const std::string blocks = "/org/freedesktop/UDisks2/block_devices/";
        if (message.interface() == "org.freedesktop.DBus.Properties" && message.member() == "Get") {
            // A path outside block_devices/ is looked up as no disk; for example,
            // block_devices/sdb strips to the key "sdb".
            const auto it = path.compare(0, blocks.size(), blocks) == 0 ? drives_.find(path.substr(blocks.size()))
                                                                       : drives_.end();
            // An unknown disk, a wrong argument count, or a property other than Block.Drive all
            // get UnknownObject naming the path, and RefusalsSayWhy expects that text.
            if (it == drives_.end() || message.arguments().size() != 2 ||
                message.arguments()[0].toString() != "org.freedesktop.UDisks2.Block" ||
                message.arguments()[1].toString() != "Drive") {
                connection.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownObject",
                                                         "No such object path '" + message.path() + "'"));
                return true;
            }
            const QDBusObjectPath drive(QString::fromStdString(it->second));
            // Properties.Get answers with a variant, so the object path is wrapped in a
            // QDBusVariant.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(drive)))));
            return true;
        }
        if (message.interface() == "org.freedesktop.UDisks2.Drive" && message.member() == "PowerOff") {
            if (refuse_)
                connection.send(message.createErrorReply("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                                                         "Not authorized to perform operation"));
            else
                connection.send(message.createReply());
            return true;
        }
        // Returning false leaves the message for Qt's default handling.
        return false;
    }

    void Knows(const std::string& disk, const std::string& drive)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        drives_[disk] = drive;
    }
    void Refuse(bool refuse)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refuse_ = refuse;
    }
    // std::exchange hands back the calls recorded so far and empties the list, so each check sees
    // only the calls made since the previous one.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    std::mutex mutex_;
    // This maps a disk name such as "sdb" to the object path of its drive.
    std::map<std::string, std::string> drives_;
    bool refuse_ = false;
    std::vector<std::string> calls_;
};

class UDisks2PowerOffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One QCoreApplication serves every test. It is static, so it outlives each fixture, and
        // it is made only if none exists yet.
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "udisks2_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
        ASSERT_FALSE(bus.Address().empty()) << "no private bus";
        // The connection is named "fake-udisks2" so TearDown can disconnect exactly this one,
        // apart from whatever connection the power-off code opens.
        service = QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), "fake-udisks2");
        ASSERT_TRUE(service.isConnected());
        // SubPath routes every path below /org/freedesktop/UDisks2, both block_devices/... and
        // drives/..., to the one fake object.
        ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/UDisks2", &fake, QDBusConnection::SubPath));
        ASSERT_TRUE(service.registerService("org.freedesktop.UDisks2"));
        // The stand-in answers from a thread of its own, as the service would from its process.
        fake.moveToThread(&serviceThread);
        serviceThread.start();
    }
    void TearDown() override
    {
        // The name and the object are released before disconnecting, and the thread is stopped
        // last.
        service.unregisterService("org.freedesktop.UDisks2");
        service.unregisterObject("/org/freedesktop/UDisks2", QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus("fake-udisks2");
        serviceThread.quit();
        serviceThread.wait();
    }

    // Members are destroyed in reverse order: fake, thread and connection go first, so the bus
    // daemon is killed only after nothing uses it.
    PrivateBus bus;
    // The connection starts unnamed and unconnected; SetUp replaces it.
    QDBusConnection service{QString()};
    QThread serviceThread;
    FakeUDisks2 fake;
};

const std::string kDrive = "/org/freedesktop/UDisks2/drives/TAVO_KV740_0001";

TEST_F(UDisks2PowerOffTest, TheDiskNamesItsDriveAndTheDriveIsPoweredOff)
{
    fake.Knows("sdb", kDrive);
    auto powerOff = platform::CreateUDisks2PowerOff(bus.Address(), 5000);
    std::string why;
    EXPECT_TRUE(powerOff->PowerOff("sdb", why)) << why;
    // Exactly two calls are expected: the Get of the block's Drive property with two strings, then
    // PowerOff with an options dictionary.
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{
                                "/org/freedesktop/UDisks2/block_devices/sdb org.freedesktop.DBus.Properties.Get ss",
                                kDrive + " org.freedesktop.UDisks2.Drive.PowerOff a{sv}",
                            }));
}

// Each way it can fail is said in words, with the service's own error where it gave one.
TEST_F(UDisks2PowerOffTest, RefusalsSayWhy)
{
    fake.Knows("sdb", kDrive);
    // sdc's drive is "/", which the code under test treats as no drive at all.
    fake.Knows("sdc", "/");
    auto powerOff = platform::CreateUDisks2PowerOff(bus.Address(), 5000);
    std::string why;

    fake.Refuse(true);
    EXPECT_FALSE(powerOff->PowerOff("sdb", why));
    EXPECT_EQ(why, "UDisks2 did not power off " + kDrive +
                       " (org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain: Not authorized to perform operation)");
    // Refusal is switched back off so that the later cases fail for their own reasons.
    fake.Refuse(false);

    EXPECT_FALSE(powerOff->PowerOff("sdz", why));
    EXPECT_EQ(why, "UDisks2 does not know sdz (org.freedesktop.DBus.Error.UnknownObject: No such object path "
                   "'/org/freedesktop/UDisks2/block_devices/sdz')");
    EXPECT_FALSE(powerOff->PowerOff("sdc", why));
    EXPECT_EQ(why, "UDisks2 knows no drive of sdc");
    // The calls made so far are drained, so the check below sees only what the next call adds.
    fake.Calls();

    // A name that is no disk's never reaches the bus.
    EXPECT_FALSE(powerOff->PowerOff("../sdb", why));
    EXPECT_EQ(why, "\"../sdb\" is no disk name");
    EXPECT_TRUE(fake.Calls().empty());

    // No service on the bus.
    service.unregisterService("org.freedesktop.UDisks2");
    EXPECT_FALSE(powerOff->PowerOff("sdb", why));
    // rfind with position 0 checks only the prefix, because the rest of the bus's message is not
    // fixed.
    EXPECT_EQ(why.rfind("UDisks2 does not know sdb (org.freedesktop.DBus.Error.ServiceUnknown", 0), 0u) << why;

    // No bus at all.
    auto nowhere = platform::CreateUDisks2PowerOff("unix:path=" + bus.SocketPath() + ".none", 5000);
    EXPECT_FALSE(nowhere->PowerOff("sdb", why));
    EXPECT_EQ(why.rfind("UDisks2 cannot be reached (", 0), 0u) << why;
}

} // namespace
