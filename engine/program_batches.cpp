// The host side of the controller-resident programs: a program works through a batch of
// blocks per call with its parameter block at 0xA500; the host reads the block back, records
// the blocks that failed and starts the next batch. These are the pieces every program
// routine shares, and the batch loop of the erase, pattern-write and verify programs, whose
// differences a TBatchRoutine spells out.
#include <algorithm>
#include <cstring>
#include <string>

#include "device/flash_params.h"
#include "device/proc.h"
#include "device/xram.h"
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/shared_state.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/messages.h"

namespace {

// The block of the bit fields is page / 128, whatever PagesPerBlock says.
constexpr uint32_t kProgramBlockPages = 128;
constexpr uint32_t kParamBlockSize = 16;
constexpr uint32_t kWindowStep = 0x20000;

// Group A flash has no rows in the second half of every 0x80000 pages, group B in the second
// half of every 0x100000 pages; batches jump over them.
constexpr uint32_t kGroupAGap = 0x40000;
constexpr uint32_t kGroupBGap = 0x80000;
constexpr uint32_t kGroupSkipLimit = 0x400000;   // the largest chip enable

bool BitmapBit(const TBlockBitmap& bitmap, uint32_t block)
{
    if (block >= kBitmapBlocks)
        return false;
    return (bitmap.Bits[block >> 3] >> (block & 7)) & 1;
}

void ClearBitmapBit(TBlockBitmap& bitmap, uint32_t block)
{
    if (block < kBitmapBlocks)
        bitmap.Bits[block >> 3] &= static_cast<uint8_t>(~(1u << (block & 7)));
}

uint32_t GroupSlack(TFlashEngine::TFlashGroup group)
{
    return group == TFlashEngine::TFlashGroup::A ? kGroupAGap
         : group == TFlashEngine::TFlashGroup::B ? kGroupBGap : 0;
}

// The next page moved past a missing half.
uint32_t SkipGroupGap(TFlashEngine::TFlashGroup group, uint32_t next)
{
    if (next >= kGroupSkipLimit)
        return next;
    if (group == TFlashEngine::TFlashGroup::A && next % (2 * kGroupAGap) == kGroupAGap)
        return next + kGroupAGap;
    if (group == TFlashEngine::TFlashGroup::B && next % (2 * kGroupBGap) == kGroupBGap)
        return next + kGroupBGap;
    return next;
}

void ClearMissingHalves(TBlockBitmap& bitmap, TFlashEngine::TFlashGroup group)
{
    // Group A: blocks 2048..4095 of every 4096 (bytes 256..511 of every 512); group B:
    // blocks 0x1000..0x1FFF of every 0x2000 (bytes 512..1023 of every 1024).
    size_t period = group == TFlashEngine::TFlashGroup::A ? 512 : group == TFlashEngine::TFlashGroup::B ? 1024 : 0;
    if (period == 0)
        return;
    for (size_t at = 0; at < sizeof bitmap.Bits; at += period)
        std::memset(bitmap.Bits + at + period / 2, 0x00, period / 2);
}

} // namespace

// ---- Random test data -------------------------------------------------------------------
// The generator: a 32-bit Weyl sequence (the state advances by 0x9E3779B9) whose every value
// goes through the lowbias32 mixing function (x ^= x >> 16; x *= 0x7FEB352D; x ^= x >> 15;
// x *= 0x846CA68B; x ^= x >> 16); a draw is the mixed value's upper 31 bits. Every byte of
// every bit position is well spread, so RandomBelow(256) gives even bytes.

void TFlashEngine::Randomize(uint32_t seed)
{
    RandomState = seed;
}

int32_t TFlashEngine::RandomBelow(int32_t n)
{
    if (n == 0)
        return 0;
    RandomState += 0x9E3779B9u;
    uint32_t x = RandomState;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    int32_t draw = static_cast<int32_t>(x >> 1);
    return draw % n;
}

uint8_t TFlashEngine::FastTestPattern() const
{
    // The options dialog stores 0 or 1 for Scan(Fast); any other value runs as 0 (the fixed
    // pattern), so the programs of a run always match each other.
    return PortRecord->Settings.TestPattern == 1 ? 1 : 0;
}

