// The controller programs' host side against the simulated controller: batch sizes, the
// Down Grade rule, flash-ID groups, Stop, the seeded random data, the factory scan of a zone
// and answers a program should never give.
#include <gtest/gtest.h>

#include <cstring>

#include "device/xram.h"
#include "engine/error_codes.h"
#include "platform/bytes.h"
#include "platform/messages.h"
#include "tests/engine/sim_port.h"

using namespace enginetest;

namespace {

class Programs : public SimPortTest {};

// Programs a few pages so an erase has something to take away.
void Scribble(sim::Device& d, int channel, std::initializer_list<uint32_t> blocks)
{
    std::vector<uint8_t> page(2048 + 512, 0x12);
    for (uint32_t b : blocks)
        d.ProgramPage(channel, b * 128 + 5, page);
}

struct EraseCase {
    const char* Row;
    uint8_t Speed;
    uint8_t FlashTypeSel;
    int Jumps;                        // 512 blocks
    std::vector<uint32_t> Bad;        // recorded in the bitmap
};

TEST_F(Programs, EraseBatchesRecordFailuresUnlessDownGrade)
{
    const EraseCase cases[] = {
        {"K9F1G08U0X", 0, 0, 16, {3, 100}},
        {"K9F1G08U0X", 1, 0, 32, {3, 100}},
        {"K9F1G08U0X", 2, 0, 512, {3, 100}},
        {"K9F1G08U0X", 0, 1, 16, {}},          // Down Grade: failures are not recorded
        {"HN29V1G91T", 0, 1, 512, {}},         // AGAND under Down Grade: one block per batch
        {"HN29V1G91T", 0, 0, 16, {3, 100}},
    };
    for (const EraseCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Row << " speed " << int(c.Speed) << " type " << int(c.FlashTypeSel));
        auto cfg = Config(sim::Revision::C, c.Row, 1);
        cfg.Channels[0].FactoryBad = {3, 100};
        Make(cfg);
        rec.Settings.ScanSpeed = c.Speed;
        rec.Settings.FlashTypeSel = c.FlashTypeSel;
        Scribble(*device, 0, {0, 40, 511});
        device->WriteRam(xram::FlashTiming, {0xF0});
        ASSERT_TRUE(engine.EraseAll(rec.Bitmaps[0]));
        EXPECT_EQ(Jumps(), c.Jumps);
        EXPECT_EQ(ProgramsStarted(), std::vector<std::string>{"erase"});
        EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 512), c.Bad);
        for (uint32_t b : {0u, 40u, 511u})
            EXPECT_FALSE(device->IsProgrammed(0, b * 128 + 5)) << b;
        // The timing bits are back as they were.
        EXPECT_EQ(device->ReadRam(xram::FlashTiming, 1)[0], 0xF0);
        EXPECT_EQ(rec.Passed, 1);
    }
}

TEST_F(Programs, TimingBitsFollowTheTimingClassWhileTheProgramRuns)
{
    // K9F4G08U0X has the fast timing code (class 4), K9F1G08U0X the normal one (class 8).
    for (auto [row, bits] : {std::pair<const char*, uint8_t>{"K9F4G08U0X", 0x02}, {"K9F1G08U0X", 0x01}}) {
        Make(Config(sim::Revision::C, row, 1));
        device->WriteRam(xram::FlashTiming, {0xA7});
        std::vector<uint8_t> seen;
        drive->AfterRequest = [&](const platform::ScsiRequest& r) {
            if (IsJump(r))
                seen.push_back(device->ReadRam(xram::FlashTiming, 1)[0]);
        };
        ASSERT_TRUE(engine.VerifyPattern(rec.Bitmaps[0]));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 0xA4 | bits) << row;
        EXPECT_EQ(device->ReadRam(xram::FlashTiming, 1)[0], 0xA7);
        drive->AfterRequest = nullptr;
    }
}

