// Only one station on one set of devices, with real processes: Mastrel running on a simulation
// directory holds the simulation's lock; a second station on the same devices (either edition)
// is turned away with its message, naming the first, before it touches a device; a station on
// other devices runs beside it; no run of mastrel-sim produce starts on its simulation; and when
// the first one is killed, the lock is free at once.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/station/station_lock.h"
#include "platform/runtime_folder.h"
#include "sim/simdir.h"
#include "tests/console/support/station_world.h"
#include "tests/support/deadline.h"
#include "tests/support/lock_table.h"
#include "tests/support/run_command.h"
#include "tests/support/scoped_env.h"

extern char** environ;

namespace {

// Whether the lock file is locked by some process now.
bool LockHeld(const std::string& file) { return !testsupport::FlockHolders(file).empty(); }

using testsupport::WaitFor;

// A real station, killed when the test ends.
class StationProcess {
public:
    StationProcess(const std::string& program, const std::string& work, const std::string& simDir)
    {
        std::filesystem::create_directories(work + "/home");
        std::filesystem::create_directories(work + "/run");
        std::filesystem::permissions(work + "/run", std::filesystem::perms::owner_all);
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "MASTREL_SIM=" + simDir,
                                        "MASTREL_SIM_NO_PAUSES=1", "HOME=" + work + "/home",
                                        "XDG_STATE_HOME=" + work + "/home/state", "XDG_RUNTIME_DIR=" + work + "/run"};
        for (char** e = environ; *e != nullptr; e++) {
            const std::string entry = *e;
            if (entry.rfind("PATH=", 0) == 0 || entry.rfind("LANG=", 0) == 0 || entry.rfind("ASAN_", 0) == 0 ||
                entry.rfind("UBSAN_", 0) == 0 || entry.rfind("TSAN_", 0) == 0 || entry.rfind("LSAN_", 0) == 0)
                env.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program;
        char* argv[] = {path.data(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(work.c_str()) != 0)
                ::_exit(126);
            ::execve(path.c_str(), argv, envp.data());
            ::_exit(127);
        }
    }
    ~StationProcess() { Kill(); }
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Still running (not ended by itself).
    bool Running()
    {
        if (pid_ <= 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    // SIGKILL, and waits for it to be gone.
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
};

std::string UserName()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : std::to_string(::geteuid());
}

const std::string kMastrel = MASTREL_BINARY_DIR "/console/Mastrel";
const std::string kMastrelZhCn = MASTREL_BINARY_DIR "/console/Mastrel_zh_CN";

TEST(StationLock, ASecondStationOnTheSameDevicesIsTurnedAway)
{
    stationtest::StationWorld world(1);
    const std::string sim = world.Dir().Path();
    const std::string file = StationLockFile(sim);
    ASSERT_FALSE(LockHeld(file));

    StationProcess first(kMastrel, world.Work(), sim);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitFor([&] { return LockHeld(file) || !first.Running(); }));
    ASSERT_TRUE(first.Running()) << "the first station ended";

