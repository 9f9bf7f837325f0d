// The firmware's reading of the system area. See sim/fw_view.h for what it derives and
// docs/design.md ("Simulated firmware: reading the produced device") for the choices it makes
// where the formats leave the device a choice.
#include "sim/fw_view.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/bytes.h"
#include "sim/fw_tables.h"
#include "sim/onflash.h"

namespace sim {

using namespace onflash;
using platform::GetBe16;
using platform::GetBe32;

namespace {

// The low `digits` hex digits of v, highest first. Higher bits are dropped: Hex(0x12345, 4) gives
// 0x2345.
std::string Hex(uint32_t v, int digits = 6)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int i = digits - 1; i >= 0; --i)
        s += d[(v >> (4 * i)) & 15];
    return s;
}

std::string Where(int channel, uint32_t page)
{
    return "channel " + std::to_string(channel) + " page " + Hex(page);
}

// One page read with its bounds: the channel must carry flash and the page lie in its rows.
class PageReader {
public:
    // Reuses one buffer across reads. Data and Header refer to the last page read, and the next
    // read overwrites them.
    explicit PageReader(FlashPages& flash) : flash_(flash) {}

    // Reads the page or raises ETableError naming what was read.
    void Read(int channel, uint32_t page, const std::string& what)
    {
        std::string why;
        if (!TryRead(channel, page, &why))
            throw ETableError(what + " at " + Where(channel, page) + " cannot be read: " + why);
    }
    // sectors_ is updated before any check so that Header follows the layout of the channel just
    // read. why must not be null, as it is written on every failure.
    bool TryRead(int channel, uint32_t page, std::string* why)
    {
        sectors_ = flash_.SectorsPerPage(channel);
        // A channel reporting zero sectors per page has no flash.
        if (sectors_ == 0) {
            *why = "no flash on channel " + std::to_string(channel);
            return false;
        }
        if (page >= flash_.PageCount(channel)) {
            *why = "beyond the chip's " + std::to_string(flash_.PageCount(channel)) + " pages";
            return false;
        }
        buf_.resize(flash_.TransferBytes(channel));
        return flash_.ReadPage(channel, page, buf_.data(), why);
    }
    const uint8_t* Data() const { return buf_.data(); }
    // The header follows the data sectors: with 8 sectors it starts at byte 4096.
    const uint8_t* Header() const { return buf_.data() + sectors_ * 512u; }
    uint8_t Sectors() const { return sectors_; }

private:
    FlashPages& flash_;
    std::vector<uint8_t> buf_;
    uint8_t sectors_ = 0;
};

// A channel counts only when it lies in 0..7 and reports a non-zero page size.
bool HasChannel(FlashPages& flash, int channel) { return channel >= 0 && channel <= 7 && flash.SectorsPerPage(channel); }

// A system page (tag 0xFB) whose parameter sector names it: the page read, its parameter
// sector and its packed map index.
struct SystemPage {
    // Chip enable the page was read from.
    int Channel = 0;
    uint32_t Page = 0;
    // Copies taken from the page, so they outlive later reads through the same PageReader.
    std::array<uint8_t, 512> Prm{};
    std::array<uint8_t, IndexBytes> Index{};
};

// Empty when the page read is a system page for that chip enable and page, else why not.
std::string CheckSystemPage(const PageReader& r, int channel, uint32_t page)
{
    if (r.Header()[HdrTag] != TagSystemPage)
        return "tag " + Hex(r.Header()[HdrTag], 2) + ", not a system page";
    const uint8_t* prm = r.Data() + ParamSector * 512;
    for (uint32_t k = ParamSector + 1; k < r.Sectors(); ++k)
        if (std::memcmp(prm, r.Data() + k * 512, 512) != 0)
            return "its parameter sector copy in sector " + std::to_string(k) + " differs from sector 2";
    // Only the page's low 16 bits are recorded: page 0x012345 must be named 0x2345.
    const uint16_t self = static_cast<uint16_t>(page & 0xFFFF);
    if (GetBe16(prm + PrmSysPage) != self || GetBe16(prm + PrmSysPageAgain) != self ||
        GetBe16(prm + PrmSysPageCopy) != 0xFFFF)
        return "its parameter sector names page " + Hex(GetBe16(prm + PrmSysPage), 4) + ", not itself";
    if (prm[PrmCe] != channel)
        return "its parameter sector names chip enable " + std::to_string(prm[PrmCe]);
    return "";
}

