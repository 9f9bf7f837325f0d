// A port on a scripted drive whose commands the NAND model answers, inside a fresh working
// directory (logs land there) and with a clock that makes retry pauses free.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "records/flash_desc.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/fake_nand.h"

namespace enginetest {

class DeviceTest : public ::testing::Test {
protected:
    explicit DeviceTest(uint8_t sectors = 4) : nand(sectors) {}

    void SetUp() override
    {
        ResetSharedState();
        FlashTable().clear();
        MainFlashTypeSel = 0;
        old_ = std::filesystem::current_path();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("engine_dev_" + std::string(info->test_suite_name()) + "_" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
        drives.AddDrive('E', platform::DRIVE_REMOVABLE);
        nand.Attach(drives);
        handle = drives.Open(platform::DevicePath('E'));
    }

    void TearDown() override
    {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        ResetSharedState();
    }

    // Attaches the engine to `rec` on the scripted device.
    void Attach(TPortRecord& rec)
    {
        rec.Device = handle;
        engine.AttachPort(&rec);
    }

    std::string Log(int port = 0) const
    {
        std::ifstream in("QM417_LOG_" + std::to_string(port) + ".txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    platform::FakeClock clock;
    platform::ScopedClock useClock{clock};
    testsupport::ScriptedDrives drives;
    platform::ScopedDriveBackend useDrives{drives};
    FakeNand nand;
    platform::DeviceHandle handle;
    TestEngine engine;

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};

} // namespace enginetest
