// The lock one process of a kind holds while it lives: held against everyone else, given back
// when its holder closes it or dies, even by SIGKILL, and naming its holder to whoever finds it
// held. It lives in a private folder: one that is not, or a plant at the lock's file, makes it
// unavailable without touching anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/instance_lock.h"
#include "tests/support/planted_files.h"

namespace {

using Lock = platform::InstanceLock;

// A private folder of the test's own for the locks.
class InstanceLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mastrel-locks-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string folder_;
};

std::string UserName()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : std::to_string(::geteuid());
}

TEST_F(InstanceLock, OneHolderAtATime)
{
    Lock first, second;
    EXPECT_EQ(first.Take(folder_, "one"), Lock::Outcome::Taken);
    EXPECT_TRUE(first.Holds());
    EXPECT_EQ(second.Take(folder_, "one"), Lock::Outcome::Held);
    EXPECT_EQ(second.Error(), EWOULDBLOCK);
    EXPECT_FALSE(second.Holds());
    EXPECT_EQ(second.HeldBy().Pid, ::getpid());
    EXPECT_EQ(second.HeldBy().Uid, static_cast<int64_t>(::geteuid()));
    EXPECT_EQ(second.HeldBy().User, UserName());
    // Another name is another lock.
    Lock other;
    EXPECT_EQ(other.Take(folder_, "one-other"), Lock::Outcome::Taken);
    first.Release();
    EXPECT_EQ(second.Take(folder_, "one"), Lock::Outcome::Taken);
    {
        Lock scoped;
        EXPECT_EQ(scoped.Take(folder_, "scoped"), Lock::Outcome::Taken);
    }
    Lock again;
    EXPECT_EQ(again.Take(folder_, "scoped"), Lock::Outcome::Taken);   // its end gave it back
}

// Whoever finds the lock held is told its holder from the kernel's record of the lock, not from
// anything in the file (which, in a group's folder, any member of the group may write).
TEST_F(InstanceLock, TheHolderNamedIsTheKernelsNotTheFiles)
{
    Lock first, second;
    ASSERT_EQ(first.Take(folder_, "forged"), Lock::Outcome::Taken);
    for (const char* text : {"1 0\n", "", "garbage"}) {
        SCOPED_TRACE(text);
        { std::ofstream(folder_ + "/forged.lock", std::ios::trunc) << text; }
        EXPECT_EQ(second.Take(folder_, "forged"), Lock::Outcome::Held);
        EXPECT_EQ(second.HeldBy().Pid, ::getpid());
        EXPECT_EQ(second.HeldBy().Uid, static_cast<int64_t>(::geteuid()));
    }
    // The kernel's record follows the lock: given back, it names no one.
    first.Release();
    const int fd = ::open((folder_ + "/forged.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::LockHolderOf(fd).Pid, 0);
    ::close(fd);
}

TEST_F(InstanceLock, NamesItCannotCarryAreRefused)
{
    Lock lock;
    for (const std::string& name : {std::string(), std::string(101, 'x'), std::string("a\0b", 3), std::string("a/b"),
                                    std::string("."), std::string("..")}) {
        EXPECT_EQ(lock.Take(folder_, name), Lock::Outcome::Unavailable) << name;
        EXPECT_EQ(lock.Error(), EINVAL);
    }
    EXPECT_EQ(lock.Take(folder_, std::string(100, 'y')), Lock::Outcome::Taken);
}

// A folder that is not this user's private one, or anything planted at the lock's file: the
// lock is unavailable, says why, and the file behind a plant is left alone.
TEST_F(InstanceLock, AFolderNotPrivateOrAPlantMakesItUnavailable)
{
    const std::string open = folder_ + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    Lock lock;
    EXPECT_EQ(lock.Take("", "station"), Lock::Outcome::Unavailable);
    EXPECT_EQ(lock.Why(), "no private folder to keep it in");
    EXPECT_EQ(lock.Take(open, "station"), Lock::Outcome::Unavailable);
    EXPECT_EQ(lock.Why(), "its folder " + open + " may be written by others");
    EXPECT_FALSE(std::filesystem::exists(open + "/station.lock"));

    int n = 0;
    for (const testsupport::PlantCase& c : testsupport::WritePlants()) {
        SCOPED_TRACE(c.Name);
        const std::string name = "planted" + std::to_string(++n);
        const std::string victim = folder_ + "/victim" + std::to_string(n);
        testsupport::Plant(c.What, folder_ + "/" + name + ".lock", victim);
        EXPECT_EQ(lock.Take(folder_, name), Lock::Outcome::Unavailable);
        EXPECT_EQ(lock.Why(), "Cannot create file " + folder_ + "/" + name + ".lock (" + c.Reason + ")");
        EXPECT_TRUE(testsupport::VictimUntouched(victim));
    }
}

// Another process holds the lock until it is killed; then it is free at once: the file left
// behind locks nothing.
TEST_F(InstanceLock, TheLockDiesWithItsProcess)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        Lock lock;
        const char taken = lock.Take(folder_, "killed") == Lock::Outcome::Taken ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(taken, 'y');
    Lock lock;
    EXPECT_EQ(lock.Take(folder_, "killed"), Lock::Outcome::Held);
    EXPECT_EQ(lock.HeldBy().Pid, child);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/killed.lock"));
    EXPECT_EQ(lock.Take(folder_, "killed"), Lock::Outcome::Taken);
}

// A program the holder starts does not inherit the lock: it is gone once the holder lets it
// go, though the program still runs.
TEST_F(InstanceLock, AStartedProgramDoesNotKeepIt)
{
    Lock lock;
    ASSERT_EQ(lock.Take(folder_, "exec"), Lock::Outcome::Taken);
    // The child's end of this pipe closes when its exec has happened.
    int execed[2];
    ASSERT_EQ(::pipe2(execed, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(execed[1]);
    char byte = 0;
    EXPECT_EQ(::read(execed[0], &byte, 1), 0);
    ::close(execed[0]);
    lock.Release();
    Lock next;
    EXPECT_EQ(next.Take(folder_, "exec"), Lock::Outcome::Taken);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(FolderIdentity, NamesTheFolderWhateverThePath)
{
    char pattern[] = "/tmp/mastrel-identity-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(::mkdir((dir + "/a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir + "/b").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((dir + "/a").c_str(), (dir + "/link").c_str()), 0);
    EXPECT_EQ(platform::FolderIdentity(dir + "/a"), platform::FolderIdentity(dir + "/link"));
    EXPECT_EQ(platform::FolderIdentity(dir + "/a"), platform::FolderIdentity(dir + "/b/../a/"));
    EXPECT_NE(platform::FolderIdentity(dir + "/a"), platform::FolderIdentity(dir + "/b"));
    EXPECT_EQ(platform::FolderIdentity(dir + "/none"), dir + "/none");
    ::unlink((dir + "/link").c_str());
    ::rmdir((dir + "/a").c_str());
    ::rmdir((dir + "/b").c_str());
    ::rmdir(dir.c_str());
}

} // namespace
