// The images loaded at START: the result-LED code (every START) and, per port, the firmware
// module and code bank that match the device's chip revision and flash. The engine writes
// them into the flash as dynamic code; the main thread loads them before a port's worker
// exists, the worker only reads them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "records/option_settings.h"
#include "records/port_record.h"

constexpr size_t kLedCodeSize = 512;
constexpr size_t kModuleImageSize = 4096;
constexpr size_t kCodeBankSize = 14336;
// The dynamic-code name text (with its NUL) lies in the last 16 bytes of a module image.
constexpr size_t kModuleNameOffset = 4080;

extern uint8_t LedCode[kLedCodeSize];
extern uint8_t ModuleImage[kPortCount][kModuleImageSize];
extern uint8_t CodeBank[kPortCount][kCodeBankSize];

// The LED code file for the idle and busy LED settings, with its folder
// (".\740C_dynamic_load_module\kv740c_dynamic_code_Led_ON_1Hz.bin" ...).
std::string LedCodeFileName(uint8_t idleLed, uint8_t busyLed);

// Fills LedCode with 0xFF, then reads up to 512 bytes of the chosen file over it. A file that
// cannot be opened raises EFOpenError, one that cannot be read EReadError, an empty one
// EEmptyImageFile.
void LoadLedCode(const TOptionSettings& settings);

// The module and code-bank files of a port, and the dynamic-code name text.
struct TModuleFiles {
    std::string Module;     // folder + "kv740_module_" + cell + "_" + page + "_" + plane + ".bin"
    std::string CodeBank;   // folder + "kv740_codebank_" + ...
    std::string NameText;   // prefix + "MLC_8K_2P" ..., e.g. "740C_MLC_8K_2P"
};
// chipRev picks the folder and prefix (2, 3, 4; others: the working directory, no prefix);
// cellType 0 or 3 is SLC, any other MLC; sectorsPerPage 16 gives 8 KB images on revision C
// only, 4 gives 2 KB, anything else 4 KB.
TModuleFiles ModuleFiles(uint8_t chipRev, uint8_t cellType, uint8_t sectorsPerPage, bool twoPlane);

// Loads ModuleImage and CodeBank of port `port` (0..15) from its record and the two-plane
// switch the images are chosen by (ModuleTwoPlane), then writes the name text at byte 4080 of
// the module image. Raises EFOpenError for a missing file, EReadError for one that cannot be
// read, EEmptyImageFile for an empty one.
void LoadModules(uint8_t port, const TPortRecord& record, bool twoPlane);
