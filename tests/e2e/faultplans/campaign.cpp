#include "tests/e2e/faultplans/campaign.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "device/detect_flash.h"
#include "device/discovery.h"
#include "engine/flash_engine.h"
#include "engine/shared_state.h"
#include "platform/drives.h"
#include "records/flash_desc.h"
#include "records/option_settings.h"
#include "sim/backend.h"
#include "sim/flash_part.h"
#include "sim/produce/produce.h"
#include "sim/simdir.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/table_page.h"
#include "viewer/core/device_query.h"
#include "viewer/core/info_texts.h"

namespace faultplans {

// ---- Draws --------------------------------------------------------------------------------

uint64_t Dice::Mixed(uint64_t seed)
{
    uint64_t state = seed;
    return sim::SplitMix64(state);
}

uint64_t Dice::Next() { return sim::SplitMix64(state_); }

uint32_t Dice::Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }

uint32_t Dice::Spread(uint32_t low, uint32_t high)
{
    // A power-of-two scale first, then a value below it: integers only, so every machine
    // draws the same.
    const uint32_t span = high - low + 1;
    const uint32_t bits = static_cast<uint32_t>(std::bit_width(span));
    const uint32_t scale = 1u << Below(bits);
    return low + Below(std::min(scale, span));
}

namespace {

constexpr char kDeviceName[] = "dut";
constexpr char kIsoName[] = "image.iso";   // in the working directory

using sim::FaultRule;

FaultRule Rule(const std::string& text) { return sim::ParseFaultRule(text); }

// A block of a channel for a physical fault: often one of the first blocks (block 0, the
// table area, the system area), otherwise anywhere.
uint32_t FaultBlock(Dice& dice, uint32_t blocks)
{
    return dice.Chance(35) ? dice.Below(std::min<uint32_t>(blocks, 12)) : dice.Below(blocks);
}

// A plan from the simulator's rules. Command counts run from the device's creation, so the
// identification's few dozen commands come first (a fault there keeps the run from starting).
void DrawPlan(Dice& dice, Draw& d, int channels, uint32_t blocks)
{
    std::vector<FaultRule>& rules = d.Config.Faults.Rules;
    d.Config.Faults.Seed = d.Seed;
    // A physical fault of a block; read failures and corruption now and then of one page only.
    auto physical = [&](FaultRule::Type type) {
        FaultRule r;
        r.What = type;
        r.Channel = static_cast<int>(dice.Below(channels));
        r.Block = FaultBlock(dice, blocks);
        if ((type == FaultRule::Type::ReadFail || type == FaultRule::Type::Corrupt) && dice.Chance(50))
            r.Page = int64_t(r.Block) * sim::PagesPerBlock + dice.Below(sim::PagesPerBlock);
        if (type == FaultRule::Type::Corrupt)
            r.Bits = 1 + dice.Below(8);
        rules.push_back(r);
    };
    const uint32_t at = dice.Spread(60, 8000);
    const uint32_t pick = dice.Below(100);
    if (pick < 12) {
        d.PlanName = "clean";
    } else if (pick < 22) {
        d.PlanName = "one failed attempt";
        rules.push_back(Rule("fail any attempts 1 after " + std::to_string(at)));
    } else if (pick < 36) {
        d.PlanName = "one failed command";
        rules.push_back(Rule("fail any attempts 3 after " + std::to_string(at)));
    } else if (pick < 46) {
        d.PlanName = "program failures";
        for (uint32_t n = 1 + dice.Below(3); n > 0; n--)
            physical(FaultRule::Type::ProgramFail);
    } else if (pick < 56) {
        d.PlanName = "erase failures";
        for (uint32_t n = 1 + dice.Below(3); n > 0; n--)
            physical(FaultRule::Type::EraseFail);
    } else if (pick < 65) {
        d.PlanName = "read failures";
        for (uint32_t n = 1 + dice.Below(3); n > 0; n--)
            physical(FaultRule::Type::ReadFail);
    } else if (pick < 74) {
        d.PlanName = "silent corruption";
        for (uint32_t n = 1 + dice.Below(3); n > 0; n--)
            physical(FaultRule::Type::Corrupt);
    } else if (pick < 80) {
        d.PlanName = "transport failures";
        static const char* kinds[] = {"any", "write-page", "read-page", "jump", "read-ram", "write-ram", "last-result"};
        if (dice.Chance(50))
            rules.push_back(Rule("random any " + std::to_string(1 + dice.Below(20))));
        else
            rules.push_back(Rule(std::string("fail ") + kinds[dice.Below(7)] + " from " + std::to_string(at / 4 + 1)));
    } else if (pick < 86) {
        d.PlanName = "hang";
        rules.push_back(Rule("hang from " + std::to_string(at)));
    } else if (pick < 92) {
        d.PlanName = "unplug";
        rules.push_back(Rule("unplug at " + std::to_string(at)));
    } else {
        d.PlanName = "mixed";
        static const FaultRule::Type kinds[] = {FaultRule::Type::ProgramFail, FaultRule::Type::EraseFail,
                                                FaultRule::Type::ReadFail, FaultRule::Type::Corrupt};
        physical(kinds[dice.Below(4)]);
        physical(kinds[dice.Below(4)]);
        rules.push_back(Rule("fail any attempts " + std::to_string(1 + dice.Below(3)) + " after " + std::to_string(at)));
    }
}

const char* RevisionName(sim::Revision r)
{
    switch (r) {
    case sim::Revision::A: return "A";
    case sim::Revision::B: return "B";
    default: return "C";
    }
}

} // namespace

