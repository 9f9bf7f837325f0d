// A port on one simulated device for the engine's program, identification and scan tests:
// the device behind drive E, the port record identified through device access from the
// project's flash description file, placeholder test programs the simulator runs, a fake
// clock and a fresh working directory (logs land there).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/drives.h"
#include "records/flash_desc.h"
#include "sim/device.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/work_dir.h"

namespace enginetest {

// Drive E is the simulated device. AfterRequest runs after every request that went through
// (a test corrupts an answer there, or presses Stop).
class SimDrive : public platform::IDriveBackend {
public:
    explicit SimDrive(sim::Device& device) : device_(device) {}
    std::function<void(const platform::ScsiRequest&)> AfterRequest;

    uint32_t LogicalDrives() override { return 1u << ('E' - 'A'); }
    uint32_t DriveType(char letter) override;
    platform::DeviceHandle Open(const std::string&) override { return platform::DeviceHandle(1); }
    void Close(platform::DeviceHandle) override {}
    bool PassThrough(platform::DeviceHandle, platform::ScsiRequest& request) override;
    std::unique_ptr<platform::IVolumeNotifier> CreateVolumeNotifier() override { return nullptr; }
    bool Simulated() override { return true; }

private:
    sim::Device& device_;
};

// True for a jump request (FF 0C).
bool IsJump(const platform::ScsiRequest& request);

// A description row for a part the project's file does not carry (flash-ID groups).
TFlashDesc MakeRow(const char* name, std::initializer_list<uint8_t> id, uint8_t cellType, uint8_t pageKB,
                   int32_t ceSizeMB, bool twoPlane = false);

class SimPortTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A controller of that revision with `channels` channels of the description row `rowName`.
    sim::DeviceConfig Config(sim::Revision rev, const std::string& rowName, int channels) const;
    // Makes the device, identifies the port (chip revision, flash detection, all blocks good)
    // and attaches the engine to it.
    void Make(const sim::DeviceConfig& config);
    // Identifies the port again on the device as it is, as the console does before a run,
    // with `settings`, and attaches the engine.
    void Reidentify(const TOptionSettings& settings);
    // Adds a row before the catch-all row of the table.
    void AddRow(const TFlashDesc& row);

    // The programs started (loaded at 0xA000 and run) since the trace was cleared, by the
    // simulator's procedure names ("erase", "write-pattern-02", ...).
    std::vector<std::string> ProgramsStarted() const;
    // Jumps to the program area since the trace was cleared (program starts and batches).
    int Jumps() const;
    // Bad blocks of a bitmap among the first `blocks`.
    static std::vector<uint32_t> BadBlocks(const TBlockBitmap& bitmap, uint32_t blocks);

    platform::FakeClock clock;
    platform::ScopedClock useClock{clock};
    testsupport::ScopedWorkDir work;
    std::unique_ptr<sim::Device> device;
    std::unique_ptr<SimDrive> drive;
    TPortRecord rec;
    TestEngine engine;
};

} // namespace enginetest