    // A second station, as the program entry takes the lock, on the same simulation
    // directory, also reached through another path: the first runs the station's program.
    std::filesystem::create_directory_symlink(sim, world.Work() + "/same-sim");
    for (const std::string& path : {sim, world.Work() + "/same-sim", std::string("sim")}) {
        platform::InstanceLock second;
        world.Sink.Clear();
        EXPECT_EQ(TakeStationLock(second, path), TStationLock::Held) << path;
        EXPECT_FALSE(second.Holds());
        EXPECT_EQ(world.Sink.Texts(), std::vector<std::string>{"Mastrel is already running on this machine.\nIt runs as "
                                                               "process " + std::to_string(first.Pid()) + " of user " +
                                                               UserName() + "."});
    }
    // No run of a port beside it: mastrel-sim produce is refused before anything else, and
    // names the station.
    const testsupport::CommandRun produce = testsupport::RunCommand(
        std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim produce " + sim + " D " + world.Work() + " --mode 0 --no-pauses");
    EXPECT_EQ(produce.Code, 1) << produce.Out;
    EXPECT_EQ(produce.Out, "mastrel-sim produce: Mastrel is running on this simulation as process " +
                               std::to_string(first.Pid()) + " of user " + UserName() +
                               ", so the run does not start\n");
    // Either edition is one station: the Chinese one on other devices runs beside the first.
    const std::string otherSim = world.Work() + "/other-sim";
    sim::SimDir{otherSim};   // a simulation of its own, without devices
    StationProcess beside(kMastrelZhCn, world.Work(), otherSim);
    ASSERT_TRUE(WaitFor([&] { return LockHeld(StationLockFile(otherSim)) || !beside.Running(); }));
    EXPECT_TRUE(beside.Running());
    EXPECT_TRUE(first.Running());
    beside.Kill();

    // The lock dies with its process: nothing stale to clean away.
    first.Kill();
    EXPECT_FALSE(LockHeld(file));
    platform::InstanceLock next;
    world.Sink.Clear();
    EXPECT_EQ(TakeStationLock(next, sim), TStationLock::Taken);
    EXPECT_TRUE(world.Sink.Texts().empty());
}

// The Chinese edition is a station as the English one is: holding a simulation's lock, it is
// named as the station that runs, by a second station, by a run of mastrel-sim produce and by
// mastrel-kit --fresh-sim, which all turn away; never as "another program".
TEST(StationLock, TheChineseEditionHoldingTheLockIsNamedAsAStation)
{
    stationtest::StationWorld world(1);
    const std::string sim = world.Dir().Path();
    const std::string file = StationLockFile(sim);
    StationProcess first(kMastrelZhCn, world.Work(), sim);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitFor([&] { return LockHeld(file) || !first.Running(); }));
    ASSERT_TRUE(first.Running()) << "the Chinese station ended";
    const std::string running = "Mastrel is running on this simulation as process " + std::to_string(first.Pid()) +
                                " of user " + UserName();

    platform::InstanceLock second;
    world.Sink.Clear();
    EXPECT_EQ(TakeStationLock(second, sim), TStationLock::Held);
    EXPECT_EQ(world.Sink.Texts(), std::vector<std::string>{"Mastrel is already running on this machine.\nIt runs as "
                                                           "process " + std::to_string(first.Pid()) + " of user " +
                                                           UserName() + "."});
    const testsupport::CommandRun produce = testsupport::RunCommand(
        std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim produce " + sim + " D " + world.Work() + " --mode 0 --no-pauses");
    EXPECT_EQ(produce.Code, 1) << produce.Out;
    EXPECT_NE(produce.Out.find("mastrel-sim produce: " + running + ", so the run does not start\n"), std::string::npos)
        << produce.Out;
    const testsupport::CommandRun kit =
        testsupport::RunCommand(std::string(MASTREL_BINARY_DIR) + "/kit/mastrel-kit " + world.Work() + " --fresh-sim");
    EXPECT_EQ(kit.Code, 1) << kit.Out;
    EXPECT_EQ(kit.Out, "mastrel-kit: the simulation " + sim + " is in use: " + running + ", so the kit changes nothing\n");
    EXPECT_TRUE(first.Running());
}

// The machine's devices have their own lock, which no simulated station takes; each simulation
// has its own, in its folder.
TEST(StationLock, TheMachinesLockIsNotASimulationDirectorysLock)
{
    EXPECT_EQ(StationLockFile(""), platform::MachineRuntimeFolder() + "/mastrel-station.lock");
    stationtest::StationWorld world(0);
    EXPECT_EQ(StationLockFile(world.Dir().Path()), world.Dir().Path() + "/mastrel-station.lock");
    platform::InstanceLock sim, other;
    ASSERT_EQ(TakeStationLock(sim, world.Dir().Path()), TStationLock::Taken);
    EXPECT_EQ(TakeStationLock(other, world.Work()), TStationLock::Taken);
    EXPECT_TRUE(world.Sink.Texts().empty());
    EXPECT_TRUE(LockHeld(StationLockFile(world.Dir().Path())));
    EXPECT_TRUE(LockHeld(StationLockFile(world.Work())));
}

} // namespace
