// The produced disk as the simulated firmware reads it back through the on-flash tables, on
// devices laid out by hand from the formats' tables: READ(10), READ CAPACITY and INQUIRY at
// power-on, after the restart command and after loading a saved device; zeros for sectors
// never written; no readable disk, with the reason in the trace, when a table is damaged; the
// disk rebuilt from the page headers agreeing with the tables.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/bytes.h"
#include "sim/device.h"
#include "sim/faults.h"
#include "tests/sim/support/hand_made.h"
#include "tests/sim/support/host.h"

using namespace simtest;

namespace {

// True when part occurs anywhere in text; reasons in summaries, trace notes and route differences
// are matched this way, so a longer message still passes.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Sector content: the sector number and a pattern of it.
std::vector<uint8_t> SectorBytes(uint32_t lba)
{
    std::vector<uint8_t> b(512);
    // Byte i is lba*7 + i*13 + (lba >> 8), cut to 8 bits. For example, sector 1 byte 4 gives 7 +
    // 52 = 59. The lba*7 term alone repeats every 256 sectors, because 1792 is a multiple of 256,
    // so the lba >> 8 term keeps sectors 256 apart different.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(lba * 7 + i * 13 + (lba >> 8));
    // The first four bytes are then overwritten with the sector number, big-endian, so a sector
    // read from the wrong place shows which one it came from.
    platform::PutBe32(b.data(), lba);
    return b;
}

// Joins s sectors starting at first into one flash page's data of s*512 bytes, e.g. 4096 bytes for
// s = 8; each sector keeps its own number.
std::vector<uint8_t> PageBytes(uint32_t first, uint8_t s)
{
    std::vector<uint8_t> p;
    for (uint32_t k = 0; k < s; ++k) {
        auto b = SectorBytes(first + k);
        p.insert(p.end(), b.begin(), b.end());
    }
    return p;
}

// One device layout of the parameterised test. Sectors is the sectors per page, used for every
// page the fixture writes and for the page size in the instance name. Channels is how many
// chip-enable zones get data. ZoneMB and SkipBlockAt go into HandMadeOptions unchanged, and a
// nonzero SkipBlockAt adds _skip to the name.
struct Shape {
    uint8_t Sectors;
    int Channels;
    uint32_t ZoneMB;
    uint32_t SkipBlockAt;
};

// Logical pages of a zone that carry data: a run from the start, single pages with gaps
// between them, a whole group further on, the zone's last group.
std::vector<uint32_t> WrittenPages(uint32_t zonePages)
{
    // Gives logical pages within one zone: 0..9, 21, 127 (the last entry of group 0), 256..383
    // (all 128 entries of one map group), then zonePages-128 and zonePages-1. With zonePages 12288
    // the last two are 12160 and 12287.
    std::vector<uint32_t> q;
    for (uint32_t i = 0; i < 10; ++i)
        q.push_back(i);
    q.push_back(21);
    q.push_back(127);
    for (uint32_t i = 256; i < 384; ++i)
        q.push_back(i);
    q.push_back(zonePages - 128);
    q.push_back(zonePages - 1);
    return q;
}

// Builds a HandMadeDevice with the WrittenPages pages in each zone and remembers each page's first
// sector, so Expected can say what any sector must read as.
class Fixture {
public:
    // more runs after the standard pages are put, so a test can add pages on top of them. Pages it
    // adds are not recorded in written, and Expected treats them as zeros.
    explicit Fixture(const Shape& shape, const std::function<void(HandMadeDevice&)>& more = {})
        : hm(HandMadeOptions{shape.Sectors, shape.Channels, shape.ZoneMB, 0, shape.SkipBlockAt})
    {
        // Pages per zone; e.g. a zone of 49152 sectors with 4-sector pages has 12288.
        const uint32_t zonePages = hm.ZoneSectors() / shape.Sectors;
        for (int c = 0; c < shape.Channels; ++c)
            for (uint32_t q : WrittenPages(zonePages)) {
                // Zones lie end to end in the disk's sector space, one per chip enable. With
                // 4-sector pages, logical page 21 of channel 1 starts at ZoneSectors() + 84.
                const uint32_t first = static_cast<uint32_t>(c) * hm.ZoneSectors() + q * shape.Sectors;
                hm.Put(first, PageBytes(first, shape.Sectors));
                written.push_back(first);
            }
        if (more)
            more(hm);
    }
    // Builds what a read of count sectors from lba must return. A sector whose page start (l
    // rounded down to a multiple of Sectors) is in written gets SectorBytes(l); any other sector
    // gets 512 zeros. With 4-sector pages, sector 86 lies in page start 84 (page 21, written) and
    // gives its pattern, while sector 40 lies in never-written page 10 and gives zeros.
    std::vector<uint8_t> Expected(uint32_t lba, uint32_t count) const
    {
        std::vector<uint8_t> out;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t l = lba + k;
            const uint32_t first = l - l % hm.Sectors();
            bool put = std::find(written.begin(), written.end(), first) != written.end();
            auto b = put ? SectorBytes(l) : std::vector<uint8_t>(512, 0);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }

