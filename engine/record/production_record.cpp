/*
 * Turns a production record into its 128 bytes and back, at the offsets the header defines, and
 * builds the two texts it stores. EncodeProductionRecord fills the buffer with 0xFF, then writes
 * numbers big-endian, single bytes as they are and texts through PutText. DecodeProductionRecord
 * reads the same offsets, taking texts through RecordText so a read never passes its field.
 * ToolVersionText and ProductionTimeText build the strings a caller puts in the record before
 * encoding.
 */
#include "engine/record/production_record.h"

#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "platform/strconv.h"

std::string ToolVersionText()
{
    return IntToHex(kToolMajorVersion, 1) + "." + IntToHex(kToolMinorVersion, 2) + "a" + " " +
           kToolBuildStamp;
}

std::string ProductionTimeText(const platform::LocalDateTime& t)
{
    // Fields outside their ranges are clamped so the text keeps its fixed width.
    auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
    char text[32];
    // Clamping keeps the text at 19 characters with no minus sign, inside the 32-byte buffer; a
    // year of 12345 prints as 9999.
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", clamp(t.Year, 0, 9999),
                  clamp(t.Month, 0, 99), clamp(t.Day, 0, 99), clamp(t.Hour, 0, 99),
                  clamp(t.Minute, 0, 99), clamp(t.Second, 0, 99));
    return text;
}

namespace {

void PutText(uint8_t* out, size_t width, const std::string& text)
{
    // Keeps at most width - 1 characters so the NUL stays inside the field; a 40-character text in
    // a 31-byte field keeps 30, with the NUL at byte 30.
    size_t n = text.size() < width - 1 ? text.size() : width - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace

void EncodeProductionRecord(const TProductionRecord& r, uint8_t (&out)[kProductionRecordSize])
{
    // The fill must come first, so gaps between fields and the bytes after each NUL stay 0xFF.
    std::memset(out, 0xFF, sizeof out);
    platform::PutBe16(out + kRecFirstAreaSize, r.FirstAreaSize);
    platform::PutBe16(out + kRecSecondAreaSize, r.SecondAreaSize);
    PutText(out + kRecToolVersion, kRecToolVersionWidth, r.ToolVersion);
    out[kRecChipRev] = r.ChipRev;
    out[kRecCeCount] = r.CeCount;
    out[kRecBusWidth] = r.BusWidth;
    out[kRecCellType] = r.CellType;
    out[kRecPageSectors] = r.PageSectors;
    out[kRecFlashForm] = r.FlashForm;
    out[kRecTestLevel] = r.TestLevel;
    out[kRecEccBits] = r.EccBits;
    out[kRecCacheProg] = r.CacheProg;
    out[kRecTwoPlane] = r.TwoPlane;
    out[kRecTwoPlaneCacheProg] = r.TwoPlaneCacheProg;
    out[kRecFormatMode] = r.FormatMode;
    out[kRecTimingCode] = r.TimingCode;
    std::memcpy(out + kRecDynamicCodeName, r.DynamicCodeName, kRecDynamicCodeNameWidth);
    PutText(out + kRecProductionTime, kRecProductionTimeWidth, r.ProductionTime);
}

std::string RecordText(const uint8_t (&bytes)[kProductionRecordSize], size_t offset, size_t width)
{
    if (offset >= kProductionRecordSize)
        return {};
    // Cutting the width ends the scan at the record's last byte; a field with no NUL returns all
    // its bytes.
    if (width > kProductionRecordSize - offset)
        width = kProductionRecordSize - offset;
    size_t n = 0;
    while (n < width && bytes[offset + n] != 0)
        n++;
    return std::string(reinterpret_cast<const char*>(bytes + offset), n);
}

TProductionRecord DecodeProductionRecord(const uint8_t (&b)[kProductionRecordSize])
{
    TProductionRecord r;
    r.FirstAreaSize = platform::GetBe16(b + kRecFirstAreaSize);
    r.SecondAreaSize = platform::GetBe16(b + kRecSecondAreaSize);
    // A first byte of 0xFF, the encoder's fill, leaves the text empty instead of decoding the fill
    // as characters.
    if (b[kRecToolVersion] != 0xFF)
        r.ToolVersion = RecordText(b, kRecToolVersion, kRecToolVersionWidth);
    r.ChipRev = b[kRecChipRev];
    r.CeCount = b[kRecCeCount];
    r.BusWidth = b[kRecBusWidth];
    r.CellType = b[kRecCellType];
    r.PageSectors = b[kRecPageSectors];
    r.FlashForm = b[kRecFlashForm];
    r.TestLevel = b[kRecTestLevel];
    r.EccBits = b[kRecEccBits];
    r.CacheProg = b[kRecCacheProg];
    r.TwoPlane = b[kRecTwoPlane];
    r.TwoPlaneCacheProg = b[kRecTwoPlaneCacheProg];
    r.FormatMode = b[kRecFormatMode];
    r.TimingCode = b[kRecTimingCode];
    std::memcpy(r.DynamicCodeName, b + kRecDynamicCodeName, kRecDynamicCodeNameWidth);
    if (b[kRecProductionTime] != 0xFF)
        r.ProductionTime = RecordText(b, kRecProductionTime, kRecProductionTimeWidth);
    return r;
}
