// The device's answer to each command of the set, and its refusal of requests that do not
// fit a command's layout.
#include <gtest/gtest.h>

#include <cstring>

#include "records/flash_desc.h"
#include "tests/sim/support/host.h"

using namespace simtest;
using platform::DataDirection;
using sim::DeviceConfig;
using sim::Revision;

namespace {

// Builds a standard revision-C config (or the given revision) with two channels, then changes byte
// 1 of channel 1's part ID so that a flash-ID read tells the two chips apart.
DeviceConfig TwoChannels(Revision rev = Revision::C)
{
    auto c = DeviceConfig::Standard("dev", rev, Part(), 2);
    c.Channels[1].Part.Id[1] = 0xDC; // a different part on channel 1
    return c;
}

// Returns n copies of v; the tests use it for erased pages (0xFF) and for uniform page data.
std::vector<uint8_t> Bytes(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

} // namespace

// Checks the chip-info reply for each revision: a 13-byte identity string, then '1' at byte 15,
// the minor digit at byte 17 and the revision letter at byte 18.
TEST(SimCommands, ChipInfoCarriesIdentityAndRevisionDigits)
{
    // Letter 0 marks the revisions whose reply carries no letter, so byte 18 must be a zero byte.
    struct Case {
        Revision Rev;
        char Minor;
        char Letter;
    } cases[] = {{Revision::A, '2', 'A'}, {Revision::B, '2', 'B'}, {Revision::C, '2', 'C'},
                 {Revision::KV738, '0', 0}, {Revision::KV739, '1', 0}};
    // Each revision gets a fresh device, so nothing from one case carries into the next.
    for (const Case& c : cases) {
        sim::Device d(DeviceConfig::Standard("dev", c.Rev, Part(), 1));
        Host h(d);
        std::array<uint8_t, 32> info{};
        ASSERT_TRUE(h.ChipInfo(info));
        EXPECT_EQ(0, std::memcmp(info.data(), "TAVO PENDRIVE", 13));
        EXPECT_EQ('1', info[15]);
        EXPECT_EQ(c.Minor, info[17]);
        EXPECT_EQ(c.Letter, static_cast<char>(info[18]));
    }
    // Revision::Other takes its major, minor and letter from the config fields set below.
    auto other = DeviceConfig::Standard("dev", Revision::Other, Part(), 1);
    other.Major = '1';
    other.Minor = '3';
    other.Letter = 'X';
    sim::Device d(other);
    Host h(d);
    std::array<uint8_t, 32> info{};
    ASSERT_TRUE(h.ChipInfo(info));
    // Building a std::string stops at the first zero byte. So this checks bytes 13 to 18 (" V",
    // '1', '.', '3', 'X') and also that byte 19 is zero.
    EXPECT_EQ(std::string("TAVO PENDRIVE V1.3X"), std::string(reinterpret_cast<char*>(info.data())));
}

// Each channel answers with its own six-byte ID. A channel with no flash answers all 0xFF, but it
// can still be selected and stays selected.
TEST(SimCommands, FlashIdPerChannelAndFFWithoutFlash)
{
    sim::Device d(TwoChannels());
    Host h(d);
    std::array<uint8_t, 6> id{};
    ASSERT_TRUE(h.ReadFlashId(id));
    // This is channel 0's part ID: four bytes, then two zero bytes.
    EXPECT_EQ((std::array<uint8_t, 6>{0xEC, 0xDA, 0x10, 0x95, 0, 0}), id);
    ASSERT_TRUE(h.Select(1));
    ASSERT_TRUE(h.ReadFlashId(id));
    EXPECT_EQ(0xDC, id[1]);
    // Only two channels are configured, yet selecting channel 5 succeeds. Channel 8 is refused in
    // the malformed-request table below.
    ASSERT_TRUE(h.Select(5));
    ASSERT_TRUE(h.ReadFlashId(id));
    EXPECT_EQ((std::array<uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), id);
    EXPECT_EQ(5, d.SelectedChannel());
}

// With no production record, the device identifies itself but reports no medium.
TEST(SimCommands, InquiryAndNoMediumBeforeProduction)
{
    sim::Device d(TwoChannels());
    Host h(d);
    std::array<uint8_t, 36> inq{};
    ASSERT_TRUE(h.Inquiry(inq));
    // 0x80 is the removable-medium bit of a standard INQUIRY reply.
    EXPECT_EQ(0x80, inq[1]);
    // Bytes 8 to 35 hold the vendor (8), product (16) and revision (4) fields, 28 bytes in all.
    EXPECT_EQ("TAVO    KV740           3.00", std::string(reinterpret_cast<char*>(&inq[8]), 28));
    std::array<uint8_t, 8> cap{};
    uint8_t status = 0;
    // ReadCapacity returns true when the transport succeeds. The refusal shows only in the SCSI
    // status written through the pointer.
    ASSERT_TRUE(h.ReadCapacity(cap, &status));
    EXPECT_EQ(2, status); // check condition: no medium
    EXPECT_EQ((std::array<uint8_t, 8>{}), cap);
}

TEST(SimCommands, RamWritesKeepTheBytesTheyDoNotName)
{
    auto cfg = TwoChannels();
    // RamInit seeds RAM before the host sends any command.
    cfg.RamInit.push_back({0xB11F, {0xA5, 0x5A}});
    sim::Device d(cfg);
    Host h(d);
    EXPECT_EQ((std::vector<uint8_t>{0xA5, 0x5A}), h.ReadRam(0xB11F, 2));
    // A one-byte write moves two bytes but stores one.
    ASSERT_TRUE(h.WriteRam(0xB11F, {0x37}));
    EXPECT_EQ((std::vector<uint8_t>{0x37, 0x5A}), h.ReadRam(0xB11F, 2));
    // 0xFE00 plus 512 bytes ends at exactly 0xFFFF. One more byte would be refused, like the "RAM
    // write past 0xFFFF" case.
    auto big = Bytes(512, 0x11);
    ASSERT_TRUE(h.WriteRam(0xFE00, big));
    // A RAM read carries its length in one CDB byte, so 255 is the most one read can return.
    EXPECT_EQ(Bytes(255, 0x11), h.ReadRam(0xFE00, 255));
}

// Page reads and writes on an empty chip, on the selected channel only.
TEST(SimCommands, ErasedPagesReadFFAndWrittenPagesKeepDataAndHeader)
{
    sim::Device d(TwoChannels());
    Host h(d);
    ASSERT_TRUE(SetFlashRegisters(h, d.Config()));
    std::vector<uint8_t> page;
    // A count of 4 sectors per page gives a reply with one extra 512-byte header sector: 5 × 512 =
    // 2560 bytes.
    ASSERT_TRUE(h.ReadPage(300, 4, page));
    EXPECT_EQ(Bytes(5 * 512, 0xFF), page);
    // Status 1 means the last flash operation passed; 0 means it failed, as the next test shows.
    EXPECT_EQ(1, h.Status());

    std::vector<uint8_t> data(4 * 512), header(512, 0xFF);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    header[4] = 0xF9;
    ASSERT_TRUE(h.WritePage(300, data, header));
    EXPECT_EQ(1, h.Status());
    ASSERT_TRUE(h.ReadPage(300, 4, page));
    // The first 2048 bytes are the data sectors and the last 512 bytes are the header sector.
    EXPECT_EQ(data, std::vector<uint8_t>(page.begin(), page.begin() + 2048));
    EXPECT_EQ(header, std::vector<uint8_t>(page.begin() + 2048, page.end()));
    // Channel 1 is another chip.
    ASSERT_TRUE(h.Select(1));
    ASSERT_TRUE(h.ReadPage(300, 4, page));
    EXPECT_EQ(Bytes(5 * 512, 0xFF), page);
}

// Programming a page twice without an erase fails but still clears bits, and the trace notes it.
TEST(SimCommands, SecondProgramWithoutEraseFailsAndIsTraced)
{
    sim::Device d(TwoChannels());
    Host h(d);
    ASSERT_TRUE(SetFlashRegisters(h, d.Config()));
    ASSERT_TRUE(h.WritePage(10, Bytes(2048, 0xF0), Bytes(512, 0xFF)));
    ASSERT_EQ(1, h.Status());
    ASSERT_TRUE(h.WritePage(10, Bytes(2048, 0x3C), Bytes(512, 0xFF)));
    EXPECT_EQ(0, h.Status());
    // The last trace entry is the Status command just sent, so the second program is the one
    // before it.
    EXPECT_NE(std::string::npos, d.Trace().at(d.Trace().size() - 2).Note.find("programmed again"));
    std::vector<uint8_t> page;
    ASSERT_TRUE(h.ReadPage(10, 4, page));
    // 0xF0 AND 0x3C = 0x30: a program can only clear bits, never set them.
    EXPECT_EQ(0x30, page[0]); // the AND of both programs
    // After an erase of its block the page takes a program again.
    ASSERT_TRUE(h.Erase(10));
    EXPECT_EQ(1, h.Status());
    ASSERT_TRUE(h.WritePage(10, Bytes(2048, 0x3C), Bytes(512, 0xFF)));
    EXPECT_EQ(1, h.Status());
}

// Erasing page 130 clears its erase unit. Only with 64-page units does page 200 lie outside that
// unit.
TEST(SimCommands, EraseUnitsByCellType)
{
    // Cell type 3 erases 64-page halves; the others whole 128-page blocks (AGAND too).
    for (uint8_t cell : {1, 2, 3}) {
        // Part(4, 256, cell) differs between cases only in its cell type.
        sim::Device d(DeviceConfig::Standard("dev", Revision::C, Part(4, 256, cell), 1));
        Host h(d);
        ASSERT_TRUE(SetFlashRegisters(h, d.Config()));
        for (uint32_t p : {128u, 150u, 200u})
            ASSERT_TRUE(h.WritePage(p, Bytes(2048, 0), Bytes(512, 0)));
        ASSERT_TRUE(h.Erase(130));
        EXPECT_EQ(1, h.Status());
        EXPECT_FALSE(d.IsProgrammed(0, 128));
        EXPECT_FALSE(d.IsProgrammed(0, 150));
        // IsProgrammed takes the channel first and then the page.
        EXPECT_EQ(cell == 3, d.IsProgrammed(0, 200)) << "cell " << int(cell);
    }
}

TEST(SimCommands, AddressesWithoutRowsReadFFWithAFailedStatus)
{
    // Group A: the second half of every 4096 blocks has no rows.
    auto part = Part(4, 1024);
    const uint8_t groupA[4] = {0x45, 0xC7, 0x95, 0x32};
    std::memcpy(part.Id, groupA, 4);
    sim::Device d(DeviceConfig::Standard("dev", Revision::C, part, 1));
    Host h(d);
    ASSERT_TRUE(SetFlashRegisters(h, d.Config()));
    // AddressPages counts rowless addresses too: 0x100000 page addresses in all.
    EXPECT_EQ(0x100000u, part.AddressPages());
    std::vector<uint8_t> page;
    // 4096 blocks of 128 pages span 0x80000 pages, so the rowless half of the first group starts
    // at page 0x40000.
    ASSERT_TRUE(h.ReadPage(0x40000, 4, page));
    EXPECT_EQ(0, h.Status());
    // 0x80000 starts the next 4096-block group, whose first half has rows again.
    ASSERT_TRUE(h.ReadPage(0x80000, 4, page));
    EXPECT_EQ(1, h.Status());
    // 0x40080 lies in the rowless half (0x40000..0x7FFFF), so a program there fails as well.
    ASSERT_TRUE(h.WritePage(0x40080, Bytes(2048, 0), Bytes(512, 0)));
    EXPECT_EQ(0, h.Status());
    // The page just past the chip reads as nothing, with a failed status.
    ASSERT_TRUE(h.ReadPage(0x100000, 4, page));
    EXPECT_EQ(0, h.Status());
    EXPECT_EQ(Bytes(5 * 512, 0xFF), page);
}

TEST(SimCommands, AliasedChannelsShowOneChip)
{
    auto cfg = DeviceConfig::Standard("dev", Revision::C, Part(), 2);
    // AliasOf = 0 makes channel 1 show channel 0's storage, so a write on one is read on the
    // other, header included.
    cfg.Channels[1].AliasOf = 0;
    sim::Device d(cfg);
    Host h(d);
    ASSERT_TRUE(SetFlashRegisters(h, d.Config()));
    ASSERT_TRUE(h.WritePage(0, Bytes(2048, 0x55), Bytes(512, 0xAA)));
    ASSERT_TRUE(h.Select(1));
    std::vector<uint8_t> page;
    ASSERT_TRUE(h.ReadPage(0, 4, page));
    EXPECT_EQ(0x55, page[0]);
    EXPECT_EQ(0xAA, page[2048]);
}

// A 16-sector (8 KB) page moves 16 data sectors plus one header sector: 17 × 512 bytes.
TEST(SimCommands, EightKPagesTransferSeventeenSectors)
{
    sim::Device d(DeviceConfig::Standard("dev", Revision::C, Part(16, 2048), 1));
    Host h(d);
    ASSERT_TRUE(SetFlashRegisters(h, d.Config()));
    std::vector<uint8_t> header(512, 0xFF);
    header[4] = 0xF2;
    ASSERT_TRUE(h.WritePage(5, Bytes(8192, 0x12), header));
    std::vector<uint8_t> page;
    ASSERT_TRUE(h.ReadPage(5, 16, page));
    EXPECT_EQ(17u * 512, page.size());
    // The header sector starts right after the 8192 data bytes, so its tag byte is at 8192 + 4.
    EXPECT_EQ(0xF2, page[8192 + 4]);
    // A transfer sized for 2 KB pages does not fit this chip.
    EXPECT_FALSE(h.ReadPage(5, 4, page));
    EXPECT_EQ(31u, h.LastError());
}

// Only three commands are sent, so the trace holds three entries. The counters record how many
// bytes each kind moved.
TEST(SimCommands, ControllerModeAndCountersAndTrace)
{
    sim::Device d(TwoChannels());
    Host h(d);
    ASSERT_TRUE(h.Mode(1));
    EXPECT_EQ(1, d.ControllerMode());
    std::vector<uint8_t> page;
    ASSERT_TRUE(h.ReadPage(0, 4, page));
    ASSERT_TRUE(h.WritePage(1, Bytes(2048, 0), Bytes(512, 0)));
    auto c = d.CommandCounters();
    // Counters are keyed by the command kind's name, the same name the trace uses.
    EXPECT_EQ(1u, c["controller-mode"].Count);
    // 2560 = 4 data sectors + 1 header sector. A write moves the same amount out, 2048 data plus
    // 512 header.
    EXPECT_EQ(2560u, c["read-page"].BytesIn);
    EXPECT_EQ(2560u, c["write-page"].BytesOut);
    auto t = d.Trace();
    ASSERT_EQ(3u, t.size());
    EXPECT_EQ("read-page", t[1].Kind);
    // CDB byte 2 is the page count (1) and the rest is the page number (0). The sectors per page
    // show only in the 2560-byte transfer length.
    EXPECT_EQ("FF 01 01 00 00 00", t[1].Cdb);
    EXPECT_EQ('i', t[1].Direction);
    EXPECT_EQ(2560u, t[1].Length);
}

TEST(SimCommands, MalformedRequestsFailTheTransportAndAreTraced)
{
    // 9000 bytes covers the largest transfer any case names, 2560.
    uint8_t buf[9000] = {};
    struct Case {
        const char* What;
        platform::ScsiRequest Req;
    } cases[] = {
        {"flash ID with a short transfer", Request({0xFF, 0x00, 0, 0, 0}, DataDirection::In, buf, 5)},
        {"flash ID with a CDB of 2 bytes", Request({0xFF, 0x00}, DataDirection::In, buf, 6)},
        {"flash ID with a non-zero CDB byte", Request({0xFF, 0x00, 0, 1, 0}, DataDirection::In, buf, 6)},
        {"chip info as data out", Request({0xFF, 0x08}, DataDirection::Out, buf, 32)},
        {"page read of 0 pages", Request({0xFF, 0x01, 0, 0, 0, 0}, DataDirection::In, buf, 0)},
        {"page read with a wrong length", Request({0xFF, 0x01, 1, 0, 0, 0}, DataDirection::In, buf, 2048)},
        {"page write of two pages with one page's data", Request({0xFF, 0x03, 2, 0, 0, 0}, DataDirection::Out, buf, 2560)},
        {"erase of 0 blocks", Request({0xFF, 0x02, 0, 0, 0, 0}, DataDirection::In, nullptr, 0)},
        {"erase with data", Request({0xFF, 0x02, 1, 0, 0, 0}, DataDirection::In, buf, 4)},
        {"channel 8", Request({0xFF, 0x04, 8}, DataDirection::Out, nullptr, 0)},
        {"RAM read of 0 bytes", Request({0xFF, 0x0D, 0xA5, 0, 0}, DataDirection::In, buf, 0)},
        {"RAM read length and transfer differ", Request({0xFF, 0x0D, 0xA5, 0, 16}, DataDirection::In, buf, 32)},
        {"RAM read past 0xFFFF", Request({0xFF, 0x0D, 0xFF, 0xF0, 32}, DataDirection::In, buf, 32)},
        {"RAM write of one byte moving one byte", Request({0xFF, 0x0E, 0xA5, 0, 0, 1}, DataDirection::Out, buf, 1)},
        {"RAM write past 0xFFFF", Request({0xFF, 0x0E, 0xFF, 0xFF, 0, 2}, DataDirection::Out, buf, 2)},
        {"jump to nothing", Request({0xFF, 0x0C, 0x12, 0x34}, DataDirection::Out, nullptr, 0)},
        {"unknown vendor command", Request({0xFF, 0x05}, DataDirection::In, buf, 1)},
        {"unknown operation code", Request({0x1A, 0, 0x3F, 0, 4, 0}, DataDirection::In, buf, 4)},
        {"READ(10) on a short CDB", Request({0x28, 0, 0, 0, 0, 0}, DataDirection::In, buf, 512)},
        {"INQUIRY for a vital product data page", Request({0x12, 1, 0x80, 0, 0x24, 0}, DataDirection::In, buf, 36)},
        {"data with no direction", Request({0xFF, 0x08}, DataDirection::None, buf, 32)},
    };
    // A fresh device per case, so the trace holds only this request and its Failed counter starts
    // at zero.
    for (auto& c : cases) {
        sim::Device d(TwoChannels());
        uint32_t error = 0;
        // Calls Execute directly instead of going through Host, to see the transport result and
        // error code themselves.
        EXPECT_FALSE(d.Execute(c.Req, error)) << c.What;
        EXPECT_NE(0u, error) << c.What;
        auto t = d.Trace();
        ASSERT_EQ(1u, t.size());
        EXPECT_FALSE(t[0].Ok) << c.What;
        EXPECT_FALSE(t[0].Note.empty()) << c.What;
        // Even an unknown command is counted under the kind the trace gives it.
        EXPECT_EQ(1u, d.CommandCounters()[t[0].Kind].Failed) << c.What;
    }
}

TEST(SimCommands, PaddedCdbsAreTheSameCommand)
{
    // A short CDB padded with zero bytes (as a Linux transport sends it) is accepted.
    sim::Device d(TwoChannels());
    Host h(d);
    std::array<uint8_t, 32> info{};
    // The chip-info CDB is two bytes long, padded here to six with zeros.
    auto r = Request({0xFF, 0x08, 0, 0, 0, 0}, DataDirection::In, info.data(), 32);
    ASSERT_TRUE(h.Send(r));
    EXPECT_EQ('T', info[0]);
}

// A disk that is not this controller answers standard commands and rejects vendor ones.
TEST(SimCommands, ForeignDiskRefusesVendorCommandsWithACheckCondition)
{
    sim::Device d(DeviceConfig::ForeignDisk("usb", 4096));
    Host h(d);
    std::array<uint8_t, 32> info{};
    auto r = Request({0xFF, 0x08}, DataDirection::In, info.data(), 32);
    ASSERT_TRUE(h.Send(r));
    // The transport succeeds. The refusal is SCSI status 2 with sense key 0x05, the standard
    // illegal-request key.
    EXPECT_EQ(2, r.ScsiStatus);
    EXPECT_EQ(0x05, r.Sense[2]);
    // The reply buffer stays all zero, so no data came back.
    EXPECT_EQ((std::array<uint8_t, 32>{}), info);
    std::array<uint8_t, 8> cap{};
    uint8_t status = 0xFF;
    ASSERT_TRUE(h.ReadCapacity(cap, &status));
    EXPECT_EQ(0, status);
    // The last LBA is 0x0FFF = 4096 − 1 and the block length is 0x200 = 512 bytes.
    EXPECT_EQ((std::array<uint8_t, 8>{0, 0, 0x0F, 0xFF, 0, 0, 2, 0}), cap);
    std::vector<uint8_t> sec(1024, 0xCC);
    // READ(10): LBA 6 in bytes 2..5 and 2 sectors in bytes 7..8, so 1024 bytes.
    auto rd = Request({0x28, 0, 0, 0, 0, 6, 0, 0, 2, 0}, DataDirection::In, sec.data(), 1024);
    ASSERT_TRUE(h.Send(rd));
    // The 0xCC fill shows the zeros were written by the read.
    EXPECT_EQ(std::vector<uint8_t>(1024, 0), sec);
    std::array<uint8_t, 36> inq{};
    ASSERT_TRUE(h.Inquiry(inq));
    EXPECT_EQ("GENERIC ", std::string(reinterpret_cast<char*>(&inq[8]), 8));
}

// Builds a part from a description row. A 4 KB page gives 4096 / 512 = 8 sectors, and 1024 MB / 4
// KB = 0x40000 page addresses.
TEST(SimCommands, GeometryFromADescriptionRow)
{
    TFlashDesc row;
    const uint8_t id[4] = {0xEC, 0xD3, 0x14, 0x25};
    std::memcpy(row.Id, id, 4);
    row.PageSize = 4;       // KB, as the file gives it
    row.CeSizeMB = 1024;
    row.CellType = 3;
    std::strcpy(row.Name, "K9G8G08U0M");
    auto p = sim::PartFromFlashDesc(row, 0x11, 0x22);
    EXPECT_EQ(8, p.SectorsPerPage);
    EXPECT_EQ(0x40000u, p.AddressPages());
    // Cell type 3 erases 64-page units, as in EraseUnitsByCellType.
    EXPECT_EQ(64u, p.ErasePages());
    EXPECT_EQ("K9G8G08U0M", p.Name);
    // The last argument of PartFromFlashDesc ends up in Id[5].
    EXPECT_EQ(0x22, p.Id[5]);
    // Group B: the second half of every 0x2000 blocks has no rows.
    const uint8_t groupB[4] = {0x45, 0xB7, 0x96, 0xA5};
    std::memcpy(p.Id, groupB, 4);
    p.SectorsPerPage = 4;
    p.CeSizeMB = 2048;
    // 2048 MB / 2 KB is 0x100000 pages of rows, but the rowless halves double the address space to
    // 0x200000.
    EXPECT_EQ(0x200000u, p.AddressPages());
    // Rows cover pages 0..0x7FFFF, none at 0x80000..0xFFFFF, and again from 0x100000 up to
    // 0x17FFFF.
    EXPECT_TRUE(p.HasRows(0x7FFFF));
    EXPECT_FALSE(p.HasRows(0x80000));
    EXPECT_TRUE(p.HasRows(0x100000));
    EXPECT_FALSE(p.HasRows(0x1FFFFF));
    // The part with a longer chip enable.
    const uint8_t longPart[4] = {0x98, 0xD5, 0x94, 0x32};
    std::memcpy(p.Id, longPart, 4);
    EXPECT_EQ(0x41200u, p.AddressPages());
}
