// Native models of the controller-resident programs. A jump runs the program whose
// placeholder image (see sim/image.h) lies at the jump address, or the 13-byte set-up code;
// each program does one batch with the parameter block at 0xA500 and leaves its results there
// before the jump command completes. A parameter block that breaks the program's layout is
// refused: the jump fails and the trace names the byte.
//
// What may run: the set-up code at the program area, or a test program whose whole image
// (the size its header gives, byte for byte the image its header describes) was written since
// the last power-on, at the area of its kind (0xA200 for the channel check and revision C's
// LED-speed program, 0xA000 for every other), built for the controller's revision (the
// channel check excepted). A jump to anything else crashes the controller.
#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "sim/bytes.h"
#include "sim/device.h"
#include "sim/image.h"

namespace sim {

namespace {

constexpr uint16_t ProgramArea = 0xA000;
constexpr uint16_t SecondProgramArea = 0xA200;
constexpr uint16_t ParamBlock = 0xA500;
constexpr uint16_t RandomData = 0xB200;
constexpr uint16_t SeedBlock = 0xFE71;
constexpr uint8_t RandomWriteMarker = 0x5A; // byte 11: the random write is under way
// A random-write jump programs at most 0x8000 pages and never crosses a 0x10000-page unit
// boundary, where it stops and asks for a new seed.
constexpr uint32_t RandomWriteBatchPages = 0x8000;
constexpr uint32_t RandomWriteUnitPages = 0x10000;

// Returns true when all n bytes are FF. Otherwise it sets at to the offset of the first byte that
// is not, and the callers add their base so the note names the parameter byte. at is left
// untouched on true.
bool AllFF(const uint8_t* p, size_t n, size_t& at)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0xFF) {
            at = i;
            return false;
        }
    return true;
}

// Bit fields are least-significant-bit first: block i is bit i%8 of byte i/8, so block 10 is bit 2
// of byte 1.
bool BitSet(const uint8_t* field, uint32_t i) { return (field[i / 8] >> (i % 8)) & 1; }
void ClearBit(uint8_t* field, uint32_t i) { field[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8))); }

// The area a program runs at: the channel check and revision C's LED-speed program (whose
// timer program holds the first area) at the second area, every other at the first.
uint16_t AreaOf(const ImageHeader& h)
{
    // Procedure 22 is the channel check, which runs at 0xA200 for every revision.
    if (h.Procedure == 22 || (h.Procedure == ProcLedSpeed && h.Revision == 'C'))
        return SecondProgramArea;
    return ProgramArea;
}

// At most the first eight block numbers are listed, space-separated; ten blocks give eight numbers
// followed by " ...".
std::string BlockList(const std::vector<uint32_t>& blocks)
{
    std::string s;
    for (size_t i = 0; i < blocks.size() && i < 8; ++i)
        s += (i ? " " : "") + std::to_string(blocks[i]);
    if (blocks.size() > 8)
        s += " ...";
    return s;
}

// The checks every block-batch program makes first: flash on the selected channel, parameter
// byte 0 = 00, and a count of 1..maxBlocks blocks from a block start inside the chip.
bool CheckBlockBatch(const uint8_t* pb, const Chip* chip, unsigned channel, uint32_t maxBlocks,
                     std::string& note)
{
    // Layout shared by the batch programs: byte 0 must be 00, bytes 1..3 hold the start page
    // big-endian, byte 4 holds the block count. The first failed check sets note and returns false
    // through the comma expression.
    const uint32_t page = platform::GetBe24(pb + 1);
    const uint32_t n = pb[4];
    if (!chip)
        return note = "no flash on channel " + std::to_string(channel), false;
    if (pb[0] != 0x00)
        return note = "parameter byte 0 is " + Hex2(pb[0]) + ", not 00", false;
    if (n == 0 || n > maxBlocks)
        return note = "block count " + std::to_string(n) + " (1.." + std::to_string(maxBlocks) + ")", false;
    if (page % PagesPerBlock)
        return note = "page " + std::to_string(page) + " is no block start", false;
    // The whole batch must lie inside the chip: the page after its last block may equal
    // AddressPages but not pass it.
    if (page + n * PagesPerBlock > chip->Part().AddressPages())
        return note = "blocks from page " + std::to_string(page) + " run past the chip's end", false;
    return true;
}

} // namespace

