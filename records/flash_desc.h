// A flash description row and the table read from 740flash.des.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TFlashDesc {
    int32_t IdLength = 0;       // leading flash-ID bytes that must match
    uint8_t Id[4] = {};         // flash ID bytes 0..3
    uint8_t TimingCode = 0;
    uint8_t Unset9[3] = {};     // never set by the loader: always 0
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

// Rows in file order; FlashTableCount() == FlashTable().size(). Filled once at start-up by
// LoadFlashTable, read-only afterwards.
std::vector<TFlashDesc>& FlashTable();
int32_t FlashTableCount();

// Reads 740flash.des from the working directory into the table. Raises EInOutError
// "Open 740flash.des failed..." when the file is missing, EConvertError ("'<token>' is not a
// valid integer value") for a malformed CESIZE, MODE or TCODE or a malformed parameter value
// while rows wait for it, and EInOutError "740flash.des line <n>: parameter block cut short"
// for a parameter block header among the last three lines. The EConvertError carries the
// place (platform::TErrorPlace, "740flash.des, line <n>", the line of the bad token), which the
// exception box shows below the message. The table is empty after an error.
void LoadFlashTable();
// The parser itself, on text already read (for tests and the fuzz target); raises as above.
std::vector<TFlashDesc> ParseFlashDescriptions(const std::string& text);
// The same parse without exceptions: the rows, or the error ParseFlashDescriptions raises
// (its kind and message) and no rows.
struct TFlashDescParse {
    enum class TError : uint8_t {
        None,
        NotInteger,   // EConvertError
        CutShort,     // EInOutError: a parameter block among the last three lines
    };
    TError Error = TError::None;
    // What is wrong, without the place: "'<token>' is not a valid integer value",
    // "parameter block cut short".
    std::string Message;
    int Line = 0;   // the number of the line at fault (from 1); 0 without an error
    std::vector<TFlashDesc> Rows;
};
TFlashDescParse TryParseFlashDescriptions(const std::string& text);
// The parse's error with the file and the line: "<file>, line <n>: <what is wrong>"; "" when
// the parse found none.
std::string FlashDescProblem(const TFlashDescParse& parse, const std::string& file);

// What became of one description line.
enum class TDescLineResult {
    Row,       // the line made a row
    Abandoned, // a bad ONOFF, AUTOFIX, PAGE, BUS or CELL keyword
    Skipped,   // an ID byte or IDLEN that is not an integer, or an IDLEN outside 0..4
};
// Reads one description line (already cut at its comment) from its right end into `row`,
// which is cleared first: every byte the line does not set is 0, and a line that makes no
// row leaves `row` all zero. Raises EConvertError for a malformed CESIZE, MODE or TCODE.
TDescLineResult ReadDescriptionLine(const std::string& line, TFlashDesc& row);
// Cuts a line at its first "//", then what is left at its first ";".
std::string CutDescComment(const std::string& line);
