// The low-level format: how the zones form zone groups, the capacity, the map buffers, and
// then zone group by zone group, chip enable by chip enable and zone by zone the bad-block
// tables, the zone table, the descriptor page, the backup ID page, the firmware pages, the
// FAT file system, the CD-ROM area, the map tables and the system pages; at the end the
// bitmap copies, the group pointer page, the table pointers and the ID pages.
//
// Inside the zone-group loop a failing step that ends the format, and any exception, becomes
// ErrFormat; a failed chip-enable select (ErrLink) or flash-ID assignment (ErrAssignId) ends
// it with its own code. Steps whose result the format does not examine still record theirs.
#include <algorithm>
#include <cstring>
#include <string>

#include "device/flash_params.h"
#include "device/xram.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/shared_state.h"

namespace {

constexpr uint32_t kMapTableMinMB = 12;       // a zone below this gets no map table
constexpr uint32_t kLargeGroupMB = 0x2000;    // revision B splits a group this large
constexpr uint8_t kFlashMode9Bit = 0x40;
constexpr uint32_t kDynamicCodeLimit = 0xFF00;   // revisions A and B load code below this page
constexpr uint32_t kFormatShare = 80;         // per cent of the segment the zone groups report

enum class Outcome {
    Ok,
    Stop,    // ends the format with the code the step recorded
    Raise,   // ends the format with ErrFormat
};

class FormatRun {
public:
    explicit FormatRun(TFlashEngine& engine) : e(engine), rec(*engine.PortRecord) {}
    bool Run();

private:
    bool Prepare();
    Outcome Group(uint8_t g);
    Outcome Zone(uint8_t g, uint32_t r, uint8_t ce, uint8_t k, uint32_t usable);
    Outcome SystemBlocks(uint8_t zone, bool cdHere, uint32_t& out);
    Outcome Complete(bool& result);
    Outcome Fail(const std::string& why);

    void Select(uint8_t ce, uint8_t zone)
    {
        if (zone == 0)
            e.SelectZone(false, 0, ce);
        else
            e.SelectZone(true, zone, ce);
    }
    uint32_t Usable(uint8_t ce) { return e.UsableBlocks(ce, e.AreaPages[7], e.AreaPages[6]); }
    // The capacity unit of zone k of chip enable c: a chip enable, or a pair of its zones.
    uint32_t Unit(uint8_t ce, uint8_t k) const { return G > 2 ? ce * (G / 2u) + k / 2u : ce; }
    bool FirstOfUnit(uint8_t k) const { return G > 2 ? k % 2 == 0 : k == 0; }
    // Blocks from the data-area start to the block of `out` (both within the zone), made even
    // on request; ZoneFreeStart follows them.
    bool SetTableBlocks(uint32_t out, bool even);
    static uint32_t InZone(uint32_t page) { return page & (kZonePages - 1); }