TEST_F(Programs, DownGradeRecordsOnlyVerifyFailures)
{
    auto cfg = Config(sim::Revision::C, "K9F1G08U0X", 1);
    cfg.Channels[0].FactoryBad = {7, 300};
    Make(cfg);
    rec.Settings.FlashTypeSel = 1;
    ASSERT_TRUE(engine.EraseAll(rec.Bitmaps[0]));
    ASSERT_TRUE(engine.PatternWrite(rec.Bitmaps[0], 0));
    EXPECT_TRUE(BadBlocks(rec.Bitmaps[0], 512).empty());
    ASSERT_TRUE(engine.VerifyPattern(rec.Bitmaps[0]));
    EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 512), (std::vector<uint32_t>{7, 300}));
    EXPECT_EQ(rec.BadBlockCount, 2u);
    EXPECT_EQ(ProgramsStarted(), (std::vector<std::string>{"erase", "write-pattern-00", "verify"}));
}

TEST_F(Programs, GroupAFlashSkipsItsMissingHalves)
{
    // 1024 MB of rows per chip enable, doubled: pages 0x40000..0x7FFFF and 0xC0000..0xFFFFF
    // have no rows.
    AddRow(MakeRow("GROUPA-TEST", {0x45, 0xC7, 0x95, 0x32}, 1, 2, 1024));
    auto cfg = Config(sim::Revision::C, "GROUPA-TEST", 1);
    cfg.Channels[0].Part.Id[0] = 0x45;
    Make(cfg);
    ASSERT_EQ(engine.PagesPerCe, 0x100000u);
    ASSERT_TRUE(engine.EraseAll(rec.Bitmaps[0]));
    std::vector<uint32_t> expected;
    for (uint32_t b = 2048; b < 4096; b++)
        expected.push_back(b);
    for (uint32_t b = 6144; b < 8192; b++)
        expected.push_back(b);
    EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 8192), expected);
    EXPECT_EQ(Jumps(), 4096 / 32);
    // After the batch that ends at 0x40000 the next starts at 0x80000, behind a window read.
    bool windowRead = false;
    bool missingHalfErased = false;
    for (const sim::TraceEntry& e : device->Trace()) {
        if (e.Kind == "read-page" && e.Cdb.rfind("FF 01 01 08 00 00", 0) == 0)
            windowRead = true;
        if (e.Kind == "jump" && e.Note.find("of blocks 2048..") != std::string::npos)
            missingHalfErased = true;
    }
    EXPECT_TRUE(windowRead);
    EXPECT_FALSE(missingHalfErased);
}

// A kept block's test narrows the programs to its block. On group A flash the block before a
// missing half ends its range at the gap: the program stops there, with no window read of the
// page behind the gap nor any batch past the block.
TEST_F(Programs, ANarrowedRangeEndsAtItsBlockBeforeTheGap)
{
    AddRow(MakeRow("GROUPA-TEST", {0x45, 0xC7, 0x95, 0x32}, 1, 2, 1024));
    auto cfg = Config(sim::Revision::C, "GROUPA-TEST", 1);
    cfg.Channels[0].Part.Id[0] = 0x45;
    Make(cfg);
    engine.ProgramRange = {2047 * 128, 2048 * 128};
    const std::vector<std::function<bool()>> steps = {
        [&] { return engine.EraseAll(rec.Bitmaps[0]); },
        [&] { return engine.PatternWrite(rec.Bitmaps[0], 0); },
        [&] { return engine.VerifyPattern(rec.Bitmaps[0]); },
    };
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(::testing::Message() << "step " << i);
        device->ClearTrace();
        ASSERT_TRUE(steps[i]());
        EXPECT_EQ(Jumps(), 1);
        for (const sim::TraceEntry& e : device->Trace()) {
            // "FF 01 01 P1 P2 P3": the page address, big-endian.
            if (e.Kind == "read-page") {
                EXPECT_LE(std::stoul(e.Cdb.substr(9, 2) + e.Cdb.substr(12, 2) + e.Cdb.substr(15, 2), nullptr, 16),
                          0x40000ul)
                    << e.Note;
            }
            if (e.Kind == "jump") {
                EXPECT_NE(e.Note.find("of blocks 2047..2047"), std::string::npos) << e.Note;
            }
        }
    }
    engine.ProgramRange = {};
}