bool TFlashEngine::UploadRandomSeed()
{
    uint8_t seed[6];
    for (uint8_t& b : seed)
        b = static_cast<uint8_t>(RandomBelow(256));
    if (!WriteExternalRam(Device, xram::RandomSeedBytes, sizeof seed, seed)) {
        SetResult(false, ErrWriteXram);
        return false;
    }
    return true;
}

bool TFlashEngine::UploadRandomChunks(uint32_t chunks)
{
    uint8_t chunk[kSectorSize];
    for (uint32_t k = 0; k < chunks; k++) {
        for (uint8_t& b : chunk)
            b = static_cast<uint8_t>(RandomBelow(256));
        if (!WriteExternalRam(Device, xram::PageBufferSector(static_cast<uint8_t>(k)), sizeof chunk, chunk)) {
            SetResult(false, ErrWriteXram);
            return false;
        }
    }
    return true;
}

// ---- Shared pieces of the batch protocol -------------------------------------------------

TFlashEngine::TFlashGroup TFlashEngine::FlashGroup() const
{
    if (IsFlashIdGroupA(PortRecord->FlashId))
        return TFlashGroup::A;
    if (IsFlashIdGroupB(PortRecord->FlashId))
        return TFlashGroup::B;
    return TFlashGroup::None;
}

uint32_t TFlashEngine::BlocksBySpeed(uint32_t veryFast, uint32_t fast) const
{
    switch (PortRecord->Settings.ScanSpeed) {
    case 0: return veryFast;
    case 1: return fast;
    default: return 1;
    }
}

uint32_t TFlashEngine::BatchBlocks(uint32_t perBatch, uint32_t page, uint32_t end) const
{
    uint32_t left = page < end ? (end - page) / kProgramBlockPages : 0;
    return std::max<uint32_t>(1, std::min(perBatch, left));
}

bool TFlashEngine::WindowRead(uint32_t page)
{
    TPageBuffer scratch;
    if (!ReadPhyPage(Device, page, 1, scratch.data(), scratch.size(), SectorsPerPage())) {
        SetResult(false, ErrLink);
        return false;
    }
    return true;
}

bool TFlashEngine::SetTimingBits(uint8_t& kept)
{
    if (!ReadExternalRam(Device, xram::FlashTiming, 1, &kept)) {
        SetResult(false, ErrReadXram);
        return false;
    }
    uint8_t value = kept & 0xFC;
    uint8_t timingClass = GetTimingClass(*PortRecord);
    if (timingClass == 4)
        value |= 0x02;
    else if (timingClass == 8)
        value |= 0x01;
    if (!WriteExternalRam(Device, xram::FlashTiming, 1, &value)) {
        SetResult(false, ErrWriteXram);
        return false;
    }
    return true;
}

bool TFlashEngine::RestoreTiming(uint8_t kept)
{
    if (!WriteExternalRam(Device, xram::FlashTiming, 1, &kept)) {
        SetResult(false, ErrWriteXram);
        return false;
    }
    return true;
}

bool TFlashEngine::StopRequested()
{
    if (PortIndex < kPortCount && StopFlags[PortIndex].load() != 0) {
        SetResult(false, ErrStopped);
        return true;
    }
    return false;
}

bool TFlashEngine::JumpNextBatch()
{
    if (!JumpToAddress(Device, xram::ProgramArea)) {
        ShowMessage("Jump failed");
        SetResult(false, ErrLoadProgram);
        return false;
    }
    return true;
}

bool TFlashEngine::WriteParamBlock(const uint8_t* block, uint32_t length)
{
    if (!WriteExternalRam(Device, xram::ParamBlock, length, block)) {
        SetResult(false, ErrWriteXram);
        return false;
    }
    return true;
}

bool TFlashEngine::ReadParamBlock(uint8_t* block, uint32_t length)
{
    if (!ReadExternalRam(Device, xram::ParamBlock, length, block)) {
        SetResult(false, ErrReadXram);
        return false;
    }
    return true;
}

bool TFlashEngine::AcceptNextPage(const char* routine, uint32_t first, uint32_t next, uint32_t blocks,
                                  uint32_t slack, uint32_t end)
{
    uint64_t limit = uint64_t(first) + uint64_t(blocks) * kProgramBlockPages + slack;
    if (next > first && next % kProgramBlockPages == 0 && next <= end && next <= limit)
        return true;
    WriteLog(std::string(routine) + " program answered next page " + std::to_string(next) +
             " for the batch from page " + std::to_string(first));
    SetResult(false, ErrProgramAnswer);
    return false;
}

