#include "records/option_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "platform/files.h"

namespace {

// FixChannel: 0 detects the channels, n uses only channel n - 1 (OPTION offers 1 to 4).
constexpr uint8_t kMaxFixChannel = 4;

// Byte offsets of the fields in option.cfg (and in the record's image).
constexpr size_t kOffSize = 0;
constexpr size_t kOffSerialMode = 4;
constexpr size_t kOffReserved5 = 5;
constexpr size_t kOffStartValue = 8;
constexpr size_t kOffReserved12 = 12;
constexpr size_t kOffFirst11Code = 21;
constexpr size_t kOffFixed19Code = 33;
constexpr size_t kOffFlashTest = 53;
constexpr size_t kOffScanCycles = 54;
constexpr size_t kOffReserved55 = 55;
constexpr size_t kOffBins = 60;
constexpr size_t kOffRsvBadBlkTable = 92;
constexpr size_t kOffVolumeLabel = 93;
constexpr size_t kOffReserved105 = 105;
constexpr size_t kOffPid = 108;
constexpr size_t kOffVid = 112;
constexpr size_t kOffVendorStr = 116;
constexpr size_t kOffFileName = 137;
constexpr size_t kOffCdromFile = 338;
constexpr size_t kOffCdromAutorun = 539;
constexpr size_t kOffWriteProtect = 540;
constexpr size_t kOffAdvancedUnlock = 541;
constexpr size_t kOffSinglePlaneCacheProg = 542;
constexpr size_t kOffTwoPlane = 543;
constexpr size_t kOffTwoPlaneCacheProg = 544;
constexpr size_t kOffLoadDynamicCode = 545;
constexpr size_t kOffProductStr = 546;
constexpr size_t kOffProductRev = 567;
constexpr size_t kOffSerialCounter = 572;
constexpr size_t kOffSignature = 576;
constexpr size_t kOffReserved578 = 578;
constexpr size_t kOffPreloadCount = 584;
constexpr size_t kOffPreloadNames = 588;
constexpr size_t kOffIdCode1 = 8588;
constexpr size_t kOffIdCode2 = 8589;
constexpr size_t kOffEccBits = 8590;
constexpr size_t kOffReserved8591 = 8591;
constexpr size_t kOffRandomSeed = 8592;
constexpr size_t kOffTestPlane = 8596;
constexpr size_t kOffFatType = 8597;
constexpr size_t kOffFlashTypeSel = 8598;
constexpr size_t kOffTestPattern = 8599;
constexpr size_t kOffIdleLed = 8600;
constexpr size_t kOffFailLed = 8601;
constexpr size_t kOffBusyLed = 8602;
constexpr size_t kOffScanSpeed = 8603;
constexpr size_t kOffSinglePlaneRsvBlk = 8604;
constexpr size_t kOffTwoPlaneRsvBlk = 8608;
constexpr size_t kOffCompareProgram = 8612;
constexpr size_t kOffFixChannel = 8633;
constexpr size_t kOffReserved8634 = 8634;

constexpr uint8_t kSignature0 = 0x55;
constexpr uint8_t kSignature1 = 0xAA;

// Walks every field with its offset; `f` is called as f(offset, field). The same walk builds
// and parses the image, so the two directions cannot drift apart.
template <typename Settings, typename F>
void ForEachField(Settings& s, F&& f)
{
    f(kOffSize, s.Size);
    f(kOffSerialMode, s.SerialMode);
    f(kOffReserved5, s.Reserved5);
    f(kOffStartValue, s.StartValue);
    f(kOffReserved12, s.Reserved12);
    f(kOffFirst11Code, s.First11Code);
    f(kOffFixed19Code, s.Fixed19Code);
    f(kOffFlashTest, s.FlashTest);
    f(kOffScanCycles, s.ScanCycles);
    f(kOffReserved55, s.Reserved55);
    for (int i = 0; i < 8; i++)
        f(kOffBins + 4 * static_cast<size_t>(i), s.Bins[i]);
    f(kOffRsvBadBlkTable, s.RsvBadBlkTable);
    f(kOffVolumeLabel, s.VolumeLabel);
    f(kOffReserved105, s.Reserved105);
    f(kOffPid, s.Pid);
    f(kOffVid, s.Vid);
    f(kOffVendorStr, s.VendorStr);
    f(kOffFileName, s.FileName);
    f(kOffCdromFile, s.CdromFile);
    f(kOffCdromAutorun, s.CdromAutorun);
    f(kOffWriteProtect, s.WriteProtect);
    f(kOffAdvancedUnlock, s.AdvancedUnlock);
    f(kOffSinglePlaneCacheProg, s.SinglePlaneCacheProg);
    f(kOffTwoPlane, s.TwoPlane);
    f(kOffTwoPlaneCacheProg, s.TwoPlaneCacheProg);
    f(kOffLoadDynamicCode, s.LoadDynamicCode);
    f(kOffProductStr, s.ProductStr);
    f(kOffProductRev, s.ProductRev);
    f(kOffSerialCounter, s.SerialCounter);
    f(kOffSignature, s.Signature);
    f(kOffReserved578, s.Reserved578);
    f(kOffPreloadCount, s.PreloadCount);
    for (int i = 0; i < kMaxPreloadNames; i++)
        f(kOffPreloadNames + 200 * static_cast<size_t>(i), s.PreloadNames[i]);
    f(kOffIdCode1, s.IdCode1);
    f(kOffIdCode2, s.IdCode2);
    f(kOffEccBits, s.EccBits);
    f(kOffReserved8591, s.Reserved8591);
    f(kOffRandomSeed, s.RandomSeed);
    f(kOffTestPlane, s.TestPlane);
    f(kOffFatType, s.FatType);
    f(kOffFlashTypeSel, s.FlashTypeSel);
    f(kOffTestPattern, s.TestPattern);
    f(kOffIdleLed, s.IdleLed);
    f(kOffFailLed, s.FailLed);
    f(kOffBusyLed, s.BusyLed);
    f(kOffScanSpeed, s.ScanSpeed);
    f(kOffSinglePlaneRsvBlk, s.SinglePlaneRsvBlk);
    f(kOffTwoPlaneRsvBlk, s.TwoPlaneRsvBlk);
    f(kOffCompareProgram, s.CompareProgram);
    f(kOffFixChannel, s.FixChannel);
    f(kOffReserved8634, s.Reserved8634);
}

// Writes one field little-endian into the image.
struct Builder {
    uint8_t* image;

