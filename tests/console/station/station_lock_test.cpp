// The station's lock against other users. In the machine's runtime folder of the station's
// operators (as the install makes /run/mastrel: root's, their group's, mode 3770) it is one for
// the machine: another operator's second station is turned away and told which process runs,
// while no one outside the group can open the folder, take the lock or keep the station from
// starting; a folder that is not the install's is passed over, and said. Without that folder
// the lock is the operator's own, in the operator's runtime folder: one who takes every lock
// within reach first (the abstract socket name the station once used, the lock file there)
// cannot keep the station from starting, nor can one who makes the operator's fallback folder
// below /tmp first; a second station of the operator's is still turned away.
#include <gtest/gtest.h>

#include <dirent.h>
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

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "console/station/station_lock.h"
#include "console/texts/station_texts.h"
#include "platform/messages.h"
#include "platform/runtime_folder.h"
#include "tests/support/deadline.h"
#include "tests/support/planted_files.h"
#include "tests/support/scoped_env.h"

namespace {

// Another user of the machine: no account, no group of the station's.
constexpr uid_t kOtherUser = 4242;
// Two operators, members of the station's group, and the group.
constexpr uid_t kOperatorA = 4246;
constexpr uid_t kOperatorB = 4247;
constexpr gid_t kStationGroup = 4250;

// The machine's runtime folder the station looks for, for a test's scope.
class ScopedMachineFolder {
public:
    explicit ScopedMachineFolder(const std::string& path) { platform::SetMachineRuntimeFolder(path); }
    ~ScopedMachineFolder() { platform::SetMachineRuntimeFolder(""); }
    ScopedMachineFolder(const ScopedMachineFolder&) = delete;
    ScopedMachineFolder& operator=(const ScopedMachineFolder&) = delete;
};

// The operator's private runtime folder for the test; no machine folder (a machine without
// the install, whatever this one has).
class StationLockUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mastrel-run-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        run_ = pattern;
        runtime_.Set(run_);
        machine_ = std::make_unique<ScopedMachineFolder>(run_ + "/no-machine-folder");
        UseStationTexts(EnglishTexts);
    }
    void TearDown() override
    {
        machine_.reset();
        std::filesystem::remove_all(run_);
    }
    std::string run_;
    testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR"};
    std::unique_ptr<ScopedMachineFolder> machine_;
};

// In a forked child: becomes the user, with these groups besides its own, and takes that
// runtime folder. False when it cannot.
using Become = std::function<bool()>;
Become AsUser(uid_t user, std::vector<gid_t> groups, std::string runtime)
{
    return [=] {
        return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0 &&
               ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1) == 0;
    };
}

// Runs the call with standard error going to a pipe; answers what was said there.
std::string StandardErrorOf(const std::function<void()>& call)
{
    int said[2];
    if (::pipe2(said, O_NONBLOCK | O_CLOEXEC) != 0)
        return "<no pipe>";
    const int saved = ::dup(2);
    ::dup2(said[1], 2);
    call();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(said[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(said[0]);
    return text;
}

// What the station's lock does for `lock`: "taken", "refused|<the message shown>", or
// "unavailable".
std::string LockOutcome(platform::InstanceLock& lock, const std::string& simDir = "")
{
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink(sink);
    const TStationLock outcome = TakeStationLock(lock, simDir);
    std::string said = outcome == TStationLock::Taken            ? "taken"
                       : outcome == TStationLock::AlreadyRunning ? "refused"
                                                                 : "unavailable";
    for (const std::string& text : sink.Texts())
        said += "|" + text;
    return said;
}

// What a second station shows, from a process of its own (as another user when `become` is
// given), followed by what it said on standard error (" said: ...") if anything. With `times`
// above 1 it takes the lock that often, giving it back in between: the outcomes one after the
// other, and what all of them said.
std::string StationSays(const Become& become = {}, int times = 1)
{
    return testsupport::AnswerWithin([&] {
        if (become && !become())
            return std::string("<cannot become the user>");
        std::string outcomes;
        const std::string said = StandardErrorOf([&] {
            platform::InstanceLock second;
            for (int i = 0; i < times; i++) {
                second.Release();
                outcomes += (i > 0 ? " " : "") + LockOutcome(second);
            }
        });
        return outcomes + (said.empty() ? "" : " said: " + said);
    });
}

// A station of a user's in a process of its own, which holds what it took until killed.
class StationOf {
public:
    explicit StationOf(const Become& become)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            std::string outcome = "<cannot become the user>";
            platform::InstanceLock lock;
            const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);   // what it says is another test's
            if (quiet >= 0 && ::dup2(quiet, 2) >= 0 && become())
                outcome = LockOutcome(lock);
            (void)!::write(ready[1], outcome.data(), outcome.size());
            ::close(ready[1]);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char buf[256];
        const ssize_t n = pid_ > 0 ? ::read(ready[0], buf, sizeof buf) : -1;
        ::close(ready[0]);
        outcome_ = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "<no answer>";
    }
    ~StationOf() { Kill(); }
    StationOf(const StationOf&) = delete;
    StationOf& operator=(const StationOf&) = delete;

    const std::string& Outcome() const { return outcome_; }
    pid_t Pid() const { return pid_; }
    void Kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string outcome_;
};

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
    EXPECT_EQ(StationSays(), "refused|Mastrel is already running on this machine.\nIt runs as process " +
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
    EXPECT_EQ(StationSays(), "refused|Mastrel is already running on this machine.\nIt runs as process " +
                                       std::to_string(::getpid()) + " of user " + UserName() + ".");
    // A record that cannot be read (the instant between a lock and its record): the first line alone.
    { std::ofstream(run_ + "/mastrel-station.lock", std::ios::trunc) << "garbage"; }
    EXPECT_EQ(StationSays(), "refused|Mastrel is already running on this machine.");
    first.Release();
    EXPECT_EQ(StationSays(), "taken");
}

