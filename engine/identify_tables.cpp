// Table identification: which blocks of each chip enable are bad (from the bad-block-table
// pages an earlier run left, or the factory scan), which chip enables and zones are used,
// where the system area goes, the CD-ROM area of revision-B controllers and the first good
// block of every zone. Also the plane detection after a scan.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "device/flash_params.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "platform/bytes.h"

namespace {

constexpr uint32_t kZoneBytes = 256;            // bitmap bytes of a zone of 0x40000 pages
constexpr uint32_t kTableSearchStart = 128;     // block 0 of a zone never holds the table
constexpr size_t kCdPointerCe = 0x280;          // chip enable, then a 32-bit page
constexpr size_t kCdPointerPage = 0x281;
constexpr size_t kCdPointerCheck = 0x282;
constexpr size_t kTableErasedFrom = 0x285;      // past the pointer a table page's data is 0xFF
constexpr size_t kWrittenOverShare = 8;         // more than 1/8 of those bytes not 0xFF: written over
constexpr size_t kRecordOffset = 0x200;         // the production record of a primary page
constexpr size_t kRecordBytes = 128;
constexpr size_t kRecordBytesSet = 16;          // a record leaves some 50 of its bytes not 0xFF
constexpr uint32_t kUsableZonePages = 0x2000;   // a zone needs more good blocks than this
constexpr uint32_t kWindowPages = 0x10000;
constexpr uint32_t kSystemAreaBlocks = 4;       // block 0 and the table area before it
constexpr uint32_t kLargeGroupMB = 8 * 1024;
constexpr size_t kMaxWindowCopies = 16;         // CD-ROM table copies looked at in one window

uint8_t FirstListEntry(const TPortRecord& rec)
{
    return rec.CeList[0];
}

size_t BytesNotErased(const uint8_t* bytes, size_t count)
{
    return static_cast<size_t>(std::count_if(bytes, bytes + count, [](uint8_t b) { return b != 0xFF; }));
}

} // namespace

uint32_t TFlashEngine::CountZoneGoodBlocks(uint8_t ce, uint8_t zone)
{
    SelectZone(zone > 0, zone, ce);
    SetZoneOffset(ce, 0);
    uint32_t good = 0;
    for (uint32_t p = ZoneBase() + ZoneOffset(ce, zone); p < AreaPages[7]; p += PagesPerBlock)
        if (!IsBlockBad(ce, p))
            good++;
    return good;
}

TFlashEngine::TTableRead TFlashEngine::ReadTablePage(uint32_t page, TPageBuffer& buffer, bool tellErased)
{
    if (!ReadPhyPage(Device, page, 1, buffer.data(), buffer.size(), SectorsPerPage())) {
        SetResult(false, ErrLink);
        return TTableRead::Failed;
    }
    const size_t dataBytes = std::min(static_cast<size_t>(SectorsPerPage()) * kSectorSize, kPageDataMax);
    const uint8_t* data = buffer.data() + kReadDataOffset;
    const uint8_t* header = buffer.data() + kReadHeaderOffset;
    const bool table = IsTablePageHeader(header);
    const bool erased =
        tellErased && !table && BytesNotErased(data, dataBytes) == 0 && BytesNotErased(header, kSectorSize) == 0;
    if (!table && !erased)
        return TTableRead::NoTable;
    uint8_t status = 0;
    if (!GetLastResult(Device, status)) {
        SetResult(false, ErrLink);
        return TTableRead::Failed;
    }
    if ((status & 1) == 0)
        return table ? TTableRead::Unreadable : TTableRead::NoTable;   // its bytes are not known
    if (erased)
        return TTableRead::Erased;
    // Every table page is written with its data past the CD-ROM table pointer all 0xFF. A page
    // programmed again without an erase (the fast or the random pattern written over a block
    // that refused its erase, or that the bitmap shows bad) keeps the header but ANDs the
    // pattern into the data: its bitmap shows about half the zone bad. It stands for no table.
    // The fixed patterns (0x55, 0xAA, 0xA5) change every one of those bytes, a random one all
    // but about one in 256; a read that passes with a few bits wrong (more than the ECC
    // corrects, yet not reported) changes at most one byte per bit, and that page is still the
    // table. More than an eighth of the bytes tells the two apart with a wide margin on both
    // sides: on the smallest page (2 KB, 1403 bytes past the pointer) 176 bytes or more, where
    // a pattern changes nearly all 1403 and bit errors a few, dozens at the very worst.
    const size_t past = dataBytes > kTableErasedFrom ? dataBytes - kTableErasedFrom : 0;
    const size_t changed = past == 0 ? 0 : BytesNotErased(data + kTableErasedFrom, past);
    if (changed * kWrittenOverShare > past) {
        WriteLog("IdentifyAndLocateTables: the table page at " + std::to_string(page) +
                 " was programmed over, not taken");
        return TTableRead::WrittenOver;
    }
    return TTableRead::Table;
}