    void operator()(size_t off, uint8_t v) const { image[off] = v; }
    void operator()(size_t off, uint32_t v) const { platform::PutLe32(image + off, v); }
    void operator()(size_t off, int32_t v) const { (*this)(off, static_cast<uint32_t>(v)); }
    template <size_t N>
    void operator()(size_t off, const uint8_t (&a)[N]) const
    {
        std::memcpy(image + off, a, N);
    }
    template <size_t N>
    void operator()(size_t off, const char (&a)[N]) const
    {
        std::memcpy(image + off, a, N);
    }
};

// Reads one field little-endian from the image; a field (or the part of it) beyond `size`
// keeps what the record held.
struct Parser {
    const uint8_t* image;
    size_t size;

    bool Has(size_t off) const { return off < size; }
    uint8_t At(size_t off, uint8_t old) const { return Has(off) ? image[off] : old; }

    void operator()(size_t off, uint8_t& v) const { v = At(off, v); }
    void operator()(size_t off, uint32_t& v) const
    {
        uint32_t out = 0;
        for (int i = 0; i < 4; i++) {
            uint8_t old = static_cast<uint8_t>(v >> (8 * i));
            out |= static_cast<uint32_t>(At(off + static_cast<size_t>(i), old)) << (8 * i);
        }
        v = out;
    }
    void operator()(size_t off, int32_t& v) const
    {
        uint32_t u = static_cast<uint32_t>(v);
        (*this)(off, u);
        v = static_cast<int32_t>(u);
    }
    // The bytes of an array field that the image holds.
    void Copy(size_t off, void* field, size_t n) const
    {
        if (Has(off))
            std::memcpy(field, image + off, std::min(n, size - off));
    }
    template <size_t N>
    void operator()(size_t off, uint8_t (&a)[N]) const { Copy(off, a, N); }
    template <size_t N>
    void operator()(size_t off, char (&a)[N]) const { Copy(off, a, N); }
};

template <size_t N>
void ClearField(char (&field)[N])
{
    std::memset(field, 0, N);
}

struct BrandStrings {
    const char* Vendor;
    const char* Product;
};

BrandStrings BrandDefaults(const std::string& brand)
{
    if (brand == "DN4417")
        return {"Kestrova", "DN4417 PENDRIVE"};
    if (brand == "BRELK")
        return {"BRELK", "PENDRIVE Disk"};
    return {"Tavo", "KV740 PENDRIVE"};
}

// The defaults, written over the record. Fields without a default and the reserved bytes
// keep what the record held; text defaults other than the three cleared fields are written
// with their NUL only.
void ApplyDefaults(const std::string& brand, TOptionSettings& s)
{
    const BrandStrings strings = BrandDefaults(brand);
    s.Size = kOptionSettingsSize;
    s.SerialMode = 0;
    s.StartValue = 0;
    ClearField(s.First11Code);
    ClearField(s.Fixed19Code);
    SetFieldText(s.Fixed19Code, "0001");
    s.IdleLed = 1;
    s.FailLed = 1;
    s.BusyLed = 1;
    s.ScanSpeed = 0;
    s.FlashTest = 4;
    s.TestPattern = 4;
    s.EccBits = 1;
    s.ScanCycles = 0;
    s.RsvBadBlkTable = 1;
    s.WriteProtect = 0x10;
    ClearField(s.VolumeLabel);
    s.Pid = 0x0104;
    s.Vid = 0x9E4B;
    SetFieldText(s.VendorStr, strings.Vendor);
    SetFieldText(s.ProductStr, strings.Product);
    SetFieldText(s.ProductRev, "1.0");
    SetFieldText(s.FileName, "qm206.bin");
    SetFieldText(s.CompareProgram, "ZQXBurnIn.exe");
    s.AdvancedUnlock = 0;
    s.CdromAutorun = 0;
    SetFieldText(s.CdromFile, "tavo.iso");
    s.Signature[0] = kSignature0;
    s.Signature[1] = kSignature1;
    s.SerialCounter = 0;
    s.PreloadCount = 0;
    std::memset(s.PreloadNames, 0, sizeof s.PreloadNames);
    s.SinglePlaneRsvBlk = 30;
    s.TwoPlaneRsvBlk = 60;
    s.IdCode1 = 0x27;
    s.IdCode2 = 0x37;
    s.RandomSeed = 1;
    s.LoadDynamicCode = 1;
    s.FatType = 1;
    s.FlashTypeSel = 0;
    for (int32_t& bin : s.Bins)
        bin = 0;
}

} // namespace

