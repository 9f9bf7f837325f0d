/*
 * Builds a station world for the console tests. A fresh temporary folder is laid out by the kit
 * from the source tree's 740flash.des. A simulation directory inside it gets the requested devices
 * created and plugged in. A drive backend over that directory is installed for the object's
 * lifetime, and the process then moves into the folder. The destructor undoes this in reverse: it
 * restores the old directory, uninstalls the backend before destroying it, drops the simulation
 * directory and deletes the folder. OtherProgramHold forks a child that takes an exclusive flock
 * on a node's lock file. Two pipes pace it: one reports whether the lock was taken, and closing
 * the other lets the child exit.
 */
#include "tests/console/support/station_world.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "kit/layout.h"
#include "records/flash_desc.h"
#include "sim/backend.h"
#include "workdir/test_program_files.h"
#include "workdir/vendor_cfg.h"

namespace stationtest {

sim::DeviceConfig Device(const std::string& name, sim::Revision rev, int channels, std::set<uint32_t> bad)
{
    sim::FlashPart part;
    const uint8_t id[6] = {0xEC, 0xF1, 0x80, 0x15, 0x00, 0x00};   // K9F1G08U0X
    std::copy(id, id + 6, part.Id);
    part.SectorsPerPage = 4;
    part.CeSizeMB = 128;
    part.Cell = 3;
    part.Name = "K9F1G08U0X";
    sim::DeviceConfig cfg = sim::DeviceConfig::Standard(name, rev, part, channels);
    // Every channel gets the same factory bad block set.
    for (int c = 0; c < channels; c++)
        cfg.Channels[c].FactoryBad = bad;
    return cfg;
}

// The old directory is captured in the initializer list, before the constructor changes the
// current path.
StationWorld::StationWorld(int devices) : old_(std::filesystem::current_path().string())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "mastrel-station-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable buffer.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no temporary folder");
    work_ = pattern;
    kit::KitOptions options;
    options.FlashDes = MASTREL_SOURCE_DIR "/kit/740flash.des";
    options.Sim = false;
    std::ostringstream log;
    kit::LayOutWorkingDirectory(work_, options, log);
    dir_ = std::make_unique<sim::SimDir>(work_ + "/sim");
    for (int i = 0; i < devices; i++) {
        dir_->CreateDevice(Device(Name(i), i % 2 == 0 ? sim::Revision::B : sim::Revision::C, 1, {3, 200}));
        dir_->Plug(Name(i), Letter(i));
    }
    backend_ = sim::MakeDriveBackend(dir_->Path());
    // The scoped installer refers to *backend_, so the destructor resets it before resetting the
    // backend.
    useBackend_ = std::make_unique<platform::ScopedDriveBackend>(*backend_);
    // The directory is changed last, after the kit and the simulator have been given absolute
    // paths under work_.
    std::filesystem::current_path(work_);
}

StationWorld::~StationWorld()
{
    std::error_code ec;
    // The error_code overloads keep the destructor from throwing if the old folder or the
    // temporary one cannot be reached.
    std::filesystem::current_path(old_, ec);
    useBackend_.reset();
    backend_.reset();
    dir_.reset();
    std::filesystem::remove_all(work_, ec);
}

OtherProgramHold::OtherProgramHold(const std::string& nodeLock)
{
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    // If either pipe fails, no child is forked and pid_ stays -1, so Held() is false and LetGo
    // only resets fields.
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // System calls alone in the child: it takes the lock, says so and waits to be let go.
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(nodeLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // LOCK_NB makes the child report 'n' at once if another process already holds the lock,
        // instead of blocking.
        const char taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &taken, 1);
        char byte = 0;
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char taken = 0;
    // The lock counts as held only if the fork succeeded and the child's one byte was 'y'. A
    // failed fork or a short read leaves held_ false.
    held_ = pid_ > 0 && ::read(ready[0], &taken, 1) == 1 && taken == 'y';
    ::close(ready[0]);
}

void OtherProgramHold::LetGo()
{
    // Closing the write end ends the child's blocking read.
    if (release_ >= 0)
        ::close(release_);
    release_ = -1;
    // Reaping the child here guarantees the lock is gone when LetGo returns. LetGo also runs from
    // the destructor, and a second call finds both fields at -1 and does nothing.
    if (pid_ > 0)
        ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    held_ = false;
}

void StationWorld::LoadStationFiles()
{
    LoadVendorCfg();
    LoadFlashTable();
    LoadTestPrograms();
}

} // namespace stationtest
