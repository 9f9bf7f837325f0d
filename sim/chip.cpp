/*
 * Simulates one flash chip's pages in memory and saves them to a chip file. Pages are grouped into
 * blocks keyed by index, and only blocks holding programmed pages exist. A page reads back either
 * its own bytes or bytes rendered from the block's single fill, while unprogrammed pages read as
 * 0xFF. Program and ProgramFill set pages, and Erase clears an erase unit. Save and Load carry the
 * state through a BinWriter and BinReader. The bytes of explicit pages are added to a process-wide
 * counter through Account as they appear and go, and HeldBytes reads that counter.
 */
#include "sim/chip.h"

#include <atomic>
#include <cstring>
#include <sstream>

#include "sim/binio.h"

namespace sim {

namespace {
const char ChipMagic[8] = {'M', 'S', 'I', 'M', 'C', 'H', 'I', 'P'};
constexpr uint32_t ChipVersion = 1;
constexpr size_t MaxChunkBytes = 17 * 512;

// Bytes held by every simulated device of the process (HeldBytes).
std::atomic<int64_t> bytesHeld{0};
} // namespace

Chip::Chip(const FlashPart& part) : part_(part) {}

Chip::~Chip()
{
    // Gives back the bytes of this chip's explicit pages to the process-wide count.
    Account(-static_cast<int64_t>(ExplicitPages()));
}

uint64_t Chip::ExplicitPages() const
{
    uint64_t pages = 0;
    for (const auto& [index, b] : blocks_)
        pages += b.Pages.size();
    return pages;
}

void Chip::Account(int64_t pages) const
{
    // Converts a page count, negative when pages go, into bytes of the shared count: pages times
    // the part's transfer size.
    AccountHeldBytes(pages * static_cast<int64_t>(part_.TransferBytes()));
}

void AccountHeldBytes(int64_t bytes)
{
    bytesHeld.fetch_add(bytes, std::memory_order_relaxed);
}

uint64_t HeldBytes()
{
    const int64_t bytes = bytesHeld.load(std::memory_order_relaxed);
    // Clamped at zero, so a count that ever went below zero reads as nothing held.
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

bool Chip::IsMarkPage(uint32_t p) const
{
    // The pages of a factory-bad block that read as 0x00; every other page of such a block reads
    // as 0xFF.
    if (part_.Cell == 3)
        return p == 0 || p == 1 || p == 64 || p == 65;
    return p == 0 || p == 1 || p == 126 || p == 127;
}

FlashOp Chip::Read(uint32_t page, uint8_t* out) const
{
    const uint32_t n = part_.TransferBytes();
    // An address beyond the part's rows reads as all 0xFF and reports NoRows.
    if (!part_.HasRows(page)) {
        std::memset(out, 0xFF, n);
        return FlashOp::NoRows;
    }
    const uint32_t blockIndex = page / PagesPerBlock;
    const uint32_t inBlock = page % PagesPerBlock;
    // A factory-bad block is answered from its fixed pattern whatever is stored for it.
    if (IsFactoryBad(blockIndex)) {
        std::memset(out, IsMarkPage(inBlock) ? 0x00 : 0xFF, n);
        return FlashOp::Ok;
    }
    auto it = blocks_.find(blockIndex);
    // A page never programmed, or erased since, reads as erased: all 0xFF.
    if (it == blocks_.end() || !it->second.Programmed.test(inBlock)) {
        std::memset(out, 0xFF, n);
        return FlashOp::Ok;
    }
    const Block& b = it->second;
    auto pit = b.Pages.find(static_cast<uint8_t>(inBlock));
    // A page's own bytes take precedence over the block's fill; a programmed page with neither
    // reads as 0xFF.
    if (pit != b.Pages.end()) {
        std::memcpy(out, pit->second.data(), n);
    } else if (b.FillId >= 0 && static_cast<size_t>(b.FillId) < fills_.size()) {
        RenderFill(fills_[b.FillId], page, part_.SectorsPerPage, out);
    } else {
        std::memset(out, 0xFF, n);
    }
    return FlashOp::Ok;
}

bool Chip::IsProgrammed(uint32_t page) const
{
    auto it = blocks_.find(page / PagesPerBlock);
    return it != blocks_.end() && it->second.Programmed.test(page % PagesPerBlock);
}

bool Chip::IsOverwritten(uint32_t page) const
{
    auto it = blocks_.find(page / PagesPerBlock);
    return it != blocks_.end() && it->second.Overwritten.test(page % PagesPerBlock);
}

FlashOp Chip::CheckWritable(uint32_t page) const
{
    if (!part_.HasRows(page))
        return FlashOp::NoRows;
    if (IsFactoryBad(page / PagesPerBlock))
        return FlashOp::FactoryBad;
    return FlashOp::Ok;
}

// Turns each programmed page that relies on the fill into explicit bytes, then detaches the fill,
// so the block can take another fill without its earlier pages changing.
void Chip::Materialize(uint32_t blockIndex, Block& b)
{
    if (b.FillId < 0)
        return;
    const uint32_t n = part_.TransferBytes();
    for (uint32_t i = 0; i < PagesPerBlock; ++i) {
        if (!b.Programmed.test(i) || b.Pages.count(static_cast<uint8_t>(i)))
            continue;
        std::vector<uint8_t> bytes(n);
        RenderFill(fills_[b.FillId], blockIndex * PagesPerBlock + i, part_.SectorsPerPage, bytes.data());
        b.Pages.emplace(static_cast<uint8_t>(i), std::move(bytes));
        Account(1);
    }
    b.FillId = -1;
}

FlashOp Chip::Program(uint32_t page, const uint8_t* bytes)
{
    FlashOp w = CheckWritable(page);
    if (w != FlashOp::Ok)
        return w;
    const uint32_t n = part_.TransferBytes();
    const uint32_t blockIndex = page / PagesPerBlock;
    const uint8_t inBlock = static_cast<uint8_t>(page % PagesPerBlock);
    Block& b = blocks_[blockIndex];
    dirty_ = true;
    // Programming a programmed page can only clear bits, so the stored page becomes old AND new
    // (0xF0 then 0x3C leaves 0x30), is marked overwritten and reports NotErased.
    if (b.Programmed.test(inBlock)) {
        std::vector<uint8_t> old(n);
        Read(page, old.data());
        for (uint32_t i = 0; i < n; ++i)
            old[i] &= bytes[i];
        // A new entry means the page was rendered from the fill until now, so its bytes become
        // held.
        if (b.Pages.insert_or_assign(inBlock, std::move(old)).second)
            Account(1);
        b.Overwritten.set(inBlock);
        return FlashOp::NotErased;
    }
    // The count grows only when the page had no explicit entry before.
    auto [slot, added] = b.Pages.try_emplace(inBlock);
    slot->second.assign(bytes, bytes + n);
    if (added)
        Account(1);
    b.Programmed.set(inBlock);
    return FlashOp::Ok;
}

FlashOp Chip::ProgramFill(uint32_t page, uint32_t fillId)
{
    FlashOp w = CheckWritable(page);
    if (w != FlashOp::Ok)
        return w;
    const uint32_t blockIndex = page / PagesPerBlock;
    const uint8_t inBlock = static_cast<uint8_t>(page % PagesPerBlock);
    Block& b = blocks_[blockIndex];
    dirty_ = true;
    // A programmed page goes through Program, so the fill's bytes are ANDed into what is there.
    if (b.Programmed.test(inBlock)) {
        std::vector<uint8_t> bytes(part_.TransferBytes());
        RenderFill(fills_.at(fillId), page, part_.SectorsPerPage, bytes.data());
        return Program(page, bytes.data());
    }
    // The block's fill changes only here; with one fill id per block, pages already rendered from
    // an old fill must first become explicit.
    if (b.FillId != static_cast<int32_t>(fillId)) {
        // One fill per block: pages that an earlier fill wrote keep their bytes explicitly.
        if ((b.Programmed.count() > b.Pages.size()))
            Materialize(blockIndex, b);
        b.FillId = static_cast<int32_t>(fillId);
    }
    b.Programmed.set(inBlock);
    return FlashOp::Ok;
}

FlashOp Chip::Erase(uint32_t page)
{
    FlashOp w = CheckWritable(page);
    if (w != FlashOp::Ok)
        return w;
    const uint32_t unit = part_.ErasePages();
    // Rounds down to the erase unit: with a unit of 2 pages, page 7 erases pages 6 and 7.
    const uint32_t first = page - page % unit;
    const uint32_t blockIndex = first / PagesPerBlock;
    auto it = blocks_.find(blockIndex);
    if (it == blocks_.end())
        return FlashOp::Ok;
    dirty_ = true;
    Block& b = it->second;
    for (uint32_t p = first % PagesPerBlock; p < first % PagesPerBlock + unit; ++p) {
        b.Programmed.reset(p);
        b.Overwritten.reset(p);
        if (b.Pages.erase(static_cast<uint8_t>(p)) != 0)
            Account(-1);
    }
    // A block with no programmed page left is dropped, along with its fill id.
    if (b.Programmed.none())
        blocks_.erase(it);
    return FlashOp::Ok;
}

uint32_t Chip::InternFill(const Fill& fill)
{
    // Equal fills share one id, so a fill repeated over many pages is stored once; ids index
    // fills_, which only grows in memory.
    for (size_t i = 0; i < fills_.size(); ++i)
        if (fills_[i] == fill)
            return static_cast<uint32_t>(i);
    fills_.push_back(fill);
    return static_cast<uint32_t>(fills_.size() - 1);
}

void Chip::ForEachExplicitPage(
    uint32_t first, uint32_t end,
    const std::function<bool(uint32_t, const std::vector<uint8_t>&)>& fn) const
{
    // Visits only explicit pages in [first, end), block by block in page order; fill-rendered
    // pages are skipped, and `fn` returning false stops the walk.
    for (auto it = blocks_.lower_bound(first / PagesPerBlock); it != blocks_.end(); ++it) {
        if (it->first * PagesPerBlock >= end)
            break;
        for (const auto& [inBlock, bytes] : it->second.Pages) {
            uint32_t page = it->first * PagesPerBlock + inBlock;
            if (page >= first && page < end && !fn(page, bytes))
                return;
        }
    }
}

uint64_t Chip::ProgrammedPages() const
{
    uint64_t n = 0;
    for (const auto& [index, b] : blocks_)
        n += b.Programmed.count();
    return n;
}

namespace {
void PutBits(BinWriter& w, const std::bitset<PagesPerBlock>& bits)
{
    // Each byte holds eight pages, lowest page in bit 0; GetBits reads the same layout back.
    for (uint32_t byte = 0; byte < PagesPerBlock / 8; ++byte) {
        uint8_t v = 0;
        for (uint32_t bit = 0; bit < 8; ++bit)
            if (bits.test(byte * 8 + bit))
                v |= static_cast<uint8_t>(1u << bit);
        w.U8(v);
    }
}
std::bitset<PagesPerBlock> GetBits(BinReader& r)
{
    std::bitset<PagesPerBlock> bits;
    for (uint32_t byte = 0; byte < PagesPerBlock / 8; ++byte) {
        uint8_t v = r.U8();
        for (uint32_t bit = 0; bit < 8; ++bit)
            if (v & (1u << bit))
                bits.set(byte * 8 + bit);
    }
    return bits;
}
} // namespace

// Chip file: "MSIMCHIP", version, sectors per page, address pages; the fills in use (kind,
// procedure, pattern, value, seed, chunks); the blocks holding programmed pages (index,
// programmed bits, overwritten bits, fill, explicit pages).
void Chip::Save(BinWriter& w) const
{
    w.Bytes(reinterpret_cast<const uint8_t*>(ChipMagic), sizeof ChipMagic);
    w.U32(ChipVersion);
    w.U8(part_.SectorsPerPage);
    w.U32(part_.AddressPages());
    // Only the fills still in use, renumbered.
    std::map<int32_t, uint32_t> renumber;
    for (const auto& [index, b] : blocks_)
        if (b.FillId >= 0 && !renumber.count(b.FillId)) {
            uint32_t next = static_cast<uint32_t>(renumber.size());
            renumber[b.FillId] = next;
        }
    std::vector<const Fill*> used(renumber.size());
    for (const auto& [old, now] : renumber)
        used[now] = &fills_[old];
    w.U32(static_cast<uint32_t>(used.size()));
    for (const Fill* f : used) {
        w.U8(static_cast<uint8_t>(f->Kind));
        w.U8(f->Procedure);
        w.U8(f->Pattern);
        w.U8(f->Value);
        w.Bytes(f->Seed, sizeof f->Seed);
        // A fill without chunks is saved as an empty blob, which Load reads back as no chunks.
        w.Blob(f->Chunks ? *f->Chunks : std::vector<uint8_t>{});
    }
    w.U32(static_cast<uint32_t>(blocks_.size()));
    for (const auto& [index, b] : blocks_) {
        w.U32(index);
        PutBits(w, b.Programmed);
        PutBits(w, b.Overwritten);
        // 0xFFFFFFFF marks a block with no fill.
        w.U32(b.FillId >= 0 ? renumber[b.FillId] : 0xFFFFFFFFu);
        w.U32(static_cast<uint32_t>(b.Pages.size()));
        for (const auto& [inBlock, bytes] : b.Pages) {
            w.U8(inBlock);
            w.Bytes(bytes.data(), bytes.size());
        }
    }
}

uint64_t Chip::MaxFileBytes() const
{
    // Save's layout: magic, version, sectors per page, address pages; the fills in use (at
    // most one a block, each its kind, three bytes, the seed and a blob of chunks); the
    // blocks (index, two page bitmaps, fill, page count, then each page's number and bytes).
    const uint64_t blocks = part_.Blocks();
    const uint64_t header = sizeof ChipMagic + 4 + 1 + 4;
    const uint64_t fill = 4 + sizeof(Fill::Seed) + 4 + MaxChunkBytes;
    // Bounds each block as if every page were explicit: one page-number byte plus the transfer
    // bytes for each page.
    const uint64_t block = 4 + 2 * (PagesPerBlock / 8) + 4 + 4 + PagesPerBlock * (1 + uint64_t{part_.TransferBytes()});
    return header + 4 + blocks * fill + 4 + blocks * block;
}

void Chip::Load(BinReader& r)
{
    char magic[8];
    r.Bytes(reinterpret_cast<uint8_t*>(magic), sizeof magic);
    if (std::memcmp(magic, ChipMagic, sizeof magic) != 0 || r.U32() != ChipVersion)
        throw EStateFormat("not a chip file of this simulator version");
    uint8_t sectors = r.U8();
    uint32_t pages = r.U32();
    if (sectors != part_.SectorsPerPage || pages != part_.AddressPages())
        throw EStateFormat("the chip file was saved for another geometry");
    // Everything is parsed into locals first, so a file that fails any check raises EStateFormat
    // and leaves the chip as it was.
    std::vector<Fill> fills;
    uint32_t fillCount = r.U32();
    if (fillCount > 1u << 20)
        throw EStateFormat("too many fills");
    for (uint32_t i = 0; i < fillCount; ++i) {
        Fill f;
        uint8_t kind = r.U8();
        // Only kinds 1 to 4 are accepted; any other byte is refused rather than cast to a
        // FillKind.
        if (kind < 1 || kind > 4)
            throw EStateFormat("unknown fill kind");
        f.Kind = static_cast<FillKind>(kind);
        f.Procedure = r.U8();
        f.Pattern = r.U8();
        f.Value = r.U8();
        r.Bytes(f.Seed, sizeof f.Seed);
        auto chunks = r.Blob(MaxChunkBytes);
        if (!chunks.empty())
            f.Chunks = std::make_shared<const std::vector<uint8_t>>(std::move(chunks));
        fills.push_back(std::move(f));
    }
    std::map<uint32_t, Block> blocks;
    uint32_t blockCount = r.U32();
    const uint32_t maxBlocks = part_.Blocks();
    if (blockCount > maxBlocks)
        throw EStateFormat("more blocks than the chip holds");
    const uint32_t n = part_.TransferBytes();
    for (uint32_t i = 0; i < blockCount; ++i) {
        uint32_t index = r.U32();
        if (index >= maxBlocks)
            throw EStateFormat("block index beyond the chip");
        Block b;
        b.Programmed = GetBits(r);
        b.Overwritten = GetBits(r);
        uint32_t fill = r.U32();
        if (fill != 0xFFFFFFFFu) {
            if (fill >= fills.size())
                throw EStateFormat("fill index out of range");
            b.FillId = static_cast<int32_t>(fill);
        }
        uint32_t pageCount = r.U32();
        if (pageCount > PagesPerBlock)
            throw EStateFormat("too many pages in a block");
        for (uint32_t k = 0; k < pageCount; ++k) {
            uint8_t inBlock = r.U8();
            if (inBlock >= PagesPerBlock)
                throw EStateFormat("page index beyond the block");
            std::vector<uint8_t> bytes(n);
            r.Bytes(bytes.data(), n);
            b.Pages[inBlock] = std::move(bytes);
        }
        blocks[index] = std::move(b);
    }
    fills_ = std::move(fills);
    // The held-byte count drops the old explicit pages and adds the loaded ones, so it follows the
    // swap exactly.
    Account(-static_cast<int64_t>(ExplicitPages()));
    blocks_ = std::move(blocks);
    Account(static_cast<int64_t>(ExplicitPages()));
    dirty_ = false;
}

std::vector<std::string> Chip::Describe() const
{
    std::vector<std::string> lines;
    auto what = [&](const Block& b) {
        std::ostringstream s;
        s << b.Programmed.count() << " pages programmed";
        if (b.Pages.size())
            s << ", " << b.Pages.size() << " written by the host";
        if (b.FillId >= 0) {
            const Fill& f = fills_[b.FillId];
            s << ", fill of procedure " << int(f.Procedure) << " pattern " << int(f.Pattern);
        }
        if (b.Overwritten.any())
            s << ", " << b.Overwritten.count() << " programmed twice";
        return s.str();
    };
    auto it = blocks_.begin();
    while (it != blocks_.end()) {
        uint32_t first = it->first;
        std::string text = what(it->second);
        uint32_t last = first;
        auto next = std::next(it);
        // Consecutive block indexes with the same description share one line: blocks 4, 5 and 6
        // each with "3 pages programmed" give "blocks 4..6: 3 pages programmed".
        while (next != blocks_.end() && next->first == last + 1 && what(next->second) == text) {
            last = next->first;
            ++next;
        }
        std::ostringstream s;
        if (first == last)
            s << "block " << first << ": " << text;
        else
            s << "blocks " << first << ".." << last << ": " << text;
        lines.push_back(s.str());
        it = next;
    }
    return lines;
}

} // namespace sim
