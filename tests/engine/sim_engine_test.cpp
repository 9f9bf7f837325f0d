// The engine against the simulated controller: the set-up as the device sees it, a rejected
// page mid-block, and the production record as the firmware hands it to the viewer.
#include <gtest/gtest.h>

#include "engine/error_codes.h"
#include "platform/bytes.h"
#include "platform/lasterror.h"
#include "sim/device.h"
#include "tests/engine/device_fixture.h"

using namespace enginetest;

namespace {

// Drive E is the simulated device.
class SimDrives : public platform::IDriveBackend {
public:
    explicit SimDrives(sim::Device& device) : device_(device) {}
    // Only bit 4 ('E' - 'A') is set, so the mask is 0x10 and drive E is the only logical drive the
    // engine sees.
    uint32_t LogicalDrives() override { return 1u << ('E' - 'A'); }
    // Every other letter reports no root directory, so a drive search can only settle on E.
    uint32_t DriveType(char letter) override { return letter == 'E' ? platform::DRIVE_REMOVABLE : platform::DRIVE_NO_ROOT_DIR; }
    // Every path opens the same handle 1, the value Make also stores in rec.Device, so requests on
    // either handle reach the one device.
    platform::DeviceHandle Open(const std::string&) override { return platform::DeviceHandle(1); }
    void Close(platform::DeviceHandle) override {}
    // The request goes straight to the simulated device; on failure its error code becomes the
    // last error, so callers read it as they would after a real pass-through.
    bool PassThrough(platform::DeviceHandle, platform::ScsiRequest& request) override
    {
        uint32_t error = 0;
        bool ok = device_.Execute(request, error);
        if (!ok)
            SetLastError(error);
        return ok;
    }
    std::unique_ptr<platform::IVolumeNotifier> CreateVolumeNotifier() override { return nullptr; }

private:
    sim::Device& device_;
};

// Builds a part from the sectors per page and the chip-enable size in MB; the cell type is fixed
// at 1, which the production record test expects back as CellType.
sim::FlashPart Part(uint8_t sectors, uint32_t ceMB)
{
    sim::FlashPart p;
    p.SectorsPerPage = sectors;
    p.CeSizeMB = ceMB;
    p.Cell = 1;
    return p;
}

class OnSimulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shared engine state and the flash table are cleared before each test, so values from an
        // earlier test do not carry over.
        ResetSharedState();
        FlashTable().clear();
        MainFlashTypeSel = 0;
        old_ = std::filesystem::current_path();
        // Each test works in its own temporary directory named after the test; it is removed first
        // in case an earlier run left it behind, and becomes the current path so files the engine
        // writes land there.
        dir_ = std::filesystem::temp_directory_path() /
               ("engine_sim_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override
    {
        // The old path is restored before the directory is removed, so the removal does not target
        // the current directory.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        ResetSharedState();
    }
    // A revision-C device with one chip enable of the part, and the engine attached to it.
    void Make(uint8_t sectors, uint32_t ceMB, sim::Revision rev = sim::Revision::C)
    {
        // The device is built before the backend that wraps it; drives is declared after device,
        // so it is destroyed first and its reference never outlives the device.
        device = std::make_unique<sim::Device>(sim::DeviceConfig::Standard("dev", rev, Part(sectors, ceMB), 1));
        drives = std::make_unique<SimDrives>(*device);
        platform::SetDriveBackend(drives.get());
        rec = MakePort(sectors, static_cast<int32_t>(ceMB), 1, {0});
        rec.Device = platform::DeviceHandle(1);
        // The flash row of the simulated part: flash mode 6, 8-bit bus, normal timing.
        rec.Flash.FlashMode = 6;
        rec.Flash.TimingCode = 0x32;
    }
    ~OnSimulator() override { platform::SetDriveBackend(nullptr); }

    std::vector<std::string> Kinds() const
    {
        std::vector<std::string> kinds;
        for (const sim::TraceEntry& e : device->Trace())
            kinds.push_back(e.Kind);
        return kinds;
    }

    platform::FakeClock clock;
    platform::ScopedClock useClock{clock};
    std::unique_ptr<sim::Device> device;
    std::unique_ptr<SimDrives> drives;
    TPortRecord rec;

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};

// One row per revision, flash mode, type select and bus width, holding the register values the
// setup must leave.
struct SetupCase {
    sim::Revision Rev;
    uint8_t ChipRev;
    uint8_t FlashMode;
    uint8_t FlashTypeSel;
    uint8_t BusWidth;
    uint16_t SectorsRegister;
    uint16_t CodeRegister;
    uint8_t FE03;
    uint8_t Code;
    uint8_t B11F;   // from 0xFF before
    uint8_t FE02;
};

TEST_F(OnSimulator, ControllerSetupGoldenTable)
{
    // In these rows mode 6 gives FE03 0x00 and code 0x0E, mode 9 gives 0x40 and 0x16, FE02 follows
    // the bus width, and B11F ends as 0xE7 for type select 0 and 0xF7 for 1.
    const SetupCase cases[] = {
        {sim::Revision::A, 2, 6, 0, 0, 0xA402, 0xA44F, 0x00, 0x0E, 0xE7, 0},
        {sim::Revision::A, 2, 9, 1, 1, 0xA402, 0xA44F, 0x40, 0x16, 0xF7, 1},
        {sim::Revision::B, 3, 6, 1, 0, 0xA400, 0xA452, 0x00, 0x0E, 0xF7, 0},
        {sim::Revision::B, 3, 9, 0, 1, 0xA400, 0xA452, 0x40, 0x16, 0xE7, 1},
        {sim::Revision::C, 4, 6, 0, 1, 0xA400, 0xA460, 0x00, 0x0E, 0xE7, 1},
        {sim::Revision::C, 4, 9, 1, 0, 0xA400, 0xA460, 0x40, 0x16, 0xF7, 0},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rev " << int(c.ChipRev) << " mode " << int(c.FlashMode) << " type "
                                          << int(c.FlashTypeSel) << " bus " << int(c.BusWidth));
        Make(8, 2048, c.Rev);
        // Both registers start at 0xFF, so the values read afterwards show which bits the setup
        // cleared; the trace is cleared so only the setup's requests are counted.
        device->WriteRam(0xB11F, {0xFF});
        device->WriteRam(0xB1D9, {0xFF});
        device->ClearTrace();
        rec.ChipRev = c.ChipRev;
        rec.Flash.FlashMode = c.FlashMode;
        rec.Flash.AutoFix = 1;
        rec.Flash.BusWidth = c.BusWidth;
        rec.Settings.FlashTypeSel = c.FlashTypeSel;
        TestEngine e;
        e.AttachPort(&rec);
        ASSERT_TRUE(e.ControllerSetup());
        EXPECT_EQ(device->Core().SetupRuns, 1u);
        EXPECT_FALSE(device->Core().Timer0Run);
        EXPECT_EQ(device->ReadRam(0xB11F, 1)[0], c.B11F);
        EXPECT_EQ(device->ReadRam(0xB1D9, 1)[0], 0xEF);
        EXPECT_EQ(device->ReadRam(0xFE02, 1)[0], c.FE02);
        EXPECT_EQ(device->ReadRam(0xFE01, 1)[0], 0x40);
        EXPECT_EQ(device->ReadRam(0xFE03, 1)[0], c.FE03);
        EXPECT_EQ(device->ReadRam(c.SectorsRegister, 1)[0], 8);
        EXPECT_EQ(device->ReadRam(c.CodeRegister, 1)[0], c.Code);
        EXPECT_EQ(device->ReadRam(0xB123, 1)[0], 0x9B);
        EXPECT_EQ(device->ReadRam(0xB125, 1)[0], 0xFC);
        std::vector<std::string> kinds = Kinds();
        // The trace must hold exactly 13 entries: ten RAM writes, the jump second and a RAM read
        // right after it.
        ASSERT_EQ(kinds.size(), 13u);
        EXPECT_EQ(kinds[1], "jump");
        EXPECT_EQ(kinds[2], "read-ram");
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "write-ram"), 10);
    }
}

