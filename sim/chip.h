// One NAND chip: its part, factory bad blocks and sparse page store. A page is erased (reads
// 0xFF) until programmed; it holds either explicit bytes (host writes) or the symbolic fill
// of a controller program; only an erase makes it programmable again.
#pragma once
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "sim/fill.h"
#include "sim/flash_part.h"

namespace sim {

class BinReader;
class BinWriter;

enum class FlashOp {
    Ok,
    NoRows,       // no block behind the address (beyond the chip, or a missing half)
    FactoryBad,   // the block is a factory bad block: erase and program fail
    NotErased,    // program of a page that was programmed since its last erase
};

class Chip {
public:
    explicit Chip(const FlashPart& part);
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    const FlashPart& Part() const { return part_; }
    void SetFactoryBad(const std::set<uint32_t>& blocks) { factoryBad_ = blocks; }
    const std::set<uint32_t>& FactoryBad() const { return factoryBad_; }
    bool IsFactoryBad(uint32_t block) const { return factoryBad_.count(block) != 0; }

    // Renders the page (data sectors, then the header sector) into out, TransferBytes() long.
    // Erased pages and pages without rows read 0xFF; the mark pages of a factory bad block
    // read 0x00 (pages 0, 1, 126, 127 of the block; 0, 1, 64, 65 for cell type 3).
    FlashOp Read(uint32_t page, uint8_t* out) const;
    bool IsProgrammed(uint32_t page) const;
    // Programmed twice without an erase: its content is the AND of both programs.
    bool IsOverwritten(uint32_t page) const;

    // Programs one page from bytes laid out as a read returns them (data, then header). A
    // programmed page takes the AND of old and new bytes and reports NotErased.
    FlashOp Program(uint32_t page, const uint8_t* bytes);
    // Programs one page with a fill (see InternFill).
    FlashOp ProgramFill(uint32_t page, uint32_t fillId);
    // Erases the erase unit that holds the page (ErasePages() pages).
    FlashOp Erase(uint32_t page);
    uint32_t InternFill(const Fill& fill);

    // Explicit (host-written) pages in [first, end), in address order, until fn returns false.
    void ForEachExplicitPage(uint32_t first, uint32_t end,
                             const std::function<bool(uint32_t page, const std::vector<uint8_t>&)>& fn) const;
    uint64_t ProgrammedPages() const;
    // Blocks holding at least one programmed page.
    size_t UsedBlocks() const { return blocks_.size(); }

    bool Dirty() const { return dirty_; }
    void ClearDirty() { dirty_ = false; }
    void Save(BinWriter& w) const;
    // Raises EStateFormat when the data is damaged or was saved for another geometry.
    void Load(BinReader& r);
    // The largest chip file Save can write for this chip's geometry: every block with a fill
    // of the longest kind and every page written. A larger file is none of this chip's.
    uint64_t MaxFileBytes() const;

    // Summary lines of the programmed blocks (for dumps): "blocks a..b: <what>".
    std::vector<std::string> Describe() const;

private:
    struct Block {
        std::bitset<PagesPerBlock> Programmed;
        std::bitset<PagesPerBlock> Overwritten;
        int32_t FillId = -1;
        std::map<uint8_t, std::vector<uint8_t>> Pages;
    };
    bool IsMarkPage(uint32_t pageInBlock) const;
    uint64_t ExplicitPages() const;
    // Adds pages (or takes them off, when negative) to the process's count (HeldBytes).
    void Account(int64_t pages) const;
    void Materialize(uint32_t blockIndex, Block& b);
    FlashOp CheckWritable(uint32_t page) const;

    FlashPart part_;
    std::set<uint32_t> factoryBad_;
    std::map<uint32_t, Block> blocks_;
    std::vector<Fill> fills_;
    bool dirty_ = false;
};

// Bytes of content the simulated devices of this process hold in memory now: their chips'
// pages (host-written, or a fill made explicit) and the trace lines not yet written to
// trace.log. What simulated devices add to the memory of the process they run in.
uint64_t HeldBytes();
// Adds bytes to that count (or takes them off, when negative).
void AccountHeldBytes(int64_t bytes);

} // namespace sim
