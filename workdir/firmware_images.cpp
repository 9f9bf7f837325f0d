/*
 * Picks image files from device settings and loads them into the global buffers that the engine
 * reads. LedCodeFileName and ModuleFiles only build names. LoadLedCode and LoadModules first set
 * the buffers to a fixed fill, then read the files over them through ReadImageFile. Bytes that a
 * short file does not reach keep that fill.
 */
#include "workdir/firmware_images.h"

#include <cstring>
#include <stdexcept>

#include "platform/files.h"
#include "platform/strings.h"
#include "records/chip_rev.h"
#include "workdir/image_file.h"

uint8_t LedCode[kLedCodeSize] = {};
uint8_t ModuleImage[kPortCount][kModuleImageSize] = {};
uint8_t CodeBank[kPortCount][kCodeBankSize] = {};

namespace {

constexpr const char* LedFolder = ".\\740C_dynamic_load_module\\";

} // namespace

std::string LedCodeFileName(uint8_t idleLed, uint8_t busyLed)
{
    std::string busy;
    // Busy LED codes 0 to 3 and 5 have their own files. Code 4 and anything above 5 give the 16 Hz
    // file.
    switch (busyLed) {
    case 0: busy = "1Hz.bin"; break;
    case 1: busy = "2Hz.bin"; break;
    case 2: busy = "4Hz.bin"; break;
    case 3: busy = "8Hz.bin"; break;
    case 5: busy = "OFF.bin"; break;
    default: busy = "16Hz.bin"; break;
    }
    std::string name;
    // Idle LED 0 picks the ON family and 1 the OFF family. Any other value uses one file with no
    // busy part. Example: idle 0, busy 2 gives kv740c_dynamic_code_Led_ON_4Hz.bin in the 740C
    // folder.
    if (idleLed == 0)
        name = "kv740c_dynamic_code_Led_ON_" + busy;
    else if (idleLed == 1)
        name = "kv740c_dynamic_code_Led_OFF_" + busy;
    else
        name = "kv740c_dynamic_code_Led.bin";
    return LedFolder + name;
}

void LoadLedCode(const TOptionSettings& settings)
{
    // 0xFF stays in every byte past the end of a file shorter than 512 bytes.
    std::memset(LedCode, 0xFF, sizeof LedCode);
    ReadImageFile(WorkPath(LedCodeFileName(settings.IdleLed, settings.BusyLed)), LedCode, sizeof LedCode);
}

TModuleFiles ModuleFiles(uint8_t chipRev, uint8_t cellType, uint8_t sectorsPerPage, bool twoPlane)
{
    std::string folder, prefix;
    switch (chipRev) {
    case ChipRevA: folder = ".\\740A_dynamic_load_module\\"; prefix = "740A_"; break;
    case ChipRevB: folder = ".\\740B_dynamic_load_module\\"; prefix = "740B_"; break;
    case ChipRevC: folder = ".\\740C_dynamic_load_module\\"; prefix = "740C_"; break;
    default: break; // the working directory itself
    }
    std::string cell = (cellType == 0 || cellType == 3) ? "slc" : "mlc";
    std::string page;
    if (chipRev == ChipRevC && sectorsPerPage == 16)
        page = "8k";
    else
        page = sectorsPerPage == 4 ? "2k" : "4k"; // revisions A and B use 4 KB images for 8 KB pages
    std::string plane = twoPlane ? "2p" : "1p";
    // Example: ChipRevC, cell type 1, 16 sectors and two planes give the 740C folder, classes
    // "mlc_8k_2p" and name text "740C_MLC_8K_2P".
    std::string classes = cell + "_" + page + "_" + plane;
    return {folder + "kv740_module_" + classes + ".bin", folder + "kv740_codebank_" + classes + ".bin",
            prefix + UpperCase(classes)};
}

void LoadModules(uint8_t port, const TPortRecord& record, bool twoPlane)
{
    // A port outside 0..kPortCount-1 throws before any buffer is touched.
    if (port >= kPortCount)
        throw std::out_of_range("LoadModules: port " + std::to_string(port));
    // The record's page size is passed as the sectors-per-page count that picks the 2k, 4k or 8k
    // images.
    TModuleFiles files = ModuleFiles(record.ChipRev, record.CellType, record.Flash.PageSize, twoPlane);
    // Both buffers are zeroed first, so a shorter file leaves zeros after its last byte.
    std::memset(ModuleImage[port], 0, kModuleImageSize);
    std::memset(CodeBank[port], 0, kCodeBankSize);
    ReadImageFile(WorkPath(files.Module), ModuleImage[port], kModuleImageSize);
    ReadImageFile(WorkPath(files.CodeBank), CodeBank[port], kCodeBankSize);
    // The name text and its NUL replace what the file put there; the bytes after the NUL stay.
    std::memcpy(ModuleImage[port] + kModuleNameOffset, files.NameText.c_str(), files.NameText.size() + 1);
}