void SettingsToBytes(const TOptionSettings& settings, uint8_t (&image)[kOptionSettingsSize])
{
    ForEachField(settings, Builder{image});
}

void SettingsFromBytes(TOptionSettings& settings, const uint8_t* image, size_t size)
{
    if (image == nullptr)
        size = 0;
    if (size > kOptionSettingsSize)
        size = kOptionSettingsSize;
    ForEachField(settings, Parser{image, size});
}

bool SettingsAccepted(const TOptionSettings& settings)
{
    return settings.Signature[0] == kSignature0 && settings.Signature[1] == kSignature1 &&
           settings.Size == kOptionSettingsSize;
}

uint32_t PreloadNameCount(const TOptionSettings& settings)
{
    return settings.PreloadCount < static_cast<uint32_t>(kMaxPreloadNames) ? settings.PreloadCount
                                                                          : static_cast<uint32_t>(kMaxPreloadNames);
}

uint32_t NamedPreloadFiles(const TOptionSettings& settings)
{
    uint32_t named = 0;
    for (uint32_t i = 0; i < PreloadNameCount(settings); i++)
        named += settings.PreloadNames[i][0] != '\0' ? 1 : 0;
    return named;
}

namespace {

std::string Hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// "0 or 1", "0 to 4", and with the dialog's "no choice" (a list left without an item, stored
// as 255) "0, 1 or 255", "0 to 5 or 255".
std::string RangeText(unsigned high, bool orNone)
{
    std::string text = high == 1 ? (orNone ? "0, 1" : "0 or 1") : "0 to " + std::to_string(high);
    return orNone ? text + " or 255" : text;
}

// The first field the options dialog could not have stored, "" when none. A value outside what
// the dialog offers that the station gives a meaning (a Flash Test & Format mode above 5, a
// serial number kind above 2) is no fault, nor are the fields that have no default (the plane
// test, the three plane boxes' last states, the reserved bytes), which keep what a rejected file
// held: a record the station wrote itself is never refused.
struct RangeCheck {
    std::string why;

