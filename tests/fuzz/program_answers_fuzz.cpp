// Fuzz target: the engine's controller-program routines and a whole production run on
// answers from the fuzz feed: the parameter and result blocks the erase, pattern-write,
// verify, fast-write, random-write and factory-scan programs leave for the host, the pages
// table identification reads, every status. Whatever the device answers, a routine that
// gives up has recorded a failure, progress stays within 0..100, and no bitmap bit beyond
// the chip enable's blocks changes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/detect_flash.h"
#include "device/discovery.h"
#include "device/flash_params.h"
#include "engine/flash_engine.h"
#include "engine/shared_state.h"
#include "sim/device.h"
#include "tests/fuzz/support/answer_feed.h"
#include "tests/fuzz/support/fuzz_support.h"
#include "tests/fuzz/support/station_setup.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/sim_drive/direct_sim_drive.h"

namespace {

using fuzzsupport::Check;

enum Routine : uint8_t {
    kEraseAll,
    kPatternWrite,
    kVerifyPattern,
    kFastPatternWrite,
    kRandomPatternWrite,
    kFactoryBadBlockScan,
    kIdentifyAndLocateTables,
    kRunProduction,
    kRoutines
};

// The four bytes before the feed.
//   0  the routine (modulo kRoutines)
//   1  the flash: a row of the kit's table (the catch-all row excluded)
//   2  bits 0..1 flash-ID group (1 A, 2 B), bits 2..3 ScanSpeed, bit 4 Down Grade flash,
//      bits 5..6 chip revision (0 A, 1 B, 2 and 3 C)
//   3  bits 0..5 the routine's argument (pattern, mode and level, zone), bits 6..7 chip
//      enables - 1
constexpr size_t kHeaderBytes = 4;

struct Shape {
    Routine What = kEraseAll;
    uint8_t Row = 0;
    uint8_t Group = 0;
    uint8_t Speed = 0;
    uint8_t DownGrade = 0;
    uint8_t Rev = ChipRevC;
    uint8_t Arg = 0;
    uint8_t Channels = 1;
};

Shape ShapeOf(const uint8_t* h)
{
    Shape s;
    s.What = static_cast<Routine>(h[0] % kRoutines);
    s.Row = static_cast<uint8_t>(h[1] % (FlashTable().size() - 1));
    s.Group = h[2] & 3;
    s.Speed = (h[2] >> 2) & 3;
    s.DownGrade = (h[2] >> 4) & 1;
    s.Rev = static_cast<uint8_t>(std::min(ChipRevA + ((h[2] >> 5) & 3), int(ChipRevC)));
    s.Arg = h[3] & 0x3F;
    s.Channels = static_cast<uint8_t>(1 + (h[3] >> 6));
    return s;
}

using Engine = enginetest::TestEngine;

constexpr uint8_t kGroupAId[4] = {0x45, 0xC7, 0x95, 0x32};
constexpr uint8_t kGroupBId[4] = {0x45, 0xB7, 0x96, 0xA5};
constexpr uint8_t kPatterns[5] = {0, 6, 7, 8, 9};

// The port as identification leaves it, on the device in force.
void Prepare(const Shape& s, TPortRecord& rec, Engine& engine)
{
    rec = TPortRecord(0);
    uint32_t counter = 0;
    OptionsFromImage("Tavo", nullptr, 0, rec.Settings, counter);
    rec.Settings.ScanSpeed = s.Speed;
    rec.Settings.FlashTypeSel = s.DownGrade;
    rec.Settings.FlashTest = (s.Arg & 1) ? 2 : 1;
    rec.Settings.TestPattern = static_cast<uint8_t>((s.Arg >> 1) % 6);
    if (s.What == kRunProduction)
        rec.Settings.FlashTest = static_cast<uint8_t>(s.Arg % 3);   // erase, scan, fast scan
    if (s.What == kIdentifyAndLocateTables && (s.Arg & 2))
        rec.Settings.FlashTest = 4;   // a High Level Format scans zones without a table
    MainFlashTypeSel = s.DownGrade;
    const TFlashDesc& row = FlashTable()[s.Row];
    std::memcpy(rec.FlashId, row.Id, 4);
    LoadFlashParams(rec);
    if (s.Group == 1)
        std::memcpy(rec.FlashId, kGroupAId, 4);
    else if (s.Group == 2)
        std::memcpy(rec.FlashId, kGroupBId, 4);
    rec.ChipRev = s.Rev;
    rec.FamilyFlag = s.Rev == ChipRevA ? 0 : 1;
    rec.CeCount = s.Channels;
    rec.DetectedCeCount = s.Channels;
    std::memset(rec.CeList, 0xFF, sizeof rec.CeList);
    for (uint8_t i = 0; i < s.Channels; i++)
        rec.CeList[i] = i;
    for (TBlockBitmap& bitmap : rec.Bitmaps)
        std::memset(bitmap.Bits, 0xFF, sizeof bitmap.Bits);
    rec.Passed = 1;
    rec.ErrorCode = 0xFF;
    rec.Device = OpenDevice(platform::DevicePath(fuzzsupport::kFeedLetter));
    engine.AttachPort(&rec);
}

// Runs the routine; false when it gave up (identification: when it failed the port).
bool RunRoutine(const Shape& s, TPortRecord& rec, Engine& engine)
{
    const uint8_t ce = rec.CeList[0];
    TBlockBitmap& bitmap = rec.Bitmaps[ce];
    switch (s.What) {
    case kEraseAll: return engine.EraseAll(bitmap);
    case kPatternWrite: return engine.PatternWrite(bitmap, kPatterns[s.Arg % 5]);
    case kVerifyPattern: return engine.VerifyPattern(bitmap);
    case kFastPatternWrite: return engine.FastPatternWrite(s.Arg & 1 ? 0x00 : 0xA5);
    case kRandomPatternWrite: return engine.RandomPatternWrite();
    case kFactoryBadBlockScan: {
        const uint8_t zones = engine.ZonesBySizeClass();
        const uint32_t zonePages = engine.PagesPerCe / zones;
        const uint32_t z = s.Arg % zones;
        return engine.FactoryBadBlockScan(z * zonePages, (z + 1) * zonePages, bitmap, z * 256);
    }
    case kIdentifyAndLocateTables:
        engine.IdentifyAndLocateTables();
        return rec.Passed != 0;
    case kRunProduction: return engine.RunProduction();
    case kRoutines: break;
    }
    return false;
}

// All blocks from `first` on marked good.
bool GoodFrom(const TBlockBitmap& bitmap, uint32_t first)
{
    static const std::array<uint8_t, sizeof bitmap.Bits> kAllGood = [] {
        std::array<uint8_t, sizeof bitmap.Bits> a;
        a.fill(0xFF);
        return a;
    }();
    if (first >= kBitmapBlocks)
        return true;
    const uint32_t byte = first >> 3;
    const uint8_t high = static_cast<uint8_t>(0xFF << (first & 7));
    return (bitmap.Bits[byte] & high) == high &&
           std::memcmp(bitmap.Bits + byte + 1, kAllGood.data(), sizeof bitmap.Bits - byte - 1) == 0;
}

void CheckRun(const Shape& s, const TPortRecord& rec, const Engine& engine, bool ok)
{
    // A routine that gives up says so in the port record.
    if (!ok)
        Check(rec.Passed == 0 && rec.ErrorCode != 0xFF);
    for (int32_t p : engine.Reports)
        Check(p >= 0 && p <= 100);
    Check(rec.CeCount <= kMaxChipEnables);
    // Blocks past the chip enable stay as they were (all good), apart from the missing halves
    // of a flash-ID group, which the erase clears.
    if (s.Group == 0 && s.What != kRunProduction && s.What != kIdentifyAndLocateTables) {
        for (const TBlockBitmap& bitmap : rec.Bitmaps)
            Check(GoodFrom(bitmap, engine.BlockLimit()));
    }
}

void Setup()
{
    fuzzsupport::QuietStation();
    fuzzsupport::LoadKitFlashTable();
    fuzzsupport::InstallPlaceholderTestPrograms();
    fuzzsupport::ResetStation();
}

// A seed replays the run it recorded: the same outcome, the feed taken to its end.
void CheckReplay(const Shape& s, const std::vector<uint8_t>& input, bool ok, const TPortRecord& recorded)
{
    fuzzsupport::AnswerFeed feed;
    feed.Reset(input.data() + kHeaderBytes, input.size() - kHeaderBytes);
    platform::SetDriveBackend(&feed);
    auto rec = std::make_unique<TPortRecord>();
    Engine engine;
    Prepare(s, *rec, engine);
    const bool replayed = RunRoutine(s, *rec, engine);
    CloseHandle(rec->Device);
    platform::SetDriveBackend(nullptr);
    fuzzsupport::ResetStation();
    if (replayed != ok || rec->Passed != recorded.Passed || rec->ErrorCode != recorded.ErrorCode ||
        std::memcmp(rec->Bitmaps, recorded.Bitmaps, sizeof rec->Bitmaps) != 0 || feed.Unread() != 0) {
        std::fprintf(stderr, "the seed of routine %d does not replay its run\n", int(s.What));
        std::exit(1);
    }
}

// Seeds: every routine on a simulated device of a few kit parts, recorded; whole runs of the
// erase, a scan at level 4 (one pattern, so that the seed stays short) and the fast scan. The
// port is prepared and, but for the whole runs, the controller set up before the recording
// starts, as in the replay.
void WriteSeeds(fuzzsupport::SeedWriter& seeds)
{
    struct Case {
        uint8_t What;
        uint8_t Arg;
    };
    std::vector<Case> cases;
    for (uint8_t what = 0; what < kRunProduction; what++)
        cases.push_back({what, 0});
    cases.push_back({kIdentifyAndLocateTables, 2});
    for (uint8_t arg : {0, 7, 2})
        cases.push_back({kRunProduction, arg});
    for (uint8_t row : {0, 14, 16}) {
        for (const Case& c : cases) {
            const uint8_t header[kHeaderBytes] = {c.What, row, uint8_t(2 << 5), c.Arg};
            const Shape s = ShapeOf(header);
            sim::Device device(sim::DeviceConfig::Standard("seed", sim::Revision::C,
                                                           sim::PartFromFlashDesc(FlashTable()[s.Row]), s.Channels));
            testsupport::DirectSimDrive drive(device, fuzzsupport::kFeedLetter);
            fuzzsupport::AnswerRecorder recorder(drive);
            platform::SetDriveBackend(&drive);
            TPortRecord rec;
            Engine engine;
            Prepare(s, rec, engine);
            if (s.What != kRunProduction)
                engine.ControllerSetup();
            platform::SetDriveBackend(&recorder);
            const bool ok = RunRoutine(s, rec, engine);
            CloseHandle(rec.Device);
            platform::SetDriveBackend(nullptr);
            fuzzsupport::ResetStation();
            std::vector<uint8_t> input(header, header + kHeaderBytes);
            input.insert(input.end(), recorder.Feed().begin(), recorder.Feed().end());
            CheckReplay(s, input, ok, rec);
            seeds.Add("routine" + std::to_string(c.What) + "-" + std::to_string(c.Arg) + "-row" + std::to_string(row),
                      input);
        }
    }
}

} // namespace

FUZZ_INITIALIZE(Setup, WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderBytes)
        return 0;
    const Shape s = ShapeOf(data);
    static fuzzsupport::AnswerFeed feed;
    feed.Reset(data + kHeaderBytes, size - kHeaderBytes);
    platform::ScopedDriveBackend use(feed);
    auto rec = std::make_unique<TPortRecord>();
    Engine engine;
    Prepare(s, *rec, engine);
    const bool ok = RunRoutine(s, *rec, engine);
    CloseHandle(rec->Device);
    Check(feed.OpenHandles() == 0);
    CheckRun(s, *rec, engine, ok);
    fuzzsupport::ResetStation();
    return 0;
}
