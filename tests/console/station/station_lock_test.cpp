// The station's lock against other users. In the machine's runtime folder of the station's
// operators (as the install makes /run/mastrel: root's, their group's, mode 3770, with the lock
// file in it: root's, their group's, 0660) it is one for the machine: another operator's second
// station is turned away and told which process runs, from the kernel's record of the lock,
// while no one outside the group can open the folder, take the lock or keep the station from
// starting, and no member can plant, replace or remove the lock file; a folder or a lock file
// that is not the install's is passed over, and said, and the station never makes one there.
// Without that folder the lock is the operator's own, in the operator's runtime folder: one who
// takes every lock within reach first (the abstract socket name the station once used, the lock
// file there) cannot keep the station from starting, nor can one who makes the operator's
// fallback folder below /tmp first; a second station of the operator's is still turned away.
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
#include <cstdio>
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

// Whoever holds it, a station of the operator's is refused while one runs, and the kernel's
// record of the lock names it, whatever the file says; the lock is free when it ends.
TEST_F(StationLockUsers, ASecondStationIsToldWhichProcessRuns)
{
    platform::InstanceLock first;
    ASSERT_EQ(TakeStationLock(first, ""), TStationLock::Taken);
    const std::string refused = "refused|Mastrel is already running on this machine.\nIt runs as process " +
                                std::to_string(::getpid()) + " of user " + UserName() + ".";
    EXPECT_EQ(StationSays(), refused);
    for (const char* text : {"garbage", "1 0\n"}) {
        { std::ofstream(run_ + "/mastrel-station.lock", std::ios::trunc) << text; }
        EXPECT_EQ(StationSays(), refused) << text;
    }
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
        MakeLockFile(LockFile(), 0, kStationGroup, 0660);
        for (uid_t user : {kOperatorA, kOperatorB, kOtherUser, uid_t(0)})
            MakeFolder(Runtime(user), user, user, 0700);
        runtime_.Set(Runtime(0));
        useMachine_ = std::make_unique<ScopedMachineFolder>(machine_);
        platform::SetMachineRuntimeGroup(kStationGroup);
        UseStationTexts(EnglishTexts);
    }
    void TearDown() override
    {
        platform::SetMachineRuntimeGroup(-1);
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
    // The lock file as the install's entry makes it (root's, the group's, 0660), or another.
    static void MakeLockFile(const std::string& path, uid_t owner, gid_t group, mode_t mode)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << path;
        ::close(fd);
        ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    // The lock file's kind, owner, group and mode, as `stat -c '%F %u %g %a'` shows them.
    static std::string Shape(const std::string& path)
    {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0)
            return "<missing>";
        char text[64];
        std::snprintf(text, sizeof text, "%s %u %u %o", S_ISREG(st.st_mode) ? "file" : "other",
                      static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                      static_cast<unsigned>(st.st_mode & 07777));
        return text;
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
// told whose runs; the lock file stays the install's (the station only locks it), so when the
// first ends the second takes it and is named in turn. A simulated station keeps its lock in
// the operator's own folder.
TEST_F(StationLockMachine, AnotherOperatorsSecondStationIsRefusedAndNamed)
{
    StationOf first(Operator(kOperatorA));
    ASSERT_EQ(first.Outcome(), "taken");
    EXPECT_EQ(Shape(LockFile()), "file 0 4250 660");
    EXPECT_FALSE(std::filesystem::exists(Runtime(kOperatorA) + "/" + StationLockName("") + ".lock"));

    EXPECT_EQ(StationSays(Operator(kOperatorB)), Refused(first.Pid(), kOperatorA));
    EXPECT_EQ(StationSays(), Refused(first.Pid(), kOperatorA));   // root's too
    first.Kill();
    StationOf second(Operator(kOperatorB));
    EXPECT_EQ(second.Outcome(), "taken");
    EXPECT_EQ(StationSays(Operator(kOperatorA)), Refused(second.Pid(), kOperatorB));
    second.Kill();
    EXPECT_EQ(Shape(LockFile()), "file 0 4250 660");

    const std::string sim = dir_ + "/sim";
    ASSERT_EQ(::mkdir(sim.c_str(), 0700), 0);
    platform::InstanceLock simulated;
    EXPECT_EQ(LockOutcome(simulated, sim), "taken");
    EXPECT_TRUE(std::filesystem::exists(Runtime(0) + "/" + StationLockName(sim) + ".lock"));
    EXPECT_FALSE(std::filesystem::exists(machine_ + "/" + StationLockName(sim) + ".lock"));
}

// A member of the group who wants a second station of their own: while another operator's
// station holds the install's lock file, they can neither remove it, rename another file over
// it, take its rights away nor link something in its place (the folder is sticky and the file
// root's), and what they write into it (the group may write it) names no one: the station they
// start is still refused, told the holder the kernel knows.
TEST_F(StationLockMachine, AMemberCanNeitherPlantNorRemoveTheLockNorForgeItsHolder)
{
    StationOf holder(Operator(kOperatorA));
    ASSERT_EQ(holder.Outcome(), "taken");
    const std::string lock = LockFile();
    const std::string spare = machine_ + "/spare.lock";
    const std::string tried = testsupport::AnswerWithin([&] {
        if (!Operator(kOperatorB)())
            return std::string("<cannot become the user>");
        std::string done;
        const int made = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made < 0)
            return std::string("<cannot make a file in the folder>");
        ::close(made);
        if (::unlink(lock.c_str()) == 0)
            done += "removed it; ";
        if (::rename(spare.c_str(), lock.c_str()) == 0)
            done += "renamed a file over it; ";
        if (::chmod(lock.c_str(), 0600) == 0)
            done += "took its rights; ";
        if (::symlink(spare.c_str(), lock.c_str()) == 0 || ::mkfifo(lock.c_str(), 0600) == 0)
            done += "planted at its name; ";
        // The group may write the file: a forged holder, a process that exists (init, root's).
        const int fd = ::open(lock.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::write(fd, "1 0\n", 4) != 4)
            done += "could not write it; ";
        if (fd >= 0)
            ::close(fd);
        return done;
    });
    EXPECT_EQ(tried, "");
    EXPECT_EQ(Shape(lock), "file 0 4250 660");
    EXPECT_EQ(StationSays(Operator(kOperatorB)), Refused(holder.Pid(), kOperatorA));
    EXPECT_FALSE(std::filesystem::exists(Runtime(kOperatorB) + "/" + StationLockName("") + ".lock"));
}