    HandMadeDevice hm;
    std::vector<uint32_t> written;   // first sectors of the pages put
};

// Reads the sectors through READ(10) and compares them with what the fixture put there.
void ExpectDisk(Host& h, const Fixture& f, const std::string& when)
{
    const uint32_t s = f.hm.Sectors();
    const uint32_t total = f.hm.DiskSectors();
    std::array<uint8_t, 8> cap{};
    // Starts nonzero, so a call that does not set status fails the check for 0.
    uint8_t status = 0xEE;
    ASSERT_TRUE(h.ReadCapacity(cap, &status));
    ASSERT_EQ(0, status) << when;
    // READ CAPACITY data is the last sector number, then the block length, both big-endian; a
    // 49152-sector disk reports 49151.
    EXPECT_EQ(total - 1, platform::GetBe32(cap.data())) << when;
    EXPECT_EQ(512u, platform::GetBe32(cap.data() + 4)) << when;

    // Every written page is read whole, then a few ranges chosen to hit edges.
    std::vector<std::pair<uint32_t, uint16_t>> reads;
    for (uint32_t first : f.written)
        reads.emplace_back(first, static_cast<uint16_t>(s));
    // With 4-sector pages, 40 starts unwritten page 10 and 515 starts in page 128 and crosses into
    // 129. 800 lies between written pages. 38 covers the last two sectors of written page 9 and
    // the first two of unwritten page 10. total-3 reaches the disk's end.
    for (uint32_t lba : {10 * s, 128 * s + 3, 200 * s, 9 * s + s - 2, total - 3})
        reads.emplace_back(lba, static_cast<uint16_t>(lba + 4 <= total ? 4 : total - lba));
    reads.emplace_back(f.hm.ZoneSectors() - 2, 4);   // across the zones of two chip enables
    for (auto [lba, count] : reads) {
        // A range passing the end is skipped rather than failed; this drops the cross-zone read
        // when the disk ends at ZoneSectors().
        if (lba + count > total)
            continue;
        std::vector<uint8_t> out;
        // Checked before the status, so a command that never reached the device is told apart from
        // one the device refused.
        bool sent = false;
        auto r = h.Read10(lba, count, out, 512, &sent);
        ASSERT_TRUE(sent) << when;
        ASSERT_EQ(0, r.ScsiStatus) << when << ": sectors " << lba << " +" << count;
        EXPECT_EQ(f.Expected(lba, count), out) << when << ": sectors " << lba << " +" << count;
    }
    std::vector<uint8_t> out;
    // Two sectors from the last one run one past the end. The device must answer CHECK CONDITION
    // (status 2) with sense key 5, ILLEGAL REQUEST, in byte 2 of the sense data.
    auto past = h.Read10(total - 1, 2, out);
    EXPECT_EQ(2, past.ScsiStatus) << when;
    EXPECT_EQ(0x05, past.Sense[2]) << when;
}

class FwDiskTest : public ::testing::TestWithParam<Shape> {};

} // namespace

