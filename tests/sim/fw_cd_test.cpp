// The CD-ROM area as the simulated firmware presents it: a second logical unit with 2048-byte
// sectors read through the CD-ROM index page and the CD-ROM map, and its drive letter in the
// simulation directory's drive table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/bytes.h"
#include "sim/backend.h"
#include "sim/device.h"
#include "sim/simdir.h"
#include "tests/sim/support/hand_made.h"
#include "tests/sim/support/host.h"

using namespace simtest;

namespace {

// Substring test used on trace notes, firmware summaries and the events file.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An image whose every 2048-byte sector starts with its number.
std::vector<uint8_t> Image(size_t bytes)
{
    // The i × 31 + i / 2048 fill makes the bytes inside each sector differ between sectors, not
    // just the stamped number.
    std::vector<uint8_t> iso(bytes);
    for (size_t i = 0; i < bytes; ++i)
        iso[i] = static_cast<uint8_t>(i * 31 + i / 2048);
    // at + 4 <= bytes stamps only sectors with room for four bytes. A shorter tail keeps the fill.
    for (size_t at = 0; at + 4 <= bytes; at += 2048)
        platform::PutBe32(&iso[at], static_cast<uint32_t>(at / 2048));
    return iso;
}

// Bytes past the end of the image come out as zero, which is what the CD-ROM unit returns past the
// image.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& iso, size_t from, size_t n)
{
    std::vector<uint8_t> out(n, 0);
    for (size_t i = 0; i < n && from + i < iso.size(); ++i)
        out[i] = iso[from + i];
    return out;
}

// 3 MiB is 1536 full sectors. The extra 1000 bytes make sector 1536 only partly filled.
const size_t IsoBytes = 3 * 1024 * 1024 + 1000;   // its last page is partly filled

// The parameter is the number of sectors per page: 4, 8 or 16.
class FwCdTest : public ::testing::TestWithParam<uint8_t> {};

} // namespace

TEST_P(FwCdTest, TheCdromUnitReadsTheImageThroughTheCdromMap)
{
    const uint8_t s = GetParam();
    HandMadeDevice hm(HandMadeOptions{s, 1, 24, 0, 0});
    std::vector<uint8_t> page(s * 512u, 0x42);
    // Page 0 of the disk is filled with 0x42 and read back through the disk unit at the end.
    hm.Put(0, page);
    const auto iso = Image(IsoBytes);
    hm.PutCd(iso);
    auto d = hm.Make();
    ASSERT_TRUE(d->HasCdrom()) << d->FirmwareSummary();

    // Host on logical unit 1, the CD-ROM unit.
    Host cd(*d, 1);
    std::array<uint8_t, 8> cap{};
    uint8_t status = 0xEE;
    ASSERT_TRUE(cd.ReadCapacity(cap, &status));
    EXPECT_EQ(0, status);
    // 2048 sectors of 2048 bytes, so the 3 MiB + 1000-byte image fills one whole unit.
    EXPECT_EQ(2047u, platform::GetBe32(cap.data()));   // one 4 MiB unit
    EXPECT_EQ(2048u, platform::GetBe32(cap.data() + 4));
    std::array<uint8_t, 36> inquiry{};
    ASSERT_TRUE(cd.Inquiry(inquiry));
    // 0x05 is the standard peripheral type for a CD/DVD device.
    EXPECT_EQ(0x05, inquiry[0]);
    // The CD-ROM unit reports the same vendor, product and revision as the disk.
    EXPECT_EQ(0, std::memcmp(inquiry.data() + 8, hm.Inquiry().data() + 8, 28));

    // last = 3146728 / 2048 = 1536, the partly filled sector.
    const uint32_t last = static_cast<uint32_t>(IsoBytes / 2048);
    // Cases cover the start, single sectors, the full-to-partial edge (1535..1536), reads past the
    // image (all zero), and the unit's final sectors 2040..2047.
    for (auto [lba, count] : std::vector<std::pair<uint32_t, uint16_t>>{{0, 3}, {16, 1}, {5, 7}, {last - 1, 2},
                                                                         {last + 1, 3}, {2040, 8}}) {
        std::vector<uint8_t> out;
        auto r = cd.Read10(lba, count, out, 2048);
        ASSERT_EQ(0, r.ScsiStatus) << lba;
        EXPECT_EQ(Slice(iso, lba * 2048ull, count * 2048u), out) << "CD-ROM sectors " << lba << " +" << count;
    }
    std::vector<uint8_t> out;
    // Sectors 2047 and 2048 run past the last LBA, 2047, so the read is refused with sense key
    // 0x05.
    EXPECT_EQ(0x05, cd.Read10(2047, 2, out, 2048).Sense[2]);
    // The CD-ROM unit takes no vendor command.
    std::vector<uint8_t> ram;
    // The transport succeeds, but the trace note gives the refusal, and the buffer keeps its 0xCC
    // fill.
    ASSERT_TRUE(cd.ReadRam(0xA600, 16, ram));
    EXPECT_TRUE(Has(d->Trace().back().Note, "the CD-ROM unit takes no vendor command")) << d->Trace().back().Note;
    EXPECT_EQ(std::vector<uint8_t>(16, 0xCC), ram);

    // The disk below the CD-ROM area reads as before.
    Host disk(*d);
    ASSERT_EQ(0, disk.Read10(0, s, out).ScsiStatus);
    EXPECT_EQ(page, out);
    // An empty list means the comparison found no differences.
    EXPECT_EQ(std::vector<std::string>{}, d->CompareDiskRoutes());
}