    template <size_t N>
    void Text(const char (&field)[N], const std::string& name)
    {
        if (why.empty() && std::memchr(field, '\0', N) == nullptr)
            why = "its " + name + " has no end within its " + std::to_string(N) + " bytes";
    }
    void Enum(uint8_t value, const char* name, unsigned high, bool orNone = false)
    {
        if (why.empty() && value > high && !(orNone && value == 0xFF))
            why = "its " + std::string(name) + " is " + std::to_string(value) + ", not " + RangeText(high, orNone);
    }
    void Word(uint32_t value, const char* name)
    {
        if (why.empty() && value > 0xFFFF)
            why = "its " + std::string(name) + " is " + Hex(value, 4) + ", not 0x0000 to 0xFFFF";
    }
};

} // namespace

std::string WhySettingsOutOfRange(const TOptionSettings& s)
{
    RangeCheck c;
    c.Text(s.First11Code, "First 11 Codes");
    c.Text(s.Fixed19Code, "Fixed 19 Codes");
    c.Enum(s.RsvBadBlkTable, "RsvBadBlkTable", 1);
    c.Text(s.VolumeLabel, "Volume Label");
    c.Word(s.Pid, "Pid");
    c.Word(s.Vid, "Vid");
    c.Text(s.VendorStr, "Vendor String");
    c.Text(s.FileName, "File Name");
    c.Text(s.CdromFile, "CD-ROM file name");
    c.Enum(s.CdromAutorun, "CdromAutorun", 1);
    if (c.why.empty() && (s.WriteProtect & 0xEE) != 0)
        c.why = "its WriteProtect is " + Hex(s.WriteProtect, 2) + ", not 0x00, 0x01, 0x10 or 0x11";
    c.Enum(s.AdvancedUnlock, "AdvancedUnlock", 1);
    c.Enum(s.LoadDynamicCode, "LoadDynamicCode", 1);
    c.Text(s.ProductStr, "Product String");
    c.Text(s.ProductRev, "Product Rev.");
    if (c.why.empty() && s.PreloadCount > static_cast<uint32_t>(kMaxPreloadNames))
        c.why = "its PreloadCount is " + std::to_string(s.PreloadCount) + ", not 0 to 40";
    for (uint32_t i = 0; i < PreloadNameCount(s); i++)
        c.Text(s.PreloadNames[i], "preload file " + std::to_string(i + 1));
    if (const uint32_t named = NamedPreloadFiles(s); c.why.empty() && named < PreloadNameCount(s))
        c.why = "its preload list names " + std::to_string(named) + (named == 1 ? " file" : " files") +
                ", fewer than its PreloadCount of " + std::to_string(s.PreloadCount);
    c.Enum(s.EccBits, "EccBits", 4);
    c.Enum(s.FatType, "FatType", 1);
    c.Enum(s.FlashTypeSel, "FlashTypeSel", 1);
    c.Enum(s.TestPattern, "TestPattern", 5, true);
    c.Enum(s.IdleLed, "IdleLed", 1, true);
    c.Enum(s.FailLed, "FailLed", 4, true);
    c.Enum(s.BusyLed, "BusyLed", 5, true);
    c.Enum(s.ScanSpeed, "ScanSpeed", 2, true);
    c.Text(s.CompareProgram, "Data Compare Function Name");
    c.Enum(s.FixChannel, "FixChannel", kMaxFixChannel);
    return c.why;
}

