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
#include <optional>
#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "tests/support/deadline.h"
#include "tests/support/handed_lock.h"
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

// The lock of a folder that its users share (a simulation folder): made where missing, taken
// however the folder is reached, held against every other taker; a plant at its file, or a
// folder that is not there, makes it unavailable, and the file behind a plant is left alone.
TEST_F(InstanceLock, ASharedFolderHasOneLockWhateverThePath)
{
    const std::string shared = folder_ + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(shared.c_str(), (folder_ + "/same").c_str()), 0);
    Lock first, second;
    EXPECT_EQ(first.TakeShared(shared, "station"), Lock::Outcome::Taken);
    EXPECT_TRUE(std::filesystem::is_regular_file(shared + "/station.lock"));
    EXPECT_EQ(second.TakeShared(folder_ + "/same", "station"), Lock::Outcome::Held);
    EXPECT_EQ(second.HeldBy().Pid, ::getpid());
    first.Release();
    EXPECT_EQ(second.TakeShared(folder_ + "/same/", "station"), Lock::Outcome::Taken);

    EXPECT_EQ(first.TakeShared(folder_ + "/none", "station"), Lock::Outcome::Unavailable);
    EXPECT_EQ(first.Why(), "the folder " + folder_ + "/none cannot be opened (No such file or directory)");
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/none"));
    int n = 0;
    for (const testsupport::PlantCase& c : testsupport::WritePlants()) {
        SCOPED_TRACE(c.Name);
        const std::string name = "planted" + std::to_string(++n);
        const std::string victim = folder_ + "/victim" + std::to_string(n);
        testsupport::Plant(c.What, shared + "/" + name + ".lock", victim);
        EXPECT_EQ(first.TakeShared(shared, name), Lock::Outcome::Unavailable);
        EXPECT_EQ(first.Why(), "Cannot create file " + shared + "/" + name + ".lock (" + c.Reason + ")");
        EXPECT_TRUE(testsupport::VictimUntouched(victim));
    }
}

// Held shared, the lock of a shared folder goes to every shared taker at once and to no
// exclusive one; held exclusively, to no taker at all. The kernel's record names each holder.
TEST_F(InstanceLock, SharedHoldersGoTogetherButNeverBesideAnExclusiveOne)
{
    const std::string shared = folder_ + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    const Lock::Mode S = Lock::Mode::Shared, X = Lock::Mode::Exclusive;
    Lock run1, run2, station;
    EXPECT_EQ(run1.TakeShared(shared, "station", S), Lock::Outcome::Taken);
    EXPECT_EQ(run2.TakeShared(shared, "station", S), Lock::Outcome::Taken);
    EXPECT_EQ(station.TakeShared(shared, "station", X), Lock::Outcome::Held);
    EXPECT_EQ(station.HeldBy().Pid, ::getpid());
    const int fd = ::open((shared + "/station.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::RecordedLockHolders(fd), (std::vector<int64_t>{::getpid(), ::getpid()}));
    run1.Release();
    EXPECT_EQ(station.TakeShared(shared, "station", X), Lock::Outcome::Held);
    run2.Release();
    EXPECT_EQ(station.TakeShared(shared, "station", X), Lock::Outcome::Taken);
    EXPECT_EQ(run1.TakeShared(shared, "station", S), Lock::Outcome::Held);
    EXPECT_EQ(run1.Error(), EWOULDBLOCK);
    EXPECT_EQ(platform::RecordedLockHolders(fd), std::vector<int64_t>{::getpid()});
    ::close(fd);
}

// A user who may not write the lock file another user made in the shared folder (nor make one
// there) still takes the lock, and is refused while the other holds it.
TEST_F(InstanceLock, AnotherUsersLockFileInASharedFolderIsLockedAllTheSame)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    const std::string shared = folder_ + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    Lock mine;
    ASSERT_EQ(mine.TakeShared(shared, "station"), Lock::Outcome::Taken);   // root's file, 0644
    const std::string outcomes = testsupport::AnswerWithin([&] {
        if (!testsupport::AsStationUser())
            return std::string("<cannot become another user>");
        Lock theirs;
        std::string said = theirs.TakeShared(shared, "station") == Lock::Outcome::Held ? "held" : theirs.Why();
        return said;
    });
    EXPECT_EQ(outcomes, "held");
    mine.Release();
    const std::string later = testsupport::AnswerWithin([&] {
        if (!testsupport::AsStationUser())
            return std::string("<cannot become another user>");
        Lock theirs;
        return std::string(theirs.TakeShared(shared, "station") == Lock::Outcome::Taken ? "taken" : theirs.Why());
    });
    EXPECT_EQ(later, "taken");
}

// The kernel's record names the process that took the lock, also after it ended while a process
// it forked holds the lock on (and runs another program): whoever finds the lock held is told
// of the process that holds it, and of the program it runs.
TEST_F(InstanceLock, TheHolderIsTheProcessThatHoldsItNotTheOneThatTookIt)
{
    const std::string file = folder_ + "/handed.lock";
    { std::ofstream(file) << ""; }
    std::optional<testsupport::HandedOnLock> other(std::in_place, file);
    const pid_t heir = other->Heir();
    ASSERT_GT(heir, 0);
    Lock second;
    EXPECT_EQ(second.Take(folder_, "handed"), Lock::Outcome::Held);
    EXPECT_EQ(second.HeldBy().Pid, heir);
    EXPECT_EQ(second.HeldBy().User, UserName());
    EXPECT_EQ(second.HeldBy().Program, "sleep");
    EXPECT_FALSE(second.HeldBy().RunsThisProgram);
    EXPECT_NE(second.HeldBy().Pid, other->Taker());
    other.reset();
    EXPECT_EQ(second.Take(folder_, "handed"), Lock::Outcome::Taken);

    // The process that took it lives on without the file: still not the holder, its heir is.
    second.Release();
    testsupport::HandedOnLock stays(file, {}, testsupport::HandedOnLock::Handing::TakerStays);
    ASSERT_GT(stays.Heir(), 0);
    EXPECT_EQ(second.Take(folder_, "handed"), Lock::Outcome::Held);
    EXPECT_EQ(second.HeldBy().Pid, stays.Heir());
    EXPECT_EQ(second.HeldBy().Program, "sleep");
    EXPECT_EQ(::kill(stays.Taker(), 0), 0) << "the taker has ended";
    second.Release();

    // A holder running this very program is known as such.
    Lock mine, again;
    ASSERT_EQ(mine.Take(folder_, "self"), Lock::Outcome::Taken);
    EXPECT_EQ(again.Take(folder_, "self"), Lock::Outcome::Held);
    EXPECT_TRUE(again.HeldBy().RunsThisProgram);
}

} // namespace
