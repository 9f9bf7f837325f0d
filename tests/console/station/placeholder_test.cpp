// The working-directory kit's placeholder images on a real line: every loader of an image that
// goes to a controller refuses a placeholder by its name, as it refuses a missing file, and
// leaves its buffer as it was; START's look ahead names the LED code, modules and code banks
// it would send. On the simulator the same files are the images it runs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/station/start_images.h"
#include "kit/layout.h"
#include "kit/names.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/port_record.h"
#include "tests/console/support/station_world.h"
#include "workdir/firmware_images.h"
#include "workdir/image_file.h"
#include "workdir/test_program_files.h"
#include "workdir/test_programs.h"

namespace {

using stationtest::StationWorld;

// The same devices, as a production line's: the station treats them as real controllers.
class RealLine : public platform::ForwardingDriveBackend {
public:
    explicit RealLine(platform::IDriveBackend& inner) : ForwardingDriveBackend(inner) {}
    bool Simulated() override { return false; }
};

const std::string Tail =
    " is a placeholder of the working-directory kit, which only the simulator runs: put the controller maker's "
    "image in its place";

void PutMakersImage(const std::string& stationName, size_t size)
{
    std::ofstream(WorkPath(stationName), std::ios::binary | std::ios::trunc) << std::string(size, '\x5A');
}

// A revision-C port with 2 KB pages of MLC flash, single plane.
TPortRecord PortC()
{
    TPortRecord record(0);
    record.ChipRev = 4;
    record.CellType = 1;
    record.Flash.PageSize = 4;
    return record;
}

} // namespace

TEST(Placeholders, EveryImageTheKitLaysOutCarriesTheMark)
{
    StationWorld world(0);
    int images = 0;
    for (const std::string& file : kit::WorkingDirectoryFiles()) {
        if (file.find('/') == std::string::npos)
            continue;   // Vendor.cfg, the icons, 740flash.des
        const std::vector<uint8_t> bytes = ReadFileBytes(file, 1 << 20);
        EXPECT_TRUE(IsPlaceholderImage(bytes.data(), bytes.size())) << file;
        ++images;
    }
    EXPECT_EQ(images, 44 + 56 + 13);
    const uint8_t maker[16] = {0x02, 0xA0, 0x40, 0x80, 0x3E};
    EXPECT_FALSE(IsPlaceholderImage(maker, sizeof maker));
    EXPECT_FALSE(IsPlaceholderImage(kPlaceholderMark, kPlaceholderMarkSize - 1));
}