// Takes the index from the start of the data and the parameter sector from ParamSector. Call it
// only after CheckSystemPage has passed on the same read.
SystemPage TakeSystemPage(const PageReader& r, int channel, uint32_t page)
{
    SystemPage s;
    s.Channel = channel;
    s.Page = page;
    std::memcpy(s.Prm.data(), r.Data() + ParamSector * 512, 512);
    std::memcpy(s.Index.data(), r.Data(), IndexBytes);
    return s;
}

// Read, check, copy. Each failure throws ETableError naming `what` and where it was read.
SystemPage ReadSystemPage(PageReader& r, int channel, uint32_t page, const std::string& what)
{
    r.Read(channel, page, what);
    std::string bad = CheckSystemPage(r, channel, page);
    if (!bad.empty())
        throw ETableError(what + " at " + Where(channel, page) + ": " + bad);
    return TakeSystemPage(r, channel, page);
}

// Clears the low bits to the start of the page's window, for 64K-page windows 0x12345 gives
// 0x10000. The mask only works because WindowPages is a power of two.
uint32_t WindowOf(uint32_t page) { return page & ~(WindowPages - 1); }

// Reads and decodes the map-table pages that an index lists (map page j at pages[j]); entries
// must point into [dataLo, dataHi). Only the records of the first `entries` logical pages are
// kept.
void ReadMap(PageReader& r, int channel, const std::vector<uint32_t>& pages, uint32_t entries, uint32_t dataLo,
             uint32_t dataHi, FwMap& map, const std::string& what)
{
    for (uint32_t j = 0; j < pages.size(); ++j) {
        const std::string name = what + " map page " + std::to_string(j);
        r.Read(channel, pages[j], name);
        std::string bad = CheckMapPageHeader(r.Header(), j);
        if (!bad.empty())
            throw ETableError(name + " at " + Where(channel, pages[j]) + ": " + bad);
        const uint32_t records = 2u * r.Sectors();
        for (uint32_t k = 0; k < records; ++k) {
            const uint32_t index = j * records + k;
            // Records beyond the zone's logical pages are neither decoded nor checked.
            if (static_cast<uint64_t>(index) * MapEntriesPerRecord >= entries)
                break;
            FwMap::Group g;
            bad = DecodeMapRecord(r.Data() + k * MapRecordBytes, index, dataLo, dataHi, g);
            if (!bad.empty())
                throw ETableError(name + " at " + Where(channel, pages[j]) + ", record " + std::to_string(k) + ": " +
                                  bad);
            // Groups with no written entries are left out, so Lookup finds no group and reports
            // those pages unwritten.
            if (g.Written.any())
                map.Add(g);
        }
    }
}

struct Start {
    int Ce = -1;
    SystemPage First;   // the first system page of zone group 0
};

// The ID page: the one the restart named, or the first on the flash.
bool FindIdPage(FlashPages& flash, const std::optional<RestartHint>& restart, FirmwareView& v)
{
    PageReader r(flash);
    std::string why;
    if (restart) {
        if (!HasChannel(flash, restart->Channel) || !r.TryRead(restart->Channel, restart->IdPage, &why) ||
            !IsIdPage(r.Data(), r.Sectors() * 512u))
            return false;
        v.IdChannel = restart->Channel;
        v.IdPage = restart->IdPage;
        v.FromRestart = true;
        return true;
    }
    for (int c = 0; c < 8 && v.IdChannel < 0; ++c) {
        if (!HasChannel(flash, c))
            continue;
        flash.ForEachWrittenPage(c, 0, flash.PageCount(c), [&](uint32_t page) {
            if (!r.TryRead(c, page, &why) || !IsIdPage(r.Data(), r.Sectors() * 512u))
                return true;
            v.IdChannel = c;
            v.IdPage = page;
            // Returning false ends this channel's scan, and the outer loop then stops because
            // IdChannel is set.
            return false;
        });
    }
    return v.IdChannel >= 0;
}

