// The settings record and its file option.cfg: the raw 8636-byte little-endian image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Text fields are fixed-size byte arrays holding NUL-terminated 8-bit text; the bytes behind
// the NUL are kept as they are so that a file loads and saves byte for byte.
struct TOptionSettings {
    uint32_t Size = 0;                  // 0
    uint8_t SerialMode = 0;             // 4
    uint8_t Reserved5[3] = {};          // 5
    uint32_t StartValue = 0;            // 8
    uint8_t Reserved12[9] = {};         // 12
    char First11Code[12] = {};          // 21
    char Fixed19Code[20] = {};          // 33
    uint8_t FlashTest = 0;              // 53
    uint8_t ScanCycles = 0;             // 54
    uint8_t Reserved55[5] = {};         // 55
    int32_t Bins[8] = {};               // 60
    uint8_t RsvBadBlkTable = 0;         // 92
    char VolumeLabel[12] = {};          // 93
    uint8_t Reserved105[3] = {};        // 105
    uint32_t Pid = 0;                   // 108
    uint32_t Vid = 0;                   // 112
    char VendorStr[21] = {};            // 116
    char FileName[201] = {};            // 137
    char CdromFile[201] = {};           // 338
    uint8_t CdromAutorun = 0;           // 539
    uint8_t WriteProtect = 0;           // 540
    uint8_t AdvancedUnlock = 0;         // 541
    uint8_t SinglePlaneCacheProg = 0;   // 542
    uint8_t TwoPlane = 0;               // 543
    uint8_t TwoPlaneCacheProg = 0;      // 544
    uint8_t LoadDynamicCode = 0;        // 545
    char ProductStr[21] = {};           // 546
    char ProductRev[5] = {};            // 567
    uint32_t SerialCounter = 0;         // 572
    uint8_t Signature[2] = {};          // 576
    uint8_t Reserved578[6] = {};        // 578
    uint32_t PreloadCount = 0;          // 584
    char PreloadNames[40][200] = {};    // 588
    uint8_t IdCode1 = 0;                // 8588
    uint8_t IdCode2 = 0;                // 8589
    uint8_t EccBits = 0;                // 8590
    uint8_t Reserved8591 = 0;           // 8591
    uint32_t RandomSeed = 0;            // 8592
    uint8_t TestPlane = 0;              // 8596
    uint8_t FatType = 0;                // 8597
    uint8_t FlashTypeSel = 0;           // 8598
    uint8_t TestPattern = 0;            // 8599
    uint8_t IdleLed = 0;                // 8600
    uint8_t FailLed = 0;                // 8601
    uint8_t BusyLed = 0;                // 8602
    uint8_t ScanSpeed = 0;              // 8603
    uint32_t SinglePlaneRsvBlk = 0;     // 8604
    uint32_t TwoPlaneRsvBlk = 0;        // 8608
    char CompareProgram[21] = {};       // 8612
    uint8_t FixChannel = 0;             // 8633
    uint8_t Reserved8634[2] = {};       // 8634
};

constexpr size_t kOptionSettingsSize = 8636;
// The settings file of the working directory.
inline constexpr char kOptionFile[] = "option.cfg";
constexpr int kMaxPreloadNames = 40;

// The file image, built and parsed with explicit offsets.
void SettingsToBytes(const TOptionSettings& settings, uint8_t (&image)[kOptionSettingsSize]);
// Parses `size` bytes (at most 8636) over the record: a shorter image fills only the first
// bytes, the rest of the record is left as it was.
void SettingsFromBytes(TOptionSettings& settings, const uint8_t* image, size_t size);

// Text of a fixed field, read no further than the field's width.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    size_t n = 0;
    while (n < N && field[n] != '\0')
        n++;
    return std::string(field, n);
}
// Writes the text and its NUL (cut to N - 1 characters); the bytes behind stay as they were.
template <size_t N>
void SetFieldText(char (&field)[N], const std::string& text)
{
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (size_t i = 0; i < n; i++)
        field[i] = text[i];
    field[n] = '\0';
}

// option.cfg is taken when its size word is 8636 and bytes 576/577 hold 55 AA.
bool SettingsAccepted(const TOptionSettings& settings);
// PreloadCount bounded by the 40 slots: the count comes from the file as it was stored.
uint32_t PreloadNameCount(const TOptionSettings& settings);
// How many of the slots within that count hold a path: fewer means the list is shorter than its
// count, which the options dialog never stores.
uint32_t NamedPreloadFiles(const TOptionSettings& settings);

