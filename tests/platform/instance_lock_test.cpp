// The lock one process of a kind holds while it lives: held against everyone else, given back
// when its holder closes it or dies, even by SIGKILL, and never left behind as a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/instance_lock.h"

namespace {

using platform::InstanceLock;

// A name of this test run, so that parallel runs do not meet.
std::string LockName(const char* what)
{
    return std::string("mastrel-test-") + what + "-" + std::to_string(::getpid());
}

TEST(InstanceLock, OneHolderAtATime)
{
    const std::string name = LockName("one");
    InstanceLock first, second;
    EXPECT_EQ(first.Take(name), InstanceLock::Outcome::Taken);
    EXPECT_TRUE(first.Holds());
    EXPECT_EQ(second.Take(name), InstanceLock::Outcome::Held);
    EXPECT_EQ(second.Error(), EADDRINUSE);
    EXPECT_FALSE(second.Holds());
    // Another name is another lock.
    InstanceLock other;
    EXPECT_EQ(other.Take(name + "-other"), InstanceLock::Outcome::Taken);
    first.Release();
    EXPECT_EQ(second.Take(name), InstanceLock::Outcome::Taken);
    {
        InstanceLock scoped;
        EXPECT_EQ(scoped.Take(LockName("scoped")), InstanceLock::Outcome::Taken);
    }
    InstanceLock again;
    EXPECT_EQ(again.Take(LockName("scoped")), InstanceLock::Outcome::Taken);   // its end gave it back
}

TEST(InstanceLock, NamesItCannotCarryAreRefused)
{
    InstanceLock lock;
    EXPECT_EQ(lock.Take(""), InstanceLock::Outcome::Unavailable);
    EXPECT_EQ(lock.Error(), EINVAL);
    EXPECT_EQ(lock.Take(std::string(101, 'x')), InstanceLock::Outcome::Unavailable);
    EXPECT_EQ(lock.Take(std::string("a\0b", 3)), InstanceLock::Outcome::Unavailable);
    EXPECT_EQ(lock.Take(LockName("") + std::string(100 - LockName("").size(), 'y')), InstanceLock::Outcome::Taken);
}

// Another process holds the lock until it is killed; then it is free at once, with nothing
// left behind that would have to be cleaned away.
TEST(InstanceLock, TheLockDiesWithItsProcess)
{
    const std::string name = LockName("killed");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        InstanceLock lock;
        const char taken = lock.Take(name) == InstanceLock::Outcome::Taken ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(taken, 'y');
    InstanceLock lock;
    EXPECT_EQ(lock.Take(name), InstanceLock::Outcome::Held);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(lock.Take(name), InstanceLock::Outcome::Taken);
}

// A program the holder starts does not inherit the lock: it is gone once the holder lets it
// go, though the program still runs.
TEST(InstanceLock, AStartedProgramDoesNotKeepIt)
{
    const std::string name = LockName("exec");
    InstanceLock lock;
    ASSERT_EQ(lock.Take(name), InstanceLock::Outcome::Taken);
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
    InstanceLock next;
    EXPECT_EQ(next.Take(name), InstanceLock::Outcome::Taken);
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
