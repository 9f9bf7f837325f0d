/*
 * Keeps a simulation directory in a fresh temporary folder together with its drive backend. Blank
 * devices are only created and plugged; a produced device additionally gets an engine run against
 * its simulated drive that writes the table page, and is then unplugged and plugged again.
 * RecordCopy reads back what the firmware holds afterwards.
 */
#include "tests/viewer/support/produced_sim.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>

#include "sim/backend.h"
#include "sim/device.h"
#include "tests/engine/engine_fixture.h"
#include "workdir/firmware_images.h"

namespace viewertest {

namespace {

// Four sectors per page and one chip enable of 1024 MB, matching the port built below with
// MakePort(4, 1024, ...).
sim::FlashPart OneGigabytePart()
{
    sim::FlashPart p;
    p.SectorsPerPage = 4;
    p.CeSizeMB = 1024;
    p.Cell = 1;
    return p;
}

} // namespace

ProducedSim::ProducedSim()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "viewer_simXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("no temporary folder");
    path_ = pattern;
    dir_ = std::make_unique<sim::SimDir>(path_);
    backend_ = sim::MakeDriveBackend(path_);
}

ProducedSim::~ProducedSim()
{
    // The backend is dropped before the directory it serves; the folder is then removed with
    // errors ignored.
    backend_.reset();
    dir_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void ProducedSim::AddBlankDevice(const std::string& name, char letter)
{
    dir_->CreateDevice(sim::DeviceConfig::Standard(name, sim::Revision::C, OneGigabytePart(), 1));
    dir_->Plug(name, letter);
}

void ProducedSim::AddProducedDevice(const std::string& name, char letter, const std::string& dynamicCode)
{
    AddBlankDevice(name, letter);

    // The engine opens the device through the global backend, so the simulator's is installed for
    // the run, and the previous one is put back before the failure check.
    platform::IDriveBackend* previous = &platform::Drives();
    platform::SetDriveBackend(backend_.get());
    enginetest::ResetSharedState();
    TPortRecord rec = enginetest::MakePort(4, 1024, 1, {0});
    rec.Flash.FlashMode = 6;   // as the simulated part is driven
    rec.Flash.TimingCode = 0x32;
    rec.Device = platform::Drives().Open(platform::DevicePath(letter));
    bool written = false;
    if (!rec.Device.IsNone()) {
        enginetest::TestEngine engine;
        engine.AttachPort(&rec);
        // The registers first, as every run sets them.
        written = engine.ControllerSetup();
        engine.SelectZone(false, 0, 0);
        if (!dynamicCode.empty()) {
            // The name area is zeroed, then at most all but its last byte is filled, so the name
            // always ends in a zero.
            std::memset(ModuleImage[0] + kModuleNameOffset, 0, kModuleImageSize - kModuleNameOffset);
            std::memcpy(ModuleImage[0] + kModuleNameOffset, dynamicCode.data(),
                        std::min(dynamicCode.size(), kModuleImageSize - kModuleNameOffset - 1));
            engine.DynamicCodeWritten = engine.ModuleWritten = 1;
        }
        // written holds only if register setup and the table build both succeed; a device that did
        // not open leaves it false.
        written = written && engine.BuildBadBlkTbl(0);
        platform::Drives().Close(rec.Device);
    }
    platform::SetDriveBackend(previous);
    if (!written)
        throw std::runtime_error("the engine did not write the table page of " + name);
    // Plugged in anew: the firmware reads what production left.
    dir_->Unplug(letter);
    dir_->Plug(name, letter);
}

std::vector<uint8_t> ProducedSim::RecordCopy(const std::string& name)
{
    return dir_->Open(name)->ReadRam(0xA600, 128);
}

} // namespace viewertest