// KV738 and KV739 give 0, which matches no header's revision letter, so only the channel check
// loads on them and LoadedProgram names them by RevisionText.
char Device::OwnRevision() const
{
    switch (config_.Rev) {
    case Revision::A: return 'A';
    case Revision::B: return 'B';
    case Revision::C: return 'C';
    case Revision::Other: return config_.Letter;
    case Revision::KV738:
    case Revision::KV739: break;
    }
    return 0;
}

// Sets one bit per RAM byte in written_; addresses at or past the end of RAM are ignored.
void Device::MarkWritten(uint32_t address, uint32_t length)
{
    for (uint32_t a = address; a < address + length && a < ram_.size(); ++a)
        written_[a / 8] |= static_cast<uint8_t>(1u << (a % 8));
}

// Counts the marked bytes in the range, clipped to RAM, so a range running past RAM counts fewer
// than length.
uint32_t Device::WrittenBytes(uint32_t address, uint32_t length) const
{
    uint32_t n = 0;
    for (uint32_t a = address; a < address + length && a < ram_.size(); ++a)
        n += (written_[a / 8] >> (a % 8)) & 1;
    return n;
}

// Checks run in order: a header parses, its kind is a test program, every byte of its placeholder
// image was marked written, each byte equals the image, the area fits the program, and the
// revision matches. The first failure is put in why.
std::optional<ImageHeader> Device::LoadedProgram(uint16_t address, std::string& why) const
{
    const size_t room = ram_.size() - address;
    auto h = ParseImageHeader(&ram_[address], room);
    if (!h) {
        why = "the bytes at " + Hex4(address) + " are no program image";
        return std::nullopt;
    }
    const std::string name = "\"" + h->FileName + "\"";
    if (h->Kind != ImageKind::TestProgram) {
        why = name + " is no program";
        return std::nullopt;
    }
    const std::vector<uint8_t> image = MakePlaceholderImage(*h);
    const uint32_t written = WrittenBytes(address, static_cast<uint32_t>(image.size()));
    // A shortfall in marked bytes is reported before any comparison, and the room check keeps
    // mismatch from reading past the end of RAM.
    if (image.size() > room || written < image.size()) {
        why = "only " + std::to_string(written) + " of the " + std::to_string(image.size()) + " bytes of " + name +
              " were written since power-on";
        return std::nullopt;
    }
    // mismatch finds the first differing byte, whose offset within the image goes into why.
    const auto differs = std::mismatch(image.begin(), image.end(), ram_.begin() + address);
    if (differs.first != image.end()) {
        why = "byte " + std::to_string(differs.first - image.begin()) + " of " + name + " is not the image's";
        return std::nullopt;
    }
    if (AreaOf(*h) != address) {
        why = name + " runs at " + Hex4(AreaOf(*h)) + ", not at " + Hex4(address);
        return std::nullopt;
    }
    const char own = OwnRevision();
    // The channel check is exempt from the revision match, so the revision-C image loads on every
    // controller.
    if (h->Procedure != 22 && h->Revision != own) {
        why = name + " is built for revision " + std::string(1, h->Revision) + ", the controller is " +
              (own ? "revision " + std::string(1, own) : config_.RevisionText());
        return std::nullopt;
    }
    return h;
}

