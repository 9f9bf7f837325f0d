/*
 * Decodes the packed map index and the packed map records, and checks the headers of map-table
 * pages, each returning an empty string when the bytes are consistent or a reason naming the first
 * rule that is broken. DecodeIndex turns an index into a table of map-page addresses,
 * DecodeMapRecord turns one record into a FwMap::Group of written entries, and CheckMapPageHeader
 * confirms that a page read as map page j says it is one. All three only inspect the bytes they
 * are given and never read flash. Callers add where the bytes came from.
 */
#include "sim/fw_tables.h"

#include "platform/bytes.h"
#include "sim/onflash.h"

namespace sim {

using namespace onflash;

namespace {

// Two uppercase hex digits of v's low 8 bits, for example 0x5A.
std::string Byte(uint32_t v)
{
    static const char d[] = "0123456789ABCDEF";
    return std::string("0x") + d[(v >> 4) & 15] + d[v & 15];
}

// True when every byte in [from, to) is 0xFF, so an empty range passes.
bool AllFF(const uint8_t* p, uint32_t from, uint32_t to)
{
    for (uint32_t i = from; i < to; ++i)
        if (p[i] != 0xFF)
            return false;
    return true;
}

} // namespace

// Records are read in order: one whose marker is 0xFF must be 0xFF throughout and ends the used
// part, and a used record after it is an error. pages is reset to -1 first and filled record by
// record, so on an error it holds what was decoded before.
std::string DecodeIndex(const uint8_t* index, std::vector<int32_t>& pages)
{
    pages.assign(IxRecords * IxPagesPerRecord, -1);
    bool ended = false;
    for (uint32_t r = 0; r < IxRecords; ++r) {
        const uint8_t* rec = index + r * IxRecordBytes;
        const std::string name = "record " + std::to_string(r);
        if (rec[IxMarker] == 0xFF) {
            if (!AllFF(rec, 0, IxRecordBytes))
                return name + " is neither used nor empty";
            ended = true;
            continue;
        }
        if (ended)
            return name + " follows an empty record";
        const uint32_t count = rec[IxCount];
        // A used record lists between 1 and IxPagesPerRecord map pages.
        if (count < 1 || count > IxPagesPerRecord)
            return name + " counts " + std::to_string(count) + " map pages";
        if (rec[IxHigh] != rec[IxHigh2])
            return name + " gives two high address bytes, " + Byte(rec[IxHigh]) + " and " + Byte(rec[IxHigh2]);
        // Byte 3 and the gaps around the count and the low bytes must stay 0xFF.
        if (rec[3] != 0xFF || !AllFF(rec, IxCount + 1, IxLows) || !AllFF(rec, IxLows + IxPagesPerRecord, IxRecordBytes))
            return name + " has bytes set outside its fields";
        const uint8_t* low = rec + IxLows;
        // low[0] + t is computed as an int, so a run that would pass 0xFF never matches and is
        // rejected.
        for (uint32_t t = 1; t < count; ++t)
            if (low[t] != low[0] + t)
                return name + ": map page " + std::to_string(t) + " at low byte " + Byte(low[t]) +
                       " does not follow page 0 at " + Byte(low[0]) + " in its block";
        // The marker is one past the last low byte, and the count must equal the last low byte's
        // place in its block of IxPagesPerRecord, which makes the run start on a block boundary.
        // Example with 32 per record: lows 0x40..0x42 need marker 0x43, and (0x42 % 32) + 1 = 3
        // matches the count of 3.
        if (rec[IxMarker] != low[count - 1] + 1u || ((rec[IxMarker] - 1u) % IxPagesPerRecord) + 1u != count)
            return name + ": page count marker " + Byte(rec[IxMarker]) + " does not fit " + std::to_string(count) +
                   " pages from low byte " + Byte(low[0]);
        for (uint32_t t = count; t < IxPagesPerRecord; ++t) {
            // A block with one map page repeats it in the second entry.
            const bool repeat = count == 1 && t == 1 && low[1] == low[0];
            if (low[t] != 0xFF && !repeat)
                return name + " lists low byte " + Byte(low[t]) + " beyond its " + std::to_string(count) + " pages";
        }
        // Map page r × IxPagesPerRecord + t sits at high byte then low byte: high 0x12 with low
        // 0x40 gives 0x1240.
        for (uint32_t t = 0; t < count; ++t)
            pages[r * IxPagesPerRecord + t] = static_cast<int32_t>(rec[IxHigh] << 8 | low[t]);
    }
    return "";
}

// Each entry's state is a 4-bit flag, with even entries in the low nibble and odd ones in the high
// nibble: 0 means written (its low byte is kept), F means unwritten and needs low byte 0xFF,
// anything else is an error. A record without written entries passes without its base being
// checked.
std::string DecodeMapRecord(const uint8_t* record, uint32_t index, uint32_t lo, uint32_t hi, FwMap::Group& out)
{
    out = FwMap::Group{};
    out.Index = index;
    if (!AllFF(record, MapBase + 4, MapFlags))
        return "bytes 4..63 are not 0xFF";
    for (uint32_t i = 0; i < MapEntriesPerRecord; ++i) {
        // Example: entry 5 reads the high nibble of byte MapFlags + 2.
        const uint8_t nibble = (record[MapFlags + i / 2] >> (i % 2 ? 4 : 0)) & 0x0F;
        const uint8_t low = record[MapLows + i];
        if (nibble == 0x0) {
            out.Written.set(i);
            out.Low[i] = low;
        } else if (nibble != 0xF) {
            return "entry " + std::to_string(i) + " has the flag " + std::to_string(nibble);
        } else if (low != 0xFF) {
            return "entry " + std::to_string(i) + " is flagged unwritten but holds the low byte " + Byte(low);
        }
    }
    if (out.Written.none())
        return "";
    const uint32_t base = platform::GetBe32(record + MapBase);
    // A written record needs a base whose top byte is not 0xFF.
    if ((base >> 24) == 0xFF)
        return "its entries are written but its base is not";
    if (out.Written.test(0) && out.Low[0] != (base & 0xFF))
        return "entry 0 holds the low byte " + Byte(out.Low[0]) + ", the base " + Byte(base & 0xFF);
    // The page of entry i is Upper | Low[i]: base 0x00012345 with low byte 0x50 gives 0x00012350,
    // which must lie in [lo, hi).
    out.Upper = base & 0xFFFFFF00u;
    for (uint32_t i = 0; i < MapEntriesPerRecord; ++i) {
        if (!out.Written.test(i))
            continue;
        const uint32_t page = out.Upper | out.Low[i];
        if (page < lo || page >= hi)
            return "entry " + std::to_string(i) + " points at page " + std::to_string(page) + ", outside " +
                   std::to_string(lo) + ".." + std::to_string(hi);
    }
    return "";
}

// The tag must appear both at HdrTag and at HdrAddress, and the marker must be 0xFF. The 16-bit
// big-endian number after HdrAddress and its mirror must both be j, and the check byte must equal
// header bytes 2 and 3 summed, truncated to 8 bits.
std::string CheckMapPageHeader(const uint8_t* h, uint32_t j)
{
    if (h[HdrTag] != TagMapTable || h[HdrAddress] != TagMapTable)
        return "tag " + Byte(h[HdrTag]) + ", not a map-table page";
    if (h[HdrMarker] != 0xFF)
        return "its marker byte is " + Byte(h[HdrMarker]);
    const uint32_t index = platform::GetBe16(h + HdrAddress + 1);
    const uint32_t mirror = platform::GetBe16(h + HdrMapIndexMirror);
    if (index != j || mirror != j)
        return "it carries map page number " + std::to_string(index) + " (again " + std::to_string(mirror) + ")";
    if (h[HdrAddressSum] != static_cast<uint8_t>(h[2] + h[3]))
        return "its check byte is " + Byte(h[HdrAddressSum]);
    return "";
}

} // namespace sim