// Why an image of option.cfg is not taken, "" when it is: one shorter than the record ("it
// holds 4000 bytes, fewer than the record's 8636") or longer ("it holds 9636 bytes, more than
// the record's 8636"), whose size word is not 8636 ("its size word is 8000, not 8636"), whose
// bytes 576 and 577 are not 55 AA ("its bytes 576 and 577 are 00 00, not 55 AA"), or that holds
// a field the options dialog could not have stored (WhySettingsOutOfRange). A shorter file is
// not taken although its first bytes may be right: the rest of the record (file system, reserve
// blocks, the preload list) would be zeros that no operator chose; a longer one is something
// else, which a write would cut to the record.
std::string WhyOptionsRejected(const uint8_t* image, size_t size);
// The first field of the record that the options dialog could not have stored, in the order of the
// record, "" when none: a text without its end within its width ("its First 11 Codes has no end
// within its 12 bytes"; every text field, and the preload paths within the count), a count or
// enumeration outside the dialog's choices ("its FixChannel is 173, not 0 to 4"; an editable list
// left without an item stores 255, which passes), a preload list naming fewer files than its count,
// a USB ID above 0xFFFF, a WriteProtect other than 0x00, 0x01, 0x10, 0x11. Not looked at: the
// values the station gives a meaning outside the dialog's (a Flash Test & Format mode above 5 runs
// as the high level format, a serial number kind above 2 as Auto with a warning), numbers the
// dialog takes whole (counters, seed, bins, reserve blocks, scan cycles), the ID sector's ID codes
// (OPTION sets them again on every OK; another program's record may hold others), and the fields
// without a default (the plane test, the three plane boxes, the reserved bytes), which keep a
// rejected file's bytes, so a record written after a rejection is taken at the next start.
std::string WhySettingsOutOfRange(const TOptionSettings& settings);

// The load's rule on the bytes of option.cfg (`image` null when there is no file), with
// `settings` starting out all zero: an accepted image (WhyOptionsRejected) is taken verbatim
// and gives the serial counter; no file or a rejected one gives the brand's defaults over what
// was read, and the serial counter restarts at StartValue (0). LoadOptions reads the file and
// applies it.
void OptionsFromImage(const std::string& brand, const uint8_t* image, size_t size, TOptionSettings& settings,
                      uint32_t& serialCounter);
// What LoadOptions found: no file, an accepted one, or one that is there and rejected (`Why`
// says why, as WhyOptionsRejected). The caller tells the operator of a rejected file and keeps
// it (rejected_options.h): the programs never write over it.
struct TOptionsLoad {
    bool Rejected = false;
    std::string Why;
};
// Loads option.cfg from the working directory into `settings`, which starts out all zero, by
// OptionsFromImage. The file is read never through a link: a symbolic link (also one to
// nothing) or a file with another hard link is refused, as the writes that follow would
// replace the link and leave the file it shares the counter with behind. Raises EFOpenError when
// the file exists but cannot be opened or is refused ("Cannot open file option.cfg (a symbolic
// link)"), EReadError when it cannot be read.
TOptionsLoad LoadOptions(const std::string& brand, TOptionSettings& settings, uint32_t& serialCounter);
// Writes option.cfg (a new file renamed over the old one) with the serial counter stored and
// the fixed flash channel and advanced unlock cleared, and WriteProtect 0x10 when the last
// identified device has a 16-bit flash bus. The same values are forced into `settings` once
// the file is written. Raises EFCreateError or EWriteError when it cannot be written; the old
// file then stays as it was and `settings` is unchanged. Callers report the error themselves
// (never let it leave a destructor).
void SaveOptions(TOptionSettings& settings, uint32_t serialCounter, bool bus16Flash);
// Writes the file SaveOptions would write, the same bytes, without forcing anything into the
// settings in force (a fixed flash channel or an unlocked advanced section stays for the rest
// of the program's run). The main window calls it after the options dialog's OK, so the
// settings do not depend on a clean exit (START puts the counter on the disk through
// TakeSavedSerialNumbers, saved_serial_counter.h). Raises as SaveOptions.
void WriteOptionsFile(const TOptionSettings& settings, uint32_t serialCounter, bool bus16Flash);
// The record SaveOptions writes: `settings` with the serial counter and the forced values.
TOptionSettings SavedOptions(const TOptionSettings& settings, uint32_t serialCounter, bool bus16Flash);