TEST_P(FwDiskTest, TheDiskReadsBackThroughTheTablesAtPowerOnRestartAndLoad)
{
    Fixture f(GetParam());
    // Kept so the saved device can be loaded with the same config once the first device is gone.
    auto cfg = f.hm.Config();
    TempDir tmp;
    {
        // The device and its host live only in this block; the load after it starts from the saved
        // files and cfg.
        auto d = f.hm.Make();
        Host h(*d);
        ExpectDisk(h, f, "power-on");
        std::array<uint8_t, 36> inquiry{};
        ASSERT_TRUE(h.Inquiry(inquiry));
        // The INQUIRY answer must match, byte for byte, the 36 bytes the hand-made device expects.
        EXPECT_EQ(f.hm.Inquiry(), inquiry);
        // The USB IDs come from the descriptor page's device descriptor (PID 0103, release 0).
        EXPECT_EQ(d->Usb(), (sim::UsbIdentity{0x9E4B, 0x0103, 0x0000}));
        // An empty list means the route through the tables and the route from the page headers
        // give the same disk.
        EXPECT_EQ(std::vector<std::string>{}, d->CompareDiskRoutes());

        // The restart: the restart block names the system page, the command the ID page.
        const auto hint = f.hm.Restart();
        // The RAM write has to come before the restart command, which takes the system page from
        // these three bytes; other bytes here give no disk, as a later test shows.
        ASSERT_TRUE(h.WriteRam(0xB800, {hint.Block[0], hint.Block[1], hint.Block[2]}));
        ASSERT_TRUE(h.Restart(0, hint.IdPage));
        // Status 1 after the restart means the ID page was found.
        EXPECT_EQ(1, h.Status());
        EXPECT_TRUE(Has(d->FirmwareSummary(), "restart: ID page")) << d->FirmwareSummary();
        ExpectDisk(h, f, "restart");
        // Saved after the restart while the device is alive, so the saved state is the restarted
        // one.
        d->Save(tmp.Path());
    }
    // Another process loads the saved device: the firmware's view is derived again.
    auto loaded = sim::Device::Load(tmp.Path(), cfg);
    Host hl(*loaded);
    ExpectDisk(hl, f, "load");
    // The loaded device's summary must again name the restart route, so what the restart set up
    // survives the save.
    EXPECT_TRUE(Has(loaded->FirmwareSummary(), "restart: ID page"));
}

// The shapes cover 4-, 8- and 16-sector pages, one and two chip enables, zones of 24 to 72 MB, and
// two shapes with SkipBlockAt set.
INSTANTIATE_TEST_SUITE_P(Shapes, FwDiskTest,
                         ::testing::Values(Shape{4, 1, 24, 0}, Shape{8, 1, 24, 0}, Shape{16, 1, 24, 0},
                                           Shape{4, 2, 24, 0}, Shape{8, 2, 40, 1}, Shape{16, 2, 64, 0},
                                           Shape{4, 1, 72, 3}),   // 37 map pages in two blocks
                         [](const auto& info) {
                             // Names each instance from its shape: Shape{8, 2, 40, 1} becomes
                             // 4KB_2CE_40MB_skip, the page size in KB being Sectors / 2.
                             const Shape& s = info.param;
                             return std::to_string(s.Sectors / 2) + "KB_" + std::to_string(s.Channels) + "CE_" +
                                    std::to_string(s.ZoneMB) + "MB" + (s.SkipBlockAt ? "_skip" : "");
                         });

namespace {

// Patches every copy of the parameter sector of a system page.
void PatchParam(FlashPage& page, uint8_t s, uint32_t offset, std::initializer_list<uint8_t> bytes)
{
    // Sectors 0 and 1 are left alone; sectors 2 up to s-1 each get the bytes at offset, e.g. with
    // s = 4 at bytes 1024+offset and 1536+offset. Changing every copy keeps them equal, so the
    // check that the copies agree does not fire before the check a case aims at.
    for (uint32_t k = 2; k < s; ++k)
        std::copy(bytes.begin(), bytes.end(), page.Bytes.begin() + k * 512 + offset);
}

// One damage case. Spoil edits the page list before the device is made, and Why is the text that
// must appear both in the firmware summary and in the last trace note. Name only labels failures.
struct Damage {
    const char* Name;
    std::function<void(const HandMadeDevice&, std::vector<FlashPage>&)> Spoil;
    const char* Why;
};

} // namespace

