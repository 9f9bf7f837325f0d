// The blocks identification read a zone's bad blocks from (its table page, the CD-ROM table
// copy that table relied on). The run's erases and the scan's programs pass over them, and the
// zone's new table releases them: a run that ends in between (a Stop, an unplug, a failed
// command) leaves the next run the tables this one started from.
#include <functional>
#include <string>
#include <vector>

#include "engine/error_codes.h"
#include "engine/flash_engine.h"

void TFlashEngine::KeepBlock(uint8_t ce, uint8_t zone, uint32_t page)
{
    if (PagesPerBlock == 0 || ce >= kMaxChipEnables)
        return;
    const uint32_t first = page - page % PagesPerBlock;
    for (const TKeptBlock& k : KeptBlocks)
        if (k.Ce == ce && k.Page == first)
            return;
    KeptBlocks.push_back({ce, zone, first, false});
}

TFlashEngine::TKeptBlocksHidden::TKeptBlocksHidden(TFlashEngine& engine) : e(engine)
{
    // Only a good block is passed over: a block that went bad since stays bad.
    for (TKeptBlock& k : e.KeptBlocks) {
        k.Hidden = !k.Hidden && !e.IsBlockBad(k.Ce, k.Page);
        if (k.Hidden)
            e.DropBlock(k.Ce, k.Page);
    }
}

void TFlashEngine::TKeptBlocksHidden::Show()
{
    for (TKeptBlock& k : e.KeptBlocks) {
        if (k.Hidden)
            e.MarkBlockGood(k.Ce, k.Page);
        k.Hidden = false;
    }
}

bool TFlashEngine::ReleaseKeptBlocks(uint8_t ce, uint8_t zone, uint32_t written, bool& markedBad)
{
    markedBad = false;
    const uint32_t writtenBlock = PagesPerBlock == 0 ? 0 : written - written % PagesPerBlock;
    const uint8_t sectors = SectorsPerPage();
    for (size_t i = 0; i < KeptBlocks.size();) {
        const TKeptBlock k = KeptBlocks[i];
        if (k.Ce != ce || k.Zone != zone) {
            i++;
            continue;
        }
        KeptBlocks.erase(KeptBlocks.begin() + static_cast<std::ptrdiff_t>(i));
        // The new table's own block was erased for it; a block that went bad is not erased
        // (an old table there is cleared where a reader could meet it first).
        if (k.Page == writtenBlock || IsBlockBad(ce, k.Page))
            continue;
        CurrentPage = k.Page;
        if (!FollowWindow(k.Page) || !EraseTableBlock(k.Page, "ReleaseKeptBlocks call EraseBlock() return failed,ulAdr:"))
            return false;
        TPageBuffer read;
        if (!ReadPhyPage(Device, k.Page, 1, read.data(), read.size(), sectors)) {
            SetResult(false, ErrLink);
            return false;
        }
        if (!IsTablePageHeader(read.data() + kReadHeaderOffset))
            continue;
        // The erase did not take: the block failed, and its old table must not be read again.
        WriteLog("ReleaseKeptBlocks: the block's erase did not take,ulAdr:" + std::to_string(k.Page));
        MarkBlockBad(ce, k.Page);
        markedBad = true;
        if (!ClearTablePage(k.Page))
            return false;
    }
    return true;
}

bool TFlashEngine::IsKeptBlock(uint8_t ce, uint32_t page) const
{
    if (PagesPerBlock == 0)
        return false;
    const uint32_t first = page - page % PagesPerBlock;
    for (const TKeptBlock& k : KeptBlocks)
        if (k.Ce == ce && k.Page == first)
            return true;
    return false;
}

namespace {

bool InList(const TPortRecord& rec, uint8_t ce)
{
    for (uint32_t i = 0; i < rec.CeCount && i < 8; i++)
        if (rec.CeList[i] == ce)
            return true;
    return false;
}

} // namespace

bool TFlashEngine::ReleaseRemainingKeptBlocks()
{
    while (!KeptBlocks.empty()) {
        const TKeptBlock k = KeptBlocks.front();
        if (!InList(*PortRecord, k.Ce)) {
            // A chip enable the run does not use: its blocks stay as they are.
            KeptBlocks.erase(KeptBlocks.begin());
            continue;
        }
        if (!SelectChipEnable(k.Ce))
            return false;
        LastWrittenPage = 0xFFFFFFFF;   // the window is primed for the block
        bool markedBad = false;
        if (!ReleaseKeptBlocks(k.Ce, k.Zone, 0xFFFFFFFF, markedBad))
            return false;
    }
    return true;
}

bool TFlashEngine::TestKeptBlocks(const std::vector<TKeptBlock>& blocks)
{
    TPortRecord& rec = *PortRecord;
    // One block at a time, in the programs' own batches; a block that went bad in an earlier
    // step is passed over as the programs pass over any bad block.
    const TEachUnit each = [&](const std::function<bool(uint8_t)>& step) {
        for (const TKeptBlock& k : blocks) {
            if (!InList(rec, k.Ce) || IsBlockBad(k.Ce, k.Page))
                continue;
            if (!SelectForProgram(k.Ce))
                return false;
            ProgramRange = {k.Page, k.Page + PagesPerBlock};
            const bool done = step(k.Ce);
            ProgramRange = {};
            if (!done)
                return false;
        }
        return true;
    };
    const auto erase = [&](uint8_t ce) { return EraseAll(rec.Bitmaps[ce]); };
    return each(erase) && RunTestLevel(each, false, 0) && each(erase);
}

bool TFlashEngine::TestedTableBlock(const std::vector<TKeptBlock>& blocks) const
{
    if (PagesPerBlock == 0)
        return false;
    const uint8_t zones = ZonesBySizeClass();
    for (const TKeptBlock& k : blocks) {
        if (k.Ce >= kMaxChipEnables || !InList(*PortRecord, k.Ce))
            continue;
        for (uint8_t z = 0; z < zones && z < kMaxZones; z++) {
            const uint32_t table = BbtPages[k.Ce][z];
            if (table != 0xFFFF && (z * kZonePages + table) / PagesPerBlock == k.Page / PagesPerBlock)
                return true;
        }
    }
    return false;
}
