// Loading the 44 controller test programs from the three revision folders.
#pragma once

// Reads every file of TestProgramFiles, in its order, into TestPrograms (up to 512 bytes
// each; a shorter file leaves 0 in the rest). A file that cannot be opened raises
// EFOpenError with its path (EReadError when it cannot be read, EEmptyImageFile when it holds
// no byte); the first missing or empty file in load order is the one reported.
void LoadTestPrograms();