TEST(FwDisk, ADamagedTableLeavesNoReadableDiskAndTheTraceSaysWhy)
{
    const uint8_t s = 4;
    // Finds page p on channel 0 and throws if it is absent, so a case whose page is not found
    // fails at once instead of writing through a null pointer.
    auto page = [](const HandMadeDevice& hm, std::vector<FlashPage>& pages, uint32_t p) {
        FlashPage* f = hm.Find(pages, 0, p);
        if (!f)
            throw std::runtime_error("no page " + std::to_string(p));
        return f;
    };
    // The page header follows the s data sectors, at byte 2048 here. Header bytes 2 and 3 hold the
    // map page number, so setting byte 3 makes map page 3 claim another number.
    const uint32_t hdr = s * 512;
    Damage cases[] = {
        {"a map page with another number",
         [&](const HandMadeDevice& hm, auto& pages) { page(hm, pages, hm.MapPageOf(3))->Bytes[hdr + 3] = 0x09; },
         "map page 3"},
        {"a map record with a bad flag",
         [&](const HandMadeDevice& hm, auto& pages) { page(hm, pages, hm.MapPageOf(0))->Bytes[64 + 5] = 0x5F; },
         "has the flag 5"},
        {"a map entry outside the data area",
         [&](const HandMadeDevice& hm, auto& pages) {
             // Base 0 with entry 0's low byte 0 maps the group's first entry to flash page 0,
             // which the decoder must report as outside.
             auto& b = page(hm, pages, hm.MapPageOf(0))->Bytes;
             platform::PutBe32(b.data(), 0x00000000);
             b[128] = 0x00;
         },
         "outside"},
        {"an index counting no page",
         [&](const HandMadeDevice& hm, auto& pages) { page(hm, pages, hm.SysPage)->Bytes[4] = 0; }, "counts 0"},
        {"an index pointing outside the map area",
         [&](const HandMadeDevice& hm, auto& pages) {
             // Index bytes 1 and 2 both hold the high address byte of the record's pages. Setting
             // both keeps them agreeing, so the map-area check reports rather than the check for
             // two differing high bytes.
             auto& b = page(hm, pages, hm.SysPage)->Bytes;
             b[1] = b[2] = 0x30;
         },
         "outside the map area"},
        {"an index without the zone's map pages",
         [&](const HandMadeDevice& hm, auto& pages) {
             // Filling the index's 1024 bytes with 0xFF leaves every record empty, so no map page
             // of zone 0 is listed.
             auto& b = page(hm, pages, hm.SysPage)->Bytes;
             std::fill(b.begin(), b.begin() + 1024, 0xFF);
         },
         "lists no map page 0"},
        {"parameter sector copies that differ",
         [&](const HandMadeDevice& hm, auto& pages) { page(hm, pages, hm.SysPage)->Bytes[3 * 512 + 0x100] ^= 1; },
         "differs from sector 2"},
        {"a disk larger than its zones",
         [&](const HandMadeDevice& hm, auto& pages) {
             PatchParam(*page(hm, pages, hm.SysPage), s, 0x1E5, {0x00, 0x01, 0x00, 0x00});
         },
         "no zone holds sectors"},
        {"slots that leave out the system page",
         [&](const HandMadeDevice& hm, auto& pages) {
             PatchParam(*page(hm, pages, hm.SysPage), s, 0x0C3, {0xFF, 0xFF});
         },
         "do not list that page"},
        {"a zone range that no zone can hold",
         [&](const HandMadeDevice& hm, auto& pages) {
             PatchParam(*page(hm, pages, hm.SysPage), s, 0x094, {0x7F, 0x00, 0x00, 0x00});
         },
         "do not fit a zone"},
    };
    // Each case builds its own fixture and its own copy of the pages, so damage from one case
    // never reaches the next.
    for (const Damage& c : cases) {
        Fixture f(Shape{s, 1, 24, 0});
        auto pages = f.hm.Pages();
        // pages is a copy made by auto, so Spoil changes only the device made from it.
        c.Spoil(f.hm, pages);
        auto d = f.hm.Make(pages);
        Host h(*d);
        EXPECT_TRUE(Has(d->FirmwareSummary(), c.Why)) << c.Name << ": " << d->FirmwareSummary();
        std::vector<uint8_t> out;
        // A read of the first page must fail with CHECK CONDITION and sense key 3, MEDIUM ERROR.
        auto r = h.Read10(0, 4, out);
        EXPECT_EQ(2, r.ScsiStatus) << c.Name;
        EXPECT_EQ(0x03, r.Sense[2]) << c.Name;
        EXPECT_EQ(std::vector<uint8_t>(4 * 512, 0xCC), out) << c.Name << ": no bytes come back";
        // The failing read's trace entry carries the same reason as the summary.
        EXPECT_TRUE(Has(d->Trace().back().Note, c.Why)) << c.Name << ": " << d->Trace().back().Note;
        // The production record still gives the disk's size.
        std::array<uint8_t, 8> cap{};
        uint8_t status = 0xEE;
        ASSERT_TRUE(h.ReadCapacity(cap, &status));
        EXPECT_EQ(0, status) << c.Name;
        EXPECT_EQ(f.hm.DiskSectors() - 1, platform::GetBe32(cap.data())) << c.Name;
    }
}

