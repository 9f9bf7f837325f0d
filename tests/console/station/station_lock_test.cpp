// The station's lock. For the machine's devices it is the install's file in the machine's
// runtime folder of the station's operators (as the install makes /run/mastrel: root's, their
// group's, mode 3770, with the lock file in it: root's, their group's, 0660), one for the
// machine: another operator's second station is turned away and told which process runs,
// while no one outside the group can open the folder, take the lock or keep the station from
// starting, and no member can plant, replace or remove the lock file. Without that folder and
// file as the install makes them the station does not start: it says what is wrong and the
// command that mends it, and takes no lock of its own instead (so an outsider's folder below
// /tmp switches nothing off). For a simulation's devices the lock is the simulation's own file,
// one for whoever runs a station on it. Whoever finds the lock held is told truly who holds it:
// a station, or another program with its process where the kernel names it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
#include "tests/support/handed_lock.h"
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
// the install, whatever this one has), and a simulation folder.
class StationLockUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mastrel-run-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        run_ = pattern;
        runtime_.Set(run_);
        machine_ = std::make_unique<ScopedMachineFolder>(run_ + "/no-machine-folder");
        sim_ = run_ + "/sim";
        ASSERT_EQ(::mkdir(sim_.c_str(), 0755), 0);
        UseStationTexts(EnglishTexts);
    }
    void TearDown() override
    {
        platform::SetMachineRuntimeGroup(-1);
        machine_.reset();
        std::filesystem::remove_all(run_);
    }
    std::string run_;
    std::string sim_;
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
// "unavailable|<the message shown>".
std::string LockOutcome(platform::InstanceLock& lock, const std::string& simDir = "")
{
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink(sink);
    const TStationLock outcome = TakeStationLock(lock, simDir);
    std::string said = outcome == TStationLock::Taken  ? "taken"
                       : outcome == TStationLock::Held ? "refused"
                                                       : "unavailable";
    for (const std::string& text : sink.Texts())
        said += "|" + text;
    return said;
}

// What a second station shows, from a process of its own (as another user when `become` is
// given), followed by what it said on standard error (" said: ...") if anything. With `times`
// above 1 it takes the lock that often, giving it back in between: the outcomes one after the
// other, and what all of them said.
std::string StationSays(const Become& become = {}, int times = 1, const std::string& simDir = "")
{
    return testsupport::AnswerWithin([&] {
        if (become && !become())
            return std::string("<cannot become the user>");
        std::string outcomes;
        const std::string said = StandardErrorOf([&] {
            platform::InstanceLock second;
            for (int i = 0; i < times; i++) {
                second.Release();
                outcomes += (i > 0 ? " " : "") + LockOutcome(second, simDir);
            }
        });
        return outcomes + (said.empty() ? "" : " said: " + said);
    });
}