// The flash whose zone holds more than 2048 blocks keeps 512 bitmap bytes in its primary table
// page and its CD-ROM table copies, which carry the production record; its backup page holds
// only the first 256 and 0xFF after them, which would read as good blocks. A page counts as a
// primary only when it shows both: header byte 20 nearer 0xFF than the backup's 0x00, and a
// record at data 0x200 (a record leaves some 50 of its 128 bytes not 0xFF, the backup none).
// A few wrong bits turn neither into the other; a page in doubt counts as a backup.
uint32_t TFlashEngine::TableSliceBytes(const uint8_t* read) const
{
    if (!IsLongChipEnableFlash(PortRecord->FlashId))
        return kZoneBytes;
    const bool primaryMark = std::popcount(read[kReadHeaderOffset + kHdrBackupTableMark]) > 4;
    const bool record = BytesNotErased(read + kReadDataOffset + kRecordOffset, kRecordBytes) > kRecordBytesSet;
    return primaryMark && record ? 2 * kZoneBytes : kZoneBytes;
}

namespace {

// A CD-ROM table copy as read: its page and the zone's bitmap slice it carries.
struct TWindowCopy {
    uint32_t Page;
    std::vector<uint8_t> Slice;
};

// Whether a slice that starts at bitmap byte `sliceFrom` shows the block of `page` bad (or does
// not cover it).
bool SliceShowsBad(const std::vector<uint8_t>& slice, uint32_t sliceFrom, uint32_t pagesPerBlock, uint32_t page)
{
    const uint32_t block = page / pagesPerBlock;
    const uint32_t at = block / 8;
    return at < sliceFrom || at - sliceFrom >= slice.size() || (slice[at - sliceFrom] & (1u << (block % 8))) == 0;
}

// The last copy written of those found: each run's tables, and so each later copy, show the
// blocks of the copies earlier runs lost bad, so the last one shows every other bad. Null when
// no single copy does (a block that failed a scan may hold an old copy too).
const TWindowCopy* LatestCopy(const std::vector<TWindowCopy>& copies, uint32_t sliceFrom, uint32_t pagesPerBlock)
{
    const TWindowCopy* latest = nullptr;
    for (const TWindowCopy& c : copies) {
        bool showsOthersBad = true;
        for (const TWindowCopy& other : copies)
            if (&other != &c && !SliceShowsBad(c.Slice, sliceFrom, pagesPerBlock, other.Page))
                showsOthersBad = false;
        if (!showsOthersBad)
            continue;
        if (latest != nullptr)
            return nullptr;   // two of them: neither is known to be the last
        latest = &c;
    }
    return latest;
}

} // namespace

bool TFlashEngine::IsCdTableCopy(uint8_t ce, uint32_t page, const uint8_t* read) const
{
    const uint8_t* data = read + kReadDataOffset;
    return PortRecord->ChipRev == 3 && read[kReadHeaderOffset + kHdrMarker] == 0xFF && data[kCdPointerCe] == ce &&
           platform::GetBe32(data + kCdPointerPage) == page;
}

