// The flash test of Scan, Scan(Fast) and the first step of Low Level Format: the channel
// alias check, the erase, the test patterns of the test level written and verified by the
// controller programs, the final erase, the plane detection and the bad-block tables.
#include <cstring>
#include <functional>
#include <optional>

#include "device/flash_params.h"
#include "device/xram.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "platform/clock.h"

namespace {

constexpr uint8_t kScanBit = 0x10;       // 0xFE03 bit 4 during the scan, ECC bits in 0..3
constexpr uint32_t kEndPause = 1000;
constexpr uint8_t kRandomLevel = 5;     // TestPattern of Level 6: the random pattern program

// The channel alias test pages: header fill and data fill at positions 0..3 quarters.
constexpr uint8_t kAliasHeaderFill[4] = {0xAA, 0x55, 0xA5, 0x5A};
constexpr uint8_t kAliasDataFill[4] = {0x55, 0xAA, 0x5A, 0xA5};

// One step of a test level: an erase first (or not), then a pattern write.
enum class TPatternKind { Pattern, Random };
struct TLevelStep {
    bool Erase;
    TPatternKind Kind;
    uint8_t Pattern;
};
struct TTestLevel {
    uint8_t Divisor;          // of the progress
    bool Switch;              // 0xFE70 := 1 around each pattern write
    uint8_t Steps;
    TLevelStep Step[4];
};

// By TOptionSettings.TestPattern 0..5 (Level 1..6).
constexpr TTestLevel kLevels[6] = {
    {5, false, 4, {{false, TPatternKind::Pattern, 6}, {true, TPatternKind::Pattern, 7},
                   {true, TPatternKind::Pattern, 0}, {true, TPatternKind::Pattern, 8}}},
    {4, false, 3, {{false, TPatternKind::Pattern, 6}, {true, TPatternKind::Pattern, 0},
                   {true, TPatternKind::Pattern, 8}, {}}},
    {3, false, 2, {{false, TPatternKind::Pattern, 0}, {true, TPatternKind::Pattern, 8}, {}, {}}},
    {2, false, 1, {{false, TPatternKind::Pattern, 6}, {}, {}, {}}},
    {2, true, 1, {{false, TPatternKind::Pattern, 9}, {}, {}, {}}},
    {2, true, 1, {{false, TPatternKind::Random, 0}, {}, {}, {}}},
};

// Window reads before an operation at `page`: the start of its 0x40000-page range and, in
// the range's upper half, the start of that half. Their results do not matter.
void AliasWindowReads(HANDLE device, uint32_t page, uint8_t sectors)
{
    TPageBuffer scratch;
    ReadPhyPage(device, page & ~uint32_t(0x3FFFF), 1, scratch.data(), scratch.size(), sectors);
    if ((page & 0x3FFFF) >= 0x20000)
        ReadPhyPage(device, page & ~uint32_t(0x1FFFF), 1, scratch.data(), scratch.size(), sectors);
}

} // namespace

bool TFlashEngine::SelectForProgram(uint8_t ce)
{
    if (!SelectChipEnable(ce))
        return false;
    SelectZone(false, 0, ce);
    return true;
}

bool TFlashEngine::WriteScanSwitch(uint8_t value)
{
    if (!WriteExternalRam(Device, xram::ScanSwitch, 1, &value)) {
        SetResult(false, ErrWriteXram);
        return false;
    }
    return true;
}

// 0xFE03: bit 4 and the ECC bits at the start, bit 4 cleared at the end.
bool TFlashEngine::ScanRegister(bool start)
{
    uint8_t value = 0;
    if (!ReadExternalRam(Device, xram::FlashModeReg, 1, &value)) {
        SetResult(false, ErrReadXram);
        return false;
    }
    if (start)
        value = static_cast<uint8_t>(((value | kScanBit) & 0xF0) | (PortRecord->Settings.EccBits & 0x0F));
    else
        value &= static_cast<uint8_t>(~kScanBit);
    if (!WriteExternalRam(Device, xram::FlashModeReg, 1, &value)) {
        SetResult(false, ErrWriteXram);
        return false;
    }
    return true;
}