// The set-up code takes precedence at 0xA000 when its exact bytes are there and every one of them
// was marked written. Anything else must pass LoadedProgram, and a failure is kept in crash_ as
// well as the note.
bool Device::RunAt(uint16_t address, std::string& note)
{
    if (address == ProgramArea && std::memcmp(&ram_[address], SetupStub, sizeof SetupStub) == 0 &&
        WrittenBytes(address, sizeof SetupStub) == sizeof SetupStub) {
        RunSetupStub(note);
        return true;
    }
    std::string why;
    auto h = LoadedProgram(address, why);
    if (!h) {
        crash_ = "jump to " + Hex4(address) + ": " + why;
        note = crash_;
        return false;
    }
    const std::string name = ProcedureName(h->Procedure);
    // Called once before any modelled program runs, since the programs' flash operations go
    // through the same registers.
    CheckFlashRegisters();   // the programs' flash operations go through the same interface
    std::string ran;
    bool ok;
    switch (h->Procedure) {
    case 0: case 1: case 2: ok = RunFactoryScan(h->Procedure, ran); break;
    case 3: case 4: case 5: case 10: ok = RunEraseOrVerify(h->Procedure, ran); break;
    case 12: case 13: case 14: ok = RunPatternWrite(h->Procedure, ran); break;
    case 15: case 16: ok = RunFastWrite(h->Procedure, ran); break;
    case 21: ok = RunFixIdCode(ran); break;
    case 22: ok = RunChannelCheck(ran); break;
    case 23: ok = RunRandomWrite(ran); break;
    case ProcLedSpeed: ok = RunLedSpeed(h->Revision, ran); break;
    case ProcLedTimer:
        ran = "LED timer installed";
        ok = true;
        break;
    // A valid image with no model fails the jump without setting crash_.
    default:
        note = "\"" + h->FileName + "\": no model of procedure " + std::to_string(h->Procedure);
        return false;
    }
    // The note is built whether or not the program succeeded, so a refused parameter block still
    // shows which program ran.
    note = name + " (" + h->FileName + ", revision " + std::string(1, h->Revision) + "): " + ran;
    // The channel check of another revision runs (the station sends the revision-C one to
    // every controller); the trace says so.
    if (OwnRevision() != h->Revision)
        note += " [image of revision " + std::string(1, h->Revision) + " on this controller]";
    return ok;
}

// Only the core's timer, interrupt, IRAM 0x7C bit 3 and P1.1 change; SetupRuns counts how often
// the code ran.
void Device::RunSetupStub(std::string& note)
{
    core_.Timer0Run = false;
    core_.Timer0Interrupt = false;
    core_.InternalRam[0x7C] |= 0x08;
    core_.Port1 |= 0x02;
    ++core_.SetupRuns;
    note = "set-up code: timer 0 stopped, its interrupt off, IRAM 7C bit 3 and P1.1 set";
}

// Procedure 10 erases; 3 verifies every page of each block, 4 and 5 only its first four pages.
// Bytes 5..8 are a 32-bit mask of blocks to handle, and bytes 9..15 must be FF. Masked-out blocks
// are skipped, and a failed block has its bit cleared and is listed in the note.
bool Device::RunEraseOrVerify(uint8_t proc, std::string& note)
{
    uint8_t* pb = &ram_[ParamBlock];
    Chip* chip = ChipAt(selected_);
    const uint32_t page = platform::GetBe24(pb + 1);
    const uint32_t n = pb[4];
    size_t at = 0;
    if (!CheckBlockBatch(pb, chip, selected_, 32, note))
        return false;
    if (!AllFF(pb + 9, 7, at))
        return note = "parameter byte " + std::to_string(9 + at) + " is not FF", false;
    const bool erase = proc == 10;
    const uint32_t pagesChecked = proc == 3 ? PagesPerBlock : 4;
    std::vector<uint32_t> failed;
    uint32_t done = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!BitSet(pb + 5, i))
            continue;
        ++done;
        const uint32_t first = page + i * PagesPerBlock;
        bool good = true;
        if (erase) {
            // The block is erased in steps of the part's erase unit. Because the erase is written
            // before "&& good", every unit is still tried after one fails.
            for (uint32_t p = first; p < first + PagesPerBlock; p += chip->Part().ErasePages())
                good = FlashErase(selected_, p, nullptr) && good;
        } else {
            // Verification stops at the first bad page. A page is good when its rows exist, its
            // block is not factory-bad, it is programmed and not overwritten, and no ReadFail rule
            // matches it.
            for (uint32_t p = first; p < first + pagesChecked && good; ++p)
                good = chip->Part().HasRows(p) && !chip->IsFactoryBad(p / PagesPerBlock) &&
                       chip->IsProgrammed(p) && !chip->IsOverwritten(p) &&
                       !BlockRuleMatches(FaultRule::Type::ReadFail, selected_, p);
        }
        if (!good) {
            ClearBit(pb + 5, i);
            failed.push_back(first / PagesPerBlock);
        }
    }
    // The start page moves past all n blocks whatever failed, so the next jump with the same block
    // continues at the following batch.
    platform::PutBe24(pb + 1, page + n * PagesPerBlock);
    note = std::string(erase ? "erased " : "verified ") + std::to_string(done) + " of blocks " +
           std::to_string(page / PagesPerBlock) + ".." + std::to_string(page / PagesPerBlock + n - 1) +
           (failed.empty() ? "" : ", failed: " + BlockList(failed));
    return true;
}