TEST(FwDisk, AGroupWithoutItsFirstEntryHasNoBaseAndIsRefused)
{
    // With 8-sector pages, sector 129*8 is logical page 129 in group 1 (pages 128..255). The
    // fixture never writes group 1's first entry, page 128, so group 1's record has a written
    // entry but no base.
    Fixture f(Shape{8, 1, 24, 0}, [](HandMadeDevice& hm) { hm.Put(129 * 8, PageBytes(129 * 8, 8)); });
    auto d = f.hm.Make();
    // Group 1's record lies in map page 0, which the summary must name as refused.
    EXPECT_TRUE(Has(d->FirmwareSummary(), "map page 0")) << d->FirmwareSummary();
    EXPECT_TRUE(Has(d->FirmwareSummary(), "its entries are written but its base is not")) << d->FirmwareSummary();
}

TEST(FwDisk, AMapPageThatCannotBeReadLeavesNoReadableDisk)
{
    Fixture f(Shape{4, 1, 24, 0});
    auto cfg = f.hm.Config();
    const uint32_t bad = f.hm.MapPageOf(1);
    // The rule names channel 0, the block bad / 128 and the page itself; e.g. page 0x0801 lies in
    // block 16.
    cfg.Faults.Rules.push_back(sim::ParseFaultRule("read-fail 0 " + std::to_string(bad / 128) + " page " +
                                                   std::to_string(bad)));
    auto d = f.hm.Make(f.hm.Pages(), cfg);
    EXPECT_TRUE(Has(d->FirmwareSummary(), "map page 1")) << d->FirmwareSummary();
    EXPECT_TRUE(Has(d->FirmwareSummary(), "injected read failure")) << d->FirmwareSummary();
}

TEST(FwDisk, ARestartBlockThatNamesNoSystemPageLeavesNoReadableDisk)
{
    Fixture f(Shape{4, 1, 24, 0});
    auto d = f.hm.Make();
    Host h(*d);
    // The bytes 00 03 00 name page 0x000300 on channel 0, which holds no system page. The ID page
    // is still found, but no disk is derived.
    ASSERT_TRUE(h.WriteRam(0xB800, {0x00, 0x03, 0x00}));
    ASSERT_TRUE(h.Restart(0, HandMadeDevice::IdPage));
    EXPECT_EQ(1, h.Status());   // the ID page is there
    EXPECT_TRUE(Has(d->FirmwareSummary(), "the system page of the restart block at channel 0 page 0x000300"))
        << d->FirmwareSummary();
    std::vector<uint8_t> out;
    // With no disk, a read fails with sense key 3, MEDIUM ERROR.
    EXPECT_EQ(0x03, h.Read10(0, 1, out).Sense[2]);
}

TEST(FwDisk, AnUnreadableDataPageFailsItsReadOnly)
{
    Fixture f(Shape{4, 1, 24, 0});
    auto cfg = f.hm.Config();
    // Sector 84 is the first of logical page 21, one of the single written pages; the fault goes
    // on its flash page.
    const uint32_t p = f.hm.DataPageOf(21 * 4);
    cfg.Faults.Rules.push_back(sim::ParseFaultRule("read-fail 0 " + std::to_string(p / 128) + " page " +
                                                   std::to_string(p)));
    auto d = f.hm.Make(f.hm.Pages(), cfg);
    Host h(*d);
    std::vector<uint8_t> out;
    // Only this read fails, and the injected reason is its trace note.
    auto r = h.Read10(21 * 4, 1, out);
    EXPECT_EQ(0x03, r.Sense[2]);
    EXPECT_TRUE(Has(d->Trace().back().Note, "injected read failure")) << d->Trace().back().Note;
    // Other pages are unaffected by the fault and still read as expected.
    EXPECT_EQ(0, h.Read10(0, 4, out).ScsiStatus);
    EXPECT_EQ(f.Expected(0, 4), out);
}