// The test page the channel alias check leaves in the first block of a quarter, byte for byte.
bool TFlashEngine::IsAliasCheckPage(uint32_t page, const uint8_t* read) const
{
    if (PagesPerCe < 4 || page % (PagesPerCe / 4) != 0 || page / (PagesPerCe / 4) >= 4)
        return false;
    const uint32_t i = page / (PagesPerCe / 4);
    if (read[kReadHeaderOffset + kHdrMarker] != kAliasHeaderFill[i])
        return false;
    const size_t dataBytes = static_cast<size_t>(SectorsPerPage()) * kSectorSize;
    for (size_t k = 0; k < dataBytes; k++)
        if (read[kReadDataOffset + k] != kAliasDataFill[i])
            return false;
    return true;
}

// Two list entries that address one chip: what the first writes, the second reads back.
bool TFlashEngine::ChannelAliasCheck()
{
    const TPortRecord& rec = *PortRecord;
    const uint8_t sectors = SectorsPerPage();
    const uint8_t cellType = rec.CellType;
    const uint8_t ce[2] = {rec.CeList[0], rec.CeList[1]};
    uint32_t positions[4];
    for (uint32_t i = 0; i < 4; i++)
        positions[i] = i * (PagesPerCe / 4);

    for (uint8_t which : {0, 1}) {
        if (!SelectChipEnable(ce[which]))
            return false;
        for (uint32_t p : positions) {
            AliasWindowReads(Device, p, sectors);
            EraseBlock(Device, p, 1, cellType);
        }
    }
    if (!SelectChipEnable(ce[0]))
        return false;
    const size_t dataBytes = static_cast<size_t>(sectors) * kSectorSize;
    for (uint32_t i = 0; i < 4; i++) {
        AliasWindowReads(Device, positions[i], sectors);
        TPageBuffer page;
        std::memset(page.data() + kWriteHeaderOffset, kAliasHeaderFill[i], kSectorSize);
        std::memset(page.data() + kWriteDataOffset, kAliasDataFill[i], kPageDataMax);
        if (!WriteMultiPhyPage(Device, positions[i], 1, page.data(), page.size(), sectors)) {
            SetResult(false, ErrLink);
            return false;
        }
    }
    if (!SelectChipEnable(ce[1]))
        return false;
    uint32_t alike = 0;
    for (uint32_t i = 0; i < 4; i++) {
        TPageBuffer page;
        if (!ReadPhyPage(Device, positions[i], 1, page.data(), page.size(), sectors)) {
            SetResult(false, ErrLink);
            return false;
        }
        bool same = true;
        for (size_t k = 0; k < dataBytes && same; k++)
            same = page[kReadDataOffset + k] == kAliasDataFill[i];
        if (same)
            alike++;
    }
    if (alike == 4) {
        SetResult(false, ErrChannel);
        return false;
    }
    return true;
}

// The level's steps, each an erase (but the first), a pattern write and its verify, over what
// `each` runs a step for: the chip enables, or one kept block at a time. With `report` each
// step first reports its progress segment (`q` the run's share of a chip enable).
bool TFlashEngine::RunTestLevel(const TEachUnit& each, bool report, uint32_t q)
{
    TPortRecord& rec = *PortRecord;
    const uint8_t pattern = rec.Settings.TestPattern;
    if (pattern >= 6)
        return true;
    const TTestLevel& level = kLevels[pattern];
    for (uint32_t s = 0; s < level.Steps; s++) {
        const TLevelStep& step = level.Step[s];
        if (report) {
            SetProgressRange(static_cast<uint8_t>((q / level.Divisor) * (s + 1)));
            SetProgress(100);
        }
        if (step.Erase && !each([&](uint8_t ce) { return EraseAll(rec.Bitmaps[ce]); }))
            return false;
        const bool written = each([&](uint8_t ce) {
            if (level.Switch && !WriteScanSwitch(1))
                return false;
            bool ok = step.Kind == TPatternKind::Random ? RandomPatternWrite()
                                                       : PatternWrite(rec.Bitmaps[ce], step.Pattern);
            return ok && (!level.Switch || WriteScanSwitch(0));
        });
        if (!written || !each([&](uint8_t ce) { return VerifyPattern(rec.Bitmaps[ce]); }))
            return false;
    }
    return true;
}