// Procedure 12 writes a constant (pattern 0 gives 0x55, pattern 8 gives 0xAA). 13 writes RAM
// chunks with pattern 7, and 14 writes chunks XORed with a stream seeded from 0xFE71 with pattern
// 6 or 9. At most 8 blocks are handled, masked by byte 7. Byte 6 is 0 or 1, and bytes 8..15 must
// be FF.
bool Device::RunPatternWrite(uint8_t proc, std::string& note)
{
    uint8_t* pb = &ram_[ParamBlock];
    Chip* chip = ChipAt(selected_);
    const uint32_t page = platform::GetBe24(pb + 1);
    const uint32_t n = pb[4];
    const uint8_t pattern = pb[5];
    size_t at = 0;
    if (!CheckBlockBatch(pb, chip, selected_, 8, note))
        return false;
    const bool patternFits = (proc == 12 && (pattern == 0 || pattern == 8)) || (proc == 13 && pattern == 7) ||
                             (proc == 14 && (pattern == 6 || pattern == 9));
    if (!patternFits)
        return note = "pattern " + std::to_string(pattern) + " is not one this program writes", false;
    if (pb[6] > 1)
        return note = "first-batch byte 6 is " + Hex2(pb[6]), false;
    if (!AllFF(pb + 8, 8, at))
        return note = "parameter byte " + std::to_string(8 + at) + " is not FF", false;

    const uint32_t sectors = chip->Part().SectorsPerPage;
    Fill fill;
    fill.Procedure = proc;
    fill.Pattern = pattern;
    if (proc == 12) {
        fill.Kind = FillKind::Constant;
        fill.Value = pattern == 0 ? 0x55 : 0xAA;
    } else {
        fill.Kind = proc == 13 ? FillKind::Chunks : FillKind::ChunksXorStream;
        // The chunks are copied from RAM at 0xB200: SectorsPerPage+1 sectors of 512 bytes, so a
        // 4-sector page takes 2560 bytes. The chip interns the fill and every page of the batch
        // refers to it by id.
        fill.Chunks = std::make_shared<const std::vector<uint8_t>>(
            ram_.begin() + RandomData, ram_.begin() + RandomData + (sectors + 1) * 512);
        if (proc == 14)
            std::memcpy(fill.Seed, &ram_[SeedBlock], 6);
    }
    const uint32_t fillId = chip->InternFill(fill);
    std::vector<uint32_t> failed;
    uint32_t done = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!BitSet(pb + 7, i))
            continue;
        ++done;
        const uint32_t first = page + i * PagesPerBlock;
        bool good = true;
        // A block stops at its first failed page program; its mask bit is then cleared.
        for (uint32_t p = first; p < first + PagesPerBlock && good; ++p)
            good = FlashProgramFill(selected_, p, fillId, nullptr);
        if (!good) {
            ClearBit(pb + 7, i);
            failed.push_back(first / PagesPerBlock);
        }
    }
    platform::PutBe24(pb + 1, page + n * PagesPerBlock);
    note = "pattern " + std::to_string(pattern) + " written to " + std::to_string(done) + " of blocks " +
           std::to_string(page / PagesPerBlock) + ".." + std::to_string(page / PagesPerBlock + n - 1) +
           (failed.empty() ? "" : ", failed: " + BlockList(failed));
    return true;
}