// Someone outside the group can neither look into the folder, nor open or make a lock file
// there, so cannot take the lock first; its own station (which reaches no device) falls back to
// its own folder, said once; the operator's station starts as its one for the machine.
TEST_F(StationLockMachine, AUserOutsideTheGroupCannotBlockTheStation)
{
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
// sticky bit, an operator owns it, another group has it, it is a link), or a lock file in it
// that is not (missing, a member's, a link, a FIFO, a folder), is not used: the lock is the
// operator's own, and why is said once however often the lock is taken. The station makes no
// lock file in the machine's folder, and leaves what it found as it was. Without a folder the
// lock is the operator's own and nothing is said.
TEST_F(StationLockMachine, AFolderOrLockFileNotTheInstallsIsPassedOverAndSaidOnce)
{
    const std::string name = StationLockName("") + ".lock";
    const auto installed = [](uid_t owner, gid_t group) {
        return [=](const std::string& p) {
            MakeFolder(p, owner, group, 03770);
            MakeLockFile(p + "/" + StationLockName("") + ".lock", 0, group, 0660);
        };
    };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;   // "" when nothing is said
    };
    const std::vector<Case> cases = {
        {"missing", [](const std::string&) {}, ""},
        {"world-writable",
         [](const std::string& p) {
             MakeFolder(p, 0, kStationGroup, 03777);
             MakeLockFile(p + "/" + StationLockName("") + ".lock", 0, kStationGroup, 0660);
         },
         "The machine's runtime folder # may be written by others"},
        {"not-sticky",
         [](const std::string& p) {
             MakeFolder(p, 0, kStationGroup, 02770);
             MakeLockFile(p + "/" + StationLockName("") + ".lock", 0, kStationGroup, 0660);
         },
         "The machine's runtime folder # may be written by its group but is not sticky"},
        {"an-operators", installed(kOperatorA, kStationGroup),
         "The machine's runtime folder # belongs to user 4246, not to root"},
        // Root's, of a group the operator is in (their own) but not the station's.
        {"another-groups", installed(0, kOperatorB),
         "The machine's runtime folder # belongs to group 4247, not to mastrel"},
        {"link", [this](const std::string& p) { std::filesystem::create_directory_symlink(machine_, p); },
         "The machine's runtime folder # is a symbolic link"},
        {"no-lock-file", [](const std::string& p) { MakeFolder(p, 0, kStationGroup, 03770); },
         "The station's lock in # cannot be taken (Cannot open file #/mastrel-station.lock (missing))"},
        {"a-members-lock-file",
         [](const std::string& p) {
             MakeFolder(p, 0, kStationGroup, 03770);
             MakeLockFile(p + "/" + StationLockName("") + ".lock", kOperatorA, kStationGroup, 0600);
         },
         "The station's lock in # cannot be taken (Cannot open file #/mastrel-station.lock (belongs to user "
         "4246, not to root))"},
        {"a-lock-file-of-another-group",
         [](const std::string& p) {
             MakeFolder(p, 0, kStationGroup, 03770);
             MakeLockFile(p + "/" + StationLockName("") + ".lock", 0, kOperatorA, 0666);
         },
         "The station's lock in # cannot be taken (Cannot open file #/mastrel-station.lock (of group 4246, not of "
         "group 4250))"},
        {"a-linked-lock-file",
         [this](const std::string& p) {
             MakeFolder(p, 0, kStationGroup, 03770);
             ASSERT_EQ(::symlink(LockFile().c_str(), (p + "/" + StationLockName("") + ".lock").c_str()), 0);
         },
         "The station's lock in # cannot be taken (Cannot open file #/mastrel-station.lock (a symbolic link))"},
        {"a-fifo",
         [](const std::string& p) {
             MakeFolder(p, 0, kStationGroup, 03770);
             ASSERT_EQ(::mkfifo((p + "/" + StationLockName("") + ".lock").c_str(), 0660), 0);
         },
         "The station's lock in # cannot be taken (Cannot open file #/mastrel-station.lock (a FIFO))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_ + "/" + c.name;
        c.make(folder);
        const std::string before = Shape(folder + "/" + name);
        ScopedMachineFolder use(folder);
        std::string said = c.why;
        for (size_t at; (at = said.find('#')) != std::string::npos;)
            said.replace(at, 1, folder);
        EXPECT_EQ(StationSays(Operator(kOperatorB), 2),
                  std::string("taken taken") +
                      (said.empty() ? "" : " said: " + said + ": the operator's own runtime folder is used instead.\n"));
        EXPECT_TRUE(std::filesystem::exists(Runtime(kOperatorB) + "/" + name));
        EXPECT_EQ(Shape(LockFile()), "file 0 4250 660");
        EXPECT_EQ(Shape(folder + "/" + name), before);
        std::filesystem::remove(Runtime(kOperatorB) + "/" + name);
    }
}

} // namespace
