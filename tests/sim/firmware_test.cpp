// Power-on and restart: the production record at 0xA600 and the reject marker at 0xB248.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/sim/support/host.h"

using namespace simtest;
using sim::DeviceConfig;
using sim::Revision;

namespace {

std::vector<uint8_t> Record(uint8_t seed)
{
    std::vector<uint8_t> r(128);
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<uint8_t>(seed + i);
    return r;
}

// A primary bad-block-table page: tag F9, FF at header bytes 2..3, the record at 0x200.
void WriteTablePage(Host& h, uint32_t page, const std::vector<uint8_t>& record, uint8_t sectors = 4)
{
    std::vector<uint8_t> data(sectors * 512u, 0xFF), header(512, 0xFF);
    std::memcpy(&data[0x200], record.data(), 128);
    header[4] = 0xF9;
    ASSERT_TRUE(h.WritePage(page, data, header));
}

void WriteIdPage(Host& h, uint32_t page, uint8_t firstCe)
{
    std::vector<uint8_t> data(2048, 0xFF), header(512, 0xFF);
    std::memcpy(data.data(), "TAVO PENDRIVE", 14);
    data[0x60] = firstCe;
    header[4] = 0xF2;
    ASSERT_TRUE(h.WritePage(page, data, header));
}

} // namespace

TEST(SimFirmware, NoProductionGivesFFAndNoRejectMarker)
{
    sim::Device d(DeviceConfig::Standard("dev", Revision::C, Part(), 2));
    Host h(d);
    EXPECT_EQ(std::vector<uint8_t>(128, 0xFF), h.ReadRam(0xA600, 128));
    EXPECT_NE((std::vector<uint8_t>{0x11, 0x19, 0x10, 0x10}), h.ReadRam(0xB248, 4));
    // A test may ask for the marker.
    auto cfg = DeviceConfig::Standard("dev", Revision::C, Part(), 2);
    cfg.RamInit.push_back({0xB248, {0x11, 0x19, 0x10, 0x10}});
    sim::Device marked(cfg);
    Host hm(marked);
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x19, 0x10, 0x10}), hm.ReadRam(0xB248, 4));
}

TEST(SimFirmware, PowerOnCopiesTheRecordOfTheScannedZone)
{
    sim::Device d(DeviceConfig::Standard("dev", Revision::C, Part(), 2));
    Host h(d);
    ASSERT_TRUE(SetFlashRegisters(h, d.Config()));
    // A full scan leaves table pages without an ID page: the first channel's zone 0 counts.
    WriteTablePage(h, 128 * 3, Record(1));
    ASSERT_TRUE(h.Select(1));
    WriteTablePage(h, 128 * 2, Record(50));
    d.PowerOn(1);
    EXPECT_EQ(Record(1), h.ReadRam(0xA600, 128));
    // A page of another tag, or not at a block start, is not the table.
    sim::Device e(DeviceConfig::Standard("dev", Revision::C, Part(), 1));
    Host he(e);
    ASSERT_TRUE(SetFlashRegisters(he, e.Config()));
    WriteTablePage(he, 128 * 2 + 1, Record(9));
    e.PowerOn(1);
    EXPECT_EQ(std::vector<uint8_t>(128, 0xFF), he.ReadRam(0xA600, 128));
}

TEST(SimFirmware, TheIdPageNamesTheFirstChipEnableAndTheSystemZone)
{
    sim::Device d(DeviceConfig::Standard("dev", Revision::C, Part(4, 1024), 2));
    Host h(d);
    ASSERT_TRUE(SetFlashRegisters(h, d.Config()));
    WriteTablePage(h, 0x40000 + 128, Record(7));   // channel 0, zone 1
    ASSERT_TRUE(h.Select(1));
    WriteTablePage(h, 0x40000 + 256, Record(3));   // channel 1, zone 1
    WriteTablePage(h, 128, Record(100));           // channel 1, zone 0
    WriteIdPage(h, 0x40000 + 0x400, 1);            // ID page in zone 1, first CE = channel 1
    d.PowerOn(2);
    EXPECT_EQ(Record(3), h.ReadRam(0xA600, 128));
}