// Looks for the zone's bad-block-table page and loads the bitmap from it. A CD-ROM table copy
// (a table page that names itself) is no zone table while a primary or backup page is there;
// when none is, the last copy written stands for the table its run wrote (that run's erase and
// scan passed over it, and this one's do too until the zone's new table is written).
TFlashEngine::TZoneTable TFlashEngine::SearchZoneTable(uint8_t ce, uint8_t zone, uint32_t zonePages)
{
    TPortRecord& rec = *PortRecord;
    const uint32_t zoneStart = zone * zonePages;
    const uint32_t bytes = IsLongChipEnableFlash(rec.FlashId) ? 2 * kZoneBytes : kZoneBytes;
    const uint32_t at = zone * kZoneBytes;
    // The blocks past a page's slice (a backup page's on the long chip enable) are taken for
    // bad: the backup does not say which of them the run that wrote it found bad, nor does
    // anything else this run reads. They stay out until a scan without the kept tables tests
    // them again, a cost of the 36 blocks at the chip enable's end against using a bad one.
    auto load = [&](uint32_t page, const uint8_t* data, uint32_t carried) {
        if (carried < bytes)
            WriteLog("IdentifyAndLocateTables: the table page at " + std::to_string(page) + " carries " +
                     std::to_string(carried) + " bitmap bytes, the blocks past them are taken for bad");
        for (uint32_t i = 0; i < bytes && at + i < sizeof(TBlockBitmap::Bits); i++)
            rec.Bitmaps[ce].Bits[at + i] = i < carried ? data[i] : 0x00;
    };
    std::vector<TWindowCopy> copies;
    TPageBuffer page;
    for (uint32_t p = kTableSearchStart; p < zonePages; p += PagesPerBlock) {
        const uint32_t abs = zoneStart + p;
        const TTableRead read = ReadTablePage(abs, page);
        if (read == TTableRead::Failed)
            return TZoneTable::Failed;
        if (read != TTableRead::Table)
            continue;   // no table, or a table page that does not read cleanly: look further
        const uint8_t* data = page.data() + kReadDataOffset;
        const uint32_t carried = TableSliceBytes(page.data());
        if (IsCdTableCopy(ce, abs, page.data())) {
            std::vector<uint8_t> slice(data, data + carried);
            if (!SliceShowsBad(slice, at, PagesPerBlock, abs))
                continue;   // a copy shows its own block used
            if (copies.size() == kMaxWindowCopies) {
                WriteLog("IdentifyAndLocateTables: more than " + std::to_string(kMaxWindowCopies) +
                         " CD-ROM table copies in zone " + std::to_string(zone) + ", none taken");
                copies.clear();
                break;
            }
            copies.push_back({abs, std::move(slice)});
            continue;
        }
        load(abs, data, carried);
        KeepBlock(ce, zone, abs);
        if (ce < kMaxChipEnables && zone < kMaxZones)
            BackupTableTaken[ce][zone] = IsBackupTablePageHeader(page.data() + kReadHeaderOffset);
        if (rec.ChipRev == 3 && data[kCdPointerCe] != 0xFF && data[kCdPointerCheck] != 0xFF) {
            // The block of the CD-ROM table copy held only the station's table: it is good
            // again. Only a chip enable of the port's range and a page of the chip enable count.
            uint8_t cdCe = data[kCdPointerCe];
            uint32_t cdPage = platform::GetBe32(data + kCdPointerPage);
            if (cdCe < kMaxChipEnables && cdPage < PagesPerCe) {
                MarkBlockGood(cdCe, cdPage);
                if (cdCe == ce) {
                    KeepBlock(ce, zone, cdPage);
                    if (!RestoreCdCopyPartner(ce, zone, cdPage))
                        return TZoneTable::Failed;
                    if (zone < kMaxZones)
                        CdCopyNamed[ce][zone] = true;
                }
            }
        }
        return TZoneTable::Found;
    }
    // Only copies: the last one written, with its own block and its partner on its word. The
    // blocks of the others stay as it shows them, bad.
    const TWindowCopy* latest = LatestCopy(copies, at, PagesPerBlock);
    if (latest == nullptr)
        return TZoneTable::Missing;
    load(latest->Page, latest->Slice.data(), static_cast<uint32_t>(latest->Slice.size()));
    MarkBlockGood(ce, latest->Page);
    KeepBlock(ce, zone, latest->Page);
    if (!RestoreCdCopyPartner(ce, zone, latest->Page))
        return TZoneTable::Failed;
    if (zone < kMaxZones)
        CdCopyNamed[ce][zone] = true;
    return TZoneTable::Found;
}