void TFlashEngine::BuildBatchBlock(uint8_t (&block)[16], uint32_t page, uint32_t blocks,
                                   const TBlockBitmap& bitmap, uint8_t fieldOffset) const
{
    std::memset(block, 0xFF, sizeof block);
    block[0] = 0x00;
    platform::PutBe24(block + 1, page);
    block[4] = static_cast<uint8_t>(blocks);
    for (uint32_t i = 0; i < blocks; i++)
        if (!BitmapBit(bitmap, page / kProgramBlockPages + i))
            block[fieldOffset + i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
}

// The batch loop of EraseAll, PatternWrite and VerifyPattern. `beforeStart` runs after the
// first block is written and before the program starts (the random uploads), and
// `beforeLaterBatch` before each later block is written.
bool TFlashEngine::RunBlockBatches(TBlockBitmap& bitmap, const TBatchRoutine& r,
                                   const std::function<bool()>& beforeStart,
                                   const std::function<bool()>& beforeLaterBatch)
{
    const TFlashGroup group = FlashGroup();
    // The whole chip enable, or the block range a kept block's test narrows it to.
    const uint32_t total = ProgramRange.End != 0 ? std::min(ProgramRange.End, PagesPerCe) : PagesPerCe;
    const uint32_t start = ProgramRange.First - ProgramRange.First % kProgramBlockPages;
    if (start >= total)
        return true;   // no block to work through
    const uint32_t fieldBlocks = r.FieldOffset == 7 ? 8 : 32;
    const uint32_t perBatch = std::min(r.BlocksPerBatch, fieldBlocks);
    const bool record = r.RecordUnderDownGrade || PortRecord->Settings.FlashTypeSel != 1;
    if (r.ClearMissingHalves)
        ClearMissingHalves(bitmap, group);

    uint32_t page = start;
    uint32_t n = BatchBlocks(perBatch, page, total);
    if (r.WindowReads && !WindowRead(start))
        return false;
    uint8_t block[kParamBlockSize];
    BuildBatchBlock(block, page, n, bitmap, r.FieldOffset);
    if (r.FieldOffset == 7) {
        block[5] = r.Pattern;
        block[6] = 1;   // the first batch
    }
    if (!WriteParamBlock(block, sizeof block))
        return false;
    if (beforeStart && !beforeStart())
        return false;
    uint8_t kept = 0;
    if (r.TimingBeforeStart && !SetTimingBits(kept))
        return false;
    if (!RunProc(Device, r.Procedure, PortRecord->ChipRev)) {
        SetResult(false, ErrLoadProgram);
        return false;
    }
    if (!r.TimingBeforeStart && !SetTimingBits(kept))
        return false;

    while (page < total) {
        const uint32_t first = page;
        if (r.PauseMs != 0)
            Sleep(r.PauseMs);
        uint8_t back[kParamBlockSize];
        if (!ReadParamBlock(back, sizeof back))
            return false;
        uint32_t next = platform::GetBe24(back + 1);
        if (!AcceptNextPage(r.Name, first, next, n, GroupSlack(group), total))
            return false;
        if (r.WindowReads && next % kWindowStep == 0 && !WindowRead(next))
            return false;
        // Only the blocks of this batch: a program that ran into a missing half reports no
        // more than the blocks it was given.
        const uint32_t done = std::min((next - first) / kProgramBlockPages, n);
        if (record) {
            for (uint32_t i = 0; i < done; i++)
                if (((back[r.FieldOffset + i / 8] >> (i % 8)) & 1) == 0)
                    ClearBitmapBit(bitmap, first / kProgramBlockPages + i);
        }
        if (r.CountAfterBatch)
            PortRecord->BadBlockCount = CountBadBlocks();
        if (ProgramRange.End != 0 && next >= total)
            break;   // a narrowed range ends at its last block, before any gap or window past it
        next = SkipGroupGap(group, next);
        if (group != TFlashGroup::None && r.WindowReads && next != total && !WindowRead(next))
            return false;
        if (next >= total)
            break;
        if (StopRequested())
            return false;
        n = BatchBlocks(perBatch, next, total);
        if (r.LaterFromReadBack) {
            // The block read back, with the new batch and the bitmap's bits of its blocks;
            // the bits above the count stay as the program left them.
            std::memcpy(block, back, sizeof block);
            platform::PutBe24(block + 1, next);
            block[4] = static_cast<uint8_t>(n);
            block[5] = r.Pattern;
            block[6] = 0;
            for (uint32_t i = 0; i < n; i++) {
                uint8_t mask = static_cast<uint8_t>(1u << (i % 8));
                if (BitmapBit(bitmap, next / kProgramBlockPages + i))
                    block[r.FieldOffset + i / 8] |= mask;
                else
                    block[r.FieldOffset + i / 8] &= static_cast<uint8_t>(~mask);
            }
        } else {
            BuildBatchBlock(block, next, n, bitmap, r.FieldOffset);
        }
        if (beforeLaterBatch && !beforeLaterBatch())
            return false;
        if (!WriteParamBlock(block, sizeof block))
            return false;
        if (!JumpNextBatch())
            return false;
        page = next;
    }
    return RestoreTiming(kept);
}

// ---- The block-batch routines ------------------------------------------------------------

bool TFlashEngine::EraseAll(TBlockBitmap& bitmap)
{
    const TOptionSettings& set = PortRecord->Settings;
    TBatchRoutine r{};
    r.Name = "EraseAll";
    r.Procedure = ProcErase;
    r.FieldOffset = 5;
    // AGAND flash under Down Grade is erased block by block.
    r.BlocksPerBatch = (PortRecord->CellType == 2 && set.FlashTypeSel == 1) ? 1 : BlocksBySpeed(32, 16);
    r.ClearMissingHalves = true;
    r.WindowReads = true;
    r.PauseMs = 0;
    r.RecordUnderDownGrade = false;
    r.CountAfterBatch = false;
    r.TimingBeforeStart = false;
    r.LaterFromReadBack = false;
    return RunBlockBatches(bitmap, r, nullptr, nullptr);
}

bool TFlashEngine::PatternWrite(TBlockBitmap& bitmap, uint8_t pattern)
{
    int8_t procedure = 0;
    switch (pattern) {
    case 0:
    case 8: procedure = ProcWrite00; break;
    case 7: procedure = ProcWrite01; break;
    case 6:
    case 9: procedure = ProcWrite02; break;
    default:
        // No program writes another pattern.
        SetResult(false, ErrLoadProgram);
        return false;
    }
    Randomize(PortRecord->Settings.RandomSeed);
    TBatchRoutine r{};
    r.Name = "PatternWrite";
    r.Procedure = procedure;
    r.FieldOffset = 7;
    r.BlocksPerBatch = pattern == 6 ? 1 : BlocksBySpeed(8, 4);
    r.ClearMissingHalves = false;
    r.WindowReads = true;
    r.PauseMs = 100;
    r.RecordUnderDownGrade = false;
    r.CountAfterBatch = false;
    r.TimingBeforeStart = true;
    r.LaterFromReadBack = true;
    r.Pattern = pattern;
    const uint32_t chunks = SectorsPerPage() + 1u;   // the data sectors and the header sector
    auto beforeStart = [this, pattern, chunks] {
        if ((pattern == 6 || pattern == 9) && !UploadRandomSeed())
            return false;
        if (pattern == 6 || pattern == 7 || pattern == 9)
            return UploadRandomChunks(chunks);
        return true;
    };
    auto beforeLater = [this, pattern] { return pattern != 9 || UploadRandomSeed(); };
    return RunBlockBatches(bitmap, r, beforeStart, beforeLater);
}

bool TFlashEngine::VerifyPattern(TBlockBitmap& bitmap)
{
    TBatchRoutine r{};
    r.Name = "VerifyPattern";
    r.Procedure = ProcChkEcc;
    if (RunMode() == 2)
        r.Procedure = FastTestPattern() == 1 ? ProcChkEcc4PageRandom : ProcChkEcc4Page;
    r.FieldOffset = 5;
    r.BlocksPerBatch = BlocksBySpeed(32, 16);
    r.ClearMissingHalves = false;
    r.WindowReads = false;
    r.PauseMs = 0;
    r.RecordUnderDownGrade = true;
    r.CountAfterBatch = true;
    r.TimingBeforeStart = true;
    r.LaterFromReadBack = false;
    return RunBlockBatches(bitmap, r, nullptr, nullptr);
}