TEST_F(OnSimulator, RejectedPageMidBlockMovesTheBlock)
{
    Make(4, 128);
    TestEngine e;
    e.AttachPort(&rec);
    ASSERT_TRUE(e.ControllerSetup());   // the registers, as every run sets them first
    e.SelectZone(false, 0, 0);
    // The data map is allocated and cleared before any write, so an entry never written reads
    // 0xFFFFFFFF.
    ASSERT_TRUE(e.AllocDataMap());
    e.ClearDataMap();
    // Pages 0..4 of block 30 hold sectors 400.., then the block refuses page 5.
    auto page = [](uint32_t sector) {
        TPageBuffer b;
        ClearPageBuffer(b);
        platform::PutBe24(HeaderOf(b) + kHdrAddress, sector);
        HeaderOf(b)[kHdrTag] = TagFileData;
        for (size_t i = 0; i < 2048; i++)
            DataOf(b)[i] = static_cast<uint8_t>(sector + i);
        return b;
    };
    uint8_t status = 0;
    // With four sectors per page, pages 0..4 get sectors 400, 404, 408, 412 and 416.
    for (uint32_t i = 0; i < 5; i++)
        ASSERT_TRUE(e.WritePageMacro(30 * 128 + i, page(400 + 4 * i), status));
    // The program fault is set only after the five good pages, so page 5 is the first write it
    // refuses.
    device->SetFaults({7, {sim::ParseFaultRule("program-fail 0 30")}});
    ASSERT_FALSE(e.WritePageMacro(30 * 128 + 5, page(420), status));
    // The refusal must come back as a flash failure, not a link error, or the block move below
    // would not apply.
    ASSERT_NE(rec.ErrorCode, ErrLink);
    uint32_t next = 0;
    ASSERT_TRUE(e.CopyDataBlkToNext(0, 30 * 128 + 5, 420, next));
    e.MarkBlockBad(0, 30 * 128 + 5);
    ASSERT_TRUE(e.WritePageMacro(next, page(420), status));
    EXPECT_EQ(next, 31u * 128 + 5);
    // Sector 400 is logical page 100, so map entry 100 + i must point to block 31 for the copied
    // pages 0..4, while entry 105 stays unset after the direct write.
    for (uint32_t i = 0; i < 6; i++) {
        std::vector<uint8_t> bytes = device->ReadPage(0, 31 * 128 + i);
        ASSERT_EQ(bytes.size(), 2048u + 512u);
        EXPECT_EQ(platform::GetBe24(bytes.data() + 2048 + 1), 400 + 4 * i) << i;
        EXPECT_EQ(bytes[7], static_cast<uint8_t>(400 + 4 * i + 7)) << i;
        EXPECT_EQ(platform::GetBe32(e.DataMap.get() + 4 * (100 + i)), i < 5 ? 31u * 128 + i : 0xFFFFFFFFu) << i;
    }
    EXPECT_TRUE(IsBad(rec, 0, 30));
}