TEST(SimFirmware, RestartFromTheIdPage)
{
    sim::Device d(DeviceConfig::Standard("dev", Revision::C, Part(), 1));
    Host h(d);
    ASSERT_TRUE(SetFlashRegisters(h, d.Config()));
    WriteTablePage(h, 128, Record(42));
    WriteIdPage(h, 0x600, 0);
    ASSERT_TRUE(h.WriteRam(0xA600, std::vector<uint8_t>(128, 0x00)));
    ASSERT_TRUE(h.WriteRam(0xB800, {0x01, 0x06, 0x00}));
    ASSERT_TRUE(h.Restart(0, 0x600));
    EXPECT_EQ(1, h.Status());
    EXPECT_EQ(Record(42), h.ReadRam(0xA600, 128));
    auto r = d.LastRestart();
    EXPECT_TRUE(r.IdPageFound);
    EXPECT_EQ(0x600u, r.Page);
    EXPECT_EQ(0x06, r.Block[1]);
    // Pointed at a page that is no ID page, the restart reports failure.
    ASSERT_TRUE(h.Restart(0, 0x680));
    EXPECT_EQ(0, h.Status());
}

namespace {

std::vector<uint8_t> RecordOfSizes(uint16_t first, uint16_t second)
{
    std::vector<uint8_t> r(128, 0xFF);
    r[0] = static_cast<uint8_t>(first >> 8);
    r[1] = static_cast<uint8_t>(first);
    r[2] = static_cast<uint8_t>(second >> 8);
    r[3] = static_cast<uint8_t>(second);
    return r;
}

} // namespace

TEST(SimFirmware, AProducedDevicePresentsTheRecordedDiskSize)
{
    struct Case {
        uint16_t First, Second;
        uint32_t Sectors;   // 0: no medium
    } cases[] = {
        {3998, 0xFFFF, 3998u * 2048},   // no CD-ROM area: the first size is the disk
        {3, 1000, 1000u * 2048},        // CD-ROM area: the second size is the disk
        {0xFFFF, 0xFFFF, 0},            // no record
        {0, 0xFFFF, 0},                 // a disk of 0 MB
    };
    for (const Case& c : cases) {
        sim::Device d(DeviceConfig::Standard("dev", Revision::C, Part(), 1));
        Host h(d);
        ASSERT_TRUE(SetFlashRegisters(h, d.Config()));
        WriteTablePage(h, 128, RecordOfSizes(c.First, c.Second));
        d.PowerOn(1);
        std::array<uint8_t, 8> cap{};
        uint8_t status = 0xEE;
        ASSERT_TRUE(h.ReadCapacity(cap, &status));
        if (c.Sectors == 0) {
            EXPECT_EQ(2, status) << c.First;
            EXPECT_EQ((std::array<uint8_t, 8>{}), cap);
            continue;
        }
        EXPECT_EQ(0, status) << c.First;
        const uint32_t last = c.Sectors - 1;
        EXPECT_EQ((std::array<uint8_t, 8>{static_cast<uint8_t>(last >> 24), static_cast<uint8_t>(last >> 16),
                                          static_cast<uint8_t>(last >> 8), static_cast<uint8_t>(last), 0, 0, 2, 0}),
                  cap);
        // Its sectors cannot be read back yet: a medium error, no data.
        std::vector<uint8_t> sector(512, 0xCC);
        auto rd = Request({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, platform::DataDirection::In, sector.data(), 512);
        ASSERT_TRUE(h.Send(rd));
        EXPECT_EQ(2, rd.ScsiStatus);
        EXPECT_EQ(0x03, rd.Sense[2]);
        EXPECT_EQ(std::vector<uint8_t>(512, 0xCC), sector);
    }
}

TEST(SimFirmware, TheRecordedDiskIsPresentedAfterARestartAndAfterLoading)
{
    TempDir tmp;
    auto cfg = DeviceConfig::Standard("dev", Revision::C, Part(), 1);
    sim::Device d(cfg);
    Host h(d);
    ASSERT_TRUE(SetFlashRegisters(h, d.Config()));
    std::array<uint8_t, 8> cap{};
    uint8_t status = 0;
    ASSERT_TRUE(h.ReadCapacity(cap, &status));
    EXPECT_EQ(2, status);
    WriteTablePage(h, 128, RecordOfSizes(114, 0xFFFF));
    WriteIdPage(h, 0x600, 0);
    ASSERT_TRUE(h.Restart(0, 0x600));
    ASSERT_TRUE(h.ReadCapacity(cap, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ((std::array<uint8_t, 8>{0, 0x03, 0x8F, 0xFF, 0, 0, 2, 0}), cap);   // 114 x 2048 - 1

    // Another process loads the saved device without powering it on again.
    d.Save(tmp.Path());
    auto loaded = sim::Device::Load(tmp.Path(), cfg);
    Host hl(*loaded);
    cap = {};
    ASSERT_TRUE(hl.ReadCapacity(cap, &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ((std::array<uint8_t, 8>{0, 0x03, 0x8F, 0xFF, 0, 0, 2, 0}), cap);
}
