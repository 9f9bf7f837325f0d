// The files of the working directory the station reads at start-up and at START: a FIFO or a
// device planted under their names is refused at once with the reason, like a file that cannot
// be opened (no read waits on it), and the data files above 1 MB are refused before they are
// read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/files.h"
#include "records/flash_desc.h"
#include "records/option_settings.h"
#include "tests/support/deadline.h"
#include "tests/support/work_dir.h"
#include "workdir/firmware_images.h"
#include "workdir/test_program_files.h"
#include "workdir/test_programs.h"
#include "workdir/vendor_cfg.h"

namespace {

struct Loader {
    std::string file;   // the name as the working directory holds it
    std::function<void()> load;
};

std::vector<Loader> Loaders()
{
    TOptionSettings defaults{};
    defaults.IdleLed = 1;
    defaults.BusyLed = 1;
    return {
        {"Vendor.cfg", [] { LoadVendorCfg(); }},
        {"option.cfg",
         [] {
             TOptionSettings s{};
             uint32_t counter = 0;
             LoadOptions("Tavo", s, counter);
         }},
        {"740flash.des", [] { LoadFlashTable(); }},
        {StationPath(std::string(TestProgramFiles[0].Folder) + TestProgramFiles[0].FileName), [] { LoadTestPrograms(); }},
        {StationPath(LedCodeFileName(1, 1)), [defaults] { LoadLedCode(defaults); }},
    };
}

// What the loader raised, or "" when it raised nothing.
std::string Raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(PlantedReads, AFifoOrADeviceIsRefusedWithItsReason)
{
    for (const Loader& l : Loaders()) {
        for (const char* what : {"a FIFO", "a device"}) {
            SCOPED_TRACE(l.file + ": " + what);
            testsupport::ScopedWorkDir work;
            std::filesystem::create_directories(std::filesystem::path(l.file).parent_path().empty()
                                                    ? std::filesystem::path(".")
                                                    : std::filesystem::path(l.file).parent_path());
            if (std::string(what) == "a FIFO")
                ASSERT_EQ(::mkfifo(l.file.c_str(), 0666), 0);   // no writer: a blocking read would wait
            else
                std::filesystem::create_symlink("/dev/zero", l.file);   // endless, if it were read
            // Against a deadline: a loader that waits on the plant fails here within seconds.
            // option.cfg is read never through a link: the link to the device is refused as one.
            const bool noFollow = l.file == "option.cfg" && std::string(what) == "a device";
            EXPECT_EQ(testsupport::AnswerWithin([&] { return Raised(l.load); }),
                      "Cannot open file " + l.file + " (" + (noFollow ? "a symbolic link" : what) + ")");
        }
    }
}

TEST(PlantedReads, DataFilesAboveOneMegabyteAreRefused)
{
    for (const char* file : {"option.cfg", "740flash.des", "Vendor.cfg"}) {
        SCOPED_TRACE(file);
        testsupport::ScopedWorkDir work;
        std::ofstream(file, std::ios::binary) << std::string(kMaxDataFileBytes + 1, '\n');
        const std::vector<Loader> loaders = Loaders();
        const Loader& l = *std::find_if(loaders.begin(), loaders.end(), [&](const Loader& x) { return x.file == file; });
        EXPECT_EQ(Raised(l.load), std::string("Cannot open file ") + file + " (larger than 1048576 bytes)");
        // One byte less is read as it is (an empty table, defaults, the maker's brand).
        std::filesystem::resize_file(file, kMaxDataFileBytes);
        const std::string outcome = Raised(l.load);
        EXPECT_EQ(outcome.find("larger than"), std::string::npos) << outcome;
    }
}

} // namespace