// The ID sector's chip-enable list and page size; the first chip enable of the list.
int ReadIdSector(FlashPages& flash, const FirmwareView& v)
{
    PageReader r(flash);
    r.Read(v.IdChannel, v.IdPage, "the ID page");
    const uint8_t* id = r.Data();
    const uint8_t s = id[IdPageSectors];
    if (static_cast<uint8_t>(~s) != id[IdPageSectors + 1])
        throw ETableError("the ID sector's sectors per page " + Hex(s, 2) + " lacks its complement");
    const int ce = id[IdCeList];
    if (!HasChannel(flash, ce))
        throw ETableError("the ID sector's first chip enable " + std::to_string(ce) + " carries no flash");
    if (s != flash.SectorsPerPage(ce) || s != flash.SectorsPerPage(v.IdChannel))
        throw ETableError("the ID sector says " + std::to_string(s) + " sectors per page, the flash has " +
                          std::to_string(flash.SectorsPerPage(ce)));
    return ce;
}

// The first system page of zone group 0: the page the restart block names, or at power-on the
// last system page of the first chip enable in the ID page's 64K-page window (before its first
// map-table or data page).
SystemPage FindFirstSystemPage(FlashPages& flash, const std::optional<RestartHint>& restart, int ce,
                               const FirmwareView& v)
{
    PageReader r(flash);
    if (restart) {
        // The restart block stores the page as 24 bits big-endian. It is always read on the first
        // chip enable.
        const uint32_t page = platform::GetBe24(restart->Block);
        return ReadSystemPage(r, ce, page, "the system page of the restart block");
    }
    const uint32_t window = WindowOf(v.IdPage);
    std::optional<SystemPage> found;
    std::string why, rejected;
    flash.ForEachWrittenPage(ce, window, window + WindowPages, [&](uint32_t page) {
        if (!r.TryRead(ce, page, &why))
            return true;
        // The system area lies below the map-table and data areas: their first page ends the
        // search once a system page was found.
        const uint8_t tag = r.Header()[HdrTag];
        // Map-table or data pages met before any system page are passed over and do not stop the
        // scan.
        if (found && (tag == TagMapTable || tag == TagData))
            return false;
        if (tag != TagSystemPage)
            return true;
        std::string bad = CheckSystemPage(r, ce, page);
        // A page of another zone group is recorded as rejected and not kept.
        if (bad.empty() && r.Data()[ParamSector * 512 + PrmGroup] != 0)
            bad = "it is of zone group " + std::to_string(r.Data()[ParamSector * 512 + PrmGroup]);
        if (bad.empty())
            found = TakeSystemPage(r, ce, page);
        else
            rejected = "; the page at " + Hex(page) + ": " + bad;
        return true;
    });
    if (!found)
        throw ETableError("no system page of chip enable " + std::to_string(ce) + " in the window " + Hex(window) +
                          " of the ID page" + rejected);
    return *found;
}

