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

    // The blocks identification read from are passed over by the erases and the test patterns:
    // the zone's new table erases them. The fast and the random pattern programs write every
    // block whatever the bitmap says, so there the blocks are erased with the others (Scan(Fast)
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
        // 10. The test level.
        if (set.TestPattern < 6) {
            const TTestLevel& level = kLevels[set.TestPattern];
            for (uint32_t s = 0; s < level.Steps; s++) {
                const TLevelStep& step = level.Step[s];
                SetProgressRange(static_cast<uint8_t>((q / level.Divisor) * (s + 1)));
                SetProgress(100);
                if (step.Erase && !eraseAll())
                    return false;
                bool written = perChipEnable([&](uint8_t ce) {
                    if (level.Switch && !WriteScanSwitch(1))
                        return false;
                    bool ok = step.Kind == TPatternKind::Random ? RandomPatternWrite()
                                                               : PatternWrite(rec.Bitmaps[ce], step.Pattern);
                    return ok && (!level.Switch || WriteScanSwitch(0));
                });
                if (!written || !verifyAll())
                    return false;
            }
        }
        // 11, 12.
        if (!eraseAll())
            return false;
        if (kept)
            kept->Show();
        if (set.TestPlane == 1)
            AutoDetectPlane();
        // 13. A table page for every zone that keeps its reserve. A zone whose table found
        // no block is only not counted; a table write that recorded a failure (a command,
        // a capacity the record cannot hold) ends the scan with that code. A block that
        // refused its table page goes bad and may lower the capacity that the tables written
        // before it record: then the tables written are written again, until a pass ends
        // with the capacity it started with (blocks only ever go bad, so this ends).
        bool written[kMaxChipEnables][kMaxZones] = {};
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
                    uint32_t usable = UsableBlocks(ce, AreaPages[7], AreaPages[6]);
                    if (usable < reserve)
                        continue;
                    if (BuildBadBlkTbl(ce)) {
                        tableWritten = true;
                        if (inTable)
                            written[ce][z] = true;
                    } else if (rec.Passed == 0) {
                        return false;
                    }
                }
            }
            if (ComputeCapacity() == recorded)
                break;
        }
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