// The block count must be exactly 56, and only the first four pages of each block are programmed.
// Failures are counted rather than masked, and the jump succeeds even when pages fail.
bool Device::RunFastWrite(uint8_t proc, std::string& note)
{
    uint8_t* pb = &ram_[ParamBlock];
    Chip* chip = ChipAt(selected_);
    const uint32_t page = platform::GetBe24(pb + 1);
    size_t at = 0;
    if (!chip)
        return note = "no flash on channel " + std::to_string(selected_), false;
    if (pb[0] != 0x00)
        return note = "parameter byte 0 is " + Hex2(pb[0]) + ", not 00", false;
    if (pb[4] != 56)
        return note = "block count " + std::to_string(pb[4]) + ", the program takes 56", false;
    // Only the start must be a block start inside the chip; the batch is shortened at the chip's
    // end rather than refused.
    if (page % PagesPerBlock || page >= chip->Part().AddressPages())
        return note = "page " + std::to_string(page) + " is no block start of the chip", false;
    if (!AllFF(pb + 6, 10, at))
        return note = "parameter byte " + std::to_string(6 + at) + " is not FF", false;
    const uint32_t sectors = chip->Part().SectorsPerPage;
    Fill fill;
    fill.Procedure = proc;
    fill.Pattern = pb[5];
    if (proc == 15) {
        fill.Kind = FillKind::Constant;
        fill.Value = 0xA5;
    } else {
        fill.Kind = FillKind::Chunks;
        fill.Chunks = std::make_shared<const std::vector<uint8_t>>(
            ram_.begin() + RandomData, ram_.begin() + RandomData + (sectors + 1) * 512);
    }
    const uint32_t fillId = chip->InternFill(fill);
    // Near the end the batch shrinks: with ten blocks left after page, ten are written and the
    // start page advances by ten blocks.
    const uint32_t blocks = std::min<uint32_t>(56, (chip->Part().AddressPages() - page) / PagesPerBlock);
    uint32_t failedPages = 0;
    for (uint32_t b = 0; b < blocks; ++b)
        for (uint32_t p = 0; p < 4; ++p)
            if (!FlashProgramFill(selected_, page + b * PagesPerBlock + p, fillId, nullptr))
                ++failedPages;
    platform::PutBe24(pb + 1, page + blocks * PagesPerBlock);
    note = "4 pages written in blocks " + std::to_string(page / PagesPerBlock) + ".." +
           std::to_string(page / PagesPerBlock + blocks - 1) +
           (failedPages ? ", " + std::to_string(failedPages) + " page programs failed" : "");
    return true;
}

