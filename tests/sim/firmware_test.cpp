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
    // A full scan leaves table pages without an ID page: the first channel's zone 0 counts.
    WriteTablePage(h, 128 * 3, Record(1));
    ASSERT_TRUE(h.Select(1));
    WriteTablePage(h, 128 * 2, Record(50));
    d.PowerOn(1);
    EXPECT_EQ(Record(1), h.ReadRam(0xA600, 128));
    // A page of another tag, or not at a block start, is not the table.
    sim::Device e(DeviceConfig::Standard("dev", Revision::C, Part(), 1));
    Host he(e);
    WriteTablePage(he, 128 * 2 + 1, Record(9));
    e.PowerOn(1);
    EXPECT_EQ(std::vector<uint8_t>(128, 0xFF), he.ReadRam(0xA600, 128));
}

TEST(SimFirmware, TheIdPageNamesTheFirstChipEnableAndTheSystemZone)
{
    sim::Device d(DeviceConfig::Standard("dev", Revision::C, Part(4, 1024), 2));
    Host h(d);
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