TEST_F(OnSimulator, ProductionRecordReachesTheViewerAddress)
{
    Make(4, 128);
    TestEngine e;
    e.AttachPort(&rec);
    ASSERT_TRUE(e.ControllerSetup());   // the registers, as every run sets them first
    e.SelectZone(false, 0, 0);
    ASSERT_TRUE(e.BuildBadBlkTbl(0));
    device->PowerOn(1);
    // After power-on the record is read back from 0xA600, the address the viewer reads.
    std::vector<uint8_t> ram = device->ReadRam(0xA600, kProductionRecordSize);
    uint8_t bytes[kProductionRecordSize];
    std::copy(ram.begin(), ram.end(), bytes);
    TProductionRecord r = DecodeProductionRecord(bytes);
    EXPECT_EQ(r.FirstAreaSize, 114);
    EXPECT_EQ(r.SecondAreaSize, 0xFFFF);
    EXPECT_EQ(r.ToolVersion, "3.35a 2009/07/22 1428");
    EXPECT_EQ(r.ChipRev, 4);
    EXPECT_EQ(r.CeCount, 1);
    EXPECT_EQ(r.CellType, 1);
    EXPECT_EQ(r.PageSectors, 4);
    EXPECT_EQ(r.FormatMode, 4);
    EXPECT_EQ(r.TimingCode, 8);
    EXPECT_EQ(r.ProductionTime, "2026/01/02 03:04:05");
    // The dynamic code name is never written, so all 16 bytes stay 0xFF.
    EXPECT_EQ(RecordText(bytes, kRecDynamicCodeName, kRecDynamicCodeNameWidth), std::string(16, '\xFF'));
}

} // namespace