// The first system pages of the zone groups above 0, from the group pointer page that
// follows the first system page in its system area.
std::vector<SystemPage> GroupFirstPages(FlashPages& flash, const SystemPage& first, uint32_t groups)
{
    std::vector<SystemPage> out{first};
    if (groups <= 1)
        return out;
    PageReader r(flash);
    const uint32_t window = WindowOf(first.Page);
    const uint32_t end = window | GetBe16(first.Prm.data() + PrmMapStart);
    std::optional<uint32_t> pointer;
    std::string why;
    // std::max keeps the range from running backwards: if the map area starts at or before the
    // next page, nothing is scanned.
    flash.ForEachWrittenPage(first.Channel, first.Page + 1, std::max(end, first.Page + 1), [&](uint32_t page) {
        if (!r.TryRead(first.Channel, page, &why) || r.Header()[HdrTag] != TagGroupPointer)
            return true;
        // Example: pointer pages at 0x105 and 0x106 leave 0x106, and a later one at 0x109 ends the
        // search.
        if (pointer && page != *pointer + 1)
            return false;
        pointer = page;
        return true;
    });
    if (!pointer)
        throw ETableError("no group pointer page after the system page at " + Where(first.Channel, first.Page));
    r.Read(first.Channel, *pointer, "the group pointer page");
    const uint8_t* d = r.Data();
    if (GetBe16(d + GpCount) != groups)
        throw ETableError("the group pointer page at " + Where(first.Channel, *pointer) + " names " +
                          std::to_string(GetBe16(d + GpCount)) + " zone groups, the system page " +
                          std::to_string(groups));
    // The entries are copied out first because ReadSystemPage reuses the reader's buffer that d
    // points into.
    std::vector<std::pair<int, uint32_t>> entries;
    for (uint32_t g = 1; g < groups; ++g) {
        const uint8_t* e = d + GpEntries + 8 * g;
        entries.emplace_back(e[0], GetBe32(e + 4));
    }
    for (uint32_t g = 1; g < groups; ++g) {
        const auto [ce, page] = entries[g - 1];
        const std::string what = "the first system page of zone group " + std::to_string(g);
        if (!HasChannel(flash, ce))
            throw ETableError(what + " lies on chip enable " + std::to_string(ce) + ", which carries no flash");
        SystemPage s = ReadSystemPage(r, ce, page, what);
        if (s.Prm[PrmGroup] != g || s.Prm[PrmGroups] != groups)
            throw ETableError(what + " at " + Where(ce, page) + " says it is of group " + std::to_string(s.Prm[PrmGroup]) +
                              " of " + std::to_string(s.Prm[PrmGroups]));
        out.push_back(s);
    }
    return out;
}

// The system pages of every chip enable and zone of a group, from the slots of the group's
// first system page.
std::vector<SystemPage> ZonePagesOfGroup(FlashPages& flash, const SystemPage& first, uint32_t g, uint32_t groups)
{
    const uint8_t* prm = first.Prm.data();
    const uint32_t m = prm[PrmZonesPerGroup];
    if (m < 1 || m > 16)
        throw ETableError("the system page at " + Where(first.Channel, first.Page) + " says " + std::to_string(m) +
                          " zones per zone group");
    const uint32_t w = m <= 2 ? 2 : 4;
    PageReader r(flash);
    std::vector<SystemPage> out;
    bool self = false;
    for (uint32_t n = 0; n < SlotCount; ++n) {
        const uint16_t low = GetBe16(prm + PrmSlots + 4 * n);
        // A low part of 0xFFFF marks an empty slot.
        if (low == 0xFFFF)
            continue;
        const uint8_t high = prm[PrmFirstBlocks + n];
        const int ce = static_cast<int>(n / w);
        const uint32_t i = n % w;
        const std::string what = "the system page of slot " + std::to_string(n) + " of zone group " + std::to_string(g);
        if (i >= m)
            throw ETableError(what + " names zone " + std::to_string(i) + " of a group of " + std::to_string(m));
        if (!HasChannel(flash, ce))
            throw ETableError(what + " lies on chip enable " + std::to_string(ce) + ", which carries no flash");
        const uint32_t page = static_cast<uint32_t>(high) << 16 | low;
        SystemPage s = ReadSystemPage(r, ce, page, what);
        const uint32_t zoneField = groups > 1 ? i : g * m + i;
        // The read page must agree with the slot on its data window's high byte, its group and its
        // zone byte.
        if (s.Prm[PrmDataHigh] != high || s.Prm[PrmGroup] != g || s.Prm[PrmZone] != zoneField)
            throw ETableError(what + " at " + Where(ce, page) + " describes zone " + std::to_string(s.Prm[PrmZone]) +
                              " of group " + std::to_string(s.Prm[PrmGroup]) + " with data window " +
                              Hex(s.Prm[PrmDataHigh], 2));
        // The group's first system page must list itself among its slots.
        self = self || (ce == first.Channel && page == first.Page);
        out.push_back(s);
    }
    if (!self)
        throw ETableError("the slots of the system page at " + Where(first.Channel, first.Page) +
                          " do not list that page");
    return out;
}