// Two-plane flash took the copy block's plane partner out with it, and the table stores the
// pair as bad. The partner comes back only on the word of the copy itself: a table page in the
// named block that names itself and, written after the copy took its block, still shows the
// partner good. A partner that was bad when the copy was taken (a scan found it bad, which
// leaves no mark on the block) stays bad, and so does one that carries a bad-block mark or
// cannot be read. The page a scan's channel alias check writes is no such mark. A command that
// fails says nothing of the flash: false, with ErrLink.
bool TFlashEngine::RestoreCdCopyPartner(uint8_t ce, uint8_t zone, uint32_t copyPage)
{
    if (FeatureSwitch(FeatureTwoPlane) == 0 || PagesPerBlock == 0)
        return true;
    const uint32_t partner = CdCopyPartner(copyPage);
    if (partner >= PagesPerCe || !IsBlockBad(ce, partner))
        return true;
    TPageBuffer page;
    bool vouched = false;
    switch (ReadTablePage(copyPage, page, true)) {
    case TTableRead::Failed:
        return false;
    case TTableRead::Erased:
        // Erased (its read passed) by a run after the format that named it: an Erase whose
        // erase the table's own block refused, which left that table to be read. The pair was
        // good when the format took it and no run wrote a table since: the partner is no more
        // suspect than any block the table shows good, and this run tests it as it tests those.
        vouched = true;
        break;
    case TTableRead::Table: {
        // The copy names itself and shows the partner good. Its slice starts at the zone's
        // first bitmap byte, as the table's does.
        const uint8_t* data = page.data() + kReadDataOffset;
        const std::vector<uint8_t> slice(data, data + TableSliceBytes(page.data()));
        vouched = data[kCdPointerCe] == ce && platform::GetBe32(data + kCdPointerPage) == copyPage &&
                  !SliceShowsBad(slice, zone * kZoneBytes, PagesPerBlock, partner);
        break;
    }
    default:   // no copy, or none that reads cleanly
        break;
    }
    if (!vouched)
        return true;
    // A scan's channel alias check writes its test page into the first block of every quarter
    // of the chip enable; a run that ended before its first erase leaves it there.
    uint8_t status = 0;
    if (!ReadPhyPage(Device, partner, 1, page.data(), page.size(), SectorsPerPage()) || !GetLastResult(Device, status)) {
        SetResult(false, ErrLink);
        return false;
    }
    if ((status & 1) != 0 &&
        (page[kReadHeaderOffset + kHdrMarker] == 0xFF || IsAliasCheckPage(partner, page.data())))
        MarkBlockGood(ce, partner);
    return true;
}

// The factory scan takes any page of a block's first pages whose marker byte is not 0xFF for a
// bad-block mark; the test page a scan's channel alias check writes into the first block of a
// quarter of the chip enable is such a page, and a run that ended before its first erase leaves
// it there. A block the scan found bad for that page alone is good. False with ErrLink when a
// command fails.
bool TFlashEngine::ForgiveAliasCheckPages(uint8_t ce, uint32_t firstPage, uint32_t endPage)
{
    if (PagesPerCe < 4)
        return true;
    const uint8_t sectors = SectorsPerPage();
    TPageBuffer page;
    for (uint32_t i = 0; i < 4; i++) {
        const uint32_t at = i * (PagesPerCe / 4);
        if (at < firstPage || at >= endPage || !IsBlockBad(ce, at))
            continue;
        uint8_t status = 0;
        if (!ReadPhyPage(Device, at, 1, page.data(), page.size(), sectors) || !GetLastResult(Device, status)) {
            SetResult(false, ErrLink);
            return false;
        }
        if ((status & 1) != 0 && IsAliasCheckPage(at, page.data()))
            MarkBlockGood(ce, at);
    }
    return true;
}