// A station of a user's in a process of its own, which holds what it took until killed. It
// runs this test's program under the station's name, as the kernel names a station's process
// to users who may not look at its executable.
class StationOf {
public:
    explicit StationOf(const Become& become, const std::string& simDir = "")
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
            ::prctl(PR_SET_NAME, "Mastrel");
            if (quiet >= 0 && ::dup2(quiet, 2) >= 0 && become())
                outcome = LockOutcome(lock, simDir);
            (void)!::write(ready[1], outcome.data(), outcome.size());
            ::close(ready[1]);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char buf[2048];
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

// The refusal of a station that cannot take the machine's lock, and the mend's line that
// remakes the install's folder and file.
std::string Unavailable(const std::string& why, const std::string& mend)
{
    return "unavailable|Mastrel does not start without the station's lock, which keeps a second station off its "
           "devices: " + why + "." + (mend.empty() ? "" : "\n" + mend);
}
std::string TmpfilesMend()
{
    return "Make the station's folder and lock file as the install makes them, as root: systemd-tmpfiles --create " +
           InstalledTmpfilesEntry() + " (a link, FIFO or folder in their place is to be removed first)";
}
std::string MemberMend(const std::string& user)
{
    return "Only members of the group mastrel run the station. Add this user, as root: usermod -aG mastrel " + user +
           " (then log out and in again)";
}

// Without the install's folder (a machine without the install, or one whose folder is not
// made) the station does not start: it says what is wrong and, by what this user and machine
// lack, the command that mends it; it makes no lock of its own, nowhere.
TEST_F(StationLockUsers, WithoutTheInstallsFolderTheStationDoesNotStartAndSaysWhy)
{
    const std::string why = "The machine's runtime folder " + run_ + "/no-machine-folder is missing";
    struct Case {
        const char* Name;
        int64_t Group;   // the operators' group the station takes (-1: the group database's)
        std::string Mend;
    };
    // Root reaches the folder without the group: never told to join it.
    const bool root = ::geteuid() == 0;
    std::vector<Case> cases = {
        {"a member of the group", static_cast<int64_t>(::getegid()), TmpfilesMend()},
        {"not a member", static_cast<int64_t>(kStationGroup), root ? TmpfilesMend() : MemberMend(UserName())},
    };
    if (::getgrnam("mastrel") == nullptr)
        cases.push_back({"no group mastrel", -1,
                         "This machine has no group mastrel. Make it, as root: groupadd --system mastrel\n" +
                             (root ? "" : MemberMend(UserName()) + "\n") + TmpfilesMend()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Group == static_cast<int64_t>(kStationGroup) && ::getegid() == kStationGroup)
            continue;
        platform::SetMachineRuntimeGroup(c.Group);
        EXPECT_EQ(StationSays({}, 2), Unavailable(why, c.Mend) + " " + Unavailable(why, c.Mend));
    }
    EXPECT_FALSE(std::filesystem::exists(run_ + "/no-machine-folder"));
    EXPECT_FALSE(std::filesystem::exists(run_ + "/mastrel-station.lock"));
}

// The mend by what the machine and the user lack; root is never told to join the group, which
// it does not need to reach the folder.
TEST(StationLockMend, SaysWhatThisUserAndMachineLack)
{
    const std::string noGroup = "This machine has no group mastrel. Make it, as root: groupadd --system mastrel";
    struct Case {
        const char* What;
        bool GroupExists, Member, Root;
        std::string Says;
    };
    const Case cases[] = {
        {"no group, an operator", false, false, false, noGroup + "\n" + MemberMend("alice") + "\n" + TmpfilesMend()},
        {"no group, root", false, false, true, noGroup + "\n" + TmpfilesMend()},
        {"not a member", true, false, false, MemberMend("alice")},
        {"root, not a member", true, false, true, TmpfilesMend()},
        {"a member", true, true, false, TmpfilesMend()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StationLockMend(c.Root ? "root" : "alice", c.GroupExists, c.Member, c.Root), c.Says) << c.What;
}

// Two stations on one simulation, however its folder is reached: the second is refused and
// told which process runs; the lock is the simulation's own file, the operator's runtime folder
// holds none; the lock file's text names no one; given back, the lock is free. A simulation
// folder that is not there refuses the station.
TEST_F(StationLockUsers, TwoStationsOnOneSimulationTheSecondIsRefused)
{
    platform::InstanceLock first;
    ASSERT_EQ(LockOutcome(first, sim_), "taken");
    const std::string file = sim_ + "/mastrel-station.lock";
    EXPECT_EQ(StationLockFile(sim_), file);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    ASSERT_EQ(::symlink(sim_.c_str(), (run_ + "/same-sim").c_str()), 0);
    const std::string refused = "refused|Mastrel is already running on this machine.\nIt runs as process " +
                                std::to_string(::getpid()) + " of user " + UserName() + ".";
    for (const std::string& path : {sim_, run_ + "/same-sim", sim_ + "/"}) {
        EXPECT_EQ(StationSays({}, 1, path), refused) << path;
    }
    for (const char* text : {"garbage", "1 0\n"}) {
        { std::ofstream(file, std::ios::trunc) << text; }
        EXPECT_EQ(StationSays({}, 1, sim_), refused) << text;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run_), std::filesystem::directory_iterator()), 2);
    first.Release();
    EXPECT_EQ(StationSays({}, 1, sim_), "taken");

    EXPECT_EQ(StationSays({}, 1, run_ + "/no-sim"),
              "unavailable|Mastrel does not start without the station's lock, which keeps a second station off its "
              "devices: the folder " + run_ + "/no-sim cannot be opened (No such file or directory).");
}

