// A drive backend with one removable drive whose requests go straight to a simulated device
// held in memory: no simulation directory, no files, no plugs. For benchmarks (the device
// answers at once, the backend adds nothing but a handle check) and for recording a device's
// answers as fuzz seeds.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "platform/drives.h"
#include "sim/device.h"

namespace testsupport {

class DirectSimDrive : public platform::IDriveBackend {
public:
    explicit DirectSimDrive(sim::Device& device, char letter = 'E') : device_(device), letter_(letter) {}

    uint32_t LogicalDrives() override { return 1u << (letter_ - 'A'); }
    uint32_t DriveType(char letter) override;
    platform::DeviceHandle Open(const std::string& devicePath) override;
    void Close(platform::DeviceHandle handle) override { open_.erase(handle.Id()); }
    bool PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request) override;
    std::unique_ptr<platform::IVolumeNotifier> CreateVolumeNotifier() override { return nullptr; }
    bool Simulated() override { return true; }

private:
    sim::Device& device_;
    char letter_;
    std::set<int64_t> open_;
    int64_t next_ = 0;
};

} // namespace testsupport