// Builds one zone from its system page. Its logical sectors [first, end) are relative to the
// group's start when there are several groups. The range must be page-aligned, hold at most
// ZonePageCount pages and not pass 32 bits. The data area must fit the chip and the map area must
// be non-empty. The index must list every map page the zone needs, each inside the map area.
FwZone ReadZone(FlashPages& flash, const SystemPage& sp, uint32_t groups, uint8_t s)
{
    const uint8_t* prm = sp.Prm.data();
    const std::string what = "zone " + std::to_string(prm[PrmZone]) + " of chip enable " + std::to_string(sp.Channel);
    FwZone z;
    z.Channel = sp.Channel;
    z.SystemPage = sp.Page;
    z.Group = prm[PrmGroup];
    // With several groups the zone number is counted across groups: group 1, zone 2 of 3 per group
    // gives zone 5.
    z.Zone = groups > 1 ? z.Group * prm[PrmZonesPerGroup] + prm[PrmZone] : prm[PrmZone];
    const uint32_t groupFirst = groups > 1 ? GetBe32(prm + PrmGroupFirst) : 0;
    const uint32_t first = GetBe32(prm + PrmZoneFirst);
    const uint32_t end = GetBe32(prm + PrmZoneEnd);
    // Example with s = 8: sectors 0..0x10000 pass, giving 8192 pages. 0..0x10004 fails, as 4
    // sectors do not fill a page.
    if (end < first || (end - first) % s != 0 || first % s != 0 || (end - first) / s > ZonePageCount ||
        static_cast<uint64_t>(groupFirst) + end > 0xFFFFFFFFull)
        throw ETableError(what + ": logical sectors " + std::to_string(first) + ".." + std::to_string(end) +
                          (groups > 1 ? " from " + std::to_string(groupFirst) : "") + " do not fit a zone");
    z.DiskFirst = groupFirst + first;
    z.DiskEnd = groupFirst + end;
    z.DataStart = GetBe32(prm + PrmDataStart);
    z.DataEnd = GetBe32(prm + PrmDataEnd);
    if (z.DataStart >= z.DataEnd || z.DataEnd > flash.PageCount(sp.Channel))
        throw ETableError(what + ": data area " + Hex(z.DataStart) + ".." + Hex(z.DataEnd) + " does not fit the chip");
    const uint32_t window = WindowOf(sp.Page);
    // Map area bounds are 16-bit offsets inside the system page's window.
    const uint32_t mapLo = window | GetBe16(prm + PrmMapStart);
    const uint32_t mapHi = window | GetBe16(prm + PrmMapEnd);
    if (mapLo >= mapHi)
        throw ETableError(what + ": map area " + Hex(mapLo) + ".." + Hex(mapHi) + " is empty");

    std::vector<int32_t> listed;
    std::string bad = DecodeIndex(sp.Index.data(), listed);
    if (!bad.empty())
        throw ETableError(what + ": map index of the system page at " + Where(sp.Channel, sp.Page) + ": " + bad);
    const uint32_t entries = (end - first) / s;
    // Logical pages per map page: 2 × s records of MapEntriesPerRecord. With s = 8 and 128 entries
    // that is 2048, so 8192 pages need 4 map pages.
    const uint32_t perPage = MapEntriesPerRecord * 2u * s;
    const uint32_t needed = (entries + perPage - 1) / perPage;
    std::vector<uint32_t> pages;
    for (uint32_t j = 0; j < needed; ++j) {
        if (j >= listed.size() || listed[j] < 0)
            throw ETableError(what + ": the map index lists no map page " + std::to_string(j) + " of the " +
                              std::to_string(needed) + " the zone needs");
        const uint32_t page = window | static_cast<uint32_t>(listed[j]);
        if (page < mapLo || page >= mapHi)
            throw ETableError(what + ": map page " + std::to_string(j) + " at " + Hex(page) +
                              " lies outside the map area " + Hex(mapLo) + ".." + Hex(mapHi));
        pages.push_back(page);
    }
    PageReader r(flash);
    ReadMap(r, sp.Channel, pages, entries, z.DataStart, z.DataEnd, z.Map, what);
    z.MapPages = needed;
    return z;
}

