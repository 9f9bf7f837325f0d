/*
 * Tests the loaders of the console's data files in a scratch work directory. It covers the brand
 * from Vendor.cfg, the test program images for each chip revision, the choice and loading of the
 * LED code file, and the module and code bank names and images for each port. Each test writes
 * files through ScopedWorkDir, calls a loader, then checks the global buffers it fills or the
 * exception that names the failing file. Paths are written with backslashes, but the messages show
 * them with forward slashes. The globals are shared across tests, so tests seed them with marker
 * bytes or values before loading and restore ActiveFeatures afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/flash_params.h"
#include "platform/files.h"
#include "tests/support/param_names.h"
#include "tests/support/work_dir.h"
#include "workdir/firmware_images.h"
#include "workdir/image_file.h"
#include "workdir/test_program_files.h"
#include "workdir/test_programs.h"
#include "workdir/vendor_cfg.h"

namespace {

using testsupport::ScopedWorkDir;

std::string FolderName(uint8_t rev)
{
    // Revision 2 maps to folder A and 3 to folder B; every other value maps to C. Callers here
    // pass only revisions asserted to lie in 2..4.
    return rev == 2 ? ".\\740A_load_module\\" : rev == 3 ? ".\\740B_load_module\\" : ".\\740C_load_module\\";
}

// ---------------------------------------------------------------------------- Vendor.cfg

struct VendorCase {
    // nullptr writes no file at all, which differs from "" (an empty file); both cases expect the
    // fallback brand "Tavo".
    const char* Content; // nullptr: no file
    const char* Brand;
};
// gtest calls PrintTo to show the parameter in failure messages.
void PrintTo(const VendorCase& c, std::ostream* os) { *os << (c.Content ? c.Content : "(no file)"); }

class VendorCfgTest : public ::testing::TestWithParam<VendorCase> {};

TEST_P(VendorCfgTest, ChoosesTheBrand)
{
    ScopedWorkDir dir;
    if (GetParam().Content != nullptr)
        dir.Write("Vendor.cfg", std::string(GetParam().Content));
    // Brand is a global; seeding "unset" proves the expected value came from this LoadVendorCfg
    // call and not from an earlier case.
    Brand = "unset";
    LoadVendorCfg();
    EXPECT_EQ(Brand, GetParam().Brand);
}

// A brand is accepted when the file is exactly DN4417 or BRELK, optionally followed by one CRLF or
// by "//" right after the name. A blank before "//", lowercase, a leading blank, a trailing blank
// line, a second line, or a comment alone all give "Tavo". The name generator spells out the
// bytes, so cases that differ only in whitespace still get distinct test names.
INSTANTIATE_TEST_SUITE_P(Lines, VendorCfgTest,
    ::testing::Values(VendorCase{nullptr, "Tavo"}, VendorCase{"", "Tavo"}, VendorCase{"DN4417", "DN4417"},
                      VendorCase{"DN4417\r\n", "DN4417"}, VendorCase{"BRELK//customer", "BRELK"},
                      VendorCase{"BRELK //customer", "Tavo"}, VendorCase{"DN4417\r\n\r\n", "Tavo"},
                      VendorCase{"brelk", "Tavo"}, VendorCase{" BRELK", "Tavo"},
                      VendorCase{"BRELK\nDN4417", "Tavo"}, VendorCase{"Tavo", "Tavo"},
                      VendorCase{"//DN4417", "Tavo"}),
    [](const ::testing::TestParamInfo<VendorCase>& info) {
        // The file's bytes spelled out: its blanks and line ends are the case.
        return info.param.Content ? testsupport::SpelledName(info.param.Content) : std::string("NoFile");
    });

// ------------------------------------------------------------------------- test programs

// Every test program written with its load index in byte 0 and its size chosen per file
// (index 7 is a one-byte file).
void WriteAllPrograms(ScopedWorkDir& dir)
{
    // The sizes are chosen so the loader meets a short file (index 5, 10 bytes), an overlong one
    // (index 6, 700 bytes) and a one-byte file (index 7). The filler byte 0x80+i shows which
    // file's tail landed where, and byte 0 holds the index.
    for (int i = 0; i < kTestProgramCount; i++) {
        const TTestProgramFile& f = TestProgramFiles[i];
        size_t size = i == 5 ? 10 : i == 6 ? 700 : i == 7 ? 1 : 512;
        std::vector<uint8_t> bytes(size, static_cast<uint8_t>(0x80 + i));
        if (!bytes.empty())
            bytes[0] = static_cast<uint8_t>(i);
        // The Folder string ends in a backslash, so plain concatenation forms the path.
        dir.Write(std::string(f.Folder) + f.FileName, bytes);
    }
}

TEST(TestProgramFiles, HoldTheFolderFilesOfEachRevisionInLoadOrder)
{
    // Sized 5 so that ChipRev 2..4 can index it directly. The range asserts come before the
    // increment, so a bad revision stops the test before any write outside the array.
    int perRevision[5] = {};
    for (const TTestProgramFile& f : TestProgramFiles) {
        ASSERT_GE(f.ChipRev, 2);
        ASSERT_LE(f.ChipRev, 4);
        perRevision[f.ChipRev]++;
        EXPECT_EQ(std::string(f.Folder), FolderName(f.ChipRev));
    }
    // 14+14+16 gives 44 entries: folder A at indices 0–13, B at 14–27 and C at 28–43. The index
    // checks below rely on this layout.
    EXPECT_EQ(perRevision[2], 14);
    EXPECT_EQ(perRevision[3], 14);
    EXPECT_EQ(perRevision[4], 16);
    // Folder A checks pr_chkecc first; folders B and C load it after the four-page programs.
    EXPECT_STREQ(TestProgramFiles[3].FileName, "pr_chkecc.bin");
    EXPECT_STREQ(TestProgramFiles[14 + 3].FileName, "pr_chkecc4page.bin");
    EXPECT_STREQ(TestProgramFiles[14 + 5].FileName, "pr_chkecc.bin");
    EXPECT_STREQ(TestProgramFiles[13].FileName, "pr_FixIdCode.bin");
    EXPECT_STREQ(TestProgramFiles[27].FileName, "pr_writeLedSpeed.bin");
    EXPECT_STREQ(TestProgramFiles[41].FileName, "pr_chk_flashchannel.bin");
    EXPECT_STREQ(TestProgramFiles[43].FileName, "pr_LedTmr0IdleBusy.bin");
}

TEST(LoadTestPrograms, KeepsEachImageByRevisionAndFileName)
{
    ScopedWorkDir dir;
    WriteAllPrograms(dir);
    // Filling with 0xEE shows that the loader zero-fills each image past the file's bytes rather
    // than leaving old contents.
    std::memset(TestPrograms, 0xEE, sizeof TestPrograms);
    LoadTestPrograms();
    for (int i = 0; i < kTestProgramCount; i++) {
        // Each image is looked up by revision and name; byte 0 equal to i shows that every file
        // went to its own image.
        const uint8_t* image = TestProgramImage(TestProgramFiles[i].ChipRev, TestProgramFiles[i].FileName);
        ASSERT_NE(image, nullptr) << i;
        EXPECT_EQ(image[0], i) << TestProgramFiles[i].FileName;
    }
    // The one-byte file: its byte, then zeros.
    const uint8_t* oneByte = TestProgramImage(2, "pr_write00.bin");
    // Starts at 1 because byte 0 holds the file's index, 7.
    for (size_t k = 1; k < kTestProgramSize; k++)
        ASSERT_EQ(oneByte[k], 0) << k;
    // Index 5 is a 10-byte file: the rest of its image is 0. Index 6 is longer than an image.
    const uint8_t* shortImage = TestProgramImage(2, "pr_chkecc4pagerandom.bin");
    // The index-5 file is byte 5 followed by nine 0x85 bytes, so byte 9 is its last byte and
    // everything from byte 10 must be zero.
    EXPECT_EQ(shortImage[9], 0x85);
    for (size_t k = 10; k < kTestProgramSize; k++)
        ASSERT_EQ(shortImage[k], 0) << k;
    // pr_erase.bin is index 6. Byte 511 holds its filler 0x86, so the image is filled from the
    // file right up to that byte.
    EXPECT_EQ(TestProgramImage(2, "pr_erase.bin")[511], 0x86);
    // Same file name, other revision: another image.
    EXPECT_EQ(TestProgramImage(3, "pr_chkecc.bin")[0], 19);
    EXPECT_EQ(TestProgramImage(4, "pr_chkecc.bin")[0], 33);
    // pr_FixIdCode.bin is only in folder A and pr_chk_flashchannel.bin only in C, so other
    // revisions find nothing. Revision 5 has no folder.
    EXPECT_EQ(TestProgramImage(3, "pr_FixIdCode.bin"), nullptr);
    EXPECT_EQ(TestProgramImage(2, "pr_chk_flashchannel.bin"), nullptr);
    EXPECT_EQ(TestProgramImage(5, "pr_erase.bin"), nullptr);
}

TEST(LoadTestPrograms, ReportsTheFirstMissingFileInLoadOrder)
{
    ScopedWorkDir dir;
    WriteAllPrograms(dir);
    // In folder B pr_chkecc4page.bin is loaded before pr_chkecc.bin; folder C comes later.
    dir.Remove(".\\740C_load_module\\pr_erase.bin");
    dir.Remove(".\\740B_load_module\\pr_chkecc.bin");
    dir.Remove(".\\740B_load_module\\pr_chkecc4page.bin");
    try {
        LoadTestPrograms();
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.what(), "Cannot open file ./740B_load_module/pr_chkecc4page.bin (No such file or directory)");
    }
}

// An empty test program is refused like a missing one, by its name: the controller would run
// the image's zeros.
TEST(LoadTestPrograms, RefusesAnEmptyFileByItsName)
{
    ScopedWorkDir dir;
    WriteAllPrograms(dir);
    // Two files are emptied; the B file is named because it loads before the C one.
    dir.Write(".\\740C_load_module\\pr_chk_flashchannel.bin", std::vector<uint8_t>{});
    dir.Write(".\\740B_load_module\\pr_write03.bin", std::vector<uint8_t>{});
    try {
        LoadTestPrograms();
        FAIL() << "no error";
    } catch (const EEmptyImageFile& e) {
        EXPECT_STREQ(e.what(), "File ./740B_load_module/pr_write03.bin is empty");
    }
    // Refilling only the B file still leaves C's empty file to fail; the load succeeds only once
    // both files hold bytes.
    dir.Write(".\\740B_load_module\\pr_write03.bin", std::vector<uint8_t>{7});
    EXPECT_THROW(LoadTestPrograms(), EEmptyImageFile);
    dir.Write(".\\740C_load_module\\pr_chk_flashchannel.bin", std::vector<uint8_t>{7});
    EXPECT_NO_THROW(LoadTestPrograms());
}

// ------------------------------------------------------------------------------ LED code

struct LedCase {
    uint8_t Idle, Busy;
    const char* Name;
};
void PrintTo(const LedCase& c, std::ostream* os) { *os << "idle " << int(c.Idle) << " busy " << int(c.Busy); }

class LedNameTest : public ::testing::TestWithParam<LedCase> {};

TEST_P(LedNameTest, ChoosesTheFile)
{
    // Idle 0 selects ON and idle 1 selects OFF; any other idle value gives the plain Led file
    // whatever busy is. Busy 0–4 give 1, 2, 4, 8 and 16 Hz, busy 5 gives OFF, and other busy
    // values fall back to 16Hz.
    EXPECT_EQ(LedCodeFileName(GetParam().Idle, GetParam().Busy),
              std::string(".\\740C_dynamic_load_module\\") + GetParam().Name);
}

INSTANTIATE_TEST_SUITE_P(Settings, LedNameTest,
    ::testing::Values(LedCase{0, 0, "kv740c_dynamic_code_Led_ON_1Hz.bin"},
                      LedCase{0, 1, "kv740c_dynamic_code_Led_ON_2Hz.bin"},
                      LedCase{0, 2, "kv740c_dynamic_code_Led_ON_4Hz.bin"},
                      LedCase{0, 3, "kv740c_dynamic_code_Led_ON_8Hz.bin"},
                      LedCase{0, 4, "kv740c_dynamic_code_Led_ON_16Hz.bin"},
                      LedCase{0, 5, "kv740c_dynamic_code_Led_ON_OFF.bin"},
                      LedCase{0, 6, "kv740c_dynamic_code_Led_ON_16Hz.bin"},
                      LedCase{1, 0, "kv740c_dynamic_code_Led_OFF_1Hz.bin"},
                      LedCase{1, 4, "kv740c_dynamic_code_Led_OFF_16Hz.bin"},
                      LedCase{1, 5, "kv740c_dynamic_code_Led_OFF_OFF.bin"},
                      LedCase{1, 255, "kv740c_dynamic_code_Led_OFF_16Hz.bin"},
                      LedCase{2, 0, "kv740c_dynamic_code_Led.bin"},
                      LedCase{255, 5, "kv740c_dynamic_code_Led.bin"}), testsupport::PrintedName());

TEST(LoadLedCode, ReadsTheChosenFileOverFFBytes)
{
    ScopedWorkDir dir;
    // Idle 1 with busy 4 selects OFF_16Hz. LedCode is zeroed first, so the 0xFF bytes after the
    // three file bytes must come from the loader's fill.
    dir.Write(".\\740C_dynamic_load_module\\kv740c_dynamic_code_Led_OFF_16Hz.bin", std::vector<uint8_t>{1, 2, 3});
    TOptionSettings settings;
    settings.IdleLed = 1;
    settings.BusyLed = 4;
    std::memset(LedCode, 0, sizeof LedCode);
    LoadLedCode(settings);
    EXPECT_EQ(LedCode[0], 1);
    EXPECT_EQ(LedCode[2], 3);
    for (size_t k = 3; k < kLedCodeSize; k++)
        ASSERT_EQ(LedCode[k], 0xFF) << k;

    // Busy 5 selects OFF_OFF, which has not been written yet, so opening it fails.
    settings.BusyLed = 5;
    EXPECT_THROW(LoadLedCode(settings), EFOpenError);

    // An empty file is refused by its name: its 0xFF bytes would go down as the LED code.
    dir.Write(".\\740C_dynamic_load_module\\kv740c_dynamic_code_Led_OFF_OFF.bin", std::vector<uint8_t>{});
    try {
        LoadLedCode(settings);
        FAIL() << "no error";
    } catch (const EEmptyImageFile& e) {
        EXPECT_STREQ(e.what(), "File ./740C_dynamic_load_module/kv740c_dynamic_code_Led_OFF_OFF.bin is empty");
    }
}

// ------------------------------------------------------------------ modules, code banks

struct ModuleCase {
    uint8_t ChipRev, CellType, SectorsPerPage;
    bool TwoPlane;
    const char* Folder;
    const char* Classes;
    const char* NameText;
};
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.NameText; }

class ModuleNameTest : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleNameTest, ChoosesFilesAndNameText)
{
    const ModuleCase& c = GetParam();
    // Both names share one suffix. Cell types 1 and 2 give mlc, and 0 and 3 give slc. Sectors per
    // page 16 gives 8k on revision 4 but 4k on revisions 2 and 3; 8 gives 4k and 4 gives 2k.
    // TwoPlane gives 2p, otherwise 1p. NameText is the upper-case suffix with the revision prefix.
    TModuleFiles files = ModuleFiles(c.ChipRev, c.CellType, c.SectorsPerPage, c.TwoPlane);
    EXPECT_EQ(files.Module, std::string(c.Folder) + "kv740_module_" + c.Classes + ".bin");
    EXPECT_EQ(files.CodeBank, std::string(c.Folder) + "kv740_codebank_" + c.Classes + ".bin");
    EXPECT_EQ(files.NameText, c.NameText);
}

INSTANTIATE_TEST_SUITE_P(Records, ModuleNameTest, ::testing::Values(
    ModuleCase{4, 1, 16, true, ".\\740C_dynamic_load_module\\", "mlc_8k_2p", "740C_MLC_8K_2P"},
    ModuleCase{4, 3, 8, false, ".\\740C_dynamic_load_module\\", "slc_4k_1p", "740C_SLC_4K_1P"},
    ModuleCase{4, 1, 4, true, ".\\740C_dynamic_load_module\\", "mlc_2k_2p", "740C_MLC_2K_2P"},
    // Revisions A and B use the 4 KB images for 8 KB pages.
    ModuleCase{3, 1, 16, false, ".\\740B_dynamic_load_module\\", "mlc_4k_1p", "740B_MLC_4K_1P"},
    ModuleCase{2, 1, 16, true, ".\\740A_dynamic_load_module\\", "mlc_4k_2p", "740A_MLC_4K_2P"},
    ModuleCase{2, 3, 4, false, ".\\740A_dynamic_load_module\\", "slc_2k_1p", "740A_SLC_2K_1P"},
    // A cell type still 0 loads SLC images; AGAND loads MLC ones.
    ModuleCase{3, 0, 8, false, ".\\740B_dynamic_load_module\\", "slc_4k_1p", "740B_SLC_4K_1P"},
    ModuleCase{3, 2, 8, true, ".\\740B_dynamic_load_module\\", "mlc_4k_2p", "740B_MLC_4K_2P"},
    // Other revision codes: the working directory itself, no prefix.
    ModuleCase{5, 1, 16, false, "", "mlc_4k_1p", "MLC_4K_1P"},
    ModuleCase{0, 3, 4, true, "", "slc_2k_2p", "SLC_2K_2P"}), testsupport::PrintedName());

TEST(ModuleTwoPlane, TakesThePortsRowWithMixedFlashElseTheSwitchesInForce)
{
    TPortRecord record;
    // Rows 0 and 1 disagree, which shows which row is read. With mixed flash (true), only a third
    // argument of 1 selects row 1; without it, the global ActiveFeatures decides, whatever the
    // rows hold.
    record.Flash.Features[0][FeatureTwoPlane] = 0;
    record.Flash.Features[1][FeatureTwoPlane] = 1;
    ActiveFeatures[FeatureTwoPlane] = 1;
    EXPECT_FALSE(ModuleTwoPlane(record, true, 0));
    EXPECT_TRUE(ModuleTwoPlane(record, true, 1));
    EXPECT_FALSE(ModuleTwoPlane(record, true, 2)); // anything but 1 is Normal Flash
    EXPECT_TRUE(ModuleTwoPlane(record, false, 0));
    ActiveFeatures[FeatureTwoPlane] = 0;
    EXPECT_FALSE(ModuleTwoPlane(record, false, 1));
}

TEST(LoadModules, LoadsThePortsImagesAndWritesTheNameText)
{
    ScopedWorkDir dir;
    // The module file is longer than the image, so every module byte starts as 0xAB. The checks
    // then show where the loader's name text overrides those bytes.
    dir.Write(".\\740C_dynamic_load_module\\kv740_module_mlc_8k_2p.bin", std::vector<uint8_t>(5000, 0xAB));
    dir.Write(".\\740C_dynamic_load_module\\kv740_codebank_mlc_8k_2p.bin", std::vector<uint8_t>(100, 0xCD));
    std::memset(ModuleImage, 0x11, sizeof ModuleImage);
    std::memset(CodeBank, 0x22, sizeof CodeBank);

    TPortRecord record;
    record.ChipRev = 4;
    record.CellType = 1;
    record.Flash.PageSize = 16;
    record.Flash.Features[0][FeatureTwoPlane] = 1;
    // Row 0 holds two-plane, revision 4 with 16 sectors per page gives 8k, and cell type 1 gives
    // mlc, so the mlc_8k_2p files are loaded into port 3.
    LoadModules(3, record, ModuleTwoPlane(record, true, 0));

    EXPECT_EQ(ModuleImage[3][0], 0xAB);
    EXPECT_EQ(ModuleImage[3][4079], 0xAB);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ModuleImage[3][kModuleNameOffset])), "740C_MLC_8K_2P");
    // The 14-character name followed by its NUL at byte 4094 places the name text just after byte
    // 4079, the last file byte before it.
    EXPECT_EQ(ModuleImage[3][4094], 0);
    EXPECT_EQ(ModuleImage[3][4095], 0xAB); // after the NUL the file's byte stays
    EXPECT_EQ(CodeBank[3][99], 0xCD);
    // The 100-byte code bank leaves the rest of the port's bank zeroed over the 0x22 seed.
    EXPECT_EQ(CodeBank[3][100], 0);
    EXPECT_EQ(CodeBank[3][kCodeBankSize - 1], 0);
    // Other ports are untouched.
    EXPECT_EQ(ModuleImage[2][0], 0x11);
    EXPECT_EQ(CodeBank[4][0], 0x22);
}

TEST(LoadModules, AMissingCodeBankIsAFileOpenError)
{
    ScopedWorkDir dir;
    // Only the module file exists, so the error names the code bank, which is opened after the
    // module.
    dir.Write(".\\740B_dynamic_load_module\\kv740_module_mlc_4k_1p.bin", std::vector<uint8_t>(10, 1));
    TPortRecord record;
    record.ChipRev = 3;
    record.CellType = 1;
    record.Flash.PageSize = 16;
    ActiveFeatures[FeatureTwoPlane] = 0;
    try {
        LoadModules(0, record, ModuleTwoPlane(record, false, 0));
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_STREQ(e.what(), "Cannot open file ./740B_dynamic_load_module/kv740_codebank_mlc_4k_1p.bin (No such file or directory)");
    }
    // Port 16 is refused with std::out_of_range.
    EXPECT_THROW(LoadModules(16, record, ModuleTwoPlane(record, false, 0)), std::out_of_range);
}

// An empty module or code bank is refused by its name, whichever of the two it is.
TEST(LoadModules, AnEmptyModuleOrCodeBankIsRefusedByItsName)
{
    struct Case {
        size_t ModuleBytes, CodeBankBytes;
        const char* Refused;   // nullptr: loaded
    };
    // When both files are empty the module is named, so it is checked first. Revision 3 with cell
    // type 0 and 8 sectors per page selects slc_4k, and ActiveFeatures 1 without mixed flash
    // selects 2p.
    const Case cases[] = {
        {0, 100, "File ./740B_dynamic_load_module/kv740_module_slc_4k_2p.bin is empty"},
        {100, 0, "File ./740B_dynamic_load_module/kv740_codebank_slc_4k_2p.bin is empty"},
        {0, 0, "File ./740B_dynamic_load_module/kv740_module_slc_4k_2p.bin is empty"},
        {1, 1, nullptr},
    };
    TPortRecord record;
    record.ChipRev = 3;
    record.CellType = 0;
    record.Flash.PageSize = 8;
    ActiveFeatures[FeatureTwoPlane] = 1;
    for (const Case& c : cases) {
        // A fresh directory for each case keeps the files of the previous case from lingering.
        ScopedWorkDir dir;
        dir.Write(".\\740B_dynamic_load_module\\kv740_module_slc_4k_2p.bin", std::vector<uint8_t>(c.ModuleBytes, 1));
        dir.Write(".\\740B_dynamic_load_module\\kv740_codebank_slc_4k_2p.bin",
                  std::vector<uint8_t>(c.CodeBankBytes, 2));
        try {
            LoadModules(5, record, ModuleTwoPlane(record, false, 0));
            EXPECT_EQ(c.Refused, nullptr);
            EXPECT_EQ(ModuleImage[5][0], 1);
            EXPECT_EQ(CodeBank[5][0], 2);
        } catch (const EEmptyImageFile& e) {
            ASSERT_NE(c.Refused, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.Refused);
        }
    }
    // ActiveFeatures is a global shared with the other tests, so it is reset after this test set
    // it to 1.
    ActiveFeatures[FeatureTwoPlane] = 0;
}

} // namespace
