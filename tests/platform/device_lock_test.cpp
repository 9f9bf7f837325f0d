// The lock a program takes on a device: another program's exclusive lock refuses every use at
// once, its shared lock (an identity test) is waited for a moment, the holds of one process
// share one set of locks, and a later file of the device is opened only once the ones before
// it are locked. "Another program" is a descriptor of the test's own, opened apart: the kernel
// judges flock between open files, so it stands for another process exactly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/clock.h"
#include "platform/device_lock.h"

namespace {

using platform::DeviceLockFile;
using platform::DeviceLockMode;
using platform::TakeDeviceLock;

// Another program's open file and its lock.
class OtherProgram {
public:
    explicit OtherProgram(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OtherProgram() { ::close(fd_); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    bool Lock(int operation) { return ::flock(fd_, operation | LOCK_NB) == 0; }
    void Unlock() { ::flock(fd_, LOCK_UN); }

private:
    int fd_;
};

// A clock whose pauses cost nothing and that runs a step at a given pause.
class StepClock : public platform::FakeClock {
public:
    void Sleep(uint32_t ms) override
    {
        FakeClock::Sleep(ms);
        if (SleepCalls() == at_ && step_)
            step_();
    }
    void At(uint32_t call, std::function<void()> step)
    {
        at_ = call;
        step_ = std::move(step);
    }

private:
    uint32_t at_ = 0;
    std::function<void()> step_;
};

size_t OpenDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        n++;
    return n;
}

// A device of two files: the node the commands go through and the whole-disk node.
class DeviceLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mastrel-devlock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        node = dir_ + "/sg2";
        disk = dir_ + "/sdb";
        std::ofstream(node).put('\0');
        std::ofstream(disk).put('\0');
        files = {{node, O_RDWR}, {disk, O_RDONLY}};
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
    std::string node;
    std::string disk;
    std::vector<DeviceLockFile> files;
    StepClock clock;
    platform::ScopedClock useClock{clock};
};

TEST_F(DeviceLock, AnotherProgramsExclusiveLockRefusesEveryUseAtOnce)
{
    for (const std::string* held : {&node, &disk}) {
        for (DeviceLockMode mode : {DeviceLockMode::Shared, DeviceLockMode::Exclusive}) {
            SCOPED_TRACE(*held + (mode == DeviceLockMode::Shared ? " shared" : " exclusive"));
            OtherProgram other(*held);
            ASSERT_TRUE(other.Lock(LOCK_EX));
            const uint64_t slept = clock.TotalSlept();
            const size_t before = OpenDescriptors();
            const platform::DeviceLockResult r = TakeDeviceLock(files, mode);
            EXPECT_FALSE(r.Hold);
            EXPECT_TRUE(r.InUse);
            EXPECT_EQ(r.Error, 0);
            EXPECT_EQ(clock.TotalSlept(), slept) << "no wait for an exclusive holder";
            EXPECT_EQ(OpenDescriptors(), before);
            // Nothing of the refused try stays locked: a third program takes both files.
            other.Unlock();
            OtherProgram third(node), fourth(disk);
            EXPECT_TRUE(third.Lock(LOCK_EX));
            EXPECT_TRUE(fourth.Lock(LOCK_EX));
        }
    }
}

TEST_F(DeviceLock, AnotherProgramsIdentityTestIsWaitedForAMoment)
{
    OtherProgram other(disk);
    ASSERT_TRUE(other.Lock(LOCK_SH));
    // Identity tests share the device with each other.
    {
        const platform::DeviceLockResult r = TakeDeviceLock(files, DeviceLockMode::Shared);
        ASSERT_TRUE(r.Hold);
        EXPECT_EQ(clock.TotalSlept(), 0u);
    }
    // A run waits for the other's test: here it does not end, so the device is in use.
    {
        const platform::DeviceLockResult r = TakeDeviceLock(files, DeviceLockMode::Exclusive);
        EXPECT_FALSE(r.Hold);
        EXPECT_TRUE(r.InUse);
        EXPECT_GE(clock.TotalSlept(), platform::DeviceLockWaitMs);
        EXPECT_LE(clock.TotalSlept(), platform::DeviceLockWaitMs + 10);
    }
    // Here it ends at the third pause, and the run takes the device.
    const uint64_t slept = clock.TotalSlept();
    clock.At(clock.SleepCalls() + 3, [&] { other.Unlock(); });
    const platform::DeviceLockResult r = TakeDeviceLock(files, DeviceLockMode::Exclusive);
    ASSERT_TRUE(r.Hold);
    EXPECT_EQ(clock.TotalSlept() - slept, 30u);
    EXPECT_FALSE(other.Lock(LOCK_SH));
    OtherProgram onNode(node);
    EXPECT_FALSE(onNode.Lock(LOCK_SH));
}

TEST_F(DeviceLock, TheHoldsOfOneProcessShareOneLock)
{
    OtherProgram other(node);
    const size_t before = OpenDescriptors();
    auto test = TakeDeviceLock(files, DeviceLockMode::Shared).Hold;
    ASSERT_TRUE(test);
    EXPECT_EQ(OpenDescriptors(), before + 2);
    EXPECT_TRUE(other.Lock(LOCK_SH)) << "a shared hold lets other programs' tests in";
    other.Unlock();

    // A run of this process while its own test holds the device: the set turns exclusive.
    auto run = TakeDeviceLock(files, DeviceLockMode::Exclusive).Hold;
    ASSERT_TRUE(run);
    EXPECT_EQ(OpenDescriptors(), before + 2) << "one set of descriptors for the process";
    EXPECT_FALSE(other.Lock(LOCK_SH));
    // More tests and runs of this process share it, without waiting.
    auto again = TakeDeviceLock(files, DeviceLockMode::Exclusive).Hold;
    auto identify = TakeDeviceLock(files, DeviceLockMode::Shared).Hold;
    EXPECT_TRUE(again);
    EXPECT_TRUE(identify);
    EXPECT_EQ(clock.TotalSlept(), 0u);

    // The lock stays while any hold lives, and goes with the last.
    test.reset();
    run.reset();
    again.reset();
    EXPECT_FALSE(other.Lock(LOCK_SH));
    identify.reset();
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(other.Lock(LOCK_EX));
}

TEST_F(DeviceLock, TheDiskNodeIsOpenedOnlyOnceTheCommandNodeIsLocked)
{
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, disk.c_str(), IN_OPEN), 0);
    auto opened = [watch] {
        char buf[4096];
        bool any = false;
        while (::read(watch, buf, sizeof buf) > 0)
            any = true;
        return any;
    };
    {
        OtherProgram other(node);
        ASSERT_TRUE(other.Lock(LOCK_EX));
        EXPECT_TRUE(TakeDeviceLock(files, DeviceLockMode::Exclusive).InUse);
        EXPECT_TRUE(TakeDeviceLock(files, DeviceLockMode::Shared).InUse);
        EXPECT_FALSE(opened()) << "a device another program runs is not opened through its disk node";
    }
    {
        auto hold = TakeDeviceLock(files, DeviceLockMode::Exclusive).Hold;
        ASSERT_TRUE(hold);
        EXPECT_TRUE(opened());
    }
    ::close(watch);

    // A disk node that does not open is left out: the command node's lock stands alone.
    std::filesystem::remove(disk);
    {
        auto hold = TakeDeviceLock(files, DeviceLockMode::Exclusive).Hold;
        ASSERT_TRUE(hold);
        OtherProgram other(node);
        EXPECT_FALSE(other.Lock(LOCK_SH));
    }
    // A command node that does not open is no device.
    std::filesystem::remove(node);
    const platform::DeviceLockResult r = TakeDeviceLock(files, DeviceLockMode::Shared);
    EXPECT_FALSE(r.Hold);
    EXPECT_FALSE(r.InUse);
    EXPECT_EQ(r.Error, ENOENT);
}

} // namespace
