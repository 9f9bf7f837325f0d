/*
 * Tests TComponentUSB against fake platform parts: a drive backend whose notifier hands out queued
 * volume events on descriptor 42, and a watch registry that the test pumps in place of a main
 * loop. Deliver queues a batch and calls the watches of 42, as the loop would when the notifier
 * turns readable. The component then reads the batch and fires its handlers. Shown messages go to
 * a recording sink, so error texts and exceptions can be checked. Registration fails through the
 * backend's failWith or when no registry is installed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "device/comp_usb.h"
#include "platform/fdwatch.h"
#include "platform/lasterror.h"
#include "platform/messages.h"

namespace {

using platform::VolumeEvent;

// A notifier whose events the test queues.
class FakeNotifier : public platform::IVolumeNotifier {
public:
    // Holds the backend's queue by reference, so events queued after the notifier is made still
    // reach it.
    explicit FakeNotifier(std::vector<VolumeEvent>& pending) : pending_(pending) {}
    int Fd() const override { return 42; }
    std::vector<VolumeEvent> Read() override
    {
        std::vector<VolumeEvent> events;
        // Swapping empties the queue, so each batch is read once and a later read yields nothing.
        events.swap(pending_);
        return events;
    }

private:
    std::vector<VolumeEvent>& pending_;
};

class NotifyingDrives : public platform::IDriveBackend {
public:
    uint32_t LogicalDrives() override { return 0; }
    uint32_t DriveType(char) override { return platform::DRIVE_NO_ROOT_DIR; }
    platform::DeviceHandle Open(const std::string&) override { return platform::DeviceHandle::None(); }
    void Close(platform::DeviceHandle) override {}
    bool PassThrough(platform::DeviceHandle, platform::ScsiRequest&) override { return false; }
    std::unique_ptr<platform::IVolumeNotifier> CreateVolumeNotifier() override
    {
        // A nonzero failWith makes creation fail with that code as the last error, which the
        // component shows as "The Error Code: N".
        if (failWith != 0) {
            SetLastError(failWith);
            return nullptr;
        }
        return std::make_unique<FakeNotifier>(pending);
    }
    uint32_t failWith = 0;
    std::vector<VolumeEvent> pending;
};

// The main loop's watch list, pumped by the test.
class FakeRegistry : public platform::IFdWatchRegistry {
public:
    int Watch(int fd, std::function<void()> onReadable) override
    {
        // Ids start at 1 and only grow, so unwatching a stale id removes no other watch.
        watches[next] = {fd, std::move(onReadable)};
        return next++;
    }
    void Unwatch(int id) override { watches.erase(id); }
    // Calls every watch of that descriptor, as the loop does when it is readable.
    void Readable(int fd)
    {
        for (auto& [id, w] : watches)
            if (w.first == fd)
                w.second();
    }
    std::map<int, std::pair<int, std::function<void()>>> watches;
    int next = 1;
};

class ComponentUSBTest : public ::testing::Test {
protected:
    // The component registers its watch when it is constructed, so the registry must be installed
    // before a test makes one; TearDown clears it again.
    void SetUp() override { platform::SetFdWatchRegistry(&registry); }
    void TearDown() override { platform::SetFdWatchRegistry(nullptr); }

    void Deliver(std::vector<VolumeEvent> events)
    {
        // 42 is the descriptor FakeNotifier reports, so this reaches the component's watch.
        drives.pending = std::move(events);
        registry.Readable(42);
    }

    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scopedSink{sink};
    NotifyingDrives drives;
    platform::ScopedDriveBackend scopedDrives{drives};
    FakeRegistry registry;
};

TEST_F(ComponentUSBTest, EveryArrivalAndRemovalFiresItsEventOnce)
{
    TComponentUSB usb;
    ASSERT_TRUE(usb.IsRegistered());
    ASSERT_EQ(registry.watches.size(), 1u);
    std::vector<std::string> fired;
    usb.OnUSBArrival = [&](TComponentUSB* sender) {
        EXPECT_EQ(sender, &usb);
        fired.push_back("arrival");
    };
    usb.OnUSBRemove = [&](TComponentUSB* sender) {
        EXPECT_EQ(sender, &usb);
        fired.push_back("remove");
    };
    Deliver({VolumeEvent::Arrival});
    Deliver({VolumeEvent::Removal, VolumeEvent::Arrival});
    // An empty batch fires nothing, so three events give three entries.
    Deliver({});
    EXPECT_EQ(fired, (std::vector<std::string>{"arrival", "remove", "arrival"}));
    EXPECT_TRUE(sink.Texts().empty());
}

TEST_F(ComponentUSBTest, UnboundEventsAreSkipped)
{
    TComponentUSB usb;
    int removals = 0;
    usb.OnUSBRemove = [&](TComponentUSB*) { removals++; };
    // The arrival has no handler and is skipped; the removal after it still fires.
    Deliver({VolumeEvent::Arrival, VolumeEvent::Removal});
    EXPECT_EQ(removals, 1);
}

TEST_F(ComponentUSBTest, AnExceptionInAHandlerIsShownAndTheComponentKeepsWorking)
{
    TComponentUSB usb;
    int arrivals = 0;
    usb.OnUSBArrival = [&](TComponentUSB*) {
        if (++arrivals == 1)
            throw std::runtime_error("Drive list broken");
    };
    // The first arrival throws and is shown once; the second arrival of the same batch still runs,
    // giving 3 arrivals in all.
    Deliver({VolumeEvent::Arrival, VolumeEvent::Arrival});
    Deliver({VolumeEvent::Arrival});
    EXPECT_EQ(arrivals, 3);
    auto messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Kind, platform::MessageKind::Exception);
    EXPECT_EQ(messages[0].Text, "Drive list broken");
}

TEST_F(ComponentUSBTest, AHandlerMayRebindItsEventWhileItRuns)
{
    TComponentUSB usb;
    int first = 0, second = 0;
    usb.OnUSBArrival = [&](TComponentUSB* sender) {
        first++;
        // The handler replaces itself while it runs; the next arrival of the same batch already
        // goes to the new handler, so each counter ends at 1.
        sender->OnUSBArrival = [&](TComponentUSB*) { second++; };
    };
    Deliver({VolumeEvent::Arrival, VolumeEvent::Arrival});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(ComponentUSBTest, AFailedRegistrationShowsTheErrorCodeAndBindsNothing)
{
    drives.failWith = 1450;
    TComponentUSB usb;
    EXPECT_FALSE(usb.IsRegistered());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"The Error Code: 1450"});
    EXPECT_TRUE(registry.watches.empty());
}

TEST_F(ComponentUSBTest, NoMainLoopToWatchIsAFailedRegistration)
{
    // Undoes SetUp's registry, so the component has no loop to watch and reports code 120.
    platform::SetFdWatchRegistry(nullptr);
    TComponentUSB usb;
    EXPECT_FALSE(usb.IsRegistered());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"The Error Code: 120"});
}

TEST_F(ComponentUSBTest, DestructionStopsTheWatch)
{
    {
        TComponentUSB usb;
        EXPECT_EQ(registry.watches.size(), 1u);
    }
    // Leaving the scope destroyed the component, which removed its watch.
    EXPECT_TRUE(registry.watches.empty());
}

} // namespace
