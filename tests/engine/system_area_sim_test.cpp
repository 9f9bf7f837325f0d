// The system-area writers on the simulated controller: where each page kind goes when the
// flash refuses a page (the simulator's fault rules), and the codes and log lines of their
// failures.
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/error_codes.h"
#include "engine/layout/fat_volume.h"
#include "engine/record/production_record.h"
#include "engine/shared_state.h"
#include "platform/bytes.h"
#include "records/flash_desc.h"
#include "sim/device.h"
#include "tests/engine/sim_port.h"
#include "workdir/firmware_images.h"

using namespace enginetest;

namespace {

constexpr uint32_t kBlock = 128;

class SystemAreaSim : public SimPortTest {
protected:
    // One device of `ces` chip enables of a part with `sectors` sectors per page and `ceMB` MB
    // per chip enable; the engine attached, zone 0 of chip enable 0 selected.
    void Make(uint8_t sectors, uint32_t ceMB, sim::Revision rev = sim::Revision::C, int ces = 1)
    {
        sim::FlashPart part;
        part.SectorsPerPage = sectors;
        part.CeSizeMB = ceMB;
        part.Cell = 1;
        device = std::make_unique<sim::Device>(sim::DeviceConfig::Standard("dev", rev, part, ces));
        drive = std::make_unique<SimDrive>(*device);
        platform::SetDriveBackend(drive.get());
        std::vector<uint8_t> list;
        for (int c = 0; c < ces; c++)
            list.push_back(static_cast<uint8_t>(c));
        rec = MakePort(sectors, static_cast<int32_t>(ceMB), 1, list);
        rec.ChipRev = rev == sim::Revision::A ? 2 : rev == sim::Revision::B ? 3 : 4;
        rec.ZoneGroups = 1;
        rec.Device = platform::DeviceHandle(1);
        rec.Flash.FlashMode = 6;   // the simulated part's row: flash mode 6, normal timing
        rec.Flash.TimingCode = 0x32;
        engine.AttachPort(&rec);
        // The flash registers, as every run sets them first.
        ASSERT_TRUE(engine.ControllerSetup());
        device->ClearTrace();
        engine.SelectZone(false, 0, 0);
    }
    void Faults(std::initializer_list<const char*> rules)
    {
        sim::FaultSpec spec;
        spec.Seed = 5;
        for (const char* r : rules)
            spec.Rules.push_back(sim::ParseFaultRule(r));
        device->SetFaults(spec);
    }
    uint8_t Tag(uint32_t page, int channel = 0) const
    {
        const std::vector<uint8_t> bytes = device->ReadPage(channel, page);
        return bytes[bytes.size() - 512 + 4];
    }
    std::vector<uint8_t> DataOfPage(uint32_t page, int channel = 0) const
    {
        std::vector<uint8_t> bytes = device->ReadPage(channel, page);
        bytes.resize(bytes.size() - 512);
        return bytes;
    }
    uint64_t Writes() const
    {
        const sim::Counters c = device->CommandCounters();
        const auto it = c.find("write-page");
        return it == c.end() ? 0 : it->second.Count;
    }
    std::string Log() const
    {
        std::ifstream in("QM417_LOG_0.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(SystemAreaSim, DescriptorPageMovesToTheNextGoodBlock)
{
    Make(4, 256);
    Faults({"program-fail 0 5"});
    uint32_t page = 5 * kBlock;
    ASSERT_TRUE(engine.BuildDescPage(page));
    EXPECT_EQ(page, 6 * kBlock);
    EXPECT_EQ(engine.DescPageAddr, 6 * kBlock);
    EXPECT_TRUE(IsBad(rec, 0, 5));
    EXPECT_EQ(Tag(6 * kBlock), 0xF5);
    const std::vector<uint8_t> data = DataOfPage(6 * kBlock);
    for (size_t k = 0; k < 4; k++)
        EXPECT_EQ(std::vector<uint8_t>(data.begin() + 512 * k, data.begin() + 512 * (k + 1)),
                  std::vector<uint8_t>(engine.DescPage, engine.DescPage + 512));
    EXPECT_EQ(rec.Passed, 1);
}

TEST_F(SystemAreaSim, DescriptorPageNeverLeavesItsWindow)
{
    Make(4, 256);   // 0x20000 pages: the window 0..0xFFFF has a successor
    Faults({"program-fail 0 510", "program-fail 0 511"});
    uint32_t page = 510 * kBlock;
    EXPECT_FALSE(engine.BuildDescPage(page));
    EXPECT_EQ(rec.ErrorCode, ErrDescPage);
    EXPECT_EQ(rec.Passed, 0);
    EXPECT_EQ(Tag(0x10000), 0xFF);
}

TEST_F(SystemAreaSim, DescriptorReadBackFailureIsLogged)
{
    Make(4, 256);
    Faults({"fail read-page from 2"});   // the write's own check reads first
    uint32_t page = 5 * kBlock;
    EXPECT_FALSE(engine.BuildDescPage(page));
    EXPECT_EQ(rec.ErrorCode, ErrLink);
    EXPECT_NE(Log().find("BuildDescPage call ReadPhyPage() return failed,ulAdr:640\r\n"), std::string::npos);
}

TEST_F(SystemAreaSim, RestartUsesTheBackupWhenThePrimaryFailed)
{
    Make(4, 256);
    engine.ResetSystemArea();
    Faults({"program-fail 0 6", "program-fail 0 0"});
    uint32_t page = 6 * kBlock;
    ASSERT_TRUE(engine.BuildBackupIdPage(page, 0));
    EXPECT_EQ(page, 7 * kBlock);
    EXPECT_EQ(engine.BackupIdPageAddr, 7 * kBlock);
    EXPECT_EQ(engine.IdPageAddr, 7 * kBlock);
    EXPECT_EQ(Tag(7 * kBlock), 0xF2);
    EXPECT_TRUE(IsBad(rec, 0, 6));

    EXPECT_FALSE(engine.BuildIdPage(0));   // the zone's first block refuses it
    EXPECT_NE(rec.ErrorCode, ErrLink);
    uint32_t again = engine.BackupIdPageAddr;
    ASSERT_TRUE(engine.BuildBackupIdPage(again, 0));
    EXPECT_EQ(engine.IdPageAddr, 7 * kBlock);
    ASSERT_TRUE(engine.RestartDevice());
    EXPECT_EQ(device->LastRestart().Page, 7 * kBlock);
}

TEST_F(SystemAreaSim, RestartUsesThePrimaryOnceWritten)
{
    Make(4, 256);
    engine.ResetSystemArea();
    uint32_t page = 6 * kBlock;
    ASSERT_TRUE(engine.BuildBackupIdPage(page, 0));
    ASSERT_TRUE(engine.BuildIdPage(0));
    EXPECT_EQ(engine.IdPageAddr, 0u);
    uint32_t again = engine.BackupIdPageAddr;
    ASSERT_TRUE(engine.BuildBackupIdPage(again, 0));
    EXPECT_EQ(engine.IdPageAddr, 0u);
    // The primary divides the zones by the zone groups; one group here.
    EXPECT_EQ(DataOfPage(0)[0x42], 1);
}

TEST_F(SystemAreaSim, IdPageReadBackFailuresAreLogged)
{
    Make(4, 256);
    Faults({"fail read-page from 2"});
    EXPECT_FALSE(engine.BuildIdPage(0));
    EXPECT_EQ(rec.ErrorCode, ErrLink);
    EXPECT_NE(Log().find("BuildIdPage call ReadPhyPage() return failed,ulAdr:0x00\r\n"), std::string::npos);

    rec.ErrorCode = 0xFF;
    rec.Passed = 1;
    Faults({"fail read-page from 2"});
    uint32_t page = 6 * kBlock;
    EXPECT_FALSE(engine.BuildBackupIdPage(page, 0));
    EXPECT_EQ(rec.ErrorCode, ErrLink);
    EXPECT_NE(Log().find("BuildBackupIdPage call ReadPhyPage() return failed,ulAdr:0x00\r\n"), std::string::npos);
}

TEST_F(SystemAreaSim, ZoneTableBlockFailingOnItsSecondPageIsAbandonedWhole)
{
    Make(4, 128);
    engine.ResetSystemArea();
    Faults({"corrupt 0 21 page 2689"});
    uint32_t page = 21 * kBlock;
    ASSERT_TRUE(engine.WriteZoneTable(0, page));
    EXPECT_EQ(page, 22 * kBlock);
    EXPECT_EQ(engine.ZoneTablePageAddr, 22 * kBlock);
    EXPECT_EQ(engine.ZoneTablePages[0][0], 22 * kBlock);
    EXPECT_TRUE(IsBad(rec, 0, 21));
    EXPECT_EQ(Tag(22 * kBlock), 0xF6);
    EXPECT_EQ(Tag(22 * kBlock + 1), 0xCD);
    EXPECT_EQ(DataOfPage(22 * kBlock + 1)[1], 1);   // one zone group
    EXPECT_EQ(platform::GetBe32(DataOfPage(22 * kBlock + 1).data() + 12), 114u * 2048);

    // The pointer table and bitmap copy follow in the same block.
    engine.SysPointerTable[0][0] = {true, 0, 0x00, 0x0200, 0x0400};
    ASSERT_TRUE(engine.WriteBitmapCopies(0));
    EXPECT_EQ(Tag(22 * kBlock + 2), 0xCF);
    EXPECT_EQ(DataOfPage(22 * kBlock + 2)[3], 0x00);
    EXPECT_EQ(DataOfPage(22 * kBlock + 2)[8], 0x00);
    EXPECT_EQ(Tag(22 * kBlock + 3), 0xF9);
    EXPECT_EQ(DataOfPage(22 * kBlock + 3)[2], 0xDF);   // block 21 is bad now
}

TEST_F(SystemAreaSim, ZoneTableWithoutABlockLeavesNoPlaceForTheBitmapCopy)
{
    Make(4, 256);
    engine.ResetSystemArea();
    Faults({"program-fail 0 511"});
    uint32_t page = 511 * kBlock;
    EXPECT_FALSE(engine.WriteZoneTable(0, page));
    EXPECT_EQ(rec.ErrorCode, ErrWriteData);
    EXPECT_EQ(engine.ZoneTablePageAddr, 0x10000u);
    EXPECT_EQ(engine.ZoneTablePages[0][0], 0xFFFFFFFFu);
    rec.ErrorCode = 0xFF;
    EXPECT_FALSE(engine.WriteBitmapCopies(0));
    EXPECT_EQ(rec.ErrorCode, ErrWriteData);
    EXPECT_EQ(Tag(0x10002), 0xFF);
}

TEST_F(SystemAreaSim, MapTableFillsBlocksThirtyTwoPagesAtATimeAndMovesARefusedBlock)
{
    Make(4, 128);   // map area 1024..2560
    ASSERT_TRUE(engine.AllocDataMap());
    ASSERT_TRUE(engine.AllocDataIndex());
    for (uint32_t i = 0; i < 200; i++)
        engine.StoreDataMapEntry(4 * i, 3000 + i);
    Faults({"corrupt 0 8 page 1029"});   // map page 5 of the first block
    ASSERT_TRUE(engine.WriteMapTable(0, 64, 1024));   // 64 MB: 33 map pages
    EXPECT_TRUE(IsBad(rec, 0, 8));
    for (uint32_t j = 0; j < 33; j++) {
        const uint32_t expected = j < 32 ? 9 * kBlock + j : 10 * kBlock;
        EXPECT_EQ(platform::GetBe16(engine.DataMapIndex.get() + 2 * j), expected) << j;
        EXPECT_EQ(Tag(expected), 0xF7) << j;
        const std::vector<uint8_t> header = device->ReadPage(0, expected);
        EXPECT_EQ(platform::GetBe16(header.data() + 2048 + 2), j);
    }
    EXPECT_EQ(engine.NextMapBlock, 11 * kBlock);
    // The packed map: group 0 starts at page 3000 = 0x0BB8.
    EXPECT_EQ(DataOfPage(9 * kBlock)[3], 0xB8);
}

TEST_F(SystemAreaSim, SystemPageAndGroupPointerPage)
{
    struct Case {
        const char* Name;
        const char* Rule;
        uint32_t SystemPage, PointerBlock;
    };
    const Case cases[] = {
        {"clean", nullptr, 4 * kBlock, 5 * kBlock},
        // A refused system page: the next block boundary and one block further.
        {"system block refuses", "program-fail 0 4", 6 * kBlock, 7 * kBlock},
        // A refused pointer page: the next block; the system page is written again.
        {"pointer block refuses", "program-fail 0 5", 4 * kBlock + 1, 6 * kBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Make(4, 128);
        engine.ResetSystemArea();
        ASSERT_TRUE(engine.AllocDataIndex());
        engine.StoreDataIndexEntry(0, 1024);
        if (c.Rule != nullptr)
            Faults({c.Rule});
        ASSERT_TRUE(engine.WriteSystemPage(0, 512, 0, true));
        EXPECT_EQ(engine.SysPageAddr[0], c.SystemPage);
        EXPECT_EQ(engine.SysPagePerZone[0][0], c.SystemPage);
        EXPECT_EQ(engine.SysBlockCe[0], 0);
        // The page the pointer page names, which the table pointers are written into.
        EXPECT_EQ(engine.SysBlockPage[0], c.SystemPage);
        EXPECT_EQ(engine.GroupPointerPage, c.PointerBlock);
        EXPECT_EQ(Tag(c.SystemPage), 0xFB);
        EXPECT_EQ(Tag(c.PointerBlock), 0xCE);
        const std::vector<uint8_t> pointer = DataOfPage(c.PointerBlock);
        EXPECT_EQ(platform::GetBe32(pointer.data() + 12), c.SystemPage);
        const std::vector<uint8_t> system = DataOfPage(c.SystemPage);
        EXPECT_EQ(platform::GetBe16(system.data() + 1024 + 0x72), c.SystemPage);
        // A block marked bad in the system area does not move the map area it names.
        EXPECT_EQ(platform::GetBe16(system.data() + 1024 + 0x11), 1024u);
        EXPECT_EQ(engine.SysPointerTable[0][0].MapStart, 1024u);
        EXPECT_EQ(engine.AreaPages[4], 1024u);
        // The raw index is left as it was; the page carries it packed.
        EXPECT_EQ(platform::GetBe16(engine.DataMapIndex.get()), 1024u);
        EXPECT_EQ(system[0], 0x01);
        EXPECT_TRUE(engine.SysPointerTable[0][0].Written);
    }
}

TEST_F(SystemAreaSim, SystemPageWithoutRoomFailsWithNoSpace)
{
    Make(4, 128);
    engine.ResetSystemArea();
    Faults({"program-fail 0 4", "program-fail 0 6"});
    EXPECT_FALSE(engine.WriteSystemPage(0, 512, 0, true));
    EXPECT_EQ(rec.ErrorCode, ErrNoSpace);
}

TEST_F(SystemAreaSim, TablePointersRewriteEveryGroupsFirstSystemPage)
{
    Make(4, 256, sim::Revision::C, 2);
    engine.ResetSystemArea();
    ASSERT_TRUE(engine.AllocDataIndex());
    engine.StoreDataIndexEntry(0, 1024);
    for (uint8_t ce : {0, 1}) {
        SelectChannel(rec.Device, ce);
        engine.WindowReset = 1;
        engine.SelectZone(false, 0, ce);
        ASSERT_TRUE(engine.WriteSystemPage(ce, 512, 0, ce == 0));
    }
    SelectChannel(rec.Device, 0);
    engine.WindowReset = 1;
    ASSERT_TRUE(engine.UpdateGroupPointerPage(0));
    EXPECT_EQ(engine.LatestGroupPointerPage, 0u);   // the entries were right already
    EXPECT_EQ(Tag(5 * kBlock + 1), 0xFF);
    ASSERT_TRUE(engine.WriteTablePointers());
    const std::vector<uint8_t> page = DataOfPage(512);
    for (size_t k = 2; k < 4; k++) {
        const uint8_t* s = page.data() + 512 * k;
        EXPECT_EQ(platform::GetBe16(s + 0x0C3), 512u) << k;   // chip enable 0
        EXPECT_EQ(platform::GetBe16(s + 0x0C5), 0xFFFFu);
        EXPECT_EQ(platform::GetBe32(s + 0x0C7), 0xFFFFFFFFu);   // slot 1 untouched
        EXPECT_EQ(platform::GetBe16(s + 0x0CB), 512u);          // chip enable 1
        EXPECT_EQ(s[0x1B3], 0x00);
        EXPECT_EQ(s[0x1B5], 0x00);
    }
    EXPECT_EQ(Tag(512), 0xFB);
}

TEST_F(SystemAreaSim, TablePointerRewriteThatFailsFailsTheRun)
{
    Make(4, 128);
    engine.ResetSystemArea();
    ASSERT_TRUE(engine.AllocDataIndex());
    ASSERT_TRUE(engine.WriteSystemPage(0, 512, 0, true));
    Faults({"program-fail 0 4"});
    EXPECT_FALSE(engine.WriteTablePointers());
    EXPECT_EQ(rec.ErrorCode, ErrWriteData);
    EXPECT_EQ(rec.Passed, 0);
}

TEST_F(SystemAreaSim, TablePointersWithoutAnySystemPageFail)
{
    Make(4, 128);
    engine.ResetSystemArea();
    EXPECT_FALSE(engine.WriteTablePointers());
    EXPECT_EQ(rec.ErrorCode, ErrNoSpace);
    EXPECT_FALSE(engine.UpdateGroupPointerPage(0));
}

class DynamicCodeSim : public SystemAreaSim {
protected:
    // The dynamic-code name the production record carries now (bytes 64..79).
    std::vector<uint8_t> RecordedModuleName()
    {
        uint8_t record[kProductionRecordSize];
        EncodeProductionRecord(engine.MakeProductionRecord(100), record);
        return std::vector<uint8_t>(record + kRecDynamicCodeName, record + kRecDynamicCodeName + 16);
    }
    void Fill()
    {
        for (size_t i = 0; i < kModuleImageSize; i++)
            ModuleImage[0][i] = static_cast<uint8_t>(i);
        for (size_t i = 0; i < kCodeBankSize; i++)
            CodeBank[0][i] = static_cast<uint8_t>(i * 3);
        std::fill(std::begin(LedCode), std::end(LedCode), 0x5A);
    }
};

TEST_F(DynamicCodeSim, RefusedBankPageMovesModuleAndBankToTheNextBlock)
{
    Make(4, 128);
    Fill();
    Faults({"corrupt 0 8 page 1029"});   // the fourth code-bank page
    uint32_t page = 8 * kBlock;
    ASSERT_TRUE(engine.WriteDynamicCode(page));
    EXPECT_EQ(engine.DynamicCodeWritten, 1);
    EXPECT_EQ(RecordedModuleName(), std::vector<uint8_t>(ModuleImage[0] + kModuleNameOffset, ModuleImage[0] + 4096));
    EXPECT_TRUE(IsBad(rec, 0, 8));
    const uint32_t first = 9 * kBlock;
    EXPECT_EQ(Tag(first), 0xEF);
    EXPECT_EQ(Tag(first + 1), 0xEF);
    for (uint32_t k = 0; k < 7; k++)
        EXPECT_EQ(Tag(first + 2 + k), 0xE0) << k;
    // The second module page lists the seven bank pages at data offset 512.
    const std::vector<uint8_t> second = DataOfPage(first + 1);
    for (uint32_t k = 0; k < 10; k++)
        EXPECT_EQ(platform::GetBe24(second.data() + 512 + 3 * k), k < 7 ? first + 2 + k : 0xFFFFFFu) << k;
    // Revision C: the LED code at the start of the next good block.
    EXPECT_EQ(Tag(10 * kBlock), 0xE1);
    EXPECT_EQ(DataOfPage(10 * kBlock)[0], 0x5A);
    EXPECT_EQ(page, 10 * kBlock + 1);
}

TEST_F(DynamicCodeSim, NothingIsWrittenPastTheWindow)
{
    Make(4, 256);
    Fill();
    Faults({"program-fail 0 511"});
    uint32_t page = 511 * kBlock;
    EXPECT_FALSE(engine.WriteDynamicCode(page));
    EXPECT_EQ(engine.DynamicCodeWritten, 0);
    for (uint32_t p = 0x10000; p < 0x10000 + 16; p++)
        EXPECT_EQ(Tag(p), 0xFF) << p;
}

// Revision C: the module and bank find no room from a start four pages before a block's end,
// and the LED code still goes to the start of the next good block; the flag says dynamic
// code was written, so the caller keeps the file system out of that block, and the production
// record names no module.
TEST_F(DynamicCodeSim, ModuleWithoutRoomStillGetsTheLedCode)
{
    Make(4, 128);
    Fill();
    Faults({"program-fail 0 9"});
    uint32_t page = 8 * kBlock + 124;
    EXPECT_FALSE(engine.WriteDynamicCode(page));
    EXPECT_EQ(engine.DynamicCodeWritten, 1);
    for (uint32_t p = 8 * kBlock + 124; p < 8 * kBlock + 128; p++)
        EXPECT_EQ(Tag(p), 0xFF) << p;
    EXPECT_TRUE(IsBad(rec, 0, 9));
    EXPECT_EQ(Tag(10 * kBlock), 0xE1);
    EXPECT_EQ(DataOfPage(10 * kBlock)[0], 0x5A);
    EXPECT_EQ(page, 10 * kBlock + 1);
    EXPECT_EQ(rec.Passed, 1);
    EXPECT_EQ(RecordedModuleName(), std::vector<uint8_t>(16, 0xFF));

    // Revision B has no LED code: nothing is written and the flag stays clear.
    Make(4, 128, sim::Revision::B);
    page = 8 * kBlock + 124;
    EXPECT_FALSE(engine.WriteDynamicCode(page));
    EXPECT_EQ(engine.DynamicCodeWritten, 0);
    EXPECT_EQ(Writes(), 0u);
}

TEST_F(DynamicCodeSim, EightKBPagesOnRevisionB)
{
    Make(16, 2048, sim::Revision::B);
    Fill();
    uint32_t page = 0x1000;
    ASSERT_TRUE(engine.WriteDynamicCode(page));
    EXPECT_EQ(page, 0x1003u);   // one module page, two bank pages, no LED code
    const std::vector<uint8_t> module = DataOfPage(0x1000);
    EXPECT_EQ(platform::GetBe24(module.data() + 0xA00), 0x1001u);
    EXPECT_EQ(platform::GetBe24(module.data() + 0xA03), 0x1002u);
    EXPECT_EQ(platform::GetBe24(module.data() + 0xA06), 0xFFFFFFu);
    EXPECT_EQ(module[4096], 0xFF);
    EXPECT_EQ(Tag(0x1002), 0xE0);
    EXPECT_EQ(Tag(0x1003), 0xFF);
}

TEST_F(SystemAreaSim, CdMapTooLargeFailsBeforeAnythingIsWritten)
{
    Make(4, 256);
    FakeImage image(600ll << 20);   // 600 MB: a map of more than 256 pages on 2 KB pages
    CdromImage = &image;
    rec.Settings.CdromAutorun = 1;
    EXPECT_FALSE(engine.AllocateCdromArea());
    EXPECT_EQ(rec.ErrorCode, ErrNoSpace);
    EXPECT_EQ(Writes(), 0u);
    CdromImage = nullptr;
}

TEST_F(SystemAreaSim, CdIndexPageSkipsARefusedBlock)
{
    Make(4, 256);
    ASSERT_TRUE(engine.AllocCdIndex());
    engine.StoreCdIndexEntry(0, 0x1E000);
    engine.IsoSize = 10 * 1024 * 1024;
    engine.CdIndexEnd = 0x1E080 + 2 * kBlock;
    Faults({"program-fail 0 959"});   // block of 0x1DF80
    EXPECT_TRUE(engine.WriteCdIndexPage(0, 0x1DF80, 900));
    EXPECT_EQ(Tag(0x1E000), 0xFB);
    const std::vector<uint8_t> data = DataOfPage(0x1E000);
    EXPECT_EQ(platform::GetBe16(data.data() + 1024), 3u);
    EXPECT_EQ(platform::GetBe16(data.data() + 1026), 900u);
    engine.CdIndexEnd = 0x1E080;
    Faults({"program-fail 0 960"});
    rec.ErrorCode = 0xFF;
    EXPECT_FALSE(engine.WriteCdIndexPage(0, 0x1E000, 900));
    EXPECT_EQ(rec.ErrorCode, ErrNoSpace);
}

} // namespace

namespace {

// Four zones per chip enable in one zone group give each chip enable four slots: chip enables
// from 4 on have no place in the 16 slots, and the configuration is refused before writing.
TEST_F(SystemAreaSim, ConfigurationWithoutPlacesIsRefusedBeforeWriting)
{
    Make(4, 2048);   // 2 KB pages, 2048 MB per chip enable: four zones
    rec.CeCount = 2;
    rec.CeList[0] = 0;
    rec.CeList[1] = 4;
    EXPECT_FALSE(engine.SystemAreaFits());
    EXPECT_EQ(rec.ErrorCode, ErrFlashType);
    rec.ErrorCode = 0xFF;
    engine.ResetSystemArea();
    engine.SelectZone(false, 0, 4);
    EXPECT_FALSE(engine.WriteSystemPage(4, engine.AreaPages[2], 0, true));
    EXPECT_EQ(rec.ErrorCode, ErrFlashType);
    EXPECT_EQ(Writes(), 0u);
    rec.CeList[1] = 3;
    rec.ErrorCode = 0xFF;
    EXPECT_TRUE(engine.SystemAreaFits());
}

} // namespace

namespace {

// One zone's system area in the order the low-level format writes it; the restart then
// finds the ID page and the production record.
TEST_F(DynamicCodeSim, OneZoneSystemAreaInTheFormatsOrder)
{
    Make(4, 256);
    Fill();
    engine.ResetSystemArea();
    ASSERT_TRUE(engine.AllocDataMap());
    ASSERT_TRUE(engine.AllocDataIndex());
    const uint32_t capacity = engine.ComputeCapacity();
    ASSERT_GT(capacity, 12u);
    engine.UnitCapacityMB[0] = engine.UnitFirstZoneMB[0] = static_cast<int32_t>(capacity);
    engine.ZoneEndSector = capacity * 2048;

    ASSERT_TRUE(engine.BuildBadBlkTbl(0));
    uint32_t out = engine.AreaPages[6];
    ASSERT_TRUE(engine.BuildBackupBadBlkTbl(0, true, out));
    out += kBlock;
    ASSERT_TRUE(engine.WriteZoneTable(0, out));
    out += kBlock;
    ASSERT_TRUE(engine.BuildDescPage(out));
    out += kBlock;
    ASSERT_TRUE(engine.BuildBackupIdPage(out, 0));
    out += kBlock;
    ASSERT_TRUE(engine.WriteDynamicCode(out));
    engine.TableBlocks = static_cast<uint8_t>((out - engine.AreaPages[6]) / kBlock + 1);
    engine.ZoneFreeStart = engine.AreaPages[6] + engine.TableBlocks * kBlock;
    engine.StoreDataMapEntry(0, engine.ZoneFreeStart);
    ASSERT_TRUE(engine.WriteMapTable(0, capacity + 1, engine.AreaPages[4]));
    ASSERT_TRUE(engine.WriteSystemPage(0, engine.AreaPages[2], 0, true));
    engine.SystemPage0 = engine.SysPageAddr[0];
    ASSERT_TRUE(engine.WriteBitmapCopies(0));
    ASSERT_TRUE(engine.UpdateGroupPointerPage(0));
    ASSERT_TRUE(engine.WriteTablePointers());
    ASSERT_TRUE(engine.BuildIdPage(0));
    EXPECT_EQ(rec.Passed, 1);
    EXPECT_EQ(engine.IdPageAddr, 0u);

    ASSERT_TRUE(engine.RestartDevice());
    EXPECT_TRUE(device->LastRestart().IdPageFound);
    EXPECT_EQ(device->LastRestart().Page, 0u);
    const std::vector<uint8_t> block = device->ReadRam(0xB800, 3);
    EXPECT_EQ(block, (std::vector<uint8_t>{0x00, static_cast<uint8_t>(engine.SystemPage0 >> 8),
                                           static_cast<uint8_t>(engine.SystemPage0)}));
    const std::vector<uint8_t> record = device->ReadRam(0xA600, 4);
    EXPECT_EQ(platform::GetBe16(record.data()), capacity);
    // The tags along the zone's table blocks.
    EXPECT_EQ(Tag(engine.BbtPages[0][0]), 0xF9);
    EXPECT_EQ(Tag(engine.ZoneTablePageAddr), 0xF6);
    EXPECT_EQ(Tag(engine.ZoneTablePageAddr + 2), 0xCF);
    EXPECT_EQ(Tag(engine.DescPageAddr), 0xF5);
    EXPECT_EQ(Tag(engine.BackupIdPageAddr), 0xF2);
    EXPECT_EQ(Tag(engine.GroupPointerPage), 0xCE);
    EXPECT_EQ(Tag(engine.SysPageAddr[0]), 0xFB);
}

// ---- Preload files and the CD-ROM image ---------------------------------------------------

// A preload file of `size` bytes whose reads come back short from read `shortFrom` on (a file
// cut while the run goes on).
class CutFile : public ISharedFile {
public:
    CutFile(int64_t size, int shortFrom) : size_(size), shortFrom_(shortFrom) {}
    bool IsOpen() const override { return true; }
    const std::string& GetFileName() const override { return name_; }
    int32_t GetFileDate() const override { return 0x5A210000; }
    int64_t GetSize() override { return size_; }
    int32_t Read(int64_t offset, uint8_t* buffer, int32_t length) override
    {
        std::memset(buffer, static_cast<int>(offset >> 11) + 1, static_cast<size_t>(length));
        return ++reads_ >= shortFrom_ ? length / 2 : length;
    }
    int reads_ = 0;

private:
    int64_t size_;
    int shortFrom_;
    std::string name_ = "files/cut.bin";
};

TEST_F(SystemAreaSim, APreloadFileCutDuringTheRunFailsTheFormat)
{
    Make(4, 256);
    ASSERT_TRUE(engine.AllocDataMap());
    ASSERT_TRUE(engine.AllocDataIndex());
    // The file's data is read kReadAheadPages pages (one read of CutFile) at a time; the
    // fourth read comes back short.
    const uint32_t pagesPerRead = TestEngine::kReadAheadPages;
    CutFile file(int64_t(4 * pagesPerRead) * 2048 + 1000, 4);
    PreloadFiles[0] = &file;
    PreloadCount = 1;
    engine.Fat16ClusterSectors = Fat16ClusterSectorsFor(200);
    const uint32_t start = engine.AreaPages[6] + 4 * kBlock;
    EXPECT_FALSE(engine.HighLevelFormat(200, start));
    EXPECT_EQ(rec.ErrorCode, ErrFormat);
    EXPECT_EQ(file.reads_, 4);
    // The pages of the three whole reads are on the flash (CutFile fills a read with its first
    // page's number + 1); no page of the short read ever is.
    const uint8_t shortRead = static_cast<uint8_t>(3 * pagesPerRead + 1);
    uint32_t withData = 0;
    for (uint32_t p = start; p < start + 2 * kBlock; p++)
        if (device->IsProgrammed(0, p)) {
            const std::vector<uint8_t> data = DataOfPage(p);
            EXPECT_NE(data[0], shortRead) << p;
            withData += (data[0] == 1 || data[0] == pagesPerRead + 1 || data[0] == 2 * pagesPerRead + 1) &&
                        data[2047] == data[0];
        }
    EXPECT_EQ(withData, 3 * pagesPerRead);
    std::ifstream log(engine.LogFileName());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("files/cut.bin: the file is no longer as it was at START"), std::string::npos);
    PreloadFiles[0] = nullptr;
    PreloadCount = 0;
}

TEST_F(SystemAreaSim, ACdromAreaWithTooFewGoodBlocksFails)
{
    Make(4, 256);
    FakeImage image(1 << 20);   // four blocks
    CdromImage = &image;
    rec.Settings.CdromAutorun = 1;
    // Only five blocks above the file system: not enough for spare, image, map and index.
    engine.ZoneFreeStart = engine.AreaPages[7] - 5 * kBlock;
    EXPECT_FALSE(engine.AllocateCdromArea());
    EXPECT_EQ(rec.ErrorCode, ErrNoSpace);
    EXPECT_GE(engine.AreaPages[7], engine.ZoneFreeStart);
    CdromImage = nullptr;
}

// An image of exactly four blocks in its area.
class CdImageSim : public SystemAreaSim {
protected:
    void SetUp() override
    {
        SystemAreaSim::SetUp();
        Make(4, 256);
        ASSERT_TRUE(engine.AllocCdMap());
        CdromImage = &image;
        rec.Settings.CdromAutorun = 1;
        engine.ZoneFreeStart = engine.AreaPages[6];
        top = engine.AreaPages[7];
        ASSERT_TRUE(engine.AllocateCdromArea());
        ASSERT_EQ(engine.IsoEnd, engine.IsoStart + 4 * kBlock);
    }
    void TearDown() override
    {
        CdromImage = nullptr;
        SystemAreaSim::TearDown();
    }
    FakeImage image{1 << 20};
    uint32_t top = 0;
};

TEST_F(CdImageSim, ABlockThatRefusesItsPagesMovesTheImageIntoTheSpareBlock)
{
    const uint32_t first = engine.IsoStart / kBlock;
    Faults({("program-fail 0 " + std::to_string(first)).c_str()});
    ASSERT_TRUE(engine.WriteIsoImage(engine.IsoStart)) << int(rec.ErrorCode);
    EXPECT_TRUE(device->IsProgrammed(0, engine.IsoEnd + kBlock - 1));
    EXPECT_EQ(DataOfPage(engine.IsoEnd + kBlock - 1)[1], 1);
}

TEST_F(CdImageSim, TheImageNeverPassesItsSpareBlock)
{
    const uint32_t first = engine.IsoStart / kBlock;
    Faults({("program-fail 0 " + std::to_string(first)).c_str(), ("program-fail 0 " + std::to_string(first + 2)).c_str()});
    EXPECT_FALSE(engine.WriteIsoImage(engine.IsoStart));
    EXPECT_EQ(rec.ErrorCode, ErrNoSpace);
    for (uint32_t p = engine.IsoEnd + kBlock; p < top; p++)
        EXPECT_FALSE(device->IsProgrammed(0, p)) << p;
}

} // namespace