namespace {

// Names of preload files: ASCII in both cases, blanks and several dots, CJK (one whose first
// byte is 0xE5), long names of 13 and 14 UTF-16 units, one letter. No two are equal without
// regard to case (START refuses such a pair).
const char* const kFileNames[] = {
    "readme.txt",
    "Setup Program.exe",
    "\xE6\xB8\xAC\xE8\xA9\xA6\xE6\xAA\x94\xE6\xA1\x88.bin",   // 測試檔案.bin
    "\xE5\x8F\xB0\xE7\x81\xA3.dat",                             // 台灣.dat
    "thirteen_.txt",
    "fourteen__.txt",
    "a",
    "NOTES.TXT",
    "archive.2024.tar.gz",
    "Manual Chapter One Of Many.pdf",
    "autorun.inf",
    "data_0001.BIN",
};

// The format modes' settings: the volume kind, preload files now and then (an empty one
// among them sometimes) and a CD-ROM image, all small beside the device's flash.
void DrawFiles(Dice& dice, Draw& d, uint32_t flashMB)
{
    d.FatType = static_cast<uint8_t>(dice.Below(2));
    const uint32_t budget = std::min<uint32_t>(flashMB / 16, 3) << 20;
    if (dice.Chance(60)) {
        std::vector<const char*> names(std::begin(kFileNames), std::end(kFileNames));
        uint32_t left = budget;
        for (uint32_t n = 1 + dice.Below(6); n > 0 && !names.empty(); n--) {
            const size_t pick = dice.Below(static_cast<uint32_t>(names.size()));
            uint32_t size = dice.Chance(15) ? 0 : dice.Spread(1, std::max<uint32_t>(left, 1));
            size = std::min(size, left);
            left -= size;
            d.Files.push_back({names[pick], size});
            names.erase(names.begin() + static_cast<std::ptrdiff_t>(pick));
        }
    }
    if (dice.Chance(35))
        d.CdDataBytes = dice.Spread(1, std::min<uint32_t>(budget, 2u << 20));
}

} // namespace

std::vector<uint8_t> FileBytes(uint64_t seed, int index, uint32_t size)
{
    return SeededBytes(seed * 31 + static_cast<uint64_t>(index + 1), size);
}

Draw DrawSeed(uint64_t seed, bool compact)
{
    Dice dice(seed);
    Draw d;
    d.Seed = seed;
    // The flash: mostly a 2 KB-page part of at most 1 GB per chip enable; now and then any row
    // (some have a geometry the engine does not know, which must fail the run).
    const std::vector<TFlashDesc>& table = FlashTable();
    std::vector<size_t> small;
    for (size_t i = 0; i + 1 < table.size(); i++)
        if (table[i].PageSize == 2 && table[i].CeSizeMB <= 1024)
            small.push_back(i);
    const size_t row = dice.Chance(88) ? small[dice.Below(static_cast<uint32_t>(small.size()))]
                                       : dice.Below(static_cast<uint32_t>(table.size() - 1));
    const sim::Revision revisions[] = {sim::Revision::A, sim::Revision::B, sim::Revision::C};
    const sim::Revision rev = revisions[dice.Below(3)];
    const uint32_t channelsPick = dice.Below(100);
    int channels = channelsPick < 35 ? 1 : channelsPick < 75 ? 2 : channelsPick < 88 ? 3 : 4;

    std::vector<const ModeEntry*> drawn;
    for (const ModeEntry& m : Modes())
        if (m.ReadsBackClean)
            drawn.push_back(&m);
    const ModeEntry& mode = *drawn[dice.Below(static_cast<uint32_t>(drawn.size()))];
    d.Mode = mode.Mode;
    d.Level = static_cast<int>(dice.Below(static_cast<uint32_t>(mode.Levels)));

    // A format writes and reads back the whole volume: its compact devices are half as large.
    if (compact)
        channels = std::clamp((d.Mode >= 3 ? 256 : 512) / std::max(table[row].CeSizeMB, 1), 1, channels);
    sim::FlashPart part = sim::PartFromFlashDesc(table[row]);
    d.Config = sim::DeviceConfig::Standard(kDeviceName, rev, part, channels);
    const uint32_t blocks = part.Blocks();
    for (int c = 0; c < channels; c++)
        for (uint32_t n = dice.Below(5); n > 0; n--)
            d.Config.Channels[c].FactoryBad.insert(FaultBlock(dice, blocks));
    DrawPlan(dice, d, channels, blocks);
    if (d.Mode >= 3)
        DrawFiles(dice, d, static_cast<uint32_t>(std::max(table[row].CeSizeMB, 1)) * static_cast<uint32_t>(channels));
    // Now and then a device produced before, whose tables the run keeps, with block faults
    // aimed at the blocks those tables stand in instead of the plan.
    if (d.Mode != 0 && dice.Chance(30)) {
        static const int before[] = {1, 3, 4};
        d.Before.Mode = before[dice.Below(3)];
        d.Before.Level = static_cast<int>(dice.Below(6));
        d.Before.KeepTables = dice.Chance(50) ? 1 : 0;
        d.KeepTables = 1;
        d.Config.Faults.Rules.clear();
        d.PlanName = "aimed at the tables";
        const uint32_t zones = std::max<uint32_t>(1, part.AddressPages() / sim::ZonePages);
        static const FaultRule::Type kinds[] = {FaultRule::Type::ProgramFail, FaultRule::Type::ReadFail,
                                                FaultRule::Type::EraseFail};
        for (uint32_t n = 1 + dice.Below(2); n > 0; n--) {
            AimedFault f;
            f.Type = kinds[dice.Below(3)];
            f.Target = static_cast<Aim>(dice.Below(5));
            f.Channel = static_cast<int>(dice.Below(static_cast<uint32_t>(channels)));
            f.Zone = dice.Below(zones);
            f.Index = dice.Below(5);
            if (f.Type == FaultRule::Type::ReadFail && dice.Chance(50))
                f.PageInBlock = static_cast<int>(dice.Below(sim::PagesPerBlock));
            d.Aimed.push_back(f);
        }
        // The format before the run may leave a CD-ROM table copy only with an image.
        if (d.Before.Mode >= 3 && d.Mode < 3)
            DrawFiles(dice, d, static_cast<uint32_t>(std::max(table[row].CeSizeMB, 1)) * static_cast<uint32_t>(channels));
    }
    return d;
}

