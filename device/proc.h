// The test-program runner: loads a 512-byte controller program into external RAM and starts
// it there. The engine puts each program's parameters at xram::ParamBlock before the call
// and reads its results from there afterwards.
#pragma once
#include <cstdint>

#include "device/cmd.h"

// Procedure numbers of the controller programs.
constexpr int8_t ProcChkBadBlkAgand = 0;      // pr_chk_badblk_agand.bin
constexpr int8_t ProcChkBadBlkMlc = 1;        // pr_chk_badblk_mlc.bin
constexpr int8_t ProcChkBadBlkSlc = 2;        // pr_chk_badblk_slc.bin
constexpr int8_t ProcChkEcc = 3;              // pr_chkecc.bin
constexpr int8_t ProcChkEcc4Page = 4;         // pr_chkecc4page.bin
constexpr int8_t ProcChkEcc4PageRandom = 5;   // pr_chkecc4pagerandom.bin
constexpr int8_t ProcErase = 10;              // pr_erase.bin
constexpr int8_t ProcWrite00 = 12;            // pr_write00.bin
constexpr int8_t ProcWrite01 = 13;            // pr_write01.bin
constexpr int8_t ProcWrite02 = 14;            // pr_write02.bin
constexpr int8_t ProcWrite4Page = 15;         // pr_write4Page.bin
constexpr int8_t ProcWrite4PageRandom = 16;   // pr_write4PageRandom.bin
constexpr int8_t ProcBadBlockCheck = 20;      // no revision has a program for it
constexpr int8_t ProcFixIdCode = 21;          // pr_FixIdCode.bin, revision A only
constexpr int8_t ProcChkFlashChannel = 22;    // pr_chk_flashchannel.bin, revision C only
constexpr int8_t ProcWrite03 = 23;            // pr_write03.bin

// The file name of a procedure's program on a chip revision, or nullptr when that revision
// has none (also for a revision code without programs).
const char* ProcFileName(int8_t procNumber, uint8_t chipRev);

// Loads and starts the program of procNumber for the chip revision at xram::ProgramArea.
// On failure shows "FW VER Invalid", "Proc Name Invalid", "Write external ram failed" or
// "Jump failed" (on the main thread; a worker waits until it is closed) and returns false.
bool RunProc(HANDLE h, int8_t procNumber, uint8_t chipRev);

// Runs the revision-C channel-check program at xram::SecondProgramArea on the selected flash
// channel and puts its result byte in `result` (0: no flash on the channel). False when a
// command failed (after its retries): that is no answer, and `result` is left as it was.
// Shows nothing.
bool CheckFlashChannel(HANDLE h, uint8_t& result);