// The disk from the first system page of zone group 0. `seen` gets every system page read
// (the first one included), also when the disk turns out unreadable.
FwDisk ReadDisk(FlashPages& flash, const SystemPage& first, uint8_t s, std::vector<SystemPage>& seen)
{
    // seen is filled before each zone is decoded, so pages of a zone that fails are still passed
    // on for the CD-ROM search.
    seen.push_back(first);
    const uint32_t groups = first.Prm[PrmGroups];
    if (groups < 1 || groups > 4 || first.Prm[PrmGroup] != 0)
        throw ETableError("the system page at " + Where(first.Channel, first.Page) + " is of zone group " +
                          std::to_string(first.Prm[PrmGroup]) + " of " + std::to_string(groups));
    FwDisk disk;
    disk.SectorsPerPage = s;
    std::vector<SystemPage> firsts = GroupFirstPages(flash, first, groups);
    for (uint32_t g = 0; g < firsts.size(); ++g) {
        for (const SystemPage& sp : ZonePagesOfGroup(flash, firsts[g], g, groups)) {
            if (flash.SectorsPerPage(sp.Channel) != s)
                throw ETableError("chip enable " + std::to_string(sp.Channel) + " has another page size");
            for (const FwZone& z : disk.Zones)
                if (z.Channel == sp.Channel && z.SystemPage == sp.Page)
                    throw ETableError("the system page at " + Where(sp.Channel, sp.Page) + " is listed twice");
            seen.push_back(sp);
            disk.Zones.push_back(ReadZone(flash, sp, groups, s));
        }
        disk.Sectors = std::max(disk.Sectors, GetBe32(firsts[g].Prm.data() + PrmGroupEnd));
    }
    if (disk.Sectors == 0 || disk.Sectors % s != 0)
        throw ETableError("the system pages give the disk " + std::to_string(disk.Sectors) + " sectors");
    // A stable sort keeps zones with equal starts in listing order. ZoneOf depends on the order by
    // DiskFirst.
    std::stable_sort(disk.Zones.begin(), disk.Zones.end(),
                     [](const FwZone& a, const FwZone& b) { return a.DiskFirst < b.DiskFirst; });
    uint32_t covered = 0;
    for (const FwZone& z : disk.Zones) {
        if (z.DiskFirst == z.DiskEnd)
            continue;
        if (z.DiskFirst < covered)
            throw ETableError("zone " + std::to_string(z.Zone) + " of chip enable " + std::to_string(z.Channel) +
                              " overlaps another at sector " + std::to_string(z.DiskFirst));
        // A zone past the covered part only ends the check while the disk is not yet covered.
        if (z.DiskFirst > covered && covered < disk.Sectors)
            break;
        covered = z.DiskEnd;
    }
    if (covered < disk.Sectors)
        throw ETableError("no zone holds sectors " + std::to_string(covered) + " and on of the disk's " +
                          std::to_string(disk.Sectors));
    return disk;
}

