// A scripted drive E, opened, with a fake clock and a scratch working directory: the
// command layer's tests run on it.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "device/cmd.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/lasterror.h"
#include "tests/support/scripted_drives.h"

// Registers a removable drive E with the scripted backend, opens it, and resets the two globals
// that the command layer reads.
class CommandTest : public ::testing::Test {
protected:
    // Members are built in declaration order, not list order. Each guard is declared after the
    // object it takes, so it is built after that object and destroyed before it.
    CommandTest() : backendGuard_(drives_), clockGuard_(clock_)
    {
        drives_.AddDrive('E', platform::DRIVE_REMOVABLE);
        handle_ = platform::Drives().Open(platform::DevicePath('E'));
        // MainFlashTypeSel and FlashIdSelect are globals shared by all tests. Resetting them here
        // and in the destructor (0, all bytes 0xFF) keeps one test's changes out of the next.
        MainFlashTypeSel = 0;
        for (auto& b : FlashIdSelect)
            b = 0xFF;
    }
    ~CommandTest() override
    {
        platform::Drives().Close(handle_);
        MainFlashTypeSel = 0;
        for (auto& b : FlashIdSelect)
            b = 0xFF;
    }

    // Answers every data-in request with `fill` bytes.
    void AnswerWith(uint8_t fill)
    {
        // Only data-in requests with a buffer are filled; data-out and no-data requests pass
        // unchanged. Every attempt succeeds.
        drives_.SetResponder([fill](const testsupport::RecordedRequest&, platform::ScsiRequest& r, uint32_t&) {
            if (r.Direction == platform::DataDirection::In && r.Data != nullptr)
                std::memset(r.Data, fill, r.DataLength);
            return true;
        });
    }

    testsupport::ScriptedDrives drives_;
    platform::ScopedDriveBackend backendGuard_;
    platform::FakeClock clock_;
    platform::ScopedClock clockGuard_;
    HANDLE handle_;
};

// Runs the test in an empty scratch directory and goes back afterwards.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        old_ = std::filesystem::current_path();
        // The process id and the test name keep parallel runs and different tests apart.
        // remove_all first clears anything left by an earlier run under the same name.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("mastrel_cmd_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    ~ScratchDirectory()
    {
        // Changing back first means the directory is no longer the working directory when it is
        // removed.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    const std::filesystem::path& Path() const { return dir_; }

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};