TEST_F(Programs, StopEndsThePollingRoutinesAfterTheCurrentBatch)
{
    struct Case {
        const char* Name;
        std::function<bool(TestEngine&, TPortRecord&)> Run;
        bool Polls;
    };
    const Case cases[] = {
        {"erase", [](TestEngine& e, TPortRecord& r) { return e.EraseAll(r.Bitmaps[0]); }, true},
        {"pattern", [](TestEngine& e, TPortRecord& r) { return e.PatternWrite(r.Bitmaps[0], 8); }, true},
        {"verify", [](TestEngine& e, TPortRecord& r) { return e.VerifyPattern(r.Bitmaps[0]); }, true},
        {"random", [](TestEngine& e, TPortRecord&) { return e.RandomPatternWrite(); }, true},
        {"fast", [](TestEngine& e, TPortRecord&) { return e.FastPatternWrite(9); }, false},
        {"factory", [](TestEngine& e, TPortRecord& r) { return e.FactoryBadBlockScan(0, 0x40000, r.Bitmaps[0], 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto cfg = Config(sim::Revision::C, "HY27UT084G2X", 1);   // MLC, 2048 blocks
        cfg.Channels[0].FactoryBad = {70, 100};
        Make(cfg);
        int jumps = 0;
        drive->AfterRequest = [&](const platform::ScsiRequest& r) {
            if (IsJump(r) && ++jumps == 3)
                StopFlags[0] = 1;   // pressed while the third batch runs
        };
        bool ok = c.Run(engine, rec);
        StopFlags[0] = 0;
        drive->AfterRequest = nullptr;
        if (c.Polls) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(rec.ErrorCode, ErrStopped);
            EXPECT_EQ(Jumps(), 3);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_GT(Jumps(), 3);
        }
        if (std::string(c.Name) == "erase") {
            // The third batch (blocks 64..95) was read back and recorded, the fourth never ran.
            EXPECT_EQ(BadBlocks(rec.Bitmaps[0], 2048), std::vector<uint32_t>{70});
        }
    }
}

TEST_F(Programs, TheSameSeedGivesTheSameBytes)
{
    Make(Config(sim::Revision::C, "K9F1G08U0X", 2));
    rec.Settings.RandomSeed = 0x1234;
    for (uint8_t ce : {0, 1}) {
        SelectChannel(rec.Device, ce);
        ASSERT_TRUE(engine.EraseAll(rec.Bitmaps[ce]));
        ASSERT_TRUE(engine.PatternWrite(rec.Bitmaps[ce], 7));
    }
    std::vector<uint8_t> a = device->ReadPage(0, 200 * 128 + 3);
    EXPECT_EQ(a, device->ReadPage(1, 200 * 128 + 3));
    EXPECT_EQ(a, device->ReadPage(0, 3));   // every batch of a call: the same page image
    std::set<uint8_t> values(a.begin(), a.begin() + 2048);
    EXPECT_GT(values.size(), 200u);          // and it is random data, not a fill

    rec.Settings.RandomSeed = 0x1235;
    SelectChannel(rec.Device, 1);
    ASSERT_TRUE(engine.EraseAll(rec.Bitmaps[1]));
    ASSERT_TRUE(engine.PatternWrite(rec.Bitmaps[1], 7));
    EXPECT_NE(a, device->ReadPage(1, 200 * 128 + 3));

    // The generator itself: a fresh seed repeats the draws, RandomBelow(0) is 0.
    engine.Randomize(99);
    std::vector<int32_t> first;
    for (int i = 0; i < 8; i++)
        first.push_back(engine.RandomBelow(1000));
    engine.Randomize(99);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(engine.RandomBelow(1000), first[i]);
    EXPECT_EQ(engine.RandomBelow(0), 0);
    for (int i = 0; i < 100; i++)
        EXPECT_GE(engine.RandomBelow(7), 0);
}

TEST_F(Programs, RandomPatternWriteUploadsOnePageOfChunksAndNewSeeds)
{
    AddRow(MakeRow("BIG8K-TEST", {0xEC, 0xD7, 0x55, 0xB6}, 1, 8, 2048));   // 16-sector pages
    Make(Config(sim::Revision::C, "BIG8K-TEST", 1));
    ASSERT_EQ(engine.PagesPerCe, 0x40000u);
    ASSERT_TRUE(engine.EraseAll(rec.Bitmaps[0]));
    device->ClearTrace();
    ASSERT_TRUE(engine.RandomPatternWrite());
    std::vector<std::string> chunks;
    int seeds = 0;
    for (const sim::TraceEntry& e : device->Trace()) {
        if (e.Kind == "write-ram" && e.Note.find("+512") != std::string::npos && e.Note.rfind("A000", 0) != 0)
            chunks.push_back(e.Note.substr(0, 4));
        if (e.Kind == "write-ram" && e.Note.rfind("FE71 +6", 0) == 0)
            seeds++;
    }
    std::vector<std::string> expected;
    for (int k = 0; k < 16; k++) {
        char a[8];
        std::snprintf(a, sizeof a, "%04X", 0xB200 + 512 * k);
        expected.push_back(a);
    }
    EXPECT_EQ(chunks, expected);
    EXPECT_EQ(seeds, 4);   // the first, then one for each 65536-page unit after the first
    EXPECT_TRUE(device->IsProgrammed(0, 0x3FFFF));
    // The seed block's last byte starts at 0 and counts the new seeds.
    EXPECT_EQ(device->ReadRam(xram::RandomSeedBytes + 5, 1)[0], 3);
}

TEST_F(Programs, FactoryScanOfAZoneIndexesFromTheZone)
{
    auto cfg = Config(sim::Revision::C, "K9G8G08U0X", 1);   // MLC, two zones of 2048 blocks
    cfg.Channels[0].FactoryBad = {10, 2048 + 5, 2048 + 700, 4095};
    Make(cfg);
    device->WriteRam(xram::FlashModeReg, {0x40});
    ASSERT_TRUE(engine.FactoryBadBlockScan(0x40000, 0x80000, rec.Bitmaps[0], 256));
    EXPECT_EQ(BadBlocks(rec.Bitmaps[0], kBitmapBlocks), (std::vector<uint32_t>{2048 + 5, 2048 + 700, 4095}));
    EXPECT_EQ(device->ReadRam(xram::FlashModeReg, 1)[0], 0x40);   // bit 7 only while probing
    EXPECT_EQ(ProgramsStarted(), std::vector<std::string>{"factory-scan-mlc"});
    EXPECT_EQ(Jumps(), 9);   // 240-block batches, the last one the 128 blocks left

    // A part of the bitmap near its end: bits past the bitmap are never written.
    TBlockBitmap spare;
    std::memset(spare.Bits, 0xFF, sizeof spare.Bits);
    ASSERT_TRUE(engine.FactoryBadBlockScan(0x40000, 0x80000, spare, 4000));
    EXPECT_EQ(BadBlocks(spare, kBitmapBlocks), (std::vector<uint32_t>{32000 + 5, 32000 + 700}));
}

TEST_F(Programs, BadBlockCheckFindsNoProgram)
{
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink(sink);
    Make(Config(sim::Revision::C, "K9F1G08U0X", 1));
    EXPECT_FALSE(engine.BadBlockCheck(rec.Bitmaps[0]));
    EXPECT_EQ(rec.ErrorCode, ErrLoadProgram);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Proc Name Invalid"});
    std::vector<uint8_t> block = device->ReadRam(xram::ParamBlock, 5);
    EXPECT_EQ(block, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 128}));
    EXPECT_EQ(Jumps(), 0);
}