// Names the instances 2KB, 4KB and 8KB, since 512-byte sectors × param = param / 2 KB.
INSTANTIATE_TEST_SUITE_P(PageSizes, FwCdTest, ::testing::Values(4, 8, 16),
                         [](const auto& info) { return std::to_string(info.param / 2) + "KB"; });

TEST(FwCd, ADamagedCdromMapLeavesNoCdromUnitButTheDisk)
{
    HandMadeDevice hm(HandMadeOptions{4, 1, 24, 0, 0});
    hm.Put(0, std::vector<uint8_t>(2048, 0x42));
    hm.PutCd(Image(IsoBytes));
    auto pages = hm.Pages();
    // Find points into the copied page list, so the change reaches only the device Make builds
    // from that list.
    hm.Find(pages, 0, hm.CdMapPage(1))->Bytes[64 + 3] = 0x3F;
    auto d = hm.Make(pages);
    EXPECT_FALSE(d->HasCdrom());
    EXPECT_TRUE(Has(d->FirmwareSummary(), "no readable CD-ROM: the CD-ROM map page 1")) << d->FirmwareSummary();
    Host cd(*d, 1);
    std::array<uint8_t, 8> cap{};
    uint8_t status = 0;
    ASSERT_TRUE(cd.ReadCapacity(cap, &status));
    EXPECT_EQ(2, status);   // no medium
    std::string why;
    // The path does not exist, yet the reason names the map page, not the path.
    EXPECT_FALSE(d->DumpCd("/nonexistent/never", why));
    EXPECT_TRUE(Has(why, "no readable CD-ROM area: the CD-ROM map page 1")) << why;
    Host disk(*d);
    std::vector<uint8_t> out;
    EXPECT_EQ(0, disk.Read10(0, 4, out).ScsiStatus);
}

TEST(FwCd, ACdromMapPageOutsideTheAreaIsRefused)
{
    HandMadeDevice hm(HandMadeOptions{8, 1, 24, 0, 0});
    hm.PutCd(Image(IsoBytes));
    auto pages = hm.Pages();
    // The index names its first map page below the index page: the page is taken in the
    // next window, beyond the zone.
    auto& index = hm.Find(pages, 0, hm.CdIndexPage())->Bytes;
    // The first map page is named as lying below the index page, which the firmware takes to be in
    // the next window.
    index[1] = index[2] = static_cast<uint8_t>((hm.CdIndexPage() >> 8) - 1);
    auto d = hm.Make(pages);
    EXPECT_FALSE(d->HasCdrom());
    EXPECT_TRUE(Has(d->FirmwareSummary(), "beyond the CD-ROM area's zone")) << d->FirmwareSummary();
}

