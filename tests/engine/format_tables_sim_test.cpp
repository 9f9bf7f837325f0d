// The low-level format on the simulated controller, for what its system page names: table pages
// that a block refuses after the system page recorded them.
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "tests/engine/sim_port.h"

using namespace enginetest;

namespace {

constexpr uint32_t kBlock = 128;

class FormatTables : public SimPortTest {
protected:
    // A page write (FF 03) whose page is a system page: tag 0xFB and a parameter sector.
    static bool IsSystemPageWrite(const platform::ScsiRequest& r)
    {
        if (r.CdbLength < 2 || r.Cdb[0] != 0xFF || r.Cdb[1] != 0x03 || r.DataLength < 512 + 1024 + 512)
            return false;
        const auto* bytes = static_cast<const uint8_t*>(r.Data);
        const uint8_t* param = bytes + 512 + 1024;
        return bytes[4] == 0xFB && param[0x1C4] == 0x01 && param[0x1C5] == 0x02;
    }
    // The parameter sector of a page on the flash.
    std::vector<uint8_t> ParamOf(uint32_t page) const
    {
        const std::vector<uint8_t> bytes = device->ReadPage(0, page);
        return std::vector<uint8_t>(bytes.begin() + 1024, bytes.begin() + 1536);
    }
    uint8_t Tag(uint32_t page) const
    {
        const std::vector<uint8_t> bytes = device->ReadPage(0, page);
        return bytes[bytes.size() - 512 + 4];
    }
};

// Right after the system page is written, the blocks of both table pages refuse every
// program. The primary table goes to the next block of its area and the backup, whose later
// blocks hold the zone's other tables, to none; the system page is written again and names
// both as they are, and the pointers lead to it.
TEST_F(FormatTables, TablesRefusedAfterTheSystemPageAreNamedWhereTheyAre)
{
    Make(Config(sim::Revision::C, "K9F1G08U0X", 1));
    rec.Settings.FlashTest = 4;
    rec.Settings.LoadDynamicCode = 0;
    uint32_t primary = 0, backup = 0, zoneTable = 0;
    bool armed = false;
    drive->AfterRequest = [&](const platform::ScsiRequest& r) {
        if (armed || !IsSystemPageWrite(r))
            return;
        armed = true;
        primary = engine.BbtPages[0][0];
        backup = engine.BackupBbtPages[0][0];
        zoneTable = engine.ZoneTablePages[0][0];
        sim::FaultSpec spec;
        spec.Rules.push_back(sim::ParseFaultRule("program-fail 0 " + std::to_string(primary / kBlock)));
        spec.Rules.push_back(sim::ParseFaultRule("program-fail 0 " + std::to_string(backup / kBlock)));
        device->SetFaults(spec);
    };
    ASSERT_TRUE(engine.RunProduction()) << "error " << int(rec.ErrorCode);
    ASSERT_TRUE(armed);
    EXPECT_EQ(rec.Passed, 1);

    // The primary went to the next block of the table area; the backup is gone and its block
    // marked; the zone table after it was left alone.
    EXPECT_EQ(engine.BbtPages[0][0], primary + kBlock);
    EXPECT_EQ(Tag(primary + kBlock), 0xF9);
    EXPECT_EQ(engine.BackupBbtPages[0][0], 0xFFFFFFFFu);
    EXPECT_TRUE(IsBad(rec, 0, primary / kBlock));
    EXPECT_TRUE(IsBad(rec, 0, backup / kBlock));
    EXPECT_EQ(Tag(zoneTable), 0xF6);

    // The system page the pointers name carries them.
    const uint32_t system = engine.SysBlockPage[0];
    EXPECT_EQ(system, engine.SysPageAddr[0]);
    const std::vector<uint8_t> param = ParamOf(system);
    EXPECT_EQ(platform::GetBe16(param.data() + 0x008), primary + kBlock);
    EXPECT_EQ(platform::GetBe16(param.data() + 0x127), 0xFFFFu);
    EXPECT_EQ(platform::GetBe16(param.data() + 0x072), system);
    const std::vector<uint8_t> pointer = device->ReadPage(0, engine.LatestGroupPointerPage);
    EXPECT_EQ(platform::GetBe32(pointer.data() + 8 + 4), system);
    EXPECT_TRUE(device->LastRestart().IdPageFound);
}

// The backup ID page's block refuses the page when the format writes it again at its end. The
// blocks after it hold the firmware pages and the file system by then: the rewrite stays in
// its block, the disk reads back whole, and the restart uses the primary ID page.
TEST_F(FormatTables, ABackupIdPageRefusedAtTheEndTakesNoOtherBlock)
{
    for (bool dynamicCode : {false, true}) {
        SCOPED_TRACE(dynamicCode ? "with dynamic code" : "without dynamic code");
        Make(Config(sim::Revision::C, "K9F1G08U0X", 1));
        rec.Settings.FlashTest = 4;
        rec.Settings.LoadDynamicCode = dynamicCode ? 1 : 0;
        engine.BackupIdPageAddr = 0xFFFFFFFF;
        // The rule is set once the backup ID page is in place.
        uint32_t backupId = 0;
        drive->AfterRequest = [&](const platform::ScsiRequest&) {
            if (backupId != 0 || engine.BackupIdPageAddr == 0xFFFFFFFF)
                return;
            backupId = engine.BackupIdPageAddr;
            sim::FaultSpec spec;
            spec.Rules.push_back(sim::ParseFaultRule("program-fail 0 " + std::to_string(backupId / kBlock)));
            device->SetFaults(spec);
        };
        ASSERT_TRUE(engine.RunProduction()) << "error " << int(rec.ErrorCode);
        ASSERT_NE(backupId, 0u);
        EXPECT_EQ(rec.Passed, 1);
        EXPECT_TRUE(IsBad(rec, 0, backupId / kBlock));
        // The next block: the firmware module and its bank, and then the LED code, when they
        // were written; else unused.
        EXPECT_EQ(Tag(backupId + kBlock), dynamicCode ? 0xEF : 0xFF);
        if (dynamicCode) {
            EXPECT_EQ(Tag(backupId + 2 * kBlock), 0xE1);
        }
        EXPECT_EQ(engine.IdPageAddr, engine.ZoneOffsets[0][0]);
        EXPECT_EQ(device->LastRestart().Page, engine.ZoneOffsets[0][0]);
        drive->AfterRequest = nullptr;
    }
}

} // namespace