// The machine's runtime folder of the station's operators, set up as the install's entry makes
// it (root's, the station's group, mode 3770), and a runtime folder of each user's own. The
// users are processes of this test's made with setuid, so it needs root.
class StationLockMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run processes as the station's operators and others";
        char pattern[] = "/tmp/mastrel-machine-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
        machine_ = dir_ + "/mastrel";
        MakeFolder(machine_, 0, kStationGroup, 03770);
        for (uid_t user : {kOperatorA, kOperatorB, kOtherUser, uid_t(0)})
            MakeFolder(Runtime(user), user, user, 0700);
        runtime_.Set(Runtime(0));
        useMachine_ = std::make_unique<ScopedMachineFolder>(machine_);
        UseStationTexts(EnglishTexts);
    }
    void TearDown() override
    {
        useMachine_.reset();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    static void MakeFolder(const std::string& path, uid_t owner, gid_t group, mode_t mode)
    {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    std::string Runtime(uid_t user) const { return dir_ + "/run-" + std::to_string(user); }
    Become Operator(uid_t user) const { return AsUser(user, {kStationGroup}, Runtime(user)); }
    Become Outsider() const { return AsUser(kOtherUser, {}, Runtime(kOtherUser)); }
    std::string LockFile() const { return machine_ + "/" + StationLockName("") + ".lock"; }
    std::string Refused(pid_t pid, uid_t user) const
    {
        return "refused|Mastrel is already running on this machine.\nIt runs as process " + std::to_string(pid) +
               " of user " + std::to_string(user) + ".";
    }

    std::string dir_, machine_;
    testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR"};
    std::unique_ptr<ScopedMachineFolder> useMachine_;
};

// Two operators of the group at one station PC: the second one's station is turned away and
// told whose runs; the lock file the first made is the group's (mode 0660 whatever the umask),
// so when the first ends the second takes it and names itself. A simulated station keeps its
// lock in the operator's own folder.
TEST_F(StationLockMachine, AnotherOperatorsSecondStationIsRefusedAndNamed)
{
    StationOf first(Operator(kOperatorA));
    ASSERT_EQ(first.Outcome(), "taken");
    struct stat st{};
    ASSERT_EQ(::lstat(LockFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, kOperatorA);
    EXPECT_EQ(st.st_gid, kStationGroup);
    EXPECT_FALSE(std::filesystem::exists(Runtime(kOperatorA) + "/" + StationLockName("") + ".lock"));

    EXPECT_EQ(StationSays(Operator(kOperatorB)), Refused(first.Pid(), kOperatorA));
    EXPECT_EQ(StationSays(), Refused(first.Pid(), kOperatorA));   // root's too
    first.Kill();
    StationOf second(Operator(kOperatorB));
    EXPECT_EQ(second.Outcome(), "taken");
    EXPECT_EQ(StationSays(Operator(kOperatorA)), Refused(second.Pid(), kOperatorB));
    second.Kill();

    const std::string sim = dir_ + "/sim";
    ASSERT_EQ(::mkdir(sim.c_str(), 0700), 0);
    platform::InstanceLock simulated;
    EXPECT_EQ(LockOutcome(simulated, sim), "taken");
    EXPECT_TRUE(std::filesystem::exists(Runtime(0) + "/" + StationLockName(sim) + ".lock"));
    EXPECT_FALSE(std::filesystem::exists(machine_ + "/" + StationLockName(sim) + ".lock"));
}

// A lock file its holder's mode lets the group only read (made before the group's mode was
// given, or changed since) still locks: another operator takes it read-only and leaves its
// record alone, and whoever finds it held then names no process, since the record's is gone.
TEST_F(StationLockMachine, ALockFileTheGroupMayOnlyReadStillLocks)
{
    StationOf earlier(Operator(kOperatorA));
    ASSERT_EQ(earlier.Outcome(), "taken");
    earlier.Kill();
    ASSERT_EQ(::chmod(LockFile().c_str(), 0640), 0);
    std::ifstream recordFile(LockFile());
    const std::string record((std::istreambuf_iterator<char>(recordFile)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(record.empty());

    StationOf holder(Operator(kOperatorB));
    ASSERT_EQ(holder.Outcome(), "taken");
    EXPECT_EQ(testsupport::FileText(LockFile()), record);
    EXPECT_EQ(StationSays(Operator(kOperatorA)), "refused|Mastrel is already running on this machine.");
    EXPECT_EQ(StationSays(), "refused|Mastrel is already running on this machine.");
}

// Someone outside the group can neither look into the folder, nor open or make a lock file
// there, so cannot take the lock first; its own station (which reaches no device) falls back to
// its own folder, said once; the operator's station starts as its one for the machine.
TEST_F(StationLockMachine, AUserOutsideTheGroupCannotBlockTheStation)
{
    ASSERT_EQ(StationSays(Operator(kOperatorA)), "taken");   // an earlier station left its file
    ASSERT_TRUE(std::filesystem::exists(LockFile()));
    const Become outsider = Outsider();
    const std::string reached = testsupport::AnswerWithin([&] {
        if (!outsider())
            return std::string("<cannot become the user>");
        std::string got;
        if (DIR* folder = ::opendir(machine_.c_str())) {
            got += "listed the folder; ";
            ::closedir(folder);
        }
        const std::vector<std::pair<std::string, int>> opens = {
            {LockFile(), O_RDONLY}, {LockFile(), O_RDWR}, {machine_ + "/planted.lock", O_RDWR | O_CREAT}};
        for (const auto& [path, flags] : opens) {
            const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                got += "locked " + path + "; ";
            else if (errno != EACCES)
                got += "not refused for want of rights: " + path + "; ";
            if (fd >= 0)
                ::close(fd);
        }
        return got;
    });
    EXPECT_EQ(reached, "");

    EXPECT_EQ(StationSays(outsider, 2), "taken taken said: The machine's runtime folder " + machine_ +
                        " cannot be opened (Permission denied): the operator's own runtime folder is used instead.\n");

    StationOf outsiders(outsider);
    EXPECT_EQ(outsiders.Outcome(), "taken");
    StationOf station(Operator(kOperatorB));
    EXPECT_EQ(station.Outcome(), "taken");
    EXPECT_EQ(StationSays(Operator(kOperatorA)), Refused(station.Pid(), kOperatorB));
}

// A machine folder that is not the install's (others may write it, its group may without the
// sticky bit, an operator owns it, it is a link) is not used: the lock is the operator's own,
// and why is said once however often the lock is taken. Without one, the lock is the operator's
// own and nothing is said.
TEST_F(StationLockMachine, AFolderNotTheInstallsIsPassedOverAndSaidOnce)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;   // "" when nothing is said
    };
    const std::vector<Case> cases = {
        {"missing", [](const std::string&) {}, ""},
        {"world-writable", [](const std::string& p) { MakeFolder(p, 0, kStationGroup, 03777); },
         "may be written by others"},
        {"not-sticky", [](const std::string& p) { MakeFolder(p, 0, kStationGroup, 02770); },
         "may be written by its group but is not sticky"},
        {"an-operators", [](const std::string& p) { MakeFolder(p, kOperatorA, kStationGroup, 03770); },
         "belongs to user 4246, not to root"},
        {"link", [this](const std::string& p) { std::filesystem::create_directory_symlink(machine_, p); },
         "is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_ + "/" + c.name;
        c.make(folder);
        ScopedMachineFolder use(folder);
        EXPECT_EQ(StationSays(Operator(kOperatorB), 2), std::string("taken taken") +
                            (*c.why ? " said: The machine's runtime folder " + folder + " " + c.why +
                                          ": the operator's own runtime folder is used instead.\n"
                                    : ""));
        EXPECT_TRUE(std::filesystem::exists(Runtime(kOperatorB) + "/" + StationLockName("") + ".lock"));
        EXPECT_FALSE(std::filesystem::exists(LockFile()));
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + StationLockName("") + ".lock"));
        std::filesystem::remove(Runtime(kOperatorB) + "/" + StationLockName("") + ".lock");
    }
}

} // namespace