namespace {

// Reads the whole file into a string. A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(FwCdDrive, AProducedDeviceWithACdromAreaGetsACdromDriveLetter)
{
    TempDir tmp;
    sim::SimDir dir(tmp.Path());
    HandMadeDevice hm(HandMadeOptions{4, 1, 24, 0, 0});
    const auto iso = Image(IsoBytes);
    hm.PutCd(iso);
    dir.CreateDevice(hm.Config("dev1"));
    hm.WriteTo(*dir.Open("dev1"));

    // Plug returns the disk's letter. The CD-ROM unit gets the next letter, E.
    EXPECT_EQ('D', dir.Plug("dev1"));
    auto cdDrive = dir.CdDriveOfDevice("dev1");
    ASSERT_TRUE(cdDrive);
    EXPECT_EQ('E', cdDrive->Letter);
    EXPECT_EQ(1, cdDrive->Lun);
    EXPECT_EQ('D', dir.DriveOfDevice("dev1")->Letter);

    // A backend over the same directory sees both letters with their drive types.
    auto backend = sim::MakeDriveBackend(tmp.Path());
    EXPECT_EQ(platform::DRIVE_REMOVABLE, backend->DriveType('D'));
    EXPECT_EQ(platform::DRIVE_CDROM, backend->DriveType('E'));
    auto handle = backend->Open(platform::DevicePath('E'));
    ASSERT_FALSE(handle.IsNone());
    {
        Host cd(*backend, handle);
        std::vector<uint8_t> out;
        ASSERT_EQ(0, cd.Read10(16, 2, out, 2048).ScsiStatus);
        EXPECT_EQ(Slice(iso, 16 * 2048, 2 * 2048), out);
    }
    backend->Close(handle);

    // Unplugging either letter takes the whole device away.
    EXPECT_TRUE(dir.Unplug('E'));
    EXPECT_FALSE(dir.DriveOfDevice("dev1"));
    EXPECT_FALSE(dir.CdDriveOfDevice("dev1"));
    const std::string events = ReadText(dir.EventsFile());
    EXPECT_TRUE(Has(events, "arrival E dev1")) << events;
    EXPECT_TRUE(Has(events, "removal D dev1")) << events;
    EXPECT_TRUE(Has(events, "removal E dev1")) << events;
}

// The device is plugged before any production, so only its disk letter exists until the restart
// finds the CD-ROM area.
TEST(FwCdDrive, ARestartThatFindsACdromAreaAddsItsDrive)
{
    TempDir tmp;
    sim::SimDir dir(tmp.Path());
    HandMadeDevice hm(HandMadeOptions{8, 1, 24, 0, 0});
    hm.PutCd(Image(IsoBytes));
    dir.CreateDevice(hm.Config("dev1"));
    EXPECT_EQ('D', dir.Plug("dev1"));
    EXPECT_FALSE(dir.CdDriveOfDevice("dev1"));   // nothing produced yet

    auto backend = sim::MakeDriveBackend(tmp.Path());
    auto handle = backend->Open(platform::DevicePath('D'));
    ASSERT_FALSE(handle.IsNone());
    // The device's storage changes while the disk handle stays open.
    hm.WriteTo(*dir.Open("dev1"));   // what a format run leaves
    Host h(*backend, handle);
    const auto hint = hm.Restart();
    // As in the firmware restart test, the three block bytes go to 0xB800 before the restart is
    // sent.
    ASSERT_TRUE(h.WriteRam(0xB800, {hint.Block[0], hint.Block[1], hint.Block[2]}));
    ASSERT_TRUE(h.Restart(0, hint.IdPage));
    EXPECT_EQ(1, h.Status());
    auto cdDrive = dir.CdDriveOfDevice("dev1");
    ASSERT_TRUE(cdDrive);
    EXPECT_EQ(platform::DRIVE_CDROM, backend->DriveType(cdDrive->Letter));
    EXPECT_TRUE(Has(ReadText(dir.EventsFile()), std::string("arrival ") + cdDrive->Letter + " dev1"));
    // The disk's handle still works after the restart.
    std::vector<uint8_t> out;
    // The handle opened before the restart still reaches the disk unit.
    EXPECT_EQ(0, h.Read10(0, 1, out).ScsiStatus);
    backend->Close(handle);
}