// The table a zone's search takes may name no CD-ROM table copy although the copy is on flash:
// the primary table page cannot be read, or a run that ended in its first erase cleared it,
// and the backup page, which names none, was found instead. The copy still names itself in the
// CD-ROM window: its block held the station's table only and comes back on that word, its plane
// partner on the copy's word as when a table names it. Only blocks the bitmap shows bad are
// looked at, one page each. Copies that earlier runs lost there stay as they are: only the
// latest copy comes back (`LatestCopy`).
// Only the backup page stands for a table that named a copy. A primary page that names none was
// written by a scan, whose bitmap is what the scan found (a copy left in a block it shows bad
// survived a failed erase there, or a block that was bad already), or before its run took a
// copy block, which it still shows good: nothing in the window is to be taken back.
bool TFlashEngine::TakeBackCdTableCopy(bool& inArea)
{
    inArea = false;
    TPortRecord& rec = *PortRecord;
    const uint8_t zones = ZonesBySizeClass();
    if (CdZoneCeIndex >= kMaxChipEnables || CdZone >= zones || CdZone >= kMaxZones || PagesPerBlock == 0)
        return true;
    const uint8_t ce = rec.CeList[CdZoneCeIndex];
    const uint8_t zone = CdZone;
    if (ce >= kMaxChipEnables || CdCopyNamed[ce][zone] || !BackupTableTaken[ce][zone])
        return true;
    const uint32_t zonePages = PagesPerCe / zones;
    const uint32_t zoneStart = zone * zonePages;
    const uint32_t zoneEnd = std::min(zoneStart + zonePages, PagesPerCe);
    const uint32_t window = CdIndexStart & 0xFF0000;
    uint32_t from = std::max(window, zoneStart);
    from = (from + PagesPerBlock - 1) / PagesPerBlock * PagesPerBlock;
    const uint32_t to = std::min(window + kWindowPages, zoneEnd);
    if (from >= to)
        return true;
    if (!SelectChipEnable(ce))
        return false;

    const uint32_t sliceBytes = IsLongChipEnableFlash(rec.FlashId) ? 2 * kZoneBytes : kZoneBytes;
    const uint32_t sliceFrom = zone * kZoneBytes;
    std::vector<TWindowCopy> copies;
    TPageBuffer page;
    for (uint32_t p = from; p < to; p += PagesPerBlock) {
        if (!IsBlockBad(ce, p))
            continue;   // a copy the table shows good needs nothing
        const TTableRead read = ReadTablePage(p, page);
        if (read == TTableRead::Failed)
            return false;
        if (read != TTableRead::Table || !IsCdTableCopy(ce, p, page.data()))
            continue;
        const uint8_t* data = page.data() + kReadDataOffset;
        TWindowCopy copy{p, std::vector<uint8_t>(data, data + sliceBytes)};
        if (!SliceShowsBad(copy.Slice, sliceFrom, PagesPerBlock, p))
            continue;   // a copy shows its own block used
        if (copies.size() == kMaxWindowCopies) {
            WriteLog("IdentifyAndLocateTables: more than " + std::to_string(kMaxWindowCopies) +
                     " CD-ROM table copies in the window at page " + std::to_string(window) + ", none taken back");
            return true;
        }
        copies.push_back(std::move(copy));
    }
    const TWindowCopy* latest = LatestCopy(copies, sliceFrom, PagesPerBlock);
    if (latest == nullptr)
        return true;
    MarkBlockGood(ce, latest->Page);
    KeepBlock(ce, zone, latest->Page);
    if (!RestoreCdCopyPartner(ce, zone, latest->Page))
        return false;
    // The area counts good blocks down from the data area's end to its index page.
    inArea = std::max(latest->Page, CdCopyPartner(latest->Page)) >= CdIndexStart;
    return true;
}

