// The working directory is read as the station's original platform reads it: a file whose
// name differs from the station's only in letter case is the station's file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device/flash_params.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "records/flash_desc.h"
#include "records/option_settings.h"
#include "tests/support/work_dir.h"
#include "workdir/firmware_images.h"
#include "workdir/test_program_files.h"
#include "workdir/test_programs.h"
#include "workdir/vendor_cfg.h"

namespace {

using testsupport::ScopedWorkDir;

// Only ASCII letters change case. Other bytes pass through unchanged.
std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

TEST(WorkDirCase, VendorCfgInCapitalsChoosesTheBrand)
{
    ScopedWorkDir dir;
    // The loader's own name is Vendor.cfg, as the ambiguity message shows, so this file differs
    // from it only in case.
    dir.Write("VENDOR.CFG", std::string("BRELK\r\n"));
    LoadVendorCfg();
    EXPECT_EQ(Brand, "BRELK");
}

TEST(WorkDirCase, TwoVendorFilesThatDifferInCaseOnlyAreAnError)
{
    ScopedWorkDir dir;
    dir.Write("VENDOR.CFG", std::string("BRELK"));
    // On a case-sensitive file system both files exist side by side, and the loader must refuse to
    // pick one.
    dir.Write("vendor.cfg", std::string("DN4417"));
    try {
        LoadVendorCfg();
        FAIL() << "one of two files was taken";
    } catch (const EAmbiguousFileName& e) {
        EXPECT_STREQ(e.what(), "Ambiguous file name Vendor.cfg: VENDOR.CFG and vendor.cfg");
    }
}

TEST(WorkDirCase, OptionCfgUnderAnotherCaseIsReadAndWrittenBack)
{
    ScopedWorkDir dir;
    TOptionSettings stored;
    uint32_t ignored = 0;
    // Options are built from no image bytes, then given a counter that the defaults would not
    // have.
    OptionsFromImage("Tavo", nullptr, 0, stored, ignored);
    stored.SerialCounter = 4242;
    uint8_t image[kOptionSettingsSize];
    SettingsToBytes(stored, image);
    // This name differs in case from option.cfg, the name the test checks was not created.
    dir.Write("Option.cfg", std::vector<uint8_t>(image, image + sizeof image));

    TOptionSettings settings;
    uint32_t counter = 0;
    LoadOptions("Tavo", settings, counter);
    EXPECT_EQ(counter, 4242u) << "the defaults were taken instead of Option.cfg";

    // The save must go back into the existing Option.cfg rather than make a second file under the
    // loader's own spelling.
    SaveOptions(settings, 4243, false);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "option.cfg")) << "a second settings file was made";
    std::vector<uint8_t> saved = ReadFileBytes("Option.cfg", kOptionSettingsSize);
    // The saved counter sits little-endian at byte 572 of the settings image.
    EXPECT_EQ(platform::GetLe32(saved.data() + 572), 4243u);
}

TEST(WorkDirCase, ProgramsFoldersAndImagesInAnyCaseAreLoaded)
{
    ScopedWorkDir dir;
    // Folder names in lower case, file names in capitals: "PR_ERASE.BIN".
    for (int i = 0; i < kTestProgramCount; i++) {
        const TTestProgramFile& f = TestProgramFiles[i];
        // Each program's 512 bytes are filled with its own index, so byte 511 shows which file was
        // loaded for which entry.
        dir.Write(Lower(f.Folder) + Upper(f.FileName), std::vector<uint8_t>(512, static_cast<uint8_t>(i)));
    }
    ASSERT_NO_THROW(LoadTestPrograms());
    for (int i = 0; i < kTestProgramCount; i++)
        EXPECT_EQ(TestProgramImage(TestProgramFiles[i].ChipRev, TestProgramFiles[i].FileName)[511], i);

    // The folder and files are written in mixed case. The values 7, 8 and 9 show which of the
    // three files each loader read.
    dir.Write(".\\740c_DYNAMIC_load_module\\KV740C_DYNAMIC_CODE_LED_ON_1HZ.BIN", std::vector<uint8_t>{7});
    dir.Write(".\\740c_DYNAMIC_load_module\\KV740_MODULE_MLC_2K_1P.BIN", std::vector<uint8_t>{8});
    dir.Write(".\\740c_DYNAMIC_load_module\\Kv740_Codebank_Mlc_2k_1p.bin", std::vector<uint8_t>{9});
    TOptionSettings settings;
    settings.IdleLed = 0;
    settings.BusyLed = 0;
    LoadLedCode(settings);
    EXPECT_EQ(LedCode[0], 7);
    TPortRecord record;
    // These record fields select the module and the code bank that LoadModules reads, whose files
    // were written as 8 and 9 above.
    record.ChipRev = 4;
    record.CellType = 1;
    record.Flash.PageSize = 4;
    LoadModules(0, record, ModuleTwoPlane(record, true, 0));
    EXPECT_EQ(ModuleImage[0][0], 8);
    EXPECT_EQ(CodeBank[0][0], 9);
}

TEST(WorkDirCase, DescriptionFileInCapitalsIsRead)
{
    ScopedWorkDir dir;
    // The kit's description file is copied under a name in capitals. 1 << 20 is the most bytes
    // read from the source.
    dir.Write("740FLASH.DES", ReadFileBytes(std::string(MASTREL_SOURCE_DIR) + "/kit/740flash.des", 1 << 20));
    ASSERT_NO_THROW(LoadFlashTable());
    // More than one entry shows the file was found and parsed under its capitalized name.
    EXPECT_GT(FlashTableCount(), 1);
}

} // namespace