std::string WhyOptionsRejected(const uint8_t* image, size_t size)
{
    const std::string record = " the record's " + std::to_string(kOptionSettingsSize);
    if (image == nullptr || size < kOptionSettingsSize)
        return "it holds " + std::to_string(image == nullptr ? 0 : size) + " bytes, fewer than" + record;
    if (size > kOptionSettingsSize)
        return "it holds " + std::to_string(size) + " bytes, more than" + record;
    TOptionSettings read;
    SettingsFromBytes(read, image, size);
    if (read.Size != kOptionSettingsSize)
        return "its size word is " + std::to_string(read.Size) + ", not " + std::to_string(kOptionSettingsSize);
    if (read.Signature[0] != kSignature0 || read.Signature[1] != kSignature1) {
        char bytes[8];
        std::snprintf(bytes, sizeof bytes, "%02X %02X", read.Signature[0], read.Signature[1]);
        return std::string("its bytes 576 and 577 are ") + bytes + ", not 55 AA";
    }
    return WhySettingsOutOfRange(read);
}

void OptionsFromImage(const std::string& brand, const uint8_t* image, size_t size, TOptionSettings& settings,
                      uint32_t& serialCounter)
{
    // The record starts out all zero, as the main window's own does before the first load.
    settings = TOptionSettings();
    if (image != nullptr) {
        SettingsFromBytes(settings, image, size);
        if (WhyOptionsRejected(image, size).empty()) {
            serialCounter = settings.SerialCounter;
            return;
        }
    }
    ApplyDefaults(brand, settings);
    // A rejected file's flash channel is kept, but only one the station has: any other would
    // leave every device without flash until the program ends, against the defaults it reports.
    if (settings.FixChannel > kMaxFixChannel)
        settings.FixChannel = 0;
    serialCounter = settings.StartValue;
}

TOptionsLoad LoadOptions(const std::string& brand, TOptionSettings& settings, uint32_t& serialCounter)
{
    const std::string path = WorkPath(kOptionFile);
    if (!NameTaken(path)) {
        OptionsFromImage(brand, nullptr, 0, settings, serialCounter);
        return {};
    }
    // Never through a link; a file above the bound is refused like one that cannot be opened.
    const std::string bytes = ReadBoundedTextNoFollow(path, kMaxDataFileBytes);
    const auto* image = reinterpret_cast<const uint8_t*>(bytes.data());
    TOptionsLoad load;
    load.Why = WhyOptionsRejected(image, bytes.size());
    load.Rejected = !load.Why.empty();
    OptionsFromImage(brand, image, bytes.size(), settings, serialCounter);
    return load;
}

TOptionSettings SavedOptions(const TOptionSettings& settings, uint32_t serialCounter, bool bus16Flash)
{
    // A fixed flash channel and the unlocked advanced section last only while the program
    // runs; the serial counter continues across runs.
    TOptionSettings saved = settings;
    saved.SerialCounter = serialCounter;
    saved.AdvancedUnlock = 0;
    saved.FixChannel = 0;
    if (bus16Flash)
        saved.WriteProtect = 0x10;
    return saved;
}

void WriteOptionsFile(const TOptionSettings& settings, uint32_t serialCounter, bool bus16Flash)
{
    const TOptionSettings saved = SavedOptions(settings, serialCounter, bus16Flash);
    uint8_t image[kOptionSettingsSize];
    SettingsToBytes(saved, image);
    WriteFileReplacing(WorkPath(kOptionFile), image, sizeof image);
}

void SaveOptions(TOptionSettings& settings, uint32_t serialCounter, bool bus16Flash)
{
    WriteOptionsFile(settings, serialCounter, bus16Flash);
    settings = SavedOptions(settings, serialCounter, bus16Flash);
}
