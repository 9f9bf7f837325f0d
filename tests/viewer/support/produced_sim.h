// A simulation directory whose devices the station's engine produced: the engine writes the
// primary bad-block-table page with the production record onto a simulated device, which is
// then plugged in anew, so its firmware copies the record to 0xA600 and presents the disk
// size the record states. The clock in force gives the production time.
#pragma once
#include <memory>
#include <string>

#include "platform/drives.h"
#include "sim/simdir.h"

namespace viewertest {

class ProducedSim {
public:
    // A fresh simulation directory in a temporary folder (removed at the end).
    ProducedSim();
    ~ProducedSim();
    ProducedSim(const ProducedSim&) = delete;
    ProducedSim& operator=(const ProducedSim&) = delete;

    const std::string& Path() const { return path_; }
    sim::SimDir& Dir() { return *dir_; }
    // The simulator's drive backend for the directory.
    platform::IDriveBackend& Backend() { return *backend_; }

    // A revision-C device with one chip enable of 1 GB plugged in as `letter`. With a
    // dynamic-code name the record names it; empty: no dynamic code.
    void AddProducedDevice(const std::string& name, char letter, const std::string& dynamicCode = "");
    // The same device as it leaves the factory: no record.
    void AddBlankDevice(const std::string& name, char letter);
    // The 128 record bytes the device's firmware holds at 0xA600.
    std::vector<uint8_t> RecordCopy(const std::string& name);

private:
    std::string path_;
    std::unique_ptr<sim::SimDir> dir_;
    std::unique_ptr<platform::IDriveBackend> backend_;
};

} // namespace viewertest
