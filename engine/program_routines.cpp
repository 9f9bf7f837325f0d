// The controller programs with loops of their own: the fast pattern write of Scan(Fast), the
// random pattern write of test level 6, the factory bad-block scan of one zone and the
// bad-block check of mode 6.
#include <algorithm>
#include <cstring>
#include <string>

#include "device/proc.h"
#include "device/xram.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "platform/bytes.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kProgramBlockPages = 128;
constexpr uint32_t kParamBlockSize = 16;

constexpr uint32_t kFastBatchBlocks = 56;
constexpr uint32_t kPatternPause = 100;          // ms before each read-back of a pattern write

constexpr uint32_t kRandomUnitPages = 0x10000;   // the random write reports its 65536-page unit
constexpr uint8_t kRandomDone = 0x80;            // byte 7: the chip enable is finished
constexpr uint8_t kRandomNewSeed = 1;            // byte 10: the program asks for a new seed

constexpr uint32_t kFactoryBatchBlocks = 240;
constexpr uint32_t kFactoryResultSize = 36;      // bytes 5..34: 240 bits
constexpr uint32_t kFactoryPauseAgand = 150;
constexpr uint32_t kFactoryPause = 45;
constexpr uint8_t kScanningZoneStart = 0x80;     // 0xFE03 bit 7 while the first pages are read
constexpr uint32_t kProbePages = 28;             // first pages of the zone looked at
constexpr uint32_t kProbeDecides = 14;
constexpr size_t kPatternMarkOffset = 2032;      // data bytes of a page the AGAND test wrote
constexpr uint8_t kPatternMark[6] = {0x1C, 0x71, 0xC7, 0x1C, 0x71, 0xC7};

} // namespace

bool TFlashEngine::FastPatternWrite(uint8_t pattern)
{
    const uint32_t total = PagesPerCe;
    const uint8_t kind = FastTestPattern();
    Randomize(PortRecord->Settings.RandomSeed);
    uint8_t block[kParamBlockSize];
    std::memset(block, 0xFF, sizeof block);
    block[0] = 0x00;
    platform::PutBe24(block + 1, 0);
    block[4] = kFastBatchBlocks;
    block[5] = pattern;
    if (!WriteParamBlock(block, sizeof block))
        return false;
    if (kind == 1 && !UploadRandomChunks(SectorsPerPage() + 1u))
        return false;
    if (!RunProc(Device, kind == 1 ? ProcWrite4PageRandom : ProcWrite4Page, PortRecord->ChipRev)) {
        SetResult(false, ErrLoadProgram);
        return false;
    }
    uint32_t page = 0;
    for (;;) {
        Sleep(kPatternPause);
        uint8_t back[kParamBlockSize];
        if (!ReadParamBlock(back, sizeof back))
            return false;
        uint32_t next = platform::GetBe24(back + 1);
        // The program is always given 56 blocks; near the end it stops at the chip enable's
        // end, or reports the page past the batch, which ends the write as well.
        if (!AcceptNextPage("FastPatternWrite", page, next, kFastBatchBlocks, 0, 0xFFFFFF))
            return false;
        if (next >= total)
            return true;
        std::memcpy(block, back, sizeof block);
        platform::PutBe24(block + 1, next);
        block[4] = kFastBatchBlocks;
        block[5] = pattern;
        if (!WriteParamBlock(block, sizeof block))
            return false;
        if (!JumpNextBatch())
            return false;
        page = next;
    }
}

bool TFlashEngine::RandomPatternWrite()
{
    const uint32_t total = PagesPerCe;
    const uint8_t sectors = SectorsPerPage();
    Randomize(PortRecord->Settings.RandomSeed);
    if (!WindowRead(0))
        return false;
    // Written once: the program keeps its own state in the block.
    uint8_t block[kParamBlockSize];
    std::memset(block, 0xFF, sizeof block);
    platform::PutBe32(block, total);
    block[4] = 0x00;
    block[5] = 0x00;
    block[6] = 0x00;
    block[7] = 0x00;
    block[8] = 0x80;
    block[9] = 0x00;
    block[10] = 0xFF;
    if (!WriteParamBlock(block, sizeof block))
        return false;
    uint8_t seed[6];
    for (uint8_t& b : seed)
        b = static_cast<uint8_t>(RandomBelow(256));
    seed[5] = 0;
    if (!WriteExternalRam(Device, xram::RandomSeedBytes, sizeof seed, seed)) {
        SetResult(false, ErrWriteXram);
        return false;
    }
    if (!UploadRandomChunks(sectors))
        return false;
    if (!RunProc(Device, ProcWrite03, PortRecord->ChipRev)) {
        SetResult(false, ErrLoadProgram);
        return false;
    }

    // The program chooses its batches and reports only the unit it works in; it writes at
    // least one block per call, so a program still busy after more calls than the chip
    // enable has blocks never ends.
    const uint32_t lastUnit = total > 0 ? (total - 1) / kRandomUnitPages : 0;
    const uint32_t maxCalls = total / kProgramBlockPages + 1;
    uint32_t unitSeen = 0;
    for (uint32_t calls = 1;; calls++) {
        uint8_t back[kParamBlockSize];
        if (!ReadParamBlock(back, sizeof back))
            return false;
        uint32_t unit = platform::GetBe16(back + 4);
        if (unit > lastUnit || unit < unitSeen) {
            WriteLog("RandomPatternWrite program answered unit " + std::to_string(unit) + " after call " +
                     std::to_string(calls));
            SetResult(false, ErrProgramAnswer);
            return false;
        }
        unitSeen = unit;
        if (unit % 2 == 0 && !WindowRead(unit * kRandomUnitPages))
            return false;
        if (back[7] == kRandomDone) {
            Sleep(kPatternPause);
            return true;
        }
        if (StopRequested())
            return false;
        if (calls == maxCalls) {
            WriteLog("RandomPatternWrite program did not finish after call " + std::to_string(calls));
            SetResult(false, ErrProgramAnswer);
            return false;
        }
        if (back[10] == kRandomNewSeed) {
            seed[5]++;
            if (!WriteExternalRam(Device, xram::RandomSeedBytes, sizeof seed, seed)) {
                SetResult(false, ErrWriteXram);
                return false;
            }
        }
        if (!JumpNextBatch())
            return false;
    }
}

