// Reading the produced disk and the CD-ROM drive through the firmware's view, and the second
// route: the disk rebuilt from the data page headers alone.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/bytes.h"
#include "sim/fw_view.h"
#include "sim/onflash.h"

namespace sim {

using namespace onflash;

// Finds the physical page of logical page q. Groups cover MapEntriesPerRecord consecutive logical
// pages each, so with 128 entries q = 300 falls in group 2, entry 44.
std::optional<uint32_t> FwMap::Lookup(uint32_t q) const
{
    const uint32_t index = q / MapEntriesPerRecord;
    // The binary search relies on groups_ being in ascending Index order. Only a group of exactly
    // that index can hold q.
    auto it = std::lower_bound(groups_.begin(), groups_.end(), index,
                               [](const Group& g, uint32_t i) { return g.Index < i; });
    // A missing group or a cleared Written bit both mean the page was never written, which callers
    // read as zeros.
    if (it == groups_.end() || it->Index != index || !it->Written.test(q % MapEntriesPerRecord))
        return std::nullopt;
    // Upper carries the bits above the low byte (DecodeMapRecord masks the base with 0xFFFFFF00),
    // and Low supplies the low byte.
    return it->Upper | it->Low[q % MapEntriesPerRecord];
}

// Visits groups in stored order and, within each group, entries in ascending order. fn gets the
// logical page and the physical page it maps to.
void FwMap::ForEachWritten(const std::function<void(uint32_t, uint32_t)>& fn) const
{
    for (const Group& g : groups_)
        for (uint32_t i = 0; i < MapEntriesPerRecord; ++i)
            if (g.Written.test(i))
                fn(g.Index * MapEntriesPerRecord + i, g.Upper | g.Low[i]);
}

namespace {

// Reads `count` units of `unit` bytes from logical page q of a map, starting at unit `first`
// within the page; zeros when the page was never written.
bool ReadUnits(const FwMap& map, FlashPages& flash, int channel, uint32_t q, uint32_t first, uint32_t count,
               uint32_t unit, uint8_t* out, std::vector<uint8_t>& buf, std::string* why)
{
    // An unmapped page is filled with zeros without touching the flash.
    std::optional<uint32_t> page = map.Lookup(q);
    if (!page) {
        std::memset(out, 0, static_cast<size_t>(count) * unit);
        return true;
    }
    // Holds the whole transfer, data sectors and header. The caller passes the same buffer across
    // calls so it is not reallocated for every page.
    buf.resize(flash.TransferBytes(channel));
    std::string w;
    // A page number beyond the chip is reported as unreadable rather than passed to ReadPage.
    if (*page >= flash.PageCount(channel) || !flash.ReadPage(channel, *page, buf.data(), &w)) {
        if (why)
            *why = "page " + std::to_string(*page) + " of channel " + std::to_string(channel) +
                   " cannot be read" + (w.empty() ? "" : ": " + w);
        return false;
    }
    // Copies only the requested units from the data part. Callers keep first + count within one
    // page by clamping count at the page boundary.
    std::memcpy(out, buf.data() + static_cast<size_t>(first) * unit, static_cast<size_t>(count) * unit);
    return true;
}

// Finds the zone that holds lba in a Zones list sorted by DiskFirst. upper_bound lands past every
// zone starting at or before lba, and the walk back skips empty zones (DiskFirst == DiskEnd),
// which can share a start with a real one. Example: for [0,1000), [1000,1000), [1000,2000), lba
// 1000 first meets the empty zone, passes it and hits [1000,2000).
const FwZone* ZoneOf(const FwDisk& disk, uint32_t lba)
{
    auto it = std::upper_bound(disk.Zones.begin(), disk.Zones.end(), lba,
                               [](uint32_t l, const FwZone& z) { return l < z.DiskFirst; });
    while (it != disk.Zones.begin()) {
        --it;
        if (lba >= it->DiskFirst && lba < it->DiskEnd)
            return &*it;
        // A non-empty zone that misses lba ends the search: ReadDisk rejects overlapping non-empty
        // zones, so earlier zones end at or before its start.
        if (it->DiskFirst != it->DiskEnd)
            break;
    }
    return nullptr;
}

} // namespace

// Splits the range at page boundaries so that each piece comes from one logical page. Example with
// s = 8, zone DiskFirst 1000, lba 1005, count 10: rel 5 gives 3 sectors from page 0 (units 5..7),
// then rel 8 gives the other 7 from page 1.
bool ReadDiskSectors(const FwDisk& disk, FlashPages& flash, uint32_t lba, uint32_t count, uint8_t* out,
                     std::string* why)
{
    const uint32_t s = disk.SectorsPerPage;
    std::vector<uint8_t> buf;
    while (count > 0) {
        // Stops at the first sector past the disk. Sectors already copied stay in out.
        if (lba >= disk.Sectors) {
            if (why)
                *why = "sector " + std::to_string(lba) + " lies beyond the disk";
            return false;
        }
        const FwZone* z = ZoneOf(disk, lba);
        if (!z) {
            if (why)
                *why = "no zone holds sector " + std::to_string(lba);
            return false;
        }
        const uint32_t rel = lba - z->DiskFirst;
        // s - rel % s is how many sectors remain in the current page, so n never crosses a page
        // boundary.
        const uint32_t n = std::min(count, s - rel % s);
        if (!ReadUnits(z->Map, flash, z->Channel, rel / s, rel % s, n, 512, out, buf, why))
            return false;
        out += static_cast<size_t>(n) * 512;
        lba += n;
        count -= n;
    }
    return true;
}

bool ReadCdSectors(const FwCd& cd, FlashPages& flash, uint32_t lba, uint32_t count, uint8_t* out,
                   std::string* why)
{
    // A 2048-byte CD sector takes four 512-byte sectors of a page, so with s = 8 each page holds 2
    // CD sectors.
    const uint32_t perPage = cd.SectorsPerPage / 4u;
    std::vector<uint8_t> buf;
    while (count > 0) {
        if (lba >= cd.Sectors) {
            if (why)
                *why = "CD-ROM sector " + std::to_string(lba) + " lies beyond the image";
            return false;
        }
        // Same page-boundary clamp as for the disk. Example: perPage 2, lba 3 gives n = 1, the
        // second sector of logical page 1.
        const uint32_t n = std::min(count, perPage - lba % perPage);
        if (!ReadUnits(cd.Map, flash, cd.Channel, lba / perPage, lba % perPage, n, 2048, out, buf, why))
            return false;
        out += static_cast<size_t>(n) * 2048;
        lba += n;
        count -= n;
    }
    return true;
}

// Turns each written map entry into the first disk sector of its page: the zone's DiskFirst plus q
// × s. The arithmetic is done in 64 bits so it cannot wrap before the bounds test.
void ForEachWrittenDiskPage(const FwDisk& disk, const std::function<void(uint32_t)>& fn)
{
    const uint32_t s = disk.SectorsPerPage;
    for (const FwZone& z : disk.Zones)
        z.Map.ForEachWritten([&](uint32_t q, uint32_t) {
            const uint64_t first = z.DiskFirst + static_cast<uint64_t>(q) * s;
            // Entries past the zone's end or the disk's end are skipped, so fn only gets sectors
            // that ReadDiskSectors can start from.
            if (first < z.DiskEnd && first < disk.Sectors)
                fn(static_cast<uint32_t>(first));
        });
}

namespace {

// Logical page (first sector / s) -> where the header route finds it.
using HeaderPages = std::map<uint32_t, std::pair<int, uint32_t>>;

// Rebuilds the disk from page headers alone. For each zone it scans the written pages of its data
// area and keeps data pages whose header is self-consistent, whose address is page-aligned and on
// the disk, and whose block does not carry the bad-block mark. When several pages name the same
// logical page, the last one visited is kept.
HeaderPages PagesFromHeaders(const FwDisk& disk, FlashPages& flash)
{
    const uint32_t s = disk.SectorsPerPage;
    HeaderPages found;
    for (const FwZone& z : disk.Zones) {
        std::vector<uint8_t> page(flash.TransferBytes(z.Channel)), mark(page.size());
        // Caches the bad-block verdict per 64-page unit, so each unit's first pages are read at
        // most once.
        std::map<uint32_t, bool> marked;   // 64-page units that carry the bad-block mark
        auto isMarked = [&](uint32_t p) {
            // Rounds down to the unit start: p = 130 gives 128.
            const uint32_t unit = p & ~63u;
            auto it = marked.find(unit);
            if (it != marked.end())
                return it->second;
            bool bad = false;
            // Only the unit's first two pages are checked. An unreadable page counts as unmarked,
            // and any marker byte other than 0xFF marks the unit.
            for (uint32_t k = 0; k < 2 && !bad; ++k)
                bad = flash.ReadPage(z.Channel, unit + k, mark.data(), nullptr) && mark[s * 512u + HdrMarker] != 0xFF;
            return marked[unit] = bad;
        };
        flash.ForEachWrittenPage(z.Channel, z.DataStart, z.DataEnd, [&](uint32_t p) {
            // Unreadable pages are skipped. Returning true keeps the scan going, while FindIdPage
            // returns false to stop it.
            if (!flash.ReadPage(z.Channel, p, page.data(), nullptr))
                return true;
            const uint8_t* h = page.data() + s * 512u;
            // The marker and pad must be 0xFF, the tag must be data, the 3 address bytes must
            // match their mirror, and the check byte must equal header bytes 1..3 summed,
            // truncated to 8 bits.
            if (h[HdrMarker] != 0xFF || h[HdrTag] != TagData || h[HdrDataPad] != 0xFF ||
                std::memcmp(h + HdrAddress, h + HdrAddressMirror, 3) != 0 ||
                h[HdrAddressSum] != static_cast<uint8_t>(h[1] + h[2] + h[3]))
                return true;
            // The page's first disk sector, stored as 24 bits big-endian.
            const uint32_t first = platform::GetBe24(h + HdrAddress);
            // The mark is checked last, so the unit's pages are read only for pages that passed
            // every other test.
            if (first % s != 0 || first >= disk.Sectors || isMarked(p))
                return true;
            // Plain assignment: a later page for the same logical page replaces the earlier one.
            found[first / s] = {z.Channel, p};
            return true;
        });
    }
    return found;
}

} // namespace

// Reads every logical page that either route knows through both routes and reports up to max
// differing sectors. A page that one route lacks is compared against zeros, so a page that is all
// zeros in the other route and missing from this one yields no entry.
std::vector<std::string> CompareDiskRoutes(const FwDisk& disk, FlashPages& flash, size_t max)
{
    const uint32_t s = disk.SectorsPerPage;
    HeaderPages headers = PagesFromHeaders(disk, flash);
    std::vector<uint32_t> mapped;
    // Kept sorted so that binary_search can later tell whether the tables map a page.
    ForEachWrittenDiskPage(disk, [&](uint32_t first) { mapped.push_back(first / s); });
    std::sort(mapped.begin(), mapped.end());
    std::vector<uint32_t> pages = mapped;
    for (const auto& [q, where] : headers)
        pages.push_back(q);
    std::sort(pages.begin(), pages.end());
    // sort then unique leaves each logical page once, in ascending order.
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());