const char* AimName(Aim aim)
{
    switch (aim) {
    case Aim::SystemBlock: return "system-area block";
    case Aim::TablePage: return "table page's block";
    case Aim::BackupPage: return "backup table page's block";
    case Aim::CdCopy: return "CD-ROM table copy's block";
    case Aim::CdPartner: return "CD-ROM table copy's plane partner";
    case Aim::AliasBlock: return "channel alias check's block of quarter";
    }
    return "?";
}

std::string AimedFault::Text() const
{
    const char* kind = Type == FaultRule::Type::ProgramFail ? "program-fail"
                     : Type == FaultRule::Type::EraseFail   ? "erase-fail"
                                                            : "read-fail";
    std::string text = std::string(kind) + " at the " + AimName(Target);
    if (Target == Aim::SystemBlock || Target == Aim::AliasBlock)
        text += " " + std::to_string(Index);
    if (Target != Aim::CdCopy && Target != Aim::CdPartner && Target != Aim::AliasBlock)
        text += " of zone " + std::to_string(Zone);
    text += " of chip enable " + std::to_string(Channel);
    if (PageInBlock >= 0)
        text += ", page " + std::to_string(PageInBlock) + " of the block";
    return text;
}

namespace {

// A case of the sweeps aimed at an earlier run's tables: a High Level Format with a CD-ROM image
// of 1 MB, then `fault`, then the judged run `run` (its mode, level and kept tables).
Draw AimedDraw(uint64_t seed, const sim::DeviceConfig& device, const EarlierRun& run, const AimedFault& fault)
{
    Draw d;
    d.Seed = seed;
    d.Config = device;
    d.Config.Name = kDeviceName;
    d.Config.Faults = {};
    d.PlanName = "aimed at the tables";
    d.Mode = run.Mode;
    d.Level = run.Level;
    d.KeepTables = run.KeepTables;
    d.Before = {4, 0, 1};
    d.Aimed.push_back(fault);
    d.CdDataBytes = 1u << 20;
    return d;
}

} // namespace

std::vector<Draw> NeighbourDraws(const std::vector<sim::DeviceConfig>& devices)
{
    std::vector<Draw> draws;
    static const FaultRule::Type kinds[] = {FaultRule::Type::ProgramFail, FaultRule::Type::ReadFail,
                                            FaultRule::Type::EraseFail};
    struct Target {
        Aim Kind;
        uint32_t Index;
    };
    static const Target targets[] = {{Aim::SystemBlock, 0}, {Aim::SystemBlock, 1}, {Aim::TablePage, 0},
                                     {Aim::BackupPage, 0}, {Aim::CdCopy, 0}, {Aim::CdPartner, 0}};
    struct Run {
        int Mode;
        int Level;
    };
    std::vector<Run> runs;
    for (int level = 0; level < 6; level++)
        runs.push_back({1, level});
    runs.push_back({2, 0});
    runs.push_back({2, 1});
    for (int level = 0; level < 6; level++)
        runs.push_back({3, level});
    uint64_t id = 0;
    for (const sim::DeviceConfig& device : devices)
        for (const Target& target : targets) {
            // Only a revision-B format writes a CD-ROM table copy.
            if ((target.Kind == Aim::CdCopy || target.Kind == Aim::CdPartner) && device.Rev != sim::Revision::B)
                continue;
            for (FaultRule::Type kind : kinds)
                for (const Run& run : runs)
                    for (int keep : {1, 0}) {
                        AimedFault f;
                        f.Type = kind;
                        f.Target = target.Kind;
                        f.Index = target.Index;
                        draws.push_back(AimedDraw(++id, device, {run.Mode, run.Level, keep}, f));
                    }
        }
    return draws;
}

