/*
 * Loads a numbered test program into the controller's external RAM and starts it. ProcTable maps
 * each program number to an image name and the chip revisions that have it. RunProc looks up the
 * name, copies that revision's image into a stack buffer, writes it to the program area, jumps
 * there and then pauses 50 ms. CheckFlashChannel does the same at the second program area with the
 * revision-C image, then reads one result byte from the parameter block.
 */
#include "device/proc.h"

#include <cstring>

#include "device/xram.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "workdir/test_programs.h"

namespace {

struct TProcEntry {
    int8_t Number;
    const char* FileName;
    bool RevA, RevB, RevC;
};

// ProcFixIdCode is listed only for revision A and ProcChkFlashChannel only for revision C. Any
// other pairing of number and revision yields no name.
const TProcEntry ProcTable[] = {
    {ProcChkBadBlkAgand, "pr_chk_badblk_agand.bin", true, true, true},
    {ProcChkBadBlkMlc, "pr_chk_badblk_mlc.bin", true, true, true},
    {ProcChkBadBlkSlc, "pr_chk_badblk_slc.bin", true, true, true},
    {ProcChkEcc, "pr_chkecc.bin", true, true, true},
    {ProcChkEcc4Page, "pr_chkecc4page.bin", true, true, true},
    {ProcChkEcc4PageRandom, "pr_chkecc4pagerandom.bin", true, true, true},
    {ProcErase, "pr_erase.bin", true, true, true},
    {ProcWrite00, "pr_write00.bin", true, true, true},
    {ProcWrite01, "pr_write01.bin", true, true, true},
    {ProcWrite02, "pr_write02.bin", true, true, true},
    {ProcWrite4Page, "pr_write4Page.bin", true, true, true},
    {ProcWrite4PageRandom, "pr_write4PageRandom.bin", true, true, true},
    {ProcFixIdCode, "pr_FixIdCode.bin", true, false, false},
    {ProcChkFlashChannel, "pr_chk_flashchannel.bin", false, false, true},
    {ProcWrite03, "pr_write03.bin", true, true, true},
};

constexpr uint32_t ProgramPause = 50; // ms for the program to start

bool IsKnownRevision(uint8_t chipRev)
{
    return chipRev == ChipRevA || chipRev == ChipRevB || chipRev == ChipRevC;
}

} // namespace

const char* ProcFileName(int8_t procNumber, uint8_t chipRev)
{
    // The first entry with the number decides: if it lacks the revision, nullptr comes back
    // without looking further, so each number appears once.
    for (const TProcEntry& e : ProcTable) {
        if (e.Number != procNumber)
            continue;
        bool has = (chipRev == ChipRevA && e.RevA) || (chipRev == ChipRevB && e.RevB) ||
                   (chipRev == ChipRevC && e.RevC);
        return has ? e.FileName : nullptr;
    }
    return nullptr;
}

bool RunProc(HANDLE h, int8_t procNumber, uint8_t chipRev)
{
    // This is checked before the lookup, so an unknown revision reports "FW VER Invalid" rather
    // than "Proc Name Invalid".
    if (!IsKnownRevision(chipRev)) {
        ShowMessage("FW VER Invalid");
        return false;
    }
    // The name may be nullptr here; only a nullptr image stops the run.
    const uint8_t* image = TestProgramImage(chipRev, ProcFileName(procNumber, chipRev));
    if (image == nullptr) {
        ShowMessage("Proc Name Invalid");
        return false;
    }
    uint8_t program[kTestProgramSize];
    // The image is copied as exactly kTestProgramSize bytes into a local buffer before it is
    // written.
    std::memcpy(program, image, sizeof program);
    if (!WriteExternalRam(h, xram::ProgramArea, sizeof program, program)) {
        ShowMessage("Write external ram failed");
        return false;
    }
    if (!JumpToAddress(h, xram::ProgramArea)) {
        ShowMessage("Jump failed");
        return false;
    }
    // True means only that the write and the jump succeeded and 50 ms passed; the program's
    // outcome is not checked here.
    Sleep(ProgramPause);
    return true;
}

bool CheckFlashChannel(HANDLE h, uint8_t& result)
{
    // The revision-C program serves devices of every revision.
    const uint8_t* image = TestProgramImage(ChipRevC, "pr_chk_flashchannel.bin");
    if (image == nullptr)
        return false;
    uint8_t program[kTestProgramSize];
    std::memcpy(program, image, sizeof program);
    // Loaded at SecondProgramArea rather than RunProc's ProgramArea. Unlike RunProc, a failure
    // returns false without a message.
    if (!WriteExternalRam(h, xram::SecondProgramArea, sizeof program, program))
        return false;
    if (!JumpToAddress(h, xram::SecondProgramArea))
        return false;
    Sleep(ProgramPause);
    // The single result byte is read from ParamBlock after the same pause. result is written only
    // by this read.
    return ReadExternalRam(h, xram::ParamBlock, 1, &result);
}
