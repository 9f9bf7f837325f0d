#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/lasterror.h"
#include "platform/mainthread.h"
#include "platform/messages.h"

namespace {

TEST(Clock, FakeClockSleepsWithoutRealTime)
{
    platform::FakeClock fake;
    // While the scope lives, GetTickCount, Sleep and Now go through the fake clock, so 1000 plus
    // 250 ms of sleep adds exactly 1250 to the tick count.
    platform::ScopedClock scoped(fake);
    uint32_t start = GetTickCount();
    Sleep(1000);
    Sleep(250);
    EXPECT_EQ(GetTickCount() - start, 1250u);
    EXPECT_EQ(fake.SleepCalls(), 2u);
    fake.SetNow({2009, 7, 22, 14, 28, 0, 0});
    EXPECT_EQ(Now().Year, 2009);
    EXPECT_EQ(Now().Minute, 28);
}

TEST(Messages, GoThroughTheSinkAndCarryAnswers)
{
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scoped(sink);
    ShowMessage("Jump failed");
    // The answer is queued before the box is shown, and the box returns it.
    sink.QueueAnswer(IDNO);
    EXPECT_EQ(ApplicationMessageBox("Sure?", "Mastrel", MB_YESNO), IDNO);
    ShowException(std::runtime_error("boom"));
    auto msgs = sink.Messages();
    // One record per call, in call order: message, box, exception.
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].Kind, platform::MessageKind::Message);
    EXPECT_EQ(msgs[0].Text, "Jump failed");
    EXPECT_EQ(msgs[1].Caption, "Mastrel");
    EXPECT_EQ(msgs[2].Kind, platform::MessageKind::Exception);
    EXPECT_EQ(msgs[2].Text, "boom");
}

TEST(LastError, IsPerThread)
{
    SetLastError(5);
    uint32_t other = 99;
    // The new thread sees its own last error, still 0, not the 5 set here.
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(Drives, DevicePathsAndTheEmptyBackend)
{
    EXPECT_EQ(platform::DevicePath('E'), "\\\\.\\E:");
    // The letter comes back upper-cased, and a path without the colon or the device prefix gives
    // 0.
    EXPECT_EQ(platform::DeviceLetter("\\\\.\\e:"), 'E');
    EXPECT_EQ(platform::DeviceLetter("\\\\.\\E"), 0);
    EXPECT_EQ(platform::DeviceLetter("C:\\"), 0);
    EXPECT_TRUE(platform::DeviceHandle().IsNone());
    // Handle value 0 counts as a real handle; only the default handle is none.
    EXPECT_FALSE(platform::DeviceHandle(0).IsNone());
    EXPECT_EQ(platform::Drives().LogicalDrives(), 0u);
    EXPECT_TRUE(platform::Drives().Open("\\\\.\\E:").IsNone());
}

} // namespace