// The CD-ROM drive: the index page that the zones' parameter sectors name.
std::optional<FwCd> ReadCd(FlashPages& flash, const std::vector<SystemPage>& pages)
{
    std::optional<std::pair<int, uint32_t>> at;
    for (const SystemPage& sp : pages) {
        const uint8_t ce = sp.Prm[PrmCdCe];
        if (ce == 0xFF)
            continue;
        std::pair<int, uint32_t> here{ce, GetBe32(sp.Prm.data() + PrmCdIndex)};
        if (at && *at != here)
            throw ETableError("the system pages name two CD-ROM index pages, " + Where(at->first, at->second) +
                              " and " + Where(here.first, here.second));
        at = here;
    }
    if (!at)
        return std::nullopt;
    const auto [ce, index] = *at;
    if (!HasChannel(flash, ce))
        throw ETableError("the CD-ROM index page lies on chip enable " + std::to_string(ce) + ", which carries no flash");
    PageReader r(flash);
    r.Read(ce, index, "the CD-ROM index page");
    if (r.Header()[HdrTag] != TagSystemPage)
        throw ETableError("the CD-ROM index page at " + Where(ce, index) + " has tag " + Hex(r.Header()[HdrTag], 2));
    FwCd cd;
    cd.Channel = ce;
    cd.SectorsPerPage = r.Sectors();
    cd.IndexPage = index;
    const uint32_t units = GetBe16(r.Data() + CdUnits);
    const uint32_t s = cd.SectorsPerPage;
    // 4 MiB units; the zone holds at most 0x40000 pages of s sectors, s x 32 units.
    if (units == 0 || units > s * 32u)
        throw ETableError("the CD-ROM index page at " + Where(ce, index) + " gives the image " + std::to_string(units) +
                          " units of 4 MiB");
    cd.Sectors = units * 2048u;
    std::vector<int32_t> listed;
    std::string bad = DecodeIndex(r.Data(), listed);
    if (!bad.empty())
        throw ETableError("the CD-ROM map index at " + Where(ce, index) + ": " + bad);
    // End of the zone holding the index page, capped at the chip's size. With 0x40000 pages per
    // zone, index 0x41234 gives 0x80000.
    const uint32_t zoneEnd = std::min<uint32_t>((index | (ZonePageCount - 1)) + 1, flash.PageCount(ce));
    std::vector<uint32_t> mapPages;
    // Listed entries are taken up to the first gap. Entries after a gap are rejected below.
    for (uint32_t j = 0; j < listed.size() && listed[j] >= 0; ++j) {
        uint32_t page = WindowOf(index) | static_cast<uint32_t>(listed[j]);
        // A map page must follow the index page, so one at or before it moves into the next
        // window. With 0x10000-page windows, index 0x41234 and low part 0x0100 give 0x50100.
        if (page <= index)
            page += WindowPages;
        if (page >= zoneEnd)
            throw ETableError("CD-ROM map page " + std::to_string(j) + " at " + Hex(page) +
                              " lies beyond the CD-ROM area's zone");
        mapPages.push_back(page);
    }
    for (uint32_t j = static_cast<uint32_t>(mapPages.size()); j < listed.size(); ++j)
        if (listed[j] >= 0)
            throw ETableError("the CD-ROM map index lists map page " + std::to_string(j) + " after a gap");
    if (mapPages.empty())
        throw ETableError("the CD-ROM map index at " + Where(ce, index) + " lists no map page");
    // Logical pages of s / 4 CD sectors each: with s = 8 and 3 units, 6144 sectors make 3072
    // entries. Entries must point between the index page and the zone end.
    const uint32_t entries = cd.Sectors / (s / 4);
    ReadMap(r, ce, mapPages, entries, index + 1, zoneEnd, cd.Map, "the CD-ROM");
    cd.MapPages = static_cast<uint32_t>(mapPages.size());
    return cd;
}

// The text of a string descriptor in a descriptor-page slot: its length byte (even, within the
// slot before its 55 AA), type 3, then one character per two bytes, as a host reads it (the
// high byte of each character is left out: the station writes none). Nothing for a slot that
// holds no string descriptor.
std::optional<std::string> SerialString(const uint8_t* slot)
{
    const uint32_t length = slot[0];
    if (slot[1] != 0x03 || length < 2 || length % 2 != 0 || length > DescSlotBytes - 2)
        return std::nullopt;
    std::string text;
    for (uint32_t i = 2; i < length; i += 2)
        text += static_cast<char>(slot[i]);
    return text;
}