// Another program holds the lock file: a process that took it and ended, its lock handed on to
// a program it started. The station says that another program holds the file, and names the
// process that holds it (not the one the kernel's record of the lock keeps) and its program.
TEST_F(StationLockUsers, AnotherProgramHoldingTheLockIsNotCalledAStation)
{
    const std::string file = StationLockFile(sim_);
    { std::ofstream(file) << ""; }
    testsupport::HandedOnLock other(file);
    ASSERT_GT(other.Heir(), 0);
    EXPECT_EQ(StationSays({}, 1, sim_), "refused|Mastrel does not start: another program holds the station's lock file " +
                                            file + ": process " + std::to_string(other.Heir()) + " (sleep) of user " +
                                            UserName() + ".");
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
    std::string LockFile() const { return machine_ + "/mastrel-station.lock"; }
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
// first ends the second takes it and is named in turn. Neither makes a lock of its own. A
// simulated station keeps its lock in the simulation folder.
TEST_F(StationLockMachine, AnotherOperatorsSecondStationIsRefusedAndNamed)
{
    StationOf first(Operator(kOperatorA));
    ASSERT_EQ(first.Outcome(), "taken");
    EXPECT_EQ(Shape(LockFile()), "file 0 4250 660");
    EXPECT_EQ(StationLockFile(""), LockFile());

    EXPECT_EQ(StationSays(Operator(kOperatorB)), Refused(first.Pid(), kOperatorA));
    EXPECT_EQ(StationSays(), Refused(first.Pid(), kOperatorA));   // root's too
    first.Kill();
    StationOf second(Operator(kOperatorB));
    EXPECT_EQ(second.Outcome(), "taken");
    EXPECT_EQ(StationSays(Operator(kOperatorA)), Refused(second.Pid(), kOperatorB));
    second.Kill();
    EXPECT_EQ(Shape(LockFile()), "file 0 4250 660");
    for (uid_t user : {kOperatorA, kOperatorB})
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Runtime(user)), std::filesystem::directory_iterator()),
                  0);

    const std::string sim = dir_ + "/sim";
    ASSERT_EQ(::mkdir(sim.c_str(), 0700), 0);
    platform::InstanceLock simulated;
    EXPECT_EQ(LockOutcome(simulated, sim), "taken");
    EXPECT_TRUE(std::filesystem::exists(sim + "/mastrel-station.lock"));
}

// One simulation that two operators share: the lock file the first one's station made is the
// second one's lock too, though the second may not write it.
TEST_F(StationLockMachine, TwoOperatorsStationsOnOneSimulationShareItsLock)
{
    const std::string sim = dir_ + "/shared-sim";
    MakeFolder(sim, kOperatorA, kStationGroup, 0755);
    StationOf first(Operator(kOperatorA), sim);
    ASSERT_EQ(first.Outcome(), "taken");
    EXPECT_EQ(Shape(sim + "/mastrel-station.lock"), "file 4246 4246 644");
    EXPECT_EQ(StationSays(Operator(kOperatorB), 1, sim), Refused(first.Pid(), kOperatorA));
    first.Kill();
    EXPECT_EQ(StationSays(Operator(kOperatorB), 1, sim), "taken");
}

// The holder's taker ended and left the lock to a program it started: to another operator,
// who may not look at that user's processes, the station says only that another program holds
// the lock file; to root, which may, it names the process and its program. Neither is told
// that a station runs.
TEST_F(StationLockMachine, AHolderThatIsNoStationIsNamedOnlyWhereKnown)
{
    testsupport::HandedOnLock other(LockFile(), Operator(kOperatorA));
    ASSERT_GT(other.Heir(), 0);
    const std::string held = "refused|Mastrel does not start: another program holds the station's lock file " + LockFile();
    EXPECT_EQ(StationSays(Operator(kOperatorB)), held + ".");
    EXPECT_EQ(StationSays(), held + ": process " + std::to_string(other.Heir()) + " (sleep) of user 4246.");
}

// An operator without a session runtime folder, whose /tmp/mastrel-<uid> someone else made
// first: nothing of the station's lock lives there, so it switches nothing off; the station
// takes the machine's lock, and a second one is refused.
TEST_F(StationLockMachine, AnOutsidersFolderBelowTmpSwitchesNoLockOff)
{
    const std::string fallback = "/tmp/mastrel-" + std::to_string(kOperatorA);
    std::filesystem::remove_all(fallback);
    ASSERT_EQ(::mkdir(fallback.c_str(), 0777), 0);   // made first by someone else
    ASSERT_EQ(::chown(fallback.c_str(), kOtherUser, kOtherUser), 0);
    const Become withoutRuntime = [] {
        const gid_t groups[] = {kStationGroup};
        return ::setgroups(1, groups) == 0 && ::setgid(kOperatorA) == 0 && ::setuid(kOperatorA) == 0 &&
               ::unsetenv("XDG_RUNTIME_DIR") == 0;
    };
    StationOf first(withoutRuntime);
    EXPECT_EQ(first.Outcome(), "taken");
    EXPECT_EQ(StationSays(Operator(kOperatorB)), Refused(first.Pid(), kOperatorA));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fallback), std::filesystem::directory_iterator()), 0);
    first.Kill();
    std::filesystem::remove_all(fallback);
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
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Runtime(kOperatorB)), std::filesystem::directory_iterator()),
              0);
}