TEST(Placeholders, ARealLineRefusesEachByNameAndNoneReachesItsImage)
{
    StationWorld world(0);
    RealLine real(platform::Drives());
    platform::ScopedDriveBackend useReal(real);

    // The test programs, at start-up: the first in load order.
    try {
        LoadTestPrograms();
        FAIL() << "loaded";
    } catch (const EPlaceholderImageFile& e) {
        EXPECT_EQ(std::string(e.what()), "File ./740A_load_module/pr_chk_badblk_agand.bin" + Tail);
    }
    for (const TTestProgramFile& f : TestProgramFiles)
        PutMakersImage(std::string(f.Folder) + f.FileName, 512);
    std::ofstream(WorkPath(".\\740C_load_module\\pr_LedTmr0IdleBusy.bin"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(kPlaceholderMark), kPlaceholderMarkSize);
    EXPECT_THROW(LoadTestPrograms(), EPlaceholderImageFile);
    PutMakersImage(".\\740C_load_module\\pr_LedTmr0IdleBusy.bin", 512);
    EXPECT_NO_THROW(LoadTestPrograms());

    // The LED code, at START: refused, and none of the file's bytes reach the image.
    TOptionSettings settings;
    settings.IdleLed = 1;
    settings.BusyLed = 4;
    std::memset(LedCode, 0x11, sizeof LedCode);
    try {
        LoadLedCode(settings);
        FAIL() << "loaded";
    } catch (const EPlaceholderImageFile& e) {
        EXPECT_EQ(std::string(e.what()), "File ./740C_dynamic_load_module/kv740c_dynamic_code_Led_OFF_16Hz.bin" + Tail);
    }
    for (size_t k = 0; k < kLedCodeSize; k++)
        ASSERT_EQ(LedCode[k], 0xFF) << k;

    // A port's module, then its code bank.
    const TPortRecord record = PortC();
    std::memset(ModuleImage[3], 0x22, kModuleImageSize);
    try {
        LoadModules(3, record, false);
        FAIL() << "loaded";
    } catch (const EPlaceholderImageFile& e) {
        EXPECT_EQ(std::string(e.what()), "File ./740C_dynamic_load_module/kv740_module_mlc_2k_1p.bin" + Tail);
    }
    for (size_t k = 0; k < kPlaceholderMarkSize; k++)
        ASSERT_EQ(ModuleImage[3][k], 0) << k;
    PutMakersImage(".\\740C_dynamic_load_module\\kv740_module_mlc_2k_1p.bin", kModuleImageSize);
    try {
        LoadModules(3, record, false);
        FAIL() << "loaded";
    } catch (const EPlaceholderImageFile& e) {
        EXPECT_EQ(std::string(e.what()), "File ./740C_dynamic_load_module/kv740_codebank_mlc_2k_1p.bin" + Tail);
    }
    PutMakersImage(".\\740C_dynamic_load_module\\kv740_codebank_mlc_2k_1p.bin", kCodeBankSize);
    EXPECT_NO_THROW(LoadModules(3, record, false));
    EXPECT_EQ(ModuleImage[3][0], 0x5A);
}

TEST(Placeholders, StartsLookAheadNamesTheFirstImageItWouldSend)
{
    StationWorld world(0);
    TOptionSettings settings;
    settings.IdleLed = 0;
    settings.BusyLed = 0;
    TPortRecord b = PortC();
    b.ChipRev = 3;
    const TPortRecord c = PortC();
    const std::vector<const TPortRecord*> ports = {&b, &c};

    // On the simulator every placeholder is valid.
    EXPECT_NO_THROW(RefusePlaceholderImages(settings, ports, false));

    RealLine real(platform::Drives());
    platform::ScopedDriveBackend useReal(real);
    struct Step {
        const char* Named;        // the file the look ahead names
        size_t Size;              // then the maker's image of that size takes its place
    };
    const Step steps[] = {
        {".\\740C_dynamic_load_module\\kv740c_dynamic_code_Led_ON_1Hz.bin", kLedCodeSize},
        {".\\740B_dynamic_load_module\\kv740_module_mlc_2k_1p.bin", kModuleImageSize},
        {".\\740B_dynamic_load_module\\kv740_codebank_mlc_2k_1p.bin", kCodeBankSize},
        {".\\740C_dynamic_load_module\\kv740_module_mlc_2k_1p.bin", kModuleImageSize},
        {".\\740C_dynamic_load_module\\kv740_codebank_mlc_2k_1p.bin", kCodeBankSize},
    };
    for (const Step& s : steps) {
        try {
            RefusePlaceholderImages(settings, ports, false);
            ADD_FAILURE() << "nothing named; expected " << s.Named;
        } catch (const EPlaceholderImageFile& e) {
            EXPECT_EQ(std::string(e.what()), "File " + WorkPath(s.Named) + Tail);
        }
        PutMakersImage(s.Named, s.Size);
    }
    EXPECT_NO_THROW(RefusePlaceholderImages(settings, ports, false));
    // A missing file is the loader's to report, in START's order.
    std::filesystem::remove(WorkPath(".\\740C_dynamic_load_module\\kv740_module_mlc_2k_1p.bin"));
    EXPECT_NO_THROW(RefusePlaceholderImages(settings, ports, false));
}