// Resumable across jumps. Bytes 0..3 hold the total page count and byte 11 the running marker.
// Bytes 12..14 hold the position and bytes 4..5 the current unit. Byte 7 becomes 0x80 when
// finished, and byte 10 becomes 1 to ask for a new seed.
bool Device::RunRandomWrite(std::string& note)
{
    uint8_t* pb = &ram_[ParamBlock];
    Chip* chip = ChipAt(selected_);
    if (!chip)
        return note = "no flash on channel " + std::to_string(selected_), false;
    const uint32_t total = platform::GetBe32(pb);
    uint32_t pos;
    if (pb[11] != RandomWriteMarker) {
        // A fresh parameter block.
        if (pb[4] || pb[5] || pb[6] || pb[7] || pb[8] != 0x80 || pb[9] || pb[10] != 0xFF)
            return note = "parameter bytes 4..10 are not 00 00 00 00 80 00 FF", false;
        // The total must be a whole number of blocks, at least one, and no more than the chip's
        // pages.
        if (total < PagesPerBlock || total % PagesPerBlock || total > chip->Part().AddressPages())
            return note = "page count " + std::to_string(total) + " does not fit the chip", false;
        pb[11] = RandomWriteMarker;
        pos = 0;
    } else {
        pos = platform::GetBe24(pb + 12);
        // On a resumed block the program's own saved state is checked again, and a position past
        // the total is refused.
        if (total < PagesPerBlock || total % PagesPerBlock || total > chip->Part().AddressPages() || pos > total)
            return note = "the program's own state at 0xA50B was overwritten", false;
        if (pb[7] == 0x80) {
            note = "already finished";
            return true;
        }
    }
    // A 1 in byte 10 means the seed at 0xFE71 is new since the last request; it is set back to FF
    // and flagged "(new)" in the note.
    const bool newSeed = pb[10] == 1;
    if (newSeed)
        pb[10] = 0xFF;
    const uint32_t sectors = chip->Part().SectorsPerPage;
    Fill fill;
    fill.Kind = FillKind::DataXorStream;
    fill.Procedure = 23;
    std::memcpy(fill.Seed, &ram_[SeedBlock], 6);
    // Unlike the pattern programs, this fill takes exactly SectorsPerPage sectors from 0xB200.
    fill.Chunks = std::make_shared<const std::vector<uint8_t>>(ram_.begin() + RandomData,
                                                               ram_.begin() + RandomData + sectors * 512);
    const uint32_t fillId = chip->InternFill(fill);
    // From pos 0 the jump ends at 0x8000 (batch limit). From 0x18000 it ends at 0x20000 (unit
    // boundary), which then asks for a new seed. Total caps both cases.
    const uint32_t unitEnd = (pos / RandomWriteUnitPages + 1) * RandomWriteUnitPages;
    const uint32_t end = std::min({total, pos + RandomWriteBatchPages, unitEnd});
    uint32_t failedPages = 0;
    for (uint32_t p = pos; p < end; ++p)
        if (!FlashProgramFill(selected_, p, fillId, nullptr))
            ++failedPages;
    const uint32_t from = pos;
    pos = end;
    platform::PutBe24(pb + 12, pos);
    // The unit index uses the last page, never the total, so with total 0x40000 a finished run
    // stores 3, not 4.
    platform::PutBe16(pb + 4, static_cast<uint16_t>(std::min(pos, total - 1) / RandomWriteUnitPages));
    std::string tail;
    // Finishing takes precedence over the seed request when the total ends on a unit boundary.
    if (pos >= total) {
        pb[7] = 0x80;
        tail = ", finished";
    } else if (pos % RandomWriteUnitPages == 0) {
        pb[10] = 1;
        tail = ", asks for a new seed";
    }
    note = "pages " + std::to_string(from) + ".." + std::to_string(end - 1) + " with seed " +
           HexBytes(fill.Seed, 6) + (newSeed ? " (new)" : "") +
           (failedPages ? ", " + std::to_string(failedPages) + " page programs failed" : "") + tail;
    return true;
}