void TFlashEngine::IdentifyAndLocateTables()
{
    TPortRecord& rec = *PortRecord;
    const TOptionSettings& set = rec.Settings;
    const uint8_t zones = ZonesBySizeClass();
    const uint32_t zonePages = PagesPerCe / zones;
    const uint32_t n = std::min<uint32_t>(rec.CeCount, kMaxChipEnables);
    const bool downGrade = set.FlashTypeSel == 1;

    // 1. Zone groups.
    const int32_t m = rec.Flash.CeSizeMB;
    const uint8_t s = SectorsPerPage();
    const uint8_t last = n > 0 ? rec.CeList[n - 1] : 0;
    bool twoGroups = false;
    if (rec.ChipRev == 3)
        twoGroups = rec.FamilyFlag == 0 && ((m == 4096 && s == 8) || (m == 2048 && s != 8));
    else if (rec.ChipRev == 4 && s == 8)
        twoGroups = (m == 4096 && (n > 4 || last > 3)) || (m == 8 * 1024 && (n > 2 || last > 1));
    else if (rec.ChipRev == 4 && s == 4)
        twoGroups = m == 2048 && (n > 4 || last > 3);
    rec.ZoneGroups = twoGroups ? 2 : 1;

    // 2. The flash group, the list as it was, fresh zone state.
    const TFlashGroup group = FlashGroup();
    uint8_t savedList[8];
    std::memcpy(savedList, rec.CeList, sizeof savedList);
    std::memset(FirstBlocks, 0xFF, sizeof FirstBlocks);
    std::memset(ZoneOffsets, 0, sizeof ZoneOffsets);
    SystemZone = 0;
    CdZoneCeIndex = 0xFF;
    CdZone = 0xFF;
    std::memset(CdCopyNamed, 0, sizeof CdCopyNamed);
    std::memset(BackupTableTaken, 0, sizeof BackupTableTaken);
    KeptBlocks.clear();

    // 3. Table search per chip enable and zone.
    const bool highLevelFormat = RunMode() == 4 || RunMode() == 5;
    const uint32_t minGood = kUsableZonePages / PagesPerBlock;
    bool systemZoneSet = false;
    uint32_t dropped = 0;
    for (uint32_t v = 0; v < n; v++) {
        const uint8_t ce = rec.CeList[v];
        if (ce >= kMaxChipEnables) {
            // Not a chip enable of this controller: nothing of it can be used.
            rec.CeList[v] = 0xFF;
            dropped++;
            continue;
        }
        if (!SelectChipEnable(ce))
            return;
        TBlockBitmap& bitmap = rec.Bitmaps[ce];
        uint32_t droppedZones = 0;
        for (uint8_t z = 0; z < zones; z++) {
            const uint32_t part = z * kZoneBytes;
            // A command that failed says nothing of the flash: the run ends (ErrLink) rather
            // than take the zone for one without a table.
            const TZoneTable table = SearchZoneTable(ce, z, zonePages);
            if (table == TZoneTable::Failed)
                return;
            if (table == TZoneTable::Missing && highLevelFormat) {
                if (downGrade)
                    std::memset(bitmap.Bits + part, 0x00, kZoneBytes);
                else if (FactoryBadBlockScan(z * zonePages, z * zonePages + zonePages, bitmap, part) &&
                         !ForgiveAliasCheckPages(ce, z * zonePages, z * zonePages + zonePages))
                    return;
            }
            if ((group == TFlashGroup::A && z % 2 == 1) || (group == TFlashGroup::B && (z % 4 == 2 || z % 4 == 3)))
                std::memset(bitmap.Bits + part, 0x00, kZoneBytes);
            if (CountZoneGoodBlocks(ce, z) <= minGood) {
                droppedZones++;
            } else if (!systemZoneSet) {
                SystemZone = z;
                systemZoneSet = true;
            }
        }
        if (droppedZones == zones) {
            rec.CeList[v] = 0xFF;
            dropped++;
        }
    }

    // 4. The chip enables left, in their order.
    uint8_t kept[8];
    std::memset(kept, 0xFF, sizeof kept);
    uint32_t k = 0;
    for (uint32_t v = 0; v < n; v++)
        if (rec.CeList[v] != 0xFF)
            kept[k++] = rec.CeList[v];
    std::memcpy(rec.CeList, kept, sizeof kept);
    rec.CeCount = static_cast<uint8_t>(n - dropped);
    const uint32_t left = k;

    // 5. Two zone groups: the system area goes to a zone of the first group(s).
    if (rec.ZoneGroups > 1 && left > 0) {
        GroupCapacityMB[0] = ZoneRangeCapacity(0, 2);
        GroupCapacityMB[1] = ZoneRangeCapacity(2, 4);
        const uint8_t limit = (GroupCapacityMB[0] >= kLargeGroupMB || GroupCapacityMB[1] >= kLargeGroupMB) ? 1 : 2;
        bool chosen = false;
        for (uint32_t v = 0; v < left && !chosen; v++) {
            const uint8_t ce = rec.CeList[v];
            if (!SelectChipEnable(ce))
                return;
            for (uint8_t z = 0; z < zones && z < limit && !chosen; z++) {
                if (CountZoneGoodBlocks(ce, z) > minGood) {
                    SystemZone = z;
                    chosen = true;
                    if (v != 0)
                        std::swap(rec.CeList[0], rec.CeList[v]);
                }
            }
        }
    }

    // 6. The CD-ROM area of revision-B controllers.
    if (rec.ChipRev == 3 && set.CdromAutorun == 1 && left > 0) {
        PlaceCdromArea();
        // A copy the zone's table did not name comes back before the zone is laid out, as it
        // does when the table names it; a pair among the blocks the area counted places it again.
        bool inArea = false;
        if (!TakeBackCdTableCopy(inArea))
            return;
        if (inArea)
            PlaceCdromArea();
    }

    // 7. The first good block of every zone.
    if (left > 0 && !FixZoneOffsets()) {
        SelectChannel(Device, FirstListEntry(rec));   // the failure recorded stays the code
        return;
    }

    // 8. No chip enable left: the list as it was, the count 0.
    if (rec.CeList[0] == 0xFF)
        std::memcpy(rec.CeList, savedList, sizeof savedList);

    // 9.
    if (!SelectChannelOrFail(FirstListEntry(rec)))
        return;
    if (rec.CeCount == 0)
        SetResult(false, downGrade ? ErrNoBbt : ErrNoValidBlock);
}

