// The station's lock against other users: one who takes every lock within reach first (the
// abstract socket name the station once used, the lock file in the operator's runtime folder)
// cannot keep the station from starting, nor can one who makes the operator's fallback folder
// below /tmp first; a second station of the operator's is still turned away and told which
// process runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/station/station_lock.h"
#include "console/texts/station_texts.h"
#include "platform/messages.h"
#include "tests/support/deadline.h"
#include "tests/support/scoped_env.h"

namespace {

// Another user of the machine: no account, no group of the station's.
constexpr uid_t kOtherUser = 4242;

// The operator's private runtime folder for the test.
class StationLockUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mastrel-run-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        run_ = pattern;
        runtime_.Set(run_);
        UseStationTexts(EnglishTexts);
    }
    void TearDown() override { std::filesystem::remove_all(run_); }
    std::string run_;
    testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR"};
};

// What a second station of the operator's shows, from a process of its own.
std::string SecondStationSays()
{
    return testsupport::AnswerWithin([] {
        platform::RecordingMessageSink sink;
        platform::ScopedMessageSink useSink(sink);
        platform::InstanceLock second;
        const TStationLock outcome = TakeStationLock(second, "");
        std::string said = outcome == TStationLock::AlreadyRunning ? "refused" : "not refused";
        for (const std::string& text : sink.Texts())
            said += "|" + text;
        return said;
    });
}

std::string UserName()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : std::to_string(::geteuid());
}

TEST_F(StationLockUsers, AnotherUserCannotKeepTheStationFromStarting)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    // The other user takes whatever it can before the station starts, and keeps it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
            ::_exit(1);
        std::string took;
        // The name in the abstract socket namespace: anyone may bind it.
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = StationLockName("");
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        if (::bind(sock, reinterpret_cast<const sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0)
            took += "socket ";
        // The lock file in the operator's runtime folder.
        const int fd = ::open((run_ + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            took += "file ";
        took += ".";
        (void)!::write(ready[1], took.data(), took.size());
        ::close(ready[1]);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char took[64] = {};
    ASSERT_GT(::read(ready[0], took, sizeof took - 1), 0) << "the other user's process did not start";
    ::close(ready[0]);
    EXPECT_EQ(std::string(took).find("file"), std::string::npos) << "the other user took the lock file";

    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink(sink);
    platform::InstanceLock lock;
    EXPECT_EQ(TakeStationLock(lock, ""), TStationLock::Taken) << "the other user took: " << took;
    EXPECT_TRUE(sink.Texts().empty());
    // A second station of the operator's is still turned away, told which one runs.
    EXPECT_EQ(SecondStationSays(), "refused|Mastrel is already running on this machine.\nIt runs as process " +
                                       std::to_string(::getpid()) + " of user " + UserName() + ".");
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

// Without a session runtime folder the operator's is /tmp/mastrel-<uid>; another user who made
// it first gets it refused, and the station runs without the lock rather than not at all.
TEST_F(StationLockUsers, AFallbackFolderMadeFirstByAnotherUserDoesNotStopTheStation)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run processes as other users";
    const uid_t operatorUser = 4244;
    const std::string fallback = "/tmp/mastrel-" + std::to_string(operatorUser);
    std::filesystem::remove_all(fallback);
    ASSERT_EQ(::mkdir(fallback.c_str(), 0777), 0);   // made first by someone else
    ASSERT_EQ(::chown(fallback.c_str(), kOtherUser, kOtherUser), 0);
    const std::string outcome = testsupport::AnswerWithin([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(operatorUser) != 0 || ::setuid(operatorUser) != 0)
            return std::string("<cannot become the operator>");
        ::unsetenv("XDG_RUNTIME_DIR");
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);   // what is said is the runtime folder's test
        if (quiet < 0 || ::dup2(quiet, 2) < 0)
            return std::string("<no /dev/null>");
        platform::RecordingMessageSink sink;
        platform::ScopedMessageSink useSink(sink);
        platform::InstanceLock lock;
        const TStationLock taken = TakeStationLock(lock, "");
        return std::string(taken == TStationLock::Unavailable ? "runs without the lock" : "other") +
               (sink.Texts().empty() ? "" : ", shown: " + sink.Texts()[0]);
    });
    std::filesystem::remove_all(fallback);
    EXPECT_EQ(outcome, "runs without the lock");
}

// Whoever holds it, a station of the operator's is refused while one runs, and the holder's
// record names it; the lock is free when it ends.
TEST_F(StationLockUsers, ASecondStationIsToldWhichProcessRuns)
{
    platform::InstanceLock first;
    ASSERT_EQ(TakeStationLock(first, ""), TStationLock::Taken);
    EXPECT_EQ(SecondStationSays(), "refused|Mastrel is already running on this machine.\nIt runs as process " +
                                       std::to_string(::getpid()) + " of user " + UserName() + ".");
    // A record that cannot be read (the instant between a lock and its record): the first line alone.
    { std::ofstream(run_ + "/mastrel-station.lock", std::ios::trunc) << "garbage"; }
    EXPECT_EQ(SecondStationSays(), "refused|Mastrel is already running on this machine.");
    first.Release();
    EXPECT_EQ(SecondStationSays(), "not refused");
}

} // namespace