    TFlashEngine& e;
    TPortRecord& rec;
    uint8_t G = 1;            // zones per zone group
    uint32_t reserve = 0;     // R
    uint32_t perMB = 1;       // blocks per MB
    uint32_t cdMinimum = 0;   // blocks a zone keeps besides the CD-ROM area
    uint64_t cdReserve = 0;
    bool cdOn = false;
    uint32_t capacity = 0;
    struct {
        bool Set = false;
        uint8_t Group = 0, CeIndex = 0, Zone = 0;
    } cdZone;
    bool firstZone = true;    // the ID zone's pages and the file system are still to come
    bool groupFirst = true;   // the group's first system page is still to come
    bool formatted[kMaxChipEnables][kMaxZones] = {};
};

Outcome FormatRun::Fail(const std::string& why)
{
    e.WriteLog("LowLevelFormat: " + why);
    return Outcome::Raise;
}

bool FormatRun::Prepare()
{
    const uint8_t zones = e.ZonesBySizeClass();
    const uint8_t s = e.SectorsPerPage();
    if (s == 0 || zones == 0) {
        e.SetResult(false, ErrFlashType);
        return false;
    }
    perMB = 16u / s;
    const uint32_t zonePages = e.PagesPerCe / zones;
    if (s == 8)
        cdMinimum = zonePages == 0x10000 ? 64 : 128;
    else
        cdMinimum = zonePages == 0x10000 ? 32 : zonePages == 0x20000 ? 64 : 128;
    const bool twoPlane = e.FeatureSwitch(FeatureTwoPlane) != 0;
    reserve = twoPlane ? rec.Settings.TwoPlaneRsvBlk : rec.Settings.SinglePlaneRsvBlk;

    // Zone groups.
    G = zones;
    if (rec.ZoneGroups < 1)
        rec.ZoneGroups = 1;
    if (rec.ZoneGroups > 1) {
        G = 2;
        e.GroupCapacityMB[0] = e.ZoneRangeCapacity(0, 2);
        e.GroupCapacityMB[1] = e.ZoneRangeCapacity(2, 4);
        if (e.GroupCapacityMB[0] == 0 || e.GroupCapacityMB[1] == 0) {
            // One group: all of a chip enable's zones.
            rec.ZoneGroups = 1;
            G = zones;
        } else if (rec.ChipRev == 3 &&
                   (e.GroupCapacityMB[0] >= kLargeGroupMB || e.GroupCapacityMB[1] >= kLargeGroupMB)) {
            rec.ZoneGroups = 4;
            G = 1;
            for (uint8_t g = 0; g < 4; g++)
                e.GroupCapacityMB[g] = e.ZoneRangeCapacity(g, static_cast<uint8_t>(g + 1));
        }
    }
    // Every zone belongs to a group: a zone left out would be counted in the capacity and
    // never formatted.
    if (uint32_t(rec.ZoneGroups) * G != zones) {
        e.WriteLog("LowLevelFormat: " + std::to_string(rec.ZoneGroups) + " zone groups of " + std::to_string(G) +
                   " zones do not cover the " + std::to_string(zones) + " zones of a chip enable");
        e.SetResult(false, ErrFlashType);
        return false;
    }

    capacity = e.ComputeCapacity();
    e.FormatCapacityMB = capacity;
    if (capacity == 0) {
        // A CD-ROM image that takes all the room: logged with its size and the room there was.
        if (rec.Settings.CdromAutorun != 0)
            e.WriteLog("LowLevelFormat: the CD-ROM image " + FieldText(rec.Settings.CdromFile) + " of " +
                       std::to_string(e.IsoSize) + " bytes takes " + std::to_string(e.CdAreaShareMB) +
                       " MB with its map tables, and the flash has room for " + std::to_string(e.CdRoomMB) +
                       " MB: nothing is left for the disk");
        e.SetResult(false, ErrNoSpace);
        return false;
    }
    // The table pages carry the capacity in 16 bits: a larger one fails before anything is
    // written instead of in every zone's table.
    if (!e.TableSizesFit(capacity, "LowLevelFormat"))
        return false;
    e.Fat16ClusterSectors = Fat16ClusterSectorsFor(capacity);
    if (!e.PlanVolume(capacity, e.FatVolume))
        return false;
    // The preload files must fit the volume before anything is written.
    if (!e.PlanPreloadFiles())
        return false;

    e.ResetSystemArea();
    e.CdBbtCopy = 0;
    e.CdBbtPointer = 0;
    e.CdBbtCopyPage = 0xFFFFFFFF;
    e.DynamicCodeWritten = 0;
    e.ModuleWritten = 0;
    if (!e.SystemAreaFits())
        return false;
    if (!e.AllocDataMap() || !e.AllocDataIndex()) {
        e.FreeDataMap();
        e.SetResult(false, ErrNoMemory);
        return false;
    }
    cdOn = rec.Settings.CdromAutorun != 0;
    e.CdPlacePending = e.CdWritePending = e.CdReservePending = cdOn ? 1 : 0;
    if (cdOn) {
        if (!e.AllocCdMap() || !e.AllocCdIndex()) {
            e.SetResult(false, ErrNoMemory);
            return false;
        }
        cdReserve = e.CdReserveBlocks();
    }
    return true;
}

bool FormatRun::SetTableBlocks(uint32_t out, bool even)
{
    const uint32_t start = InZone(e.AreaPages[6]);
    const uint32_t at = InZone(out);
    if (at < start)
        return false;
    uint32_t blocks = (at - start) / e.PagesPerBlock + 1;
    if (even && blocks % 2 == 1)
        blocks += 1;
    e.TableBlocks = blocks;
    e.ZoneFreeStart = e.AreaPages[6] + blocks * e.PagesPerBlock;
    return e.ZoneFreeStart < e.AreaPages[7];
}

Outcome FormatRun::Group(uint8_t g)
{
    const uint32_t n = rec.CeCount;
    e.ZoneGroup = g;
    e.ZoneFirstSector = 0;
    e.ZoneEndSector = 0;
    groupFirst = true;
    std::fill(std::begin(e.UnitCapacityMB), std::end(e.UnitCapacityMB), 0);
    std::fill(std::begin(e.UnitFirstZoneMB), std::end(e.UnitFirstZoneMB), 0);

    // First pass: the capacity of every unit, and the zone of the CD-ROM area.
    for (uint32_t r = 0; r < n; r++) {
        const uint8_t ce = rec.CeList[r];
        e.SelectZone(false, 0, ce);
        for (uint8_t k = 0; k < G; k++) {
            Select(ce, static_cast<uint8_t>(g * G + k));
            uint64_t u = std::max(Usable(ce), reserve);
            if (cdOn && e.CdPlacePending != 0 && cdMinimum + cdReserve <= u) {
                cdZone = {true, g, static_cast<uint8_t>(r), k};
                u -= cdReserve;
                e.CdPlacePending = 0;
            }
            const uint32_t i = Unit(ce, k);
            // Kept even, as every zone's capacity is in the second pass.
            e.UnitCapacityMB[i] = (e.UnitCapacityMB[i] + static_cast<int32_t>((u - reserve) / perMB)) & ~1;
            if (FirstOfUnit(k))
                e.UnitFirstZoneMB[i] = e.UnitCapacityMB[i];
        }
    }
    e.SelectZone(false, 0, rec.CeList[0]);

    // Second pass: every zone with room beyond the reserve is written.
    const uint32_t groups = rec.ZoneGroups;
    for (uint32_t r = 0; r < n; r++) {
        const uint8_t ce = rec.CeList[r];
        e.WindowReset = 1;
        if (!e.SelectChipEnable(ce))
            return Outcome::Stop;
        e.SelectZone(false, 0, ce);
        for (uint8_t k = 0; k < G; k++) {
            Select(ce, static_cast<uint8_t>(g * G + k));
            const uint32_t u = Usable(ce);
            if (u < reserve)
                continue;
            const Outcome o = Zone(g, r, ce, k, u);
            if (o != Outcome::Ok)
                return o;
        }
        if (G > 1)
            e.SelectZone(false, 0, ce);
        // The groups share the segment, so the gauge only moves forward.
        e.SetProgress(static_cast<uint8_t>((g * n + r + 1) * kFormatShare / (n * groups)));
    }
    return Outcome::Ok;
}

Outcome FormatRun::SystemBlocks(uint8_t zone, bool cdHere, uint32_t& out)
{
    const uint32_t ppb = e.PagesPerBlock;
    e.IdZone = zone;
    out += ppb;
    e.BuildDescPage(out);   // records ErrDescPage when it fails; the format goes on
    out += ppb;
    e.BuildBackupIdPage(out, zone);
    out = InZone(out) + ppb;
    if (!SetTableBlocks(out, false))
        return Fail("the system blocks reach the end of the data area");
    const uint8_t rev = rec.ChipRev;
    const uint32_t freeStart = e.TableBlocks * ppb + e.AreaPages[6];
    if (rec.Settings.LoadDynamicCode != 0 && (rev == 4 || ((rev == 2 || rev == 3) && freeStart < kDynamicCodeLimit))) {
        e.DynamicCodeWritten = 1;
        // The code pages take pages within the chip enable.
        uint32_t page = e.ZoneBase() + out;
        e.WriteDynamicCode(page);
        out = InZone(page);
        out = e.DynamicCodeWritten != 0 ? out - out % ppb + ppb : out - out % ppb;
    } else {
        e.DynamicCodeWritten = 0;
        e.ModuleWritten = 0;
    }
    if (!SetTableBlocks(out, true))
        return Fail("the system blocks reach the end of the data area");
    const uint32_t fsStart = e.TableBlocks * ppb + e.AreaPages[6];
    // The files and the CD-ROM area above them must fit the zone before the volume is written.
    if (!e.FileSystemFits(fsStart, cdHere && e.CdWritePending != 0))
        return Outcome::Stop;
    if (!e.HighLevelFormat(capacity, fsStart))
        return Outcome::Raise;
    return Outcome::Ok;
}

Outcome FormatRun::Zone(uint8_t g, uint32_t r, uint8_t ce, uint8_t k, uint32_t usable)
{
    const uint8_t zone = static_cast<uint8_t>(g * G + k);
    const bool cdHere = cdZone.Set && cdZone.Group == g && cdZone.CeIndex == r && cdZone.Zone == k;
    uint64_t u = usable;
    bool cdTaken = false;   // the CD-ROM area comes out of this zone's capacity
    if (cdHere && e.CdReservePending != 0 && cdMinimum + cdReserve <= u) {
        u -= cdReserve;
        e.CdReservePending = 0;
        cdTaken = true;
    }
    const uint32_t mb = static_cast<uint32_t>((u - reserve) / perMB) & ~1u;
    if (e.ZoneEndSector != 0)
        e.ZoneFirstSector = e.ZoneEndSector;
    e.ZoneEndSector = e.ZoneFirstSector + mb * 2048;
    e.ClearDataMap();
    e.ClearDataIndex();

    // Tables at the zone's start; their results are not examined (a failure stays recorded).
    // A table block refused here still moves the zone's areas: nothing is in them yet.
    e.ZoneLayoutKept = 0;
    e.BuildBadBlkTbl(ce);
    uint32_t out = InZone(e.AreaPages[6]);
    e.BuildBackupBadBlkTbl(ce, true, out);
    // The backup table is the data area's first page: every later table of the zone (the
    // CD-ROM window copy, the system page, the tables written again at the end) keeps the
    // areas it was written in.
    e.ZoneLayoutKept = 1;
    out = InZone(out) + e.PagesPerBlock;
    e.WriteZoneTable(ce, out);
    if (!SetTableBlocks(out, true))
        return Fail("the zone table reaches the end of the data area");
    formatted[ce][zone] = true;

    // Revision B keeps a copy of the table in the CD-ROM area's window. Its block is taken
    // now: after the zone's first tables, which leave it good for the next run should this
    // one end before the tables are written again, and before any file is written.
    const bool cdTableCopy = cdHere && e.CdWritePending != 0 && rec.ChipRev == 3;
    if (cdTableCopy)
        e.ReserveCdTableCopy(ce);

    if (r == 0 && firstZone) {
        const Outcome o = SystemBlocks(zone, cdHere, out);
        if (o != Outcome::Ok)
            return o;
    }

    if (cdHere && e.CdWritePending != 0) {
        if (cdTableCopy) {
            e.CdBbtCopy = 1;
            e.BuildBadBlkTbl(ce);   // the copy in the CD-ROM window
        }
        // An area without room for the image keeps its code (ErrNoSpace).
        if (!e.AllocateCdromArea() || !e.WriteIsoImage(e.IsoStart) || !e.WriteCdMapTable(ce, e.CdMapStart) ||
            !e.WriteCdIndexPage(ce, e.CdIndexStart, capacity))
            return rec.ErrorCode == ErrNoSpace ? Outcome::Stop : Outcome::Raise;
        e.CdWritePending = 0;
    }

    const uint32_t i = Unit(ce, k);
    const uint32_t m = static_cast<uint32_t>(FirstOfUnit(k) ? e.UnitFirstZoneMB[i]
                                                            : e.UnitCapacityMB[i] - e.UnitFirstZoneMB[i]);
    if (m >= kMapTableMinMB) {
        // One MB more than the zone holds, as the firmware expects.
        if (!e.WriteMapTable(ce, m + 1, e.AreaPages[4]))
            return Outcome::Raise;
        if (!e.WriteSystemPage(ce, e.AreaPages[2], g, groupFirst))
            return Outcome::Raise;
        groupFirst = false;
        // The table again, now with the zone's final state.
        const uint32_t tableNamed = e.BbtPage(ce, zone);
        const uint32_t backupNamed = e.BackupBbtPage(ce, zone);
        e.CdBbtPointer = e.CdBbtCopy;
        e.CdBbtCopy = 0;
        e.BuildBadBlkTbl(ce);
        e.CdBbtPointer = 0;
        uint32_t backup = 0;
        e.BuildBackupBadBlkTbl(ce, false, backup);
        // The system page names both table pages: when a block refused its table now and the
        // table went elsewhere (or, for the backup, nowhere), the system page is written again.
        if ((e.BbtPage(ce, zone) != tableNamed || e.BackupBbtPage(ce, zone) != backupNamed) &&
            !e.WriteSystemPageAgain(ce, g))
            return Outcome::Raise;
        if (firstZone) {
            e.SystemPage0 = e.SysPageAddr[rec.CeList[0]];
            firstZone = false;
        }
    } else if (mb > 0) {
        // Without a map and a system page no reader finds the zone's sectors: the disk would
        // have a hole.
        if (cdTaken) {
            // The image took the room: the operator learns how large it is against the zone.
            const uint64_t room = usable > reserve ? ((usable - reserve) / perMB) & ~uint64_t(1) : 0;
            return Fail("the CD-ROM image of " + std::to_string(e.IsoSize) + " bytes leaves too little of zone " +
                        std::to_string(zone) + " of chip enable " + std::to_string(ce) + " for the disk: " +
                        std::to_string(mb) + " MB of the " + std::to_string(room) +
                        " MB the zone had room for, where a map table needs " + std::to_string(kMapTableMinMB) +
                        " MB (the image takes " + std::to_string(cdReserve) + " blocks with its map tables)");
        }
        return Fail("zone " + std::to_string(zone) + " of chip enable " + std::to_string(ce) + " holds " +
                    std::to_string(mb) + " MB, too few for a map table");
    }
    // A zone that did not use the CD-ROM table copy does not hand it on to the next one.
    e.CdBbtCopy = 0;
    return Outcome::Ok;
}

Outcome FormatRun::Complete(bool& result)
{
    const uint32_t n = rec.CeCount;
    // Bitmap copies of every zone written.
    for (uint8_t g = 0; g < rec.ZoneGroups; g++) {
        for (uint32_t r = 0; r < n; r++) {
            const uint8_t ce = rec.CeList[r];
            for (uint8_t k = 0; k < G; k++) {
                const uint8_t zone = static_cast<uint8_t>(g * G + k);
                if (!formatted[ce][zone])
                    continue;
                e.WindowReset = 1;
                if (!e.SelectChipEnable(ce))
                    return Outcome::Stop;
                Select(ce, zone);
                if (!e.WriteBitmapCopies(ce))
                    return Outcome::Raise;
            }
            if (G > 1)
                e.SelectZone(false, 0, ce);
        }
    }

    // The group pointer page, on the chip enable of zone group 0's first system page.
    if (e.SysBlockCe[0] < kMaxChipEnables) {
        e.WindowReset = 1;
        if (!e.SelectChannelOrFail(e.SysBlockCe[0]))
            return Outcome::Stop;
    }
    if (!e.UpdateGroupPointerPage(0))
        return Outcome::Raise;

    if (e.CdPlacePending != 0 || e.CdWritePending != 0 || e.CdReservePending != 0) {
        e.WriteLog("LowLevelFormat: the CD-ROM area found no zone with room for it");
        e.SetResult(false, ErrAutorun);
        result = false;
    }
    e.WriteTablePointers();   // records its code when it fails; the format goes on

    const uint8_t first = rec.CeList[0];
    e.WindowReset = 1;
    if (!e.SelectChannelOrFail(first))
        return Outcome::Stop;
    e.SelectZone(false, 0, first);
    if (rec.Flash.FlashMode == 9) {
        uint8_t mode = 0;
        if (ReadExternalRam(e.Device, xram::FlashModeReg, 1, &mode)) {
            mode &= static_cast<uint8_t>(~kFlashMode9Bit);
            WriteExternalRam(e.Device, xram::FlashModeReg, 1, &mode);
        }
    }

    // The ID pages, now that every table they name is in place.
    const bool primary = e.BuildIdPage(e.IdZone);
    if (!primary && rec.ErrorCode == ErrLink)
        return Outcome::Raise;
    // The backup again, in the block it was written in; one that was never written is not
    // looked for now (every block after it holds the file system).
    uint32_t page = e.BackupIdPageAddr;
    const bool backup = page != 0xFFFFFFFF && e.BuildBackupIdPage(page, e.IdZone, true);
    if (!backup && rec.ErrorCode == ErrLink)
        return Outcome::Raise;
    if (!primary && !backup) {
        e.SetResult(false, ErrIdPage);
        result = false;
    }
    return Outcome::Ok;
}

bool FormatRun::Run()
{
    if (!Prepare())
        return false;
    bool result = true;
    Outcome o = Outcome::Ok;
    try {
        for (uint8_t g = 0; g < rec.ZoneGroups && o == Outcome::Ok; g++)
            o = Group(g);
        if (o == Outcome::Ok)
            o = Complete(result);
    } catch (...) {
        o = Outcome::Raise;
    }
    if (o == Outcome::Raise)
        e.SetResult(false, ErrFormat);
    return o == Outcome::Ok && result;
}

} // namespace

bool TFlashEngine::LowLevelFormat()
{
    FormatRun run(*this);
    const bool ok = run.Run();
    FormatCapacityMB = 0;
    ZoneLayoutKept = 0;
    FreeDataIndex();
    FreeDataMap();
    FreeCdMap();
    FreeCdIndex();
    CdBbtCopy = 0;
    CdBbtPointer = 0;
    CdBbtCopyPage = 0xFFFFFFFF;
    return ok;
}