void TFlashEngine::PlaceCdromArea()
{
    TPortRecord& rec = *PortRecord;
    const TOptionSettings& set = rec.Settings;
    const uint8_t zones = ZonesBySizeClass();
    const uint32_t zonePages = PagesPerCe / zones;
    const uint8_t s = SectorsPerPage();
    const bool twoPlane = FeatureSwitch(FeatureTwoPlane) != 0;
    const uint32_t reserve = twoPlane ? set.TwoPlaneRsvBlk : set.SinglePlaneRsvBlk;
    uint32_t margin = 128;
    if (s == 8)
        margin = zonePages == 0x10000 ? 64 : 128;
    else
        margin = zonePages == 0x10000 ? 32 : zonePages == 0x20000 ? 64 : 128;
    const uint64_t need = CdReserveBlocks();
    const uint32_t count = std::min<uint32_t>(rec.CeCount, kMaxChipEnables);
    // The zones of every chip enable are searched in order; zone groups share the zones of a
    // chip enable, so the zone recorded is the zone's own number.
    for (uint32_t v = 0; v < count; v++) {
        const uint8_t ce = rec.CeList[v];
        SelectZone(false, 0, ce);
        for (uint8_t z = 0; z < zones; z++) {
            if (z > 0)
                SelectZone(true, z, ce);
            uint64_t u = UsableBlocks(ce, AreaPages[7], AreaPages[6]);
            if (u < reserve)
                u = reserve;
            if (margin + need <= u) {
                AllocateCdromArea();
                CdZoneCeIndex = static_cast<uint8_t>(v);
                CdZone = z;
                SelectZone(false, 0, rec.CeList[0]);
                return;
            }
        }
    }
    SelectZone(false, 0, rec.CeList[0]);
}

// Step 7 of identification: ZoneOffsets so that every zone's table area and data area share a
// 64K-page window, and on revision B the system areas line up. False (ErrNoValidBlock) when
// the offsets do not settle within a few passes.
bool TFlashEngine::FixZoneOffsets()
{
    TPortRecord& rec = *PortRecord;
    const uint8_t zones = ZonesBySizeClass();
    const uint32_t zonePages = PagesPerCe / zones;
    const uint32_t count = std::min<uint32_t>(rec.CeCount, kMaxChipEnables);
    std::memset(ZoneOffsets, 0, sizeof ZoneOffsets);
    for (int round = 0; round < 2; round++) {
        bool changed = true;
        for (int pass = 0; changed; pass++) {
            if (pass == ZoneOffsetPassLimit) {
                WriteLog("IdentifyAndLocateTables: zone offsets did not settle");
                SetResult(false, ErrNoValidBlock);
                return false;
            }
            changed = false;
            for (uint32_t v = 0; v < count; v++) {
                const uint8_t ce = rec.CeList[v];
                for (uint8_t z = 0; z < zones; z++) {
                    SelectZone(z > 0, z, ce);
                    SetZoneOffset(ce, ZoneOffset(ce, z));
                    const uint32_t zoneStart = ZoneBase();
                    const uint32_t tableStart = zoneStart + AreaPages[0];
                    const bool windowStart = AreaPages[0] % kWindowPages == 0;
                    if ((AreaPages[6] >> 16) != (tableStart >> 16)) {
                        uint32_t p = AreaPages[6] & ~(kWindowPages - 1);
                        while (p < AreaPages[7] && IsBlockBad(ce, p))
                            p += PagesPerBlock;
                        ZoneOffsets[ce][z] = p - zoneStart;
                        changed = true;
                    }
                    if (windowStart)
                        ZoneOffsets[ce][z] += PagesPerBlock;
                }
            }
        }
        if (rec.ChipRev == 3)
            for (uint32_t v = 0; v < count; v++)
                AlignSystemAreasRevB(static_cast<uint8_t>(v), rec.CeList[v], zonePages);
    }
    return true;
}