// The descriptor page's INQUIRY data and the IDs of its USB device descriptor.
void ReadDescriptors(FlashPages& flash, const SystemPage& first, FirmwareView& v)
{
    PageReader r(flash);
    const uint32_t page = WindowOf(first.Page) | GetBe16(first.Prm.data() + PrmDescPage);
    r.Read(first.Channel, page, "the descriptor page");
    if (r.Header()[HdrTag] != TagDescriptorPage)
        throw ETableError("the descriptor page at " + Where(first.Channel, page) + " has tag " +
                          Hex(r.Header()[HdrTag], 2));
    for (uint32_t slot = 1; slot < 8; ++slot) {
        const uint8_t* end = r.Data() + slot * DescSlotBytes + DescSlotBytes - 2;
        if (end[0] != 0x55 || end[1] != 0xAA)
            throw ETableError("slot " + std::to_string(slot) + " of the descriptor page at " +
                              Where(first.Channel, page) + " does not end with 55 AA");
    }
    std::array<uint8_t, 36> inquiry{};
    std::memcpy(inquiry.data(), r.Data() + DescInquirySlot * DescSlotBytes, InquiryBytes);
    v.Inquiry = inquiry;
    const uint8_t* device = r.Data() + DescDeviceSlot * DescSlotBytes;
    v.Usb = UsbIdentity{platform::GetLe16(device + DescVendor), platform::GetLe16(device + DescProduct),
                        platform::GetLe16(device + DescRelease)};
    v.Serial = SerialString(r.Data() + DescSerialSlot * DescSlotBytes);
}

} // namespace

// A page is an ID page when the header that follows dataBytes carries the ID tag and the data
// begins with IdentityText.
bool IsIdPage(const uint8_t* page, uint32_t dataBytes)
{
    return page[dataBytes + HdrTag] == TagIdPage && std::memcmp(page, IdentityText, sizeof IdentityText) == 0;
}

// Works in stages. Without an ID page the device is not produced. If the ID sector or first system
// page fails, both the disk and INQUIRY problems record it and nothing further is read. After
// that, descriptors, disk and CD-ROM each fail on their own, leaving their problem text set.
FirmwareView DeriveFirmwareView(FlashPages& flash, const std::optional<RestartHint>& restart)
{
    FirmwareView v;
    if (!FindIdPage(flash, restart, v)) {
        v.DiskProblem = restart ? "no ID page at " + Where(restart->Channel, restart->IdPage) : "no ID page on the flash";
        return v;
    }
    v.Produced = true;
    std::optional<SystemPage> first;
    try {
        // The first chip enable must be known before the first system page can be searched for.
        v.FirstCe = ReadIdSector(flash, v);
        first = FindFirstSystemPage(flash, restart, v.FirstCe, v);
        v.SystemArea = true;
    } catch (const ETableError& e) {
        v.DiskProblem = e.what();
        v.InquiryProblem = e.what();
        return v;
    }
    try {
        ReadDescriptors(flash, *first, v);
    } catch (const ETableError& e) {
        v.InquiryProblem = e.what();
    }
    std::vector<SystemPage> seen;
    try {
        // The page size comes from the first chip enable, which ReadIdSector checked against the
        // ID sector.
        v.Disk = ReadDisk(flash, *first, flash.SectorsPerPage(v.FirstCe), seen);
    } catch (const ETableError& e) {
        v.DiskProblem = e.what();
    }
    try {
        // The CD-ROM index page is named by the parameter sectors of the zones written after it.
        v.Cd = ReadCd(flash, seen);
    } catch (const ETableError& e) {
        v.CdProblem = e.what();
    }
    return v;
}

// Reports how the ID page was found, the disk or its problem, the CD-ROM or its problem (silent
// when there is none), and the INQUIRY source when no descriptor data was read.
std::string FirmwareView::Summary() const
{
    if (!Produced)
        return "not produced (" + DiskProblem + ")";
    std::string s = std::string(FromRestart ? "restart" : "power-on") + ": ID page at " + Where(IdChannel, IdPage);
    if (Disk) {
        s += "; disk of " + std::to_string(Disk->Sectors) + " sectors in " + std::to_string(Disk->Zones.size()) +
             " zone(s)";
    } else {
        s += "; no readable disk: " + DiskProblem;
    }
    if (Cd)
        s += "; CD-ROM of " + std::to_string(Cd->Sectors) + " sectors (index at " + Where(Cd->Channel, Cd->IndexPage) +
             ")";
    else if (!CdProblem.empty())
        s += "; no readable CD-ROM: " + CdProblem;
    if (!Inquiry)
        s += "; INQUIRY from the ROM (" + InquiryProblem + ")";
    return s;
}

} // namespace sim