// ---- Answers a program should never give ----------------------------------------------

struct BadAnswer {
    const char* Routine;
    uint32_t Next;
};

TEST_F(Programs, AMalformedNextPageEndsTheRoutine)
{
    // The first batch of each routine starts at page 0 of a 512-block chip enable (the
    // factory scan at the second zone's start); the program's answer is replaced.
    const char* routines[] = {"erase", "pattern", "verify", "fast", "factory"};
    const uint32_t answers[] = {0x000000, 0x000040, 0x020000, 0xFFFF80, 0x7FFF00};
    for (const char* routine : routines) {
        for (uint32_t answer : answers) {
            SCOPED_TRACE(::testing::Message() << routine << " answering " << std::hex << answer);
            Make(Config(sim::Revision::C, "K9F1G08U0X", 2));
            TBlockBitmap before[kMaxChipEnables];
            std::memcpy(before, rec.Bitmaps, sizeof before);
            const std::string name = routine;
            const uint32_t first = name == "factory" ? 0x8000 : 0;
            drive->AfterRequest = [&](const platform::ScsiRequest& r) {
                if (IsJump(r)) {
                    uint8_t b[3];
                    platform::PutBe24(b, first + answer);
                    device->WriteRam(xram::ParamBlock + 1, {b[0], b[1], b[2]});
                    // and a bit field that says every block failed
                    device->WriteRam(xram::ParamBlock + 5, std::vector<uint8_t>(30, 0x00));
                }
            };
            bool ok = false;
            if (name == "erase")
                ok = engine.EraseAll(rec.Bitmaps[0]);
            else if (name == "pattern")
                ok = engine.PatternWrite(rec.Bitmaps[0], 0);
            else if (name == "verify")
                ok = engine.VerifyPattern(rec.Bitmaps[0]);
            else if (name == "fast")
                ok = engine.FastPatternWrite(9);
            else
                ok = engine.FactoryBadBlockScan(first, 0x10000, rec.Bitmaps[0], 0);
            drive->AfterRequest = nullptr;
            EXPECT_FALSE(ok);
            EXPECT_EQ(rec.ErrorCode, ErrProgramAnswer);
            EXPECT_EQ(Jumps(), 1);
            // Nothing was recorded from the answer, and no other bitmap changed.
            EXPECT_EQ(std::memcmp(before, rec.Bitmaps, sizeof before), 0);
        }
    }
}

