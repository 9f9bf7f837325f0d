// A flash description row and the table read from 740flash.des.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TFlashDesc {
    int32_t IdLength = 0;       // leading flash-ID bytes that must match
    uint8_t Id[4] = {};         // flash ID bytes 0..3
    uint8_t TimingCode = 0;
    uint8_t Unset9[3] = {};     // never set by the loader; 0
    int32_t CeSizeMB = 0;       // capacity of one chip enable in MB
    uint8_t FlashMode = 0;      // controller flash mode code (6 or 9)
    uint8_t PageSize = 0;       // KB in the table; sectors per page in a port's copy
    uint8_t BusWidth = 0;       // 0 8-bit, 1 16-bit
    uint8_t AutoFix = 0;        // 1 Auto, 0 Fix
    uint8_t OnOff = 0;          // 1 ON, 0 OFF
    uint8_t CellType = 0;       // 3 SLC, 1 MLC, 2 AGAND
    uint8_t ParamBlock[18] = {};
    uint8_t Features[2][6] = {}; // [0] Normal Flash, [1] Down Grade Flash
    char Name[32] = {};         // NUL-terminated, at most 30 characters
};

// Rows in file order; FlashTableCount() == FlashTable().size().
std::vector<TFlashDesc>& FlashTable();
int32_t FlashTableCount();

// Reads 740flash.des from the working directory into the table. Raises EInOutError
// "Open 740flash.des failed..." when the file is missing, the conversion error for a
// malformed number, and a clear error for a parameter block cut short by the end of file.
void LoadFlashTable();
// The parser itself, on text already read (for tests and the fuzz target).
std::vector<TFlashDesc> ParseFlashDescriptions(const std::string& text);
