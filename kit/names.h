// The file names of the working directory that the station reads: the test programs of each
// chip revision, the LED code images and the firmware module and code-bank images.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// ".\740A_load_module\" and so on, as relative folder names.
std::string LoadModuleFolder(char revision);       // "740A_load_module"
std::string DynamicModuleFolder(char revision);    // "740A_dynamic_load_module"

// The test programs of a revision's folder, in the order the station loads them.
std::vector<std::string> TestProgramFiles(char revision);
// The procedure code a test program's placeholder carries (procedure number, or the LED
// program codes of sim/image.h); 0xFF for a name that is none of them.
uint8_t TestProgramProcedure(const std::string& fileName);

// The 13 LED code images (all in the revision-C dynamic folder).
std::vector<std::string> LedCodeFiles();
// The module and code-bank images a revision's dynamic folder holds: slc/mlc x 2k/4k(/8k on
// revision C) x 1p/2p, module first, then the code bank of the same classes.
std::vector<std::string> ModuleFiles(char revision);
std::vector<std::string> CodeBankFiles(char revision);

constexpr uint32_t TestProgramSize = 512;
constexpr uint32_t LedCodeSize = 512;
constexpr uint32_t ModuleSize = 4096;
constexpr uint32_t CodeBankSize = 14336;

} // namespace kit