bool TFlashEngine::FactoryBadBlockScan(uint32_t firstPage, uint32_t endPage, TBlockBitmap& bitmap, uint32_t partByte)
{
    if (endPage <= firstPage || firstPage % kProgramBlockPages != 0)
        return true;   // no block to scan
    const uint8_t cellType = PortRecord->CellType;

    uint8_t mode = 0;
    if (!ReadExternalRam(Device, xram::FlashModeReg, 1, &mode)) {
        SetResult(false, ErrReadXram);
        return false;
    }
    uint8_t value = mode | kScanningZoneStart;
    if (!WriteExternalRam(Device, xram::FlashModeReg, 1, &value)) {
        SetResult(false, ErrWriteXram);
        return false;
    }
    // The first pages tell an AGAND flash that holds the maker's test pattern.
    uint32_t patternPages = 0;
    uint32_t plainPages = 0;
    TPageBuffer page;
    for (uint32_t i = 0; i < kProbePages && patternPages < kProbeDecides && plainPages < kProbeDecides; i++) {
        if (!ReadPhyPage(Device, firstPage + i, 1, page.data(), page.size(), SectorsPerPage())) {
            SetResult(false, ErrLink);
            return false;
        }
        if (std::memcmp(page.data() + kReadDataOffset + kPatternMarkOffset, kPatternMark, sizeof kPatternMark) == 0)
            patternPages++;
        else
            plainPages++;
    }
    value = mode & static_cast<uint8_t>(~kScanningZoneStart);
    if (!WriteExternalRam(Device, xram::FlashModeReg, 1, &value)) {
        SetResult(false, ErrWriteXram);
        return false;
    }

    uint32_t n = std::max<uint32_t>(1, std::min(kFactoryBatchBlocks, (endPage - firstPage) / kProgramBlockPages));
    uint8_t block[kParamBlockSize];
    auto build = [&](uint32_t at) {
        std::memset(block, 0xFF, sizeof block);
        block[0] = 0x00;
        platform::PutBe24(block + 1, at);
        block[4] = static_cast<uint8_t>(n);
    };
    build(firstPage);
    if (!WriteParamBlock(block, sizeof block))
        return false;
    int8_t procedure = ProcChkBadBlkSlc;
    if (cellType == 1)
        procedure = ProcChkBadBlkMlc;
    else if (cellType == 2)
        procedure = patternPages > plainPages ? ProcChkBadBlkAgand : ProcChkBadBlkMlc;
    if (!RunProc(Device, procedure, PortRecord->ChipRev)) {
        SetResult(false, ErrLoadProgram);
        return false;
    }

    uint32_t at = firstPage;
    for (;;) {
        Sleep(cellType == 2 ? kFactoryPauseAgand : kFactoryPause);
        uint8_t back[kFactoryResultSize];
        if (!ReadParamBlock(back, sizeof back))
            return false;
        uint32_t next = platform::GetBe24(back + 1);
        if (!AcceptNextPage("FactoryBadBlockScan", at, next, n, 0, endPage))
            return false;
        // Blocks count from the start of the scanned range, into the range's bitmap part.
        const uint32_t done = (next - at) / kProgramBlockPages;
        const uint64_t firstBit = uint64_t(partByte) * 8 + (at - firstPage) / kProgramBlockPages;
        for (uint32_t i = 0; i < done; i++) {
            if ((back[5 + i / 8] >> (i % 8)) & 1)
                continue;
            uint64_t bit = firstBit + i;
            if (bit < kBitmapBlocks)
                bitmap.Bits[bit >> 3] &= static_cast<uint8_t>(~(1u << (bit & 7)));
        }
        if (next >= endPage)
            return true;
        n = next + kFactoryBatchBlocks * kProgramBlockPages < endPage
                ? kFactoryBatchBlocks
                : std::max<uint32_t>(1, (endPage - next) / kProgramBlockPages);
        build(next);
        if (!WriteParamBlock(block, sizeof block))
            return false;
        if (!JumpNextBatch())
            return false;
        at = next;
    }
}

bool TFlashEngine::BadBlockCheck(TBlockBitmap&)
{
    uint8_t block[5] = {0x00, 0x00, 0x00, 0x00, 128};
    if (!WriteParamBlock(block, sizeof block))
        return false;
    // No chip revision has a program for this check, so RunProc shows "Proc Name Invalid"
    // and fails. Were one ever to start, its answers have no defined meaning here: the
    // check is not reported as done.
    RunProc(Device, ProcBadBlockCheck, PortRecord->ChipRev);
    SetResult(false, ErrLoadProgram);
    return false;
}