// Revision B: every zone's system area starts at the same place in its 64K-page window (the
// largest such place of the zones), and the CD-ROM window's table copy lands on a good block.
void TFlashEngine::AlignSystemAreasRevB(uint8_t ceIndex, uint8_t ce, uint32_t zonePages)
{
    const uint8_t zones = ZonesBySizeClass();
    const uint32_t usableLimit = zonePages > kUsableZonePages ? zonePages - kUsableZonePages : 0;
    uint32_t smax = 0;
    for (uint8_t z = 0; z < zones; z++) {
        SelectZone(z > 0, z, ce);
        SetZoneOffset(ce, ZoneOffset(ce, z));
        if (z == 0 || ZoneOffset(ce, z) < usableLimit)
            smax = std::max(smax, AreaPages[2] % kWindowPages);
    }
    for (uint8_t z = 0; z < zones; z++) {
        const uint32_t entry = ZoneOffset(ce, z);
        if (entry >= usableLimit)
            continue;
        const uint32_t zoneStart = z * zonePages;
        const uint32_t zoneEnd = zoneStart + zonePages;
        const uint32_t target = (entry & ~(kWindowPages - 1)) + smax + zoneStart;
        // Four good blocks before the target hold block 0 and the table area.
        uint32_t p = target;
        uint32_t passed = 0;
        while (passed < kSystemAreaBlocks) {
            if (p < zoneStart + PagesPerBlock) {
                // The zone starts here: its first good block.
                p = zoneStart;
                while (p < zoneEnd && IsBlockBad(ce, p))
                    p += PagesPerBlock;
                break;
            }
            p -= PagesPerBlock;
            if (IsBlockBad(ce, p))
                continue;
            if ((p >> 16) != (target >> 16)) {
                p += PagesPerBlock;
                while (p < zoneEnd && IsBlockBad(ce, p))
                    p += PagesPerBlock;
                break;
            }
            passed++;
        }
        ZoneOffsets[ce][z] = p - zoneStart;
    }
    if (ceIndex == CdZoneCeIndex && CdZone < zones) {
        const uint8_t z = CdZone;
        SelectZone(z > 0, z, ce);
        const uint32_t tableStart = ZoneBase() + AreaPages[0];
        if (((tableStart >> 16) & 0xFF) != ((CdIndexStart >> 16) & 0xFF)) {
            uint32_t p = (CdIndexStart & 0xFF0000) | (AreaPages[0] & 0xFFFF);
            while (p < PagesPerCe && IsBlockBad(ce, p)) {
                ZoneOffsets[ce][z] += PagesPerBlock;
                p += PagesPerBlock;
            }
        }
    }
}

void TFlashEngine::AutoDetectPlane()
{
    TPortRecord& rec = *PortRecord;
    const uint32_t count = std::min<uint32_t>(rec.CeCount, kMaxChipEnables);
    // The zones' bitmap bytes, and any the chip enable has beyond them (flash 98 D5 94 32).
    uint32_t bytes = std::max<uint32_t>(ZonesBySizeClass() * kZoneBytes, (BlockLimit() + 7) / 8);
    bytes = std::min<uint32_t>(bytes, sizeof(TBlockBitmap::Bits));
    uint32_t even = 0;
    uint32_t odd = 0;
    for (uint32_t v = 0; v < count && even <= 16 && odd <= 16; v++) {
        const uint8_t ce = rec.CeList[v];
        if (ce >= kMaxChipEnables)
            continue;
        for (uint32_t i = 0; i < bytes && even <= 16 && odd <= 16; i++) {
            uint8_t b = rec.Bitmaps[ce].Bits[i];
            if (b == 0x55)
                even++;
            else if (b == 0xAA)
                odd++;
        }
    }
    uint8_t mask = even > 16 ? 0x55 : odd > 16 ? 0xAA : 0xFF;
    if (mask == 0xFF)
        return;
    for (uint32_t v = 0; v < count; v++) {
        const uint8_t ce = rec.CeList[v];
        if (ce >= kMaxChipEnables)
            continue;
        for (uint32_t i = 0; i < bytes; i++)
            rec.Bitmaps[ce].Bits[i] &= mask;
    }
}
