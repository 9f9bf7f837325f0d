// A station's world for the console's tests: a working directory that the kit lays out
// (brand, description file, programs and images), a simulation directory with devices
// plugged in as D:, E:, ..., the simulator's drives, a fake clock (pauses cost nothing) and a
// recording message sink installed, and the process in the working directory.
#pragma once
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/ini_flash_thrd.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/messages.h"
#include "sim/simdir.h"

namespace stationtest {

// A 128 MB SLC part with 2 KB pages (512 blocks per chip enable), of the kit's table.
sim::DeviceConfig Device(const std::string& name, sim::Revision rev, int channels, std::set<uint32_t> bad);

class StationWorld {
public:
    // `devices` devices dev1.. (revisions B and C in turn, one channel, factory bad blocks 3
    // and 200) plugged in from D:.
    explicit StationWorld(int devices);
    ~StationWorld();
    StationWorld(const StationWorld&) = delete;
    StationWorld& operator=(const StationWorld&) = delete;

    static char Letter(int index) { return static_cast<char>('D' + index); }
    static std::string Name(int index) { return "dev" + std::to_string(index + 1); }
    sim::SimDir& Dir() { return *dir_; }
    const std::string& Work() const { return work_; }
    // The working directory's data files as the main window loads them at start-up.
    static void LoadStationFiles();

    platform::FakeClock Clock;
    platform::RecordingMessageSink Sink;

private:
    std::string old_;
    std::string work_;
    std::unique_ptr<sim::SimDir> dir_;
    std::unique_ptr<platform::IDriveBackend> backend_;
    std::unique_ptr<platform::ScopedDriveBackend> useBackend_;
    platform::ScopedClock useClock_{Clock};
    platform::ScopedMessageSink useSink_{Sink};
};

// Another program's hold on a device: a process of its own that locks the device's node
// exclusively, as a run of commands does, until it is let go (or the object goes).
class OtherProgramHold {
public:
    explicit OtherProgramHold(const std::string& nodeLock);
    ~OtherProgramHold() { LetGo(); }
    OtherProgramHold(const OtherProgramHold&) = delete;
    OtherProgramHold& operator=(const OtherProgramHold&) = delete;
    // The other process holds the lock now.
    bool Held() const { return held_; }
    // The other process ends, and its lock with it.
    void LetGo();

private:
    int pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// A worker that counts itself gone when it has freed itself.
class CountedWorker : public IniFlashThrd {
public:
    explicit CountedWorker(std::atomic<int>& gone) : IniFlashThrd(true), gone_(gone) {}
    ~CountedWorker() override { gone_++; }

private:
    std::atomic<int>& gone_;
};

} // namespace stationtest