// Someone outside the group can neither look into the folder, nor open or make a lock file
// there, so cannot take the lock first; its own station (which reaches no device) does not
// start and is told how a user joins the group; the operator's station starts as its one for
// the machine.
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

    const std::string refused = Unavailable("The machine's runtime folder " + machine_ +
                                                " cannot be opened (Permission denied)",
                                            MemberMend(std::to_string(kOtherUser)));
    EXPECT_EQ(StationSays(outsider, 2), refused + " " + refused);

    StationOf outsiders(outsider);
    EXPECT_EQ(outsiders.Outcome(), refused);
    StationOf station(Operator(kOperatorB));
    EXPECT_EQ(station.Outcome(), "taken");
    EXPECT_EQ(StationSays(Operator(kOperatorA)), Refused(station.Pid(), kOperatorB));
}

// A machine folder that is not the install's (missing, others may write it, its group may
// without the sticky bit, an operator owns it, another group has it, it is a link), or a lock
// file in it that is not (missing, a member's, a link, a FIFO), is not used, and the station
// does not start: it says what is wrong and the command that remakes them, every time, in its
// message box (nothing on standard error). It makes no lock file anywhere, and leaves what it
// found as it was.
TEST_F(StationLockMachine, AFolderOrLockFileNotTheInstallsKeepsTheStationFromStarting)
{
    const std::string name = std::string("mastrel-station.lock");
    const auto installed = [](uid_t owner, gid_t group) {
        return [=](const std::string& p) {
            MakeFolder(p, owner, group, 03770);
            MakeLockFile(p + "/" + std::string("mastrel-station.lock"), 0, group, 0660);
        };
    };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"missing", [](const std::string&) {}, "The machine's runtime folder # is missing"},
        {"world-writable",
         [](const std::string& p) {
             MakeFolder(p, 0, kStationGroup, 03777);
             MakeLockFile(p + "/" + std::string("mastrel-station.lock"), 0, kStationGroup, 0660);
         },
         "The machine's runtime folder # may be written by others"},
        {"not-sticky",
         [](const std::string& p) {
             MakeFolder(p, 0, kStationGroup, 02770);
             MakeLockFile(p + "/" + std::string("mastrel-station.lock"), 0, kStationGroup, 0660);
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
         "Cannot open file #/mastrel-station.lock (missing)"},
        {"a-members-lock-file",
         [](const std::string& p) {
             MakeFolder(p, 0, kStationGroup, 03770);
             MakeLockFile(p + "/" + std::string("mastrel-station.lock"), kOperatorA, kStationGroup, 0600);
         },
         "Cannot open file #/mastrel-station.lock (belongs to user 4246, not to root)"},
        {"a-lock-file-of-another-group",
         [](const std::string& p) {
             MakeFolder(p, 0, kStationGroup, 03770);
             MakeLockFile(p + "/" + std::string("mastrel-station.lock"), 0, kOperatorA, 0666);
         },
         "Cannot open file #/mastrel-station.lock (of group 4246, not of group 4250)"},
        {"a-linked-lock-file",
         [this](const std::string& p) {
             MakeFolder(p, 0, kStationGroup, 03770);
             ASSERT_EQ(::symlink(LockFile().c_str(), (p + "/" + std::string("mastrel-station.lock")).c_str()), 0);
         },
         "Cannot open file #/mastrel-station.lock (a symbolic link)"},
        {"a-fifo",
         [](const std::string& p) {
             MakeFolder(p, 0, kStationGroup, 03770);
             ASSERT_EQ(::mkfifo((p + "/" + std::string("mastrel-station.lock")).c_str(), 0660), 0);
         },
         "Cannot open file #/mastrel-station.lock (a FIFO)"},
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
        const std::string refused = Unavailable(said, TmpfilesMend());
        EXPECT_EQ(StationSays(Operator(kOperatorB), 2), refused + " " + refused);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Runtime(kOperatorB)),
                                std::filesystem::directory_iterator()),
                  0);
        EXPECT_EQ(Shape(LockFile()), "file 0 4250 660");
        EXPECT_EQ(Shape(folder + "/" + name), before);
    }
}

} // namespace
