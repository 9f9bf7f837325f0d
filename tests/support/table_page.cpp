/*
 * Splits a table page into its data area and the header that follows at dataBytes, reads fixed
 * fields by offset (multi-byte numbers big-endian), and lists offsets of bytes that should be 0xFF
 * but are not, so a test sees both the fields and anything stray.
 */
#include "tests/support/table_page.h"

namespace testsupport {

namespace {

uint16_t Be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A NUL-terminated text in a field of `width` bytes; the bytes after the NUL are not part of
// any field and go to `stray` unless they are 0xFF.
std::string Text(const uint8_t* record, size_t offset, size_t width, std::vector<size_t>& stray)
{
    std::string text;
    size_t i = 0;
    for (; i < width && record[offset + i] != 0x00; i++)
        text += static_cast<char>(record[offset + i]);
    // The NUL itself is skipped; a text filling the whole width leaves nothing to check. Example:
    // "ABC" in the 31-byte field at 16 has its NUL at 19, and 20 to 46 are checked.
    for (i++; i < width; i++)
        if (record[offset + i] != 0xFF)
            stray.push_back(offset + i);
    return text;
}

void Blank(const uint8_t* bytes, size_t from, size_t to, std::vector<size_t>& stray)
{
    for (size_t i = from; i < to; i++)
        if (bytes[i] != 0xFF)
            stray.push_back(i);
}

} // namespace

// Reads one 128-byte record; Stray holds offsets from the record's start.
RecordView DecodeRecord(const uint8_t* r)
{
    RecordView v;
    v.FirstAreaSize = Be16(r + 0);
    v.SecondAreaSize = Be16(r + 2);
    Blank(r, 4, 16, v.Stray);
    v.ToolVersion = Text(r, 16, 31, v.Stray);
    v.ChipRev = r[47];
    v.CeCount = r[48];
    v.BusWidth = r[49];
    v.CellType = r[50];
    v.PageSectors = r[51];
    v.FlashForm = r[52];
    v.TestLevel = r[53];
    v.EccBits = r[54];
    v.CacheProg = r[55];
    v.TwoPlane = r[56];
    v.TwoPlaneCacheProg = r[57];
    v.FormatMode = r[58];
    v.TimingCode = r[59];
    Blank(r, 60, 64, v.Stray);
    v.DynamicCodeName.assign(r + 64, r + 80);
    Blank(r, 80, 96, v.Stray);
    v.ProductionTime = Text(r, 96, 31, v.Stray);
    Blank(r, 127, 128, v.Stray);
    return v;
}

TablePageView DecodeTablePage(const std::vector<uint8_t>& page, uint32_t dataBytes, uint32_t sliceBytes)
{
    TablePageView v;
    // A short page or sizes out of range give the default view; with dataBytes 0x800 the page
    // needs at least 0xA00 bytes.
    if (page.size() < static_cast<size_t>(dataBytes) + 512 || dataBytes < 0x800 || sliceBytes > 0x200)
        return v;
    const uint8_t* data = page.data();
    const uint8_t* header = page.data() + dataBytes;
    v.IsTable = header[2] == 0xFF && header[3] == 0xFF && header[4] == 0xF9;
    v.Bitmap.assign(data, data + sliceBytes);
    v.Record = DecodeRecord(data + 0x200);
    const uint8_t* pointer = data + 0x280;
    // Five bytes at 0x280, CdCe then a big-endian CdPage; any byte other than 0xFF marks a
    // pointer.
    for (int i = 0; i < 5; i++)
        v.HasCdPointer = v.HasCdPointer || pointer[i] != 0xFF;
    v.CdCe = pointer[0];
    v.CdPage = Be32(pointer + 1);
    v.BackupCapacity = Be16(header + 16);
    v.BackupByte20 = header[20];
    // The record's strays are in Record.Stray; these two ranges cover the rest of the data area,
    // after the bitmap and after the pointer.
    Blank(data, sliceBytes, 0x200, v.StrayData);
    Blank(data, 0x285, dataBytes, v.StrayData);
    return v;
}

} // namespace testsupport