// Up to 240 blocks, and bytes 5..15 must be FF on entry. Bytes 5..34 are then turned into a
// 240-bit mask, all set, and a bad block's bit is cleared. A block is bad when a mark-page read
// fails or the byte just past the page's data is not FF.
bool Device::RunFactoryScan(uint8_t proc, std::string& note)
{
    uint8_t* pb = &ram_[ParamBlock];
    Chip* chip = ChipAt(selected_);
    const uint32_t page = platform::GetBe24(pb + 1);
    const uint32_t n = pb[4];
    size_t at = 0;
    if (!CheckBlockBatch(pb, chip, selected_, 240, note))
        return false;
    if (!AllFF(pb + 5, 11, at))
        return note = "parameter byte " + std::to_string(5 + at) + " is not FF", false;
    // The mark pages the program looks at: the first two pages of each half for the SLC
    // program, the first two and the last two pages for the MLC and AGAND programs.
    const uint32_t marks[4] = {0, 1, proc == 2 ? 64u : 126u, proc == 2 ? 65u : 127u};
    const uint32_t dataBytes = chip->Part().PageBytes();
    std::vector<uint8_t> bytes(chip->Part().TransferBytes());
    // Thirty bytes give the 240 bits, one per possible block; this overwrites the input bytes
    // checked just above.
    std::memset(pb + 5, 0xFF, 30);
    std::vector<uint32_t> bad;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t first = page + i * PagesPerBlock;
        bool good = true;
        // The && short-circuits, so once one mark page is bad the remaining ones are not read.
        for (uint32_t m : marks)
            good = good && FlashRead(selected_, first + m, bytes.data(), nullptr) && bytes[dataBytes] == 0xFF;
        if (!good) {
            ClearBit(pb + 5, i);
            bad.push_back(first / PagesPerBlock);
        }
    }
    platform::PutBe24(pb + 1, page + n * PagesPerBlock);
    note = "blocks " + std::to_string(page / PagesPerBlock) + ".." + std::to_string(page / PagesPerBlock + n - 1) +
           (bad.empty() ? ": no bad block" : ", bad: " + BlockList(bad));
    return true;
}

// Stores the six bytes at 0xA500 as the assigned flash ID; all FF is refused and leaves the
// previous ID in place.
bool Device::RunFixIdCode(std::string& note)
{
    const uint8_t* pb = &ram_[ParamBlock];
    size_t at = 0;
    if (AllFF(pb, 6, at))
        return note = "six FF bytes name no flash part", false;
    assignedId_.assign(pb, pb + 6);
    note = "flash ID code " + HexBytes(pb, 6);
    return true;
}

// Never fails: byte 0 of the block becomes 01 when the selected channel has a chip and 00 when it
// has none.
bool Device::RunChannelCheck(std::string& note)
{
    Chip* chip = ChipAt(selected_);
    ram_[ParamBlock] = chip ? 0x01 : 0x00;
    note = "channel " + std::to_string(selected_) + (chip ? ": flash" : ": no flash");
    return true;
}

// Revision C needs the timer program loaded at 0xA000. Its pass block is idle LED 0 or 1, FF, busy
// rate, FF, and its fail block is FF, period, FF, rate. Revision B's pass block is 01 FF, and any
// block starting FF is a fail with its period. led_ changes only when the block is accepted.
bool Device::RunLedSpeed(char revision, std::string& note)
{
    const uint8_t* b = &ram_[ParamBlock];
    LedState led;
    led.ProgramRevision = revision;
    if (revision == 'C') {
        std::string why;
        auto timer = LoadedProgram(ProgramArea, why);
        // why is empty when a program loaded at 0xA000 but is not the timer, so only the first
        // part of the note is given.
        if (!timer || timer->Procedure != ProcLedTimer)
            return note = "the LED timer program is not at 0xA000" + (why.empty() ? "" : ": " + why), false;
        if (b[0] <= 1 && b[1] == 0xFF && b[3] == 0xFF) {
            led.What = LedState::Shows::Pass;
            led.IdleLed = b[0];
            led.BusyRate = b[2];
        } else if (b[0] == 0xFF && b[2] == 0xFF) {
            led.What = LedState::Shows::Fail;
            led.FailPeriod = b[1];
            led.FailRate = b[3];
        } else {
            return note = "LED block " + HexBytes(b, 4) + " is neither a pass nor a fail block", false;
        }
    } else if (revision == 'B') {
        if (b[0] == 0x01 && b[1] == 0xFF) {
            led.What = LedState::Shows::Pass;
        } else if (b[0] == 0xFF) {
            led.What = LedState::Shows::Fail;
            led.FailPeriod = b[1];
        } else {
            return note = "LED block " + HexBytes(b, 2) + " is neither a pass nor a fail block", false;
        }
    } else {
        return note = std::string("no LED-speed program of revision ") + revision, false;
    }
    led_ = led;
    note = "LED shows " + led.Text();
    return true;
}

} // namespace sim