std::vector<Draw> UnerasedDraws(const std::vector<sim::DeviceConfig>& devices)
{
    std::vector<Draw> draws;
    static const FaultRule::Type kinds[] = {FaultRule::Type::EraseFail, FaultRule::Type::ProgramFail,
                                            FaultRule::Type::ReadFail};
    struct Target {
        Aim Kind;
        uint32_t Index;
        uint32_t Zone;
    };
    static const Target targets[] = {{Aim::TablePage, 0, 0}, {Aim::BackupPage, 0, 0}, {Aim::CdCopy, 0, 0},
                                     {Aim::CdPartner, 0, 0}, {Aim::SystemBlock, 0, 0}, {Aim::SystemBlock, 1, 0},
                                     {Aim::AliasBlock, 1, 0}, {Aim::AliasBlock, 2, 0}, {Aim::TablePage, 0, 1}};
    static const EarlierRun writers[] = {{2, 0, 1}, {2, 1, 0}, {0, 0, 1}, {1, 5, 1}};
    static const EarlierRun judged[] = {{1, 0, 1}, {1, 1, 1}, {1, 2, 1}, {1, 3, 1}, {1, 4, 1},
                                        {1, 5, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {5, 0, 1}};
    uint64_t id = 0;
    for (const sim::DeviceConfig& device : devices) {
        const sim::FlashPart& part = device.Channels[0].Part;
        const uint32_t zones = std::max<uint32_t>(1, part.AddressPages() / sim::ZonePages);
        for (const Target& target : targets) {
            if ((target.Kind == Aim::CdCopy || target.Kind == Aim::CdPartner) && device.Rev != sim::Revision::B)
                continue;
            if (target.Zone >= zones)
                continue;
            for (FaultRule::Type kind : kinds)
                for (const EarlierRun& writer : writers)
                    for (const EarlierRun& run : judged) {
                        AimedFault f;
                        f.Type = kind;
                        f.Target = target.Kind;
                        f.Index = target.Index;
                        f.Zone = target.Zone;
                        Draw d = AimedDraw(++id, device, run, f);
                        d.Between = writer;
                        draws.push_back(std::move(d));
                    }
        }
    }
    return draws;
}

std::string Draw::Text() const
{
    std::ostringstream s;
    int channels = 0;
    size_t bad = 0;
    for (const sim::ChannelConfig& c : Config.Channels)
        if (c.Present) {
            channels++;
            bad += c.FactoryBad.size();
        }
    const sim::FlashPart& part = Config.Channels[0].Part;
    s << "rev " << RevisionName(Config.Rev) << ", " << channels << " x " << part.Name << " (" << part.CeSizeMB
      << " MB, " << part.PageBytes() / 1024 << " KB pages), " << bad << " factory bad; mode " << Mode << " level "
      << Level << "; plan " << PlanName;
    for (const FaultRule& r : Config.Faults.Rules)
        s << " [" << r.Text() << "]";
    if (Before.Mode >= 0) {
        s << "; after mode " << Before.Mode << " level " << Before.Level << " with tables "
          << (Before.KeepTables ? "kept" : "not kept") << ", tables " << (KeepTables == 0 ? "not kept" : "kept");
        for (const AimedFault& f : Aimed)
            s << " [" << f.Text() << "]";
        if (Between.Mode >= 0)
            s << ", then mode " << Between.Mode << " level " << Between.Level << " with tables "
              << (Between.KeepTables ? "kept" : "not kept");
    } else if (KeepTables == 0) {
        s << "; tables not kept";
    }
    if (Mode >= 3 || Before.Mode >= 3) {
        s << "; FAT" << (FatType ? "32" : "16") << " chosen, " << Files.size() << " preload files (";
        for (size_t i = 0; i < Files.size(); i++)
            s << (i ? ", " : "") << Files[i].Size;
        s << " bytes), " << (CdDataBytes ? "a CD-ROM image of " + std::to_string(CdDataBytes) + " data bytes" : "no CD-ROM image");
    }
    return s.str();
}

// ---- Reading back -----------------------------------------------------------------------------

namespace {

// The chip enables the run ended with.
std::vector<uint8_t> RunChipEnables(const RunFacts& facts)
{
    std::vector<uint8_t> ces;
    for (uint32_t i = 0; i < std::min<uint32_t>(facts.Port.CeCount, kMaxChipEnables); i++)
        if (facts.Port.CeList[i] < kMaxChipEnables)
            ces.push_back(facts.Port.CeList[i]);
    return ces;
}

// Blocks the run must have found bad: the factory's, and those of the flash faults the mode's
// tests report. Every mode erases every block; the scan's pattern programs (Scan and the Low
// Level Format's) report the blocks whose programs failed, and its verify reads every page of
// a block (the fast scan's the first four). The random pattern (level 6) and the fast write
// report no failed program: the verify after them would have to see the page, which the
// simulator's verify does not model (a failed program stores what it programmed); those are
// noted. The High Level Formats test nothing: a fault the format's own writes meet shows in
// the disk read back.
void CheckBadBlocksFound(const Draw& draw, RunFacts& facts, Findings& findings)
{
    const std::vector<uint8_t> ces = RunChipEnables(facts);
    auto found = [&](int channel, uint32_t block) {
        return std::find(ces.begin(), ces.end(), channel) == ces.end() || IsBad(facts.Port.Bitmaps[channel], block);
    };
    auto where = [](int channel, uint32_t block) {
        return "block " + std::to_string(block) + " of chip enable " + std::to_string(channel);
    };
    auto mustBeBad = [&](int channel, uint32_t block, const std::string& why) {
        if (!found(channel, block))
            findings.push_back("false pass: " + where(channel, block) + " (" + why + ") is not marked bad");
    };
    for (int c = 0; c < kMaxChipEnables; c++)
        for (uint32_t b : draw.Config.Channels[c].FactoryBad)
            mustBeBad(c, b, "factory bad");
    const bool fullScan = draw.Mode == 1 || draw.Mode == 3;
    const bool programsReport = fullScan && draw.Level != 5;
    for (const FaultRule& r : draw.Config.Faults.Rules) {
        const uint32_t pageInBlock = r.Page < 0 ? 0 : static_cast<uint32_t>(r.Page % sim::PagesPerBlock);
        switch (r.What) {
        case FaultRule::Type::EraseFail: mustBeBad(r.Channel, r.Block, "erase fails"); break;
        case FaultRule::Type::ProgramFail:
            if (programsReport)
                mustBeBad(r.Channel, r.Block, "program fails");
            else if (draw.Mode >= 1 && draw.Mode <= 3 && !found(r.Channel, r.Block))
                facts.Notes.push_back("failed program unseen by the simulator's verify: " + where(r.Channel, r.Block));
            break;
        case FaultRule::Type::ReadFail:
            if (fullScan || (draw.Mode == 2 && pageInBlock < 4))
                mustBeBad(r.Channel, r.Block, "read fails");
            break;
        default: break;
        }
    }
}

// Every block the run left good is erased.
void CheckErased(const RunFacts& facts, const Device& device, Findings& findings)
{
    sim::SimDir dir(device.SimDir);
    std::shared_ptr<sim::Device> d = dir.Open(device.Name);
    for (uint8_t ce : RunChipEnables(facts)) {
        uint32_t blocks = 0;
        d->WithChip(ce, [&](sim::Chip* chip) { blocks = chip ? chip->Part().Blocks() : 0; });
        for (uint32_t b = 0; b < blocks && b < kBitmapBlocks; b++) {
            if (IsBad(facts.Port.Bitmaps[ce], b))
                continue;
            for (uint32_t p : {0u, 1u, 64u, 127u})
                if (d->IsProgrammed(ce, b * sim::PagesPerBlock + p)) {
                    findings.push_back("false pass: good block " + std::to_string(b) + " of chip enable " +
                                       std::to_string(ce) + " is not erased");
                    return;
                }
        }
    }
}

// A new identification, as the next run would make it: the device found, its flash detected,
// the bad-block tables of every zone read, each chip enable's bitmap filled with `fill` first.
// Null (with a finding) when the device or its flash is not found again.
std::unique_ptr<TPortRecord> Identified(const Device& device, uint8_t fill, uint32_t& blocks, Findings& findings)
{
    std::unique_ptr<platform::IDriveBackend> backend = sim::MakeDriveBackend(device.SimDir);
    platform::ScopedDriveBackend use(*backend);
    const std::string path = platform::DevicePath(device.Letter);
    if (!IsSupportedDevice(path)) {
        findings.push_back("false pass: the produced device is not found again");
        return nullptr;
    }
    auto rec = std::make_unique<TPortRecord>(0);
    uint32_t counter = 0;
    OptionsFromImage("Tavo", nullptr, 0, rec->Settings, counter);
    rec->Settings.FlashTest = 1;
    rec->ChipRev = GetChipVersion(path);
    rec->FamilyFlag = rec->ChipRev == ChipRevA ? 0 : 1;
    if (DetectFlash(path, *rec) == DetectNoFlash) {
        findings.push_back("false pass: the produced device's flash is not detected again");
        return nullptr;
    }
    for (TBlockBitmap& bitmap : rec->Bitmaps)
        std::memset(bitmap.Bits, fill, sizeof bitmap.Bits);
    rec->Passed = 1;
    rec->ErrorCode = 0xFF;
    rec->Device = OpenDevice(path);
    enginetest::TestEngine engine;   // its main-thread calls run in place
    engine.AttachPort(rec.get());
    engine.IdentifyAndLocateTables();
    CloseHandle(rec->Device);
    blocks = std::min(engine.BlockLimit(), kBitmapBlocks);
    return rec;
}

// The identification after a pass that leaves tables: each chip enable's bitmap starts all
// bad, so a zone whose table is missing shows.
void CheckTablesFound(const RunFacts& facts, const Device& device, Findings& findings)
{
    uint32_t blocks = 0;
    const std::unique_ptr<TPortRecord> rec = Identified(device, 0x00, blocks, findings);
    if (!rec)
        return;
    // A revision-B table names the block of its CD-ROM table copy, which the identification
    // takes back as good (the run had taken it out), and on two-plane flash its plane partner
    // with it: those blocks are not compared.
    std::set<std::pair<uint8_t, uint32_t>> copies;
    if (rec->ChipRev == 3)
        for (const testsupport::TablePageView& t : ZoneTables(RunChipEnables(facts), *sim::SimDir(device.SimDir).Open(device.Name)))
            if (t.HasCdPointer && t.CdCe < kMaxChipEnables) {
                copies.insert({t.CdCe, t.CdPage / sim::PagesPerBlock});
                copies.insert({t.CdCe, (t.CdPage / sim::PagesPerBlock) ^ 1});
            }
    for (uint8_t ce : RunChipEnables(facts)) {
        std::string differ;
        int shown = 0;
        for (uint32_t b = 0; b < blocks && shown < 4; b++) {
            if (copies.count({ce, b}) != 0)
                continue;
            const bool tableBad = IsBad(rec->Bitmaps[ce], b);
            if (tableBad != IsBad(facts.Port.Bitmaps[ce], b)) {
                differ += (shown++ ? ", " : "") + std::to_string(b) + (tableBad ? " bad" : " good");
            }
        }
        if (shown > 0)
            findings.push_back("false pass: the tables of chip enable " + std::to_string(ce) +
                               " do not give the run's bad blocks (the tables say block " + differ + ")");
    }
}

// A run that writes no table (Scan(Fast), Erase) leaves no page that the next identification
// takes for a zone's table showing a block bad that the run found good: its bitmaps start all
// good, so only what a page it took shows bad can differ. A block that refused its erase keeps
// the page that was there, which the fast and the random pattern then programmed over.
void CheckNoTableStands(const RunFacts& facts, const Device& device, Findings& findings)
{
    uint32_t blocks = 0;
    const std::unique_ptr<TPortRecord> rec = Identified(device, 0xFF, blocks, findings);
    if (!rec)
        return;
    for (uint8_t ce : RunChipEnables(facts)) {
        uint32_t lost = 0;
        std::string first;
        for (uint32_t b = 0; b < blocks; b++)
            if (IsBad(rec->Bitmaps[ce], b) && !IsBad(facts.Port.Bitmaps[ce], b) && lost++ < 4)
                first += (first.empty() ? "" : " ") + std::to_string(b);
        if (lost > 0)
            findings.push_back("false pass: the identification after the run takes a table of chip enable " +
                               std::to_string(ce) + " that shows " + std::to_string(lost) +
                               " blocks bad the run found good (from block " + first + ")");
    }
}

// Every block the run shows bad is bad for a cause: the factory's, a block of the fault plan
// (an aimed fault's too) or its plane partner, the pair of a CD-ROM table copy a table names
// or an earlier run's tables named (a format takes it out). A run that took a page programmed over for a zone's table showed
// about half the zone bad.
void CheckNoGoodBlockLost(const Draw& draw, const RunFacts& facts, const Device& device, Findings& findings)
{
    std::set<std::pair<int, uint32_t>> cause;
    auto add = [&](int ce, uint32_t block) {
        cause.insert({ce, block});
        cause.insert({ce, block ^ 1});
    };
    for (int c = 0; c < kMaxChipEnables; c++)
        for (uint32_t b : draw.Config.Channels[c].FactoryBad)
            add(c, b);
    for (const FaultRule& r : draw.Config.Faults.Rules)
        if (r.What == FaultRule::Type::ProgramFail || r.What == FaultRule::Type::EraseFail ||
            r.What == FaultRule::Type::ReadFail || r.What == FaultRule::Type::Corrupt)
            for (int c = 0; c < kMaxChipEnables; c++)
                if (draw.Config.Owner(c) == draw.Config.Owner(r.Channel))
                    add(c, r.Block);
    sim::SimDir dir(device.SimDir);
    std::shared_ptr<sim::Device> d = dir.Open(device.Name);
    for (const testsupport::TablePageView& t : ZoneTables(RunChipEnables(facts), *d))
        if (t.IsTable && t.HasCdPointer && t.CdCe < kMaxChipEnables)
            add(t.CdCe, t.CdPage / sim::PagesPerBlock);
    // A run after an Erase that left only a zone's backup table (it names no copy, and the copy
    // it shows taken out was erased) cannot tell the earlier copy's pair from blocks that failed.
    for (const auto& [ce, block] : draw.EarlierCopies)
        add(ce, block);
    for (uint8_t ce : RunChipEnables(facts)) {
        uint32_t blocks = 0;
        d->WithChip(ce, [&](sim::Chip* chip) { blocks = chip ? chip->Part().Blocks() : 0; });
        uint32_t lost = 0;
        std::string first;
        for (uint32_t b = 0; b < blocks && b < kBitmapBlocks; b++)
            if (IsBad(facts.Port.Bitmaps[ce], b) && cause.count({ce, b}) == 0 && lost++ < 4)
                first += (first.empty() ? "" : " ") + std::to_string(b);
        if (lost > 0)
            findings.push_back("false pass: " + std::to_string(lost) + " blocks of chip enable " + std::to_string(ce) +
                               " are bad without a cause (from block " + first + ")");
    }
}

// The first table page of every zone of the run's chip enables, decoded from the page format
// (the tests' own decoder): the zone's bitmap slice is the run's, the production record holds
// the run's disk size, mode, level and chip enables. With a CD-ROM image the record's first
// area is the image's, in 4 MiB units and one more, and the disk is the second.
void CheckTablePages(const Draw& draw, const RunFacts& facts, const Device& device, Findings& findings)
{
    std::error_code ec;
    const uint64_t isoBytes =
        draw.CdDataBytes != 0 ? std::filesystem::file_size(device.Work + "/" + kIsoName, ec) : 0;
    const uint32_t cdUnits = draw.CdDataBytes != 0 ? static_cast<uint32_t>(isoBytes / 0x400000 + 1) : 0;
    constexpr uint32_t kZoneBytes = 256;
    for (const ZoneTable& table : ZoneTables(RunChipEnables(facts), *sim::SimDir(device.SimDir).Open(device.Name))) {
        const uint8_t ce = table.Ce;
        const uint32_t z = table.Zone;
        const std::string where = "chip enable " + std::to_string(ce) + " zone " + std::to_string(z);
        if (!table.IsTable) {
            findings.push_back("false pass: no table page in " + where);
            continue;
        }
        const uint8_t* run = facts.Port.Bitmaps[ce].Bits + z * kZoneBytes;
        if (z * kZoneBytes + kZoneBytes <= sizeof facts.Port.Bitmaps[ce].Bits &&
            !std::equal(table.Bitmap.begin(), table.Bitmap.begin() + kZoneBytes, run))
            findings.push_back("false pass: the table page of " + where + " does not hold the run's bitmap");
        const testsupport::RecordView& r = table.Record;
        const uint32_t diskSize = cdUnits != 0 ? r.SecondAreaSize : r.FirstAreaSize;
        if (diskSize != facts.DiskSizeMB || (cdUnits != 0 && r.FirstAreaSize != cdUnits) ||
            r.FormatMode != draw.Mode || r.TestLevel != draw.Level || r.CeCount != facts.Port.CeCount)
            findings.push_back("false pass: the record of " + where + " says " + std::to_string(diskSize) +
                               " MB, a CD-ROM area of " + std::to_string(cdUnits ? r.FirstAreaSize : 0) +
                               " units, mode " + std::to_string(r.FormatMode) + ", level " +
                               std::to_string(r.TestLevel) + ", " + std::to_string(r.CeCount) +
                               " chip enables; the run: " + std::to_string(facts.DiskSizeMB) + " MB, " +
                               std::to_string(cdUnits) + " units, mode " + std::to_string(draw.Mode) + ", level " +
                               std::to_string(draw.Level) + ", " + std::to_string(facts.Port.CeCount.load()));
    }
}

// What GetMastrelInfo shows of the device: the capacity the firmware presents from the record.
class CapacityView : public viewer::IInfoView {
public:
    void ShowInfo(int code, const std::string& text) override
    {
        if (code == viewer::InfoCapacity)
            Capacity = text;
    }
    void ShowProductionInfo(const TProductionRecord&) override {}
    std::string Capacity;
};

void CheckViewerCapacity(const RunFacts& facts, const Device& device, Findings& findings)
{
    std::unique_ptr<platform::IDriveBackend> backend = sim::MakeDriveBackend(device.SimDir);
    platform::ScopedDriveBackend use(*backend);
    CapacityView view;
    viewer::QueryDevice(std::string(1, device.Letter) + ":", false, view);
    if (view.Capacity != std::to_string(facts.DiskSizeMB))
        findings.push_back("false pass: GetMastrelInfo shows a capacity of \"" + view.Capacity + "\" MB, the run reported " +
                           std::to_string(facts.DiskSizeMB) + " MB");
}

void CheckDiskSize(const RunFacts& facts, Findings& findings)
{
    if (facts.DiskSizeMB == 0)
        findings.push_back("false pass: a disk of 0 MB passed");
}

// The disk holds the seed's preload files; the CD-ROM drive shows its image, if it had one.
void CheckDisk(const Draw& draw, const Device& device, Findings& findings)
{
    std::vector<DiskFile> files;
    for (size_t k = 0; k < draw.Files.size(); k++)
        files.push_back({draw.Files[k].Name, FileBytes(draw.Seed, static_cast<int>(k), draw.Files[k].Size)});
    faultplans::CheckDisk(*sim::SimDir(device.SimDir).Open(device.Name), device.Work, files, findings);
}

void CheckCd(const Draw& draw, const Device& device, Findings& findings)
{
    faultplans::CheckCd(*sim::SimDir(device.SimDir).Open(device.Name), device.Work,
                        draw.CdDataBytes != 0 ? device.Work + "/" + kIsoName : std::string(), findings);
}

} // namespace

namespace {

// A formatted device: its tables and record as after a scan, then its disk and CD-ROM drive.
void ReadsBackFormatted(const Draw& d, RunFacts& f, const Device& dev, Findings& out)
{
    CheckDiskSize(f, out);
    CheckBadBlocksFound(d, f, out);
    CheckNoGoodBlockLost(d, f, dev, out);
    CheckTablesFound(f, dev, out);
    CheckTablePages(d, f, dev, out);
    CheckViewerCapacity(f, dev, out);
    CheckDisk(d, dev, out);
    CheckCd(d, dev, out);
}

} // namespace

const std::vector<ModeEntry>& Modes()
{
    static const std::vector<ModeEntry> modes = {
        {0, "Erase", 1,
         [](const Draw& d, RunFacts& f, const Device& dev, Findings& out) {
             CheckBadBlocksFound(d, f, out);
             CheckNoGoodBlockLost(d, f, dev, out);
             CheckErased(f, dev, out);
             CheckNoTableStands(f, dev, out);
         }},
        {1, "Scan", 6,
         [](const Draw& d, RunFacts& f, const Device& dev, Findings& out) {
             CheckDiskSize(f, out);
             CheckBadBlocksFound(d, f, out);
             CheckNoGoodBlockLost(d, f, dev, out);
             CheckTablesFound(f, dev, out);
             CheckTablePages(d, f, dev, out);
             CheckViewerCapacity(f, dev, out);
         }},
        {2, "Scan(Fast)", 2,
         [](const Draw& d, RunFacts& f, const Device& dev, Findings& out) {
             CheckDiskSize(f, out);
             CheckBadBlocksFound(d, f, out);
             CheckNoGoodBlockLost(d, f, dev, out);
             CheckNoTableStands(f, dev, out);
         }},
        {3, "Low Level Format", 6, ReadsBackFormatted},
        {4, "High Level Format", 6, ReadsBackFormatted},
        {5, "High Level Format (Fast)", 2, ReadsBackFormatted},
    };
    return modes;
}

// ---- One seed -----------------------------------------------------------------------------------

namespace {

// option.cfg of a format seed: the defaults with the drawn volume kind, the preload files
// (under files/) and the ISO image, made by genisoimage from one data file.
void PutFormatSettings(const Draw& draw, const std::string& work)
{
    TOptionSettings settings;
    uint32_t counter = 0;
    OptionsFromImage("Tavo", nullptr, 0, settings, counter);
    settings.FatType = draw.FatType;
    settings.PreloadCount = static_cast<uint32_t>(draw.Files.size());
    for (size_t k = 0; k < draw.Files.size(); k++) {
        const PreloadFile& f = draw.Files[k];
        WriteBytes(work + "/files/" + f.Name, FileBytes(draw.Seed, static_cast<int>(k), f.Size));
        SetFieldText(settings.PreloadNames[k], "files/" + f.Name);
    }
    if (draw.CdDataBytes != 0) {
        MakeIso(work + "/isotree", work + "/" + kIsoName, FileBytes(draw.Seed, -1, draw.CdDataBytes));
        settings.CdromAutorun = 1;
        SetFieldText(settings.CdromFile, kIsoName);
    }
    WriteSettings(work, settings);
}

} // namespace

namespace {

// The block of channel `ce` that an aimed fault hits on the flash the earlier run left; none
// when the run left nothing there (no backup table, no CD-ROM table copy).
std::optional<uint32_t> AimedBlock(const AimedFault& f, sim::Device& device)
{
    sim::FlashPart part;
    bool present = false;
    device.WithChip(f.Channel, [&](sim::Chip* chip) {
        if (chip) {
            part = chip->Part();
            present = true;
        }
    });
    if (!present)
        return std::nullopt;
    const uint32_t zonePages = std::min<uint32_t>(part.AddressPages(), sim::ZonePages);
    const uint32_t zones = std::max<uint32_t>(1, part.AddressPages() / zonePages);
    const uint32_t zone = f.Zone % zones;
    const uint32_t zoneStart = zone * zonePages;
    switch (f.Target) {
    case Aim::SystemBlock: return zoneStart / sim::PagesPerBlock + f.Index;
    case Aim::TablePage:
    case Aim::BackupPage:
        // The zone's first table page as a reader finds it, or its backup page (header byte 20
        // is 0x00) wherever it stands.
        for (uint32_t p = zoneStart + sim::PagesPerBlock; p < zoneStart + zonePages; p += sim::PagesPerBlock) {
            if (!device.IsProgrammed(f.Channel, p))
                continue;
            const testsupport::TablePageView t = testsupport::DecodeTablePage(device.ReadPage(f.Channel, p), part.PageBytes());
            if (t.IsTable && (f.Target == Aim::TablePage || t.BackupByte20 == 0x00))
                return p / sim::PagesPerBlock;
        }
        return std::nullopt;
    case Aim::AliasBlock: return part.AddressPages() / 4 * f.Index / sim::PagesPerBlock;
    case Aim::CdCopy:
    case Aim::CdPartner:
        for (const ZoneTable& t : ZoneTables({static_cast<uint8_t>(f.Channel)}, device))
            if (t.IsTable && t.HasCdPointer && t.CdCe == f.Channel && t.CdPage < part.AddressPages()) {
                const uint32_t block = t.CdPage / sim::PagesPerBlock;
                return f.Target == Aim::CdCopy ? block : block ^ 1;
            }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

Findings RunSeed(const Draw& drawn, const std::string& work, const std::string& simDir, std::string& log,
                 RunFacts& facts)
{
    Device device{simDir, kDeviceName, 'E', work};
    Findings findings;
    // The draw as judged: with a run before it, the faults aimed at that run's tables join the
    // plan once their blocks are known.
    Draw draw = drawn;
    if (draw.Mode >= 3 || draw.Before.Mode >= 3) {
        try {
            PutFormatSettings(draw, work);
        } catch (const std::exception& e) {
            findings.push_back(std::string("the seed's files cannot be made: ") + e.what());
            return findings;
        }
    }
    std::ostringstream out;
    {
        sim::SimDir dir(simDir);
        sim::DeviceConfig config = draw.Config;
        if (draw.Before.Mode >= 0)
            config.Faults.Rules.clear();
        dir.CreateDevice(config);
        dir.Plug(device.Name, device.Letter);
    }
    // A run of the device before the judged one, with its outcome in the output.
    const auto runEarlier = [&](const EarlierRun& run, const char* which) {
        produce::Options options;
        options.SimDir = simDir;
        options.Letter = device.Letter;
        options.WorkDir = work;
        options.Mode = run.Mode;
        options.Level = run.Level;
        options.KeepTables = run.KeepTables;
        try {
            const produce::Result r = produce::Run(options, out);
            out << "the run " << which << ": " << (r.Passed ? "passed" : "failed") << ", bad blocks: "
                << r.BadBlockCount << "\n";
        } catch (const std::exception& e) {
            out << "the run " << which << " did not start: " << e.what() << "\n";
        }
    };
    if (draw.Before.Mode >= 0) {
        runEarlier(draw.Before, "before");
        sim::SimDir dir(simDir);
        std::shared_ptr<sim::Device> d = dir.Open(device.Name);
        for (uint8_t ce = 0; ce < kMaxChipEnables; ce++)
            for (const ZoneTable& t : ZoneTables({ce}, *d))
                if (t.IsTable && t.HasCdPointer && t.CdCe < kMaxChipEnables)
                    draw.EarlierCopies.push_back({t.CdCe, t.CdPage / sim::PagesPerBlock});
        for (const AimedFault& f : draw.Aimed) {
            const std::optional<uint32_t> block = AimedBlock(f, *d);
            if (!block) {
                out << "aimed at nothing: " << f.Text() << "\n";
                continue;
            }
            FaultRule r;
            r.What = f.Type;
            r.Channel = f.Channel;
            r.Block = *block;
            if (f.PageInBlock >= 0)
                r.Page = int64_t(*block) * sim::PagesPerBlock + f.PageInBlock;
            out << "aimed: " << f.Text() << " is [" << r.Text() << "]\n";
            draw.Config.Faults.Rules.push_back(r);
        }
        d->SetFaults(draw.Config.Faults);
    }
    if (draw.Between.Mode >= 0)
        runEarlier(draw.Between, "between");
    produce::Options o;
    o.SimDir = simDir;
    o.Letter = device.Letter;
    o.WorkDir = work;
    o.Mode = draw.Mode;
    o.Level = draw.Level;
    o.KeepTables = draw.KeepTables;
    produce::Result result;
    try {
        result = produce::Run(o, out);
    } catch (const produce::EProduce& e) {
        facts.NotStarted = e.what();
        log = out.str() + "not started: " + e.what() + "\n";
        return findings;
    } catch (const std::exception& e) {
        log = out.str();
        findings.push_back(std::string("an exception left the run: ") + e.what());
        return findings;
    }
    produce::PrintResult(result, out);
    log = out.str();
    facts.Started = true;
    facts.Passed = result.Passed;
    facts.ErrorCode = result.ErrorCode;
    facts.DiskSizeMB = result.DiskSizeMB;
    facts.Progress = result.Progress;
    facts.Port = result.Port;

    const auto finals = std::count(result.Progress.begin(), result.Progress.end(), 100);
    if (finals != 1 || result.Progress.back() != 100)
        findings.push_back("the run made " + std::to_string(finals) + " reports of 100, the last report " +
                           std::to_string(result.Progress.empty() ? -1 : result.Progress.back()));
    for (size_t i = 0; i < result.Progress.size(); i++) {
        const int32_t p = result.Progress[i];
        if (p < 0 || p > 100)
            findings.push_back("progress " + std::to_string(p) + " outside 0..100");
        if (i > 0 && p < result.Progress[i - 1])
            facts.Notes.push_back("progress went back: " + std::to_string(result.Progress[i - 1]) + " to " +
                                  std::to_string(p));
    }
    if (!result.Passed) {
        // One block fault after a clean format: a run after one that wrote no table over it
        // passes (a block refusing its erases cost about half a chip enable, or the format).
        if (draw.Between.Mode >= 0)
            findings.push_back("failed after the run between: error " + std::to_string(result.ErrorCode));
        return findings;
    }
    if (result.ErrorCode != 0xFF)
        findings.push_back("false pass: the port passed with error code " + std::to_string(result.ErrorCode));
    PowerCycleWithFlashFaults(device);
    for (const ModeEntry& m : Modes())
        if (m.Mode == draw.Mode && m.ReadsBackClean)
            m.ReadsBackClean(draw, facts, device, findings);
    return findings;
}

} // namespace faultplans
