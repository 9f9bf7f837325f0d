/*
 * Holds the table of test program files, the image array that parallels it row for row, and two
 * lookups over them. TestProgramFolder maps a revision code to its folder. TestProgramImage scans
 * the table for a revision and file name, and returns the image row at the matching index. The
 * images hold data only after LoadTestPrograms has run.
 */
#include "workdir/test_programs.h"

#include <cstring>

namespace {
// These are relative paths ending in a backslash, so a file name appended directly forms the
// file's path.
constexpr const char* FolderA = ".\\740A_load_module\\";
constexpr const char* FolderB = ".\\740B_load_module\\";
constexpr const char* FolderC = ".\\740C_load_module\\";
} // namespace

// Revisions B and C load the three verification programs in another order than A.
const TTestProgramFile TestProgramFiles[kTestProgramCount] = {
    {ChipRevA, FolderA, "pr_chk_badblk_agand.bin"},
    {ChipRevA, FolderA, "pr_chk_badblk_mlc.bin"},
    {ChipRevA, FolderA, "pr_chk_badblk_slc.bin"},
    {ChipRevA, FolderA, "pr_chkecc.bin"},
    {ChipRevA, FolderA, "pr_chkecc4page.bin"},
    {ChipRevA, FolderA, "pr_chkecc4pagerandom.bin"},
    {ChipRevA, FolderA, "pr_erase.bin"},
    {ChipRevA, FolderA, "pr_write00.bin"},
    {ChipRevA, FolderA, "pr_write01.bin"},
    {ChipRevA, FolderA, "pr_write02.bin"},
    {ChipRevA, FolderA, "pr_write03.bin"},
    {ChipRevA, FolderA, "pr_write4Page.bin"},
    {ChipRevA, FolderA, "pr_write4PageRandom.bin"},
    {ChipRevA, FolderA, "pr_FixIdCode.bin"},

    {ChipRevB, FolderB, "pr_chk_badblk_agand.bin"},
    {ChipRevB, FolderB, "pr_chk_badblk_mlc.bin"},
    {ChipRevB, FolderB, "pr_chk_badblk_slc.bin"},
    {ChipRevB, FolderB, "pr_chkecc4page.bin"},
    {ChipRevB, FolderB, "pr_chkecc4pagerandom.bin"},
    {ChipRevB, FolderB, "pr_chkecc.bin"},
    {ChipRevB, FolderB, "pr_erase.bin"},
    {ChipRevB, FolderB, "pr_write00.bin"},
    {ChipRevB, FolderB, "pr_write01.bin"},
    {ChipRevB, FolderB, "pr_write02.bin"},
    {ChipRevB, FolderB, "pr_write03.bin"},
    {ChipRevB, FolderB, "pr_write4Page.bin"},
    {ChipRevB, FolderB, "pr_write4PageRandom.bin"},
    {ChipRevB, FolderB, "pr_writeLedSpeed.bin"},

    {ChipRevC, FolderC, "pr_chk_badblk_agand.bin"},
    {ChipRevC, FolderC, "pr_chk_badblk_mlc.bin"},
    {ChipRevC, FolderC, "pr_chk_badblk_slc.bin"},
    {ChipRevC, FolderC, "pr_chkecc4page.bin"},
    {ChipRevC, FolderC, "pr_chkecc4pagerandom.bin"},
    {ChipRevC, FolderC, "pr_chkecc.bin"},
    {ChipRevC, FolderC, "pr_erase.bin"},
    {ChipRevC, FolderC, "pr_write00.bin"},
    {ChipRevC, FolderC, "pr_write01.bin"},
    {ChipRevC, FolderC, "pr_write02.bin"},
    {ChipRevC, FolderC, "pr_write03.bin"},
    {ChipRevC, FolderC, "pr_write4Page.bin"},
    {ChipRevC, FolderC, "pr_write4PageRandom.bin"},
    {ChipRevC, FolderC, "pr_chk_flashchannel.bin"},
    {ChipRevC, FolderC, "pr_writeLedSpeed.bin"},
    {ChipRevC, FolderC, "pr_LedTmr0IdleBusy.bin"},
};

// This is zero-initialized static storage, so an image read before loading is all zeros.
uint8_t TestPrograms[kTestProgramCount][kTestProgramSize] = {};

const char* TestProgramFolder(uint8_t chipRev)
{
    switch (chipRev) {
    case ChipRevA: return FolderA;
    case ChipRevB: return FolderB;
    case ChipRevC: return FolderC;
    // Any code other than the three revisions gets nullptr.
    default: return nullptr;
    }
}

const uint8_t* TestProgramImage(uint8_t chipRev, const char* fileName)
{
    // A null name is refused up front, because strcmp on a null pointer is undefined.
    if (fileName == nullptr)
        return nullptr;
    // File names repeat across revisions, so both fields must match. For example, (ChipRevB,
    // "pr_erase.bin") skips row 6 of revision A and returns TestPrograms[20].
    for (int i = 0; i < kTestProgramCount; i++)
        if (TestProgramFiles[i].ChipRev == chipRev && std::strcmp(TestProgramFiles[i].FileName, fileName) == 0)
            return TestPrograms[i];
    return nullptr;
}
