// The 44 controller test programs: 512-byte images, one per chip revision and file, read
// from the three revision folders once at start-up and run inside the controller by RunProc,
// CheckFlashChannel and the result LED. The table gives their load order, which is also the
// order in which a missing file is found.
#pragma once
#include <cstddef>
#include <cstdint>

#include "records/chip_rev.h"

constexpr int kTestProgramCount = 44;
constexpr size_t kTestProgramSize = 512;

struct TTestProgramFile {
    uint8_t ChipRev;        // 2, 3 or 4
    const char* Folder;     // ".\740A_load_module\" ...
    const char* FileName;   // "pr_erase.bin" ...
};

// In load order: 14 files of revision A, 14 of revision B, 16 of revision C.
extern const TTestProgramFile TestProgramFiles[kTestProgramCount];

// The images, index for index with TestProgramFiles. Filled by the main thread at start-up
// (an image whose file is shorter keeps 0 in the rest); read-only afterwards.
extern uint8_t TestPrograms[kTestProgramCount][kTestProgramSize];

// The folder of a revision's test programs, or nullptr for a code without one.
const char* TestProgramFolder(uint8_t chipRev);
// The image of that revision and file name, or nullptr when the revision has no such file.
const uint8_t* TestProgramImage(uint8_t chipRev, const char* fileName);