    std::vector<std::string> diffs;
    std::vector<uint8_t> byTable(s * 512u), byHeader(s * 512u), buf;
    for (uint32_t q : pages) {
        if (diffs.size() >= max)
            break;
        const uint32_t first = q * s;
        // The last page of the disk may be partial. Both routes only yield pages with first <
        // disk.Sectors, so this cannot underflow.
        const uint32_t n = std::min(s, disk.Sectors - first);
        std::string why;
        if (!ReadDiskSectors(disk, flash, first, n, byTable.data(), &why)) {
            diffs.push_back("sectors " + std::to_string(first) + " +" + std::to_string(n) +
                            ": the tables' page cannot be read: " + why);
            continue;
        }
        auto it = headers.find(q);
        if (it == headers.end()) {
            // Zero-filled to match what the table route reads for a page it does not map.
            std::memset(byHeader.data(), 0, byHeader.size());
        } else {
            buf.resize(flash.TransferBytes(it->second.first));
            if (!flash.ReadPage(it->second.first, it->second.second, buf.data(), &why)) {
                diffs.push_back("sectors " + std::to_string(first) + " +" + std::to_string(n) +
                                ": the headers' page cannot be read: " + why);
                continue;
            }
            // Keeps the data sectors only and drops the header that follows them.
            std::memcpy(byHeader.data(), buf.data(), byHeader.size());
        }
        const bool inMap = std::binary_search(mapped.begin(), mapped.end(), q);
        // One label for the whole page, chosen by which route lacks it. It applies to each
        // differing sector of that page.
        const char* what = it == headers.end() ? "the tables map it, no page header names it"
                           : !inMap            ? "a page header names it, the tables do not map it"
                                               : "the tables and the page headers give other bytes";
        // Compares sector by sector and also stops mid-page once max differences are collected.
        for (uint32_t k = 0; k < n && diffs.size() < max; ++k)
            if (std::memcmp(byTable.data() + k * 512, byHeader.data() + k * 512, 512) != 0)
                diffs.push_back("sector " + std::to_string(first + k) + ": " + what);
    }
    return diffs;
}

} // namespace sim