// Step 13: a table page for every zone that keeps its reserve. A zone whose table found no
// block is only not counted; a table write that recorded a failure (a command, a capacity the
// record cannot hold) ends the scan with that code.
// The blocks identification kept (the tables the run started from) have been passed over by
// the level; the first pass writes each zone's table past them and so releases them, and then
// they are tested at the run's level as every other block was. A block that went bad (a kept
// one, or one that refused its table page) changes what the tables record: the tables written
// are written again, until a pass ends with the capacity it started with and no block failed
// (blocks only ever go bad, so this ends).
bool TFlashEngine::WriteScanTables(uint32_t reserve, bool& tableWritten)
{
    TPortRecord& rec = *PortRecord;
    const uint32_t n = rec.CeCount;
    const uint8_t zones = ZonesBySizeClass();
    const std::vector<TKeptBlock> toTest = KeptBlocks;
    bool written[kMaxChipEnables][kMaxZones] = {};
    struct TAvoidKept {
        bool& Flag;
        ~TAvoidKept() { Flag = false; }
    } avoid{AvoidKeptBlocks};
    AvoidKeptBlocks = true;
    for (bool again = false;; again = true) {
        const uint32_t recorded = ComputeCapacity();
        for (uint32_t i = 0; i < n; i++) {
            uint8_t ce = rec.CeList[i];
            WindowReset = 1;
            if (!SelectChipEnable(ce))
                return false;
            SelectZone(false, 0, ce);
            for (uint8_t z = 0; z < zones; z++) {
                const bool inTable = ce < kMaxChipEnables && z < kMaxZones;
                if (again && !(inTable && written[ce][z]))
                    continue;
                if (z >= 1)
                    SelectZone(true, z, ce);
                const uint32_t before = inTable ? BbtPages[ce][z] : 0xFFFF;
                uint32_t usable = UsableBlocks(ce, AreaPages[7], AreaPages[6]);
                if (usable < reserve) {
                    // A zone that lost its reserve since its table was written keeps no table
                    // that shows its lost block good.
                    if (again && before != 0xFFFF) {
                        if (!RetireTableBlock(ce, before + ZoneBase()))
                            return false;
                        BbtPages[ce][z] = 0xFFFF;
                        written[ce][z] = false;
                    }
                    continue;
                }
                if (BuildBadBlkTbl(ce)) {
                    if (inTable)
                        written[ce][z] = true;
                    // A rewrite may stand in another block than the table before it: the
                    // one the kept block's test left free, or one past a block gone bad.
                    if (again && before != 0xFFFF && !RetireEarlierTable(ce, before + ZoneBase()))
                        return false;
                } else if (rec.Passed == 0) {
                    return false;
                } else if (again && inTable && written[ce][z]) {
                    // No block took the table again: the earlier one does not show what failed since.
                    if (before != 0xFFFF && !RetireTableBlock(ce, before + ZoneBase()))
                        return false;
                    BbtPages[ce][z] = 0xFFFF;
                    written[ce][z] = false;
                }
            }
        }
        bool keptFailed = false;
        if (!again) {
            AvoidKeptBlocks = false;
            if (!toTest.empty()) {
                const uint32_t badBefore = CountBadBlocks();
                if (!ReleaseRemainingKeptBlocks() || !TestKeptBlocks(toTest))
                    return false;
                // A kept block went bad, or its test took the table written into it.
                keptFailed = CountBadBlocks() != badBefore || TestedTableBlock(toTest);
            }
        }
        if (!keptFailed && ComputeCapacity() == recorded)
            break;
    }
    tableWritten = false;
    for (uint32_t i = 0; i < n; i++)
        for (uint8_t z = 0; z < zones; z++)
            if (rec.CeList[i] < kMaxChipEnables && z < kMaxZones && written[rec.CeList[i]][z])
                tableWritten = true;
    return true;
}