TEST_F(Programs, ABitFieldCountsOnlyTheBlocksOfItsBatch)
{
    // A next page that takes in a group skip is accepted, but only the batch's own blocks
    // are read from the bit field.
    AddRow(MakeRow("GROUPB-TEST", {0x45, 0xB7, 0x96, 0xA5}, 1, 2, 1024));
    auto cfg = Config(sim::Revision::C, "GROUPB-TEST", 1);
    Make(cfg);
    ASSERT_EQ(engine.PagesPerCe, 0x100000u);
    rec.Settings.ScanSpeed = 0;
    int jumps = 0;
    drive->AfterRequest = [&](const platform::ScsiRequest& r) {
        if (IsJump(r) && ++jumps == 1) {
            // The first batch (blocks 0..31) answers the page behind the first missing half.
            device->WriteRam(xram::ParamBlock + 1, {0x08, 0x10, 0x00});
            device->WriteRam(xram::ParamBlock + 5, {0xFE, 0xFF, 0xFF, 0xFF});
        }
    };
    EXPECT_TRUE(engine.VerifyPattern(rec.Bitmaps[0]));
    // Block 0 recorded from the field; the missing half came from the group; nothing beyond.
    auto bad = BadBlocks(rec.Bitmaps[0], kBitmapBlocks);
    ASSERT_FALSE(bad.empty());
    EXPECT_EQ(bad.front(), 0u);
    EXPECT_EQ(std::count_if(bad.begin(), bad.end(), [](uint32_t b) { return b > 0 && b < 4096; }), 0);
}

TEST_F(Programs, ARandomWriteThatNeverFinishesIsGivenUp)
{
    Make(Config(sim::Revision::C, "K9F1G08U0X", 1));   // 0x10000 pages
    drive->AfterRequest = [&](const platform::ScsiRequest& r) {
        if (IsJump(r))
            device->WriteRam(xram::ParamBlock + 7, {0x00});   // never "finished"
    };
    EXPECT_FALSE(engine.RandomPatternWrite());
    EXPECT_EQ(rec.ErrorCode, ErrProgramAnswer);
    EXPECT_EQ(Jumps(), 0x10000 / 128 + 1);

    Make(Config(sim::Revision::C, "K9F1G08U0X", 1));
    drive->AfterRequest = [&](const platform::ScsiRequest& r) {
        if (IsJump(r))
            device->WriteRam(xram::ParamBlock + 4, {0x12, 0x34});   // a unit past the chip enable
    };
    EXPECT_FALSE(engine.RandomPatternWrite());
    EXPECT_EQ(rec.ErrorCode, ErrProgramAnswer);
    EXPECT_EQ(Jumps(), 1);
}

} // namespace