TEST(FwDisk, TheHeaderRouteFindsAMapThatNamesTheWrongPage)
{
    Fixture f(Shape{4, 1, 24, 0});
    auto pages = f.hm.Pages();
    // The data page of logical page 5 says it holds logical page 11.
    FlashPage* p = f.hm.Find(pages, 0, f.hm.DataPageOf(5 * 4));
    ASSERT_NE(nullptr, p);
    // The header goes after the 4 data sectors, at byte 2048, and names logical page 11, whose
    // first sector is 44.
    auto header = DataPageHeader(11 * 4);
    std::copy(header.begin(), header.end(), p->Bytes.begin() + 4 * 512);
    auto d = f.hm.Make(pages);
    auto diffs = d->CompareDiskRoutes();
    ASSERT_FALSE(diffs.empty());
    // Page 5's sectors 20..23 stay mapped but no header names them any more. Page 11's sectors
    // 44..47 are named by a header but never written. So the first difference is at 20 and the
    // last at 47.
    EXPECT_TRUE(Has(diffs[0], "sector 20: the tables map it, no page header names it")) << diffs[0];
    EXPECT_TRUE(Has(diffs.back(), "sector 47: a page header names it, the tables do not map it")) << diffs.back();
}

TEST(FwDisk, TheHeaderRouteTakesTheLaterCopyAndSkipsBlocksMarkedBad)
{
    // Logical block 1 moved one block up: its old block keeps an older copy of logical page
    // 130; a block far above holds a copy of page 131 and carries the bad-block mark.
    Fixture f(Shape{4, 1, 24, 1}, [](HandMadeDevice& hm) {
        // Gives logical pages 128..135, sectors 512..543, data on flash through the fixture's
        // device.
        for (uint32_t q = 128; q < 136; ++q)
            hm.Put(q * 4, PageBytes(q * 4, 4));
    });
    auto pages = f.hm.Pages();
    // The stale copy is four sectors of 0x5A plus a header naming logical page 130 (sector 520),
    // placed at DataStart + 130, page 2 of the old block.
    std::vector<uint8_t> stale(4 * 512, 0x5A);
    auto header = DataPageHeader(130 * 4);
    stale.insert(stale.end(), header.begin(), header.end());
    pages.push_back(FlashPage{0, HandMadeDevice::DataStart + 128 + 2, stale});
    // With 128-page blocks, 0x8000 starts block 256. Its pages 0 and 1 are all zeros, header
    // included, and page 5 gets the stale bytes under a header naming page 131.
    const uint32_t marked = 0x8000;
    std::vector<uint8_t> mark(5 * 512, 0x00);
    pages.push_back(FlashPage{0, marked, mark});
    pages.push_back(FlashPage{0, marked + 1, mark});
    header = DataPageHeader(131 * 4);
    // stale is reused; only its header bytes change, to name page 131 (sector 524).
    std::copy(header.begin(), header.end(), stale.begin() + 4 * 512);
    pages.push_back(FlashPage{0, marked + 5, stale});
    {
        auto d = f.hm.Make(pages);
        // With the mark, the header route skips block 0x8000 and takes the later copy of page 130
        // over the stale one, so both routes agree.
        EXPECT_EQ(std::vector<std::string>{}, d->CompareDiskRoutes());
    }
    // Without the mark the copy above would count, and the routes disagree.
    pages.erase(pages.end() - 3, pages.end() - 1);
    auto d = f.hm.Make(pages);
    auto diffs = d->CompareDiskRoutes();
    ASSERT_FALSE(diffs.empty());
    // That copy's 0x5A bytes now stand for sector 524, the first of page 131, against the pattern
    // the tables give.
    EXPECT_TRUE(Has(diffs[0], "sector 524: the tables and the page headers give other bytes")) << diffs[0];
}