bool TFlashEngine::ScanDriver(uint8_t weight)
{
    TPortRecord& rec = *PortRecord;
    const TOptionSettings& set = rec.Settings;
    if (!ChipEnableListValid()) {
        SetResult(false, ErrFlashType);
        return false;
    }
    const uint32_t q = weight / rec.CeCount;
    const bool fast = RunMode() == 2;

    // 1..3: reserve, plane prefill, table pages.
    const bool twoPlane = FeatureSwitch(FeatureTwoPlane) != 0;
    const uint32_t reserve = twoPlane ? set.TwoPlaneRsvBlk : set.SinglePlaneRsvBlk;
    const uint8_t fill = set.TestPlane == 2 ? 0x55 : set.TestPlane == 3 ? 0xAA : 0xFF;
    for (TBlockBitmap& bitmap : rec.Bitmaps)
        std::memset(bitmap.Bits, fill, sizeof bitmap.Bits);
    // The first 16 entries of the (chip enable x zones + zone) table.
    const uint8_t zones = ZonesBySizeClass();
    for (uint32_t c = 0; c < kMaxChipEnables; c++)
        for (uint32_t z = 0; z < zones; z++)
            if (c * zones + z < 16)
                BbtPages[c][z] = 0xFFFF;

    // 4. Stored tables.
    if (set.RsvBadBlkTable != 0) {
        IdentifyAndLocateTables();
        // No chip enable left, or a failure identification recorded (a command, the
        // flash-ID assignment): the run ends with that code.
        if (rec.CeCount == 0 || rec.Passed == 0)
            return false;
        if (!ChipEnableListValid()) {
            SetResult(false, ErrNoValidBlock);
            return false;
        }
    }
    const uint32_t n = rec.CeCount;
    auto perChipEnable = [&](const std::function<bool(uint8_t)>& step) {
        for (uint32_t i = 0; i < n; i++) {
            uint8_t ce = rec.CeList[i];
            if (!SelectForProgram(ce) || !step(ce))
                return false;
        }
        return true;
    };
    auto eraseAll = [&] { return perChipEnable([&](uint8_t ce) { return EraseAll(rec.Bitmaps[ce]); }); };
    auto verifyAll = [&] { return perChipEnable([&](uint8_t ce) { return VerifyPattern(rec.Bitmaps[ce]); }); };

    // The blocks identification read from are passed over by the erases and the test patterns
    // until the zone's new table stands elsewhere; then they are erased and tested at the level
    // (`WriteScanTables`). The fast and the random pattern programs write every block whatever
    // the bitmap says, so there the blocks are erased and tested with the others (Scan(Fast)
    // writes no tables either).
    std::optional<TKeptBlocksHidden> kept;
    if (!fast && set.TestPattern != kRandomLevel)
        kept.emplace(*this);
    else
        KeptBlocks.clear();

    // 5..8.
    if (n > 1 && !ChannelAliasCheck())
        return false;
    if (!ScanRegister(true))
        return false;
    SelectZone(false, 0, rec.CeList[0]);
    if (!SelectChannelOrFail(rec.CeList[0]) || !eraseAll())
        return false;

    bool tableWritten = false;
    if (fast) {
        // 9. One fast pattern, verified; no tables.
        SetProgressRange(static_cast<uint8_t>(q / 2));
        SetProgress(100);
        const uint8_t random = FastTestPattern();
        if (!perChipEnable([&](uint8_t) {
                return WriteScanSwitch(random) && FastPatternWrite(9) && WriteScanSwitch(0);
            }))
            return false;
        if (!verifyAll())
            return false;
        rec.BadBlockCount = CountBadBlocks();
        tableWritten = true;
    } else {
        // 10..12. The test level over the chip enables, the final erase, the plane.
        if (!RunTestLevel(perChipEnable, true, q))
            return false;
        if (!eraseAll())
            return false;
        if (kept)
            kept->Show();
        if (set.TestPlane == 1)
            AutoDetectPlane();
        // 13.
        if (!WriteScanTables(reserve, tableWritten))
            return false;
        rec.BadBlockCount = CountBadBlocks();
    }

    // 14.
    SelectZone(false, 0, rec.CeList[0]);
    if (n > 1 && !SelectChannelOrFail(rec.CeList[0]))
        return false;
    if (!ScanRegister(false))
        return false;
    if (!tableWritten) {
        SetResult(false, ErrBuildBbt);
        return false;
    }
    if (fast) {
        // A device that keeps no usable capacity has not passed, with tables or without.
        rec.DiskSizeMB = ComputeCapacity();
        if (rec.DiskSizeMB == 0) {
            SetResult(false, ErrNoSpace);
            return false;
        }
    }
    SetProgressRange(weight);
    Sleep(kEndPause);
    SetProgress(100);
    return true;
}
