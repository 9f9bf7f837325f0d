/*
 * Builds the raw flash pages of a test device by hand: the logical data pages, each chip enable's
 * map-table pages and system page, and, when an ISO image was given, a CD-ROM area near the top of
 * chip enable 0. Put, PutDisk and PutCd only record content. Pages rebuilds every page from that
 * content on each call, and each page is its data padded with 0xFF followed by a 512-byte header.
 * PackMap and PackIndex turn raw tables of physical page numbers into the packed records those
 * pages hold. Write, Make and WriteTo then program the result into a simulated device or memory
 * flash, so content must be put before they are called.
 */
#include "tests/sim/support/hand_made.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/bytes.h"
#include "sim/device.h"
#include "tests/sim/support/host.h"

namespace simtest {

using platform::PutBe16;
using platform::PutBe24;
using platform::PutBe32;

namespace {

// PackMap treats any entry whose top byte is 0xFF as unwritten; this is one such value.
constexpr uint32_t Unwritten = 0xFFFFFFFF;

// Map-table pages needed for mb megabytes: mb × 2048 sectors divided by what one map page covers
// (256 × s entries of s sectors, i.e. 2^12, 2^14 or 2^16 sectors), plus one. E.g. mb 25, s 4:
// 51200 >> 12 = 12, so 13; the plus one is added even when the division is exact.
uint32_t MapPageCount(uint32_t mb, uint8_t s)
{
    const int k = s == 16 ? 16 : s == 8 ? 14 : 12;
    return ((mb * 2048u) >> k) + 1;
}

std::vector<uint8_t> Header() { return std::vector<uint8_t>(512, 0xFF); }

// A system page's header (also the CD-ROM index page's).
std::vector<uint8_t> SystemHeader()
{
    auto h = Header();
    h[1] = h[2] = h[3] = 0x00;
    h[4] = 0xFB;
    h[17] = 0x00;
    h[32] = 0xF0;
    return h;
}

// The header sector goes after the data sectors, the order FlashPage::Bytes holds.
std::vector<uint8_t> Join(std::vector<uint8_t> data, const std::vector<uint8_t>& header)
{
    data.insert(data.end(), header.begin(), header.end());
    return data;
}

} // namespace

std::vector<uint8_t> PackMap(const std::vector<uint32_t>& raw, bool twoPlane)
{
    std::vector<uint8_t> out(raw.size() / 128 * 256, 0xFF);
    uint32_t saved = Unwritten;
    bool armed = true;
    auto written = [](uint32_t e) { return (e >> 24) != 0xFF; };
    for (size_t k = 0; k < raw.size() / 128; ++k) {
        uint8_t* rec = &out[k * 256];
        const uint32_t first = raw[k * 128];
        PutBe32(rec, first);
        // saved follows the first entry of the latest written even group, the base an odd group
        // may borrow.
        if (written(first) && k % 2 == 0)
            saved = first;
        // Only the first unwritten group is considered: armed is cleared even when that group is
        // even and nothing is lent. E.g. group 1 unwritten after written group 0: record 1 starts
        // with group 0's first entry.
        if (twoPlane && !written(first) && armed) {
            if (k % 2 == 1)
                PutBe32(rec, saved);
            armed = false;
        }
        for (size_t i = 0; i < 128; ++i) {
            const uint32_t e = raw[k * 128 + i];
            if (!written(e))
                continue;
            // Entry 0 clears the low nibble of byte 64, entry 1 its high nibble, and so on.
            rec[64 + i / 2] &= static_cast<uint8_t>(i % 2 ? 0x0F : 0xF0);
            rec[128 + i] = static_cast<uint8_t>(e);
        }
    }
    return out;
}

std::array<uint8_t, 1024> PackIndex(const std::vector<uint16_t>& rawIn)
{
    // The input is padded with 0xFFFF and cut at 512 entries, handled as 16 groups of 32, each
    // packed into a 64-byte record.
    std::vector<uint16_t> raw(512, 0xFFFF);
    std::copy_n(rawIn.begin(), std::min<size_t>(rawIn.size(), 512), raw.begin());
    // Mark the runs: per group of 32, the highest low byte + 1 over the group's first entry's
    // high byte; a group of one repeats its entry in the second.
    for (size_t g = 0; g < 16; ++g) {
        uint16_t* e = &raw[g * 32];
        unsigned max = 0, count = 0;
        // The first used entry always counts, since its low byte is at least 0, so count stays 0
        // only for a group with no entries.
        for (size_t i = 0; i < 32; ++i)
            if (e[i] != 0xFFFF && (e[i] & 0xFF) >= max) {
                max = e[i] & 0xFF;
                ++count;
            }
        if (count == 0)
            continue;
        // Copying the single entry into slot 1 keeps its high byte for record bytes 1-2 once slot
        // 0 is marked.
        if (count == 1)
            e[1] = e[0];
        // The mark replaces the first entry's high byte and keeps its low byte. E.g. pages
        // 0x0800..0x081F: max 0x1F, e[0] becomes 0x2000; a lone 0x0800 gives e[0] 0x0100 and e[1]
        // 0x0800.
        e[0] = static_cast<uint16_t>(((max + 1) & 0xFF) << 8 | (e[0] & 0xFF));
    }
    std::array<uint8_t, 1024> out;
    out.fill(0xFF);
    for (size_t g = 0; g < 16; ++g) {
        const uint16_t* e = &raw[g * 32];
        // Unmarked groups leave their record all 0xFF.
        if ((e[0] >> 8) == 0xFF)
            continue;
        uint8_t* rec = &out[g * 64];
        rec[0] = static_cast<uint8_t>(e[0] >> 8);
        rec[1] = rec[2] = static_cast<uint8_t>(e[1] >> 8);
        // Byte 4 folds the mark into 1..32: mark 0x20 gives 32, 0x21 gives 1; a mark of 0 (max
        // 0xFF wrapped) gives 0.
        rec[4] = rec[0] == 0 ? 0 : static_cast<uint8_t>(((rec[0] - 1) % 32) + 1);
        for (size_t i = 0; i < 32; ++i)
            rec[16 + i] = static_cast<uint8_t>(e[i]);
    }
    return out;
}

// j goes big-endian into bytes 2-3 and again into 50-51; byte 52 is bytes 2 and 3 summed mod 256,
// e.g. j 0x0102 gives 0x03.
std::vector<uint8_t> MapPageHeader(uint32_t j)
{
    auto h = Header();
    h[1] = 0xF7;
    PutBe16(&h[2], static_cast<uint16_t>(j));
    h[4] = 0xF7;
    PutBe16(&h[50], static_cast<uint16_t>(j));
    h[52] = static_cast<uint8_t>(h[2] + h[3]);
    return h;
}

// The address, rounded down to a multiple of 4, goes big-endian into bytes 1-3 and is copied to
// 49-51; byte 52 is their sum mod 256. E.g. 0x000105 stores 00 01 04 and 0x05.
std::vector<uint8_t> DataPageHeader(uint32_t address)
{
    auto h = Header();
    PutBe24(&h[1], address & ~3u);
    h[4] = 0xFC;
    std::memcpy(&h[49], &h[1], 3);
    h[52] = static_cast<uint8_t>(h[1] + h[2] + h[3]);
    return h;
}

HandMadeDevice::HandMadeDevice(HandMadeOptions o) : o_(o)
{
    // The layout arithmetic, such as MapPageCount's shift and PagesPerChip, distinguishes only
    // these three sizes.
    if (o_.Sectors != 4 && o_.Sectors != 8 && o_.Sectors != 16)
        throw std::invalid_argument("sectors per page 4, 8 or 16");
}

uint32_t HandMadeDevice::PagesPerChip() const { return o_.Sectors == 4 ? 0x20000 : 0x40000; }

sim::DeviceConfig HandMadeDevice::Config(const std::string& name) const
{
    // Chip size in MB is pages × sectors ÷ 2048 sectors per MB: 256 for 4-sector pages, 1024 for
    // 8, 2048 for 16.
    const uint32_t mb = PagesPerChip() * o_.Sectors / 2048;
    return sim::DeviceConfig::Standard(name, sim::Revision::C, Part(o_.Sectors, mb), o_.Channels);
}

uint32_t HandMadeDevice::DiskSectors() const
{
    // A non-zero DiskMB wins, else every zone counts; the defaults, 24 MB on one chip enable, give
    // 49152 sectors.
    return (o_.DiskMB ? o_.DiskMB : o_.ZoneMB * static_cast<uint32_t>(o_.Channels)) * 2048;
}

void HandMadeDevice::Put(uint32_t firstSector, const std::vector<uint8_t>& bytes)
{
    if (firstSector % o_.Sectors || bytes.size() != o_.Sectors * 512u ||
        firstSector >= ZoneSectors() * static_cast<uint32_t>(o_.Channels))
        throw std::invalid_argument("a logical page of the zones");
    // Putting the same first sector again replaces the earlier page.
    logical_[firstSector] = bytes;
}

void HandMadeDevice::PutDisk(const std::vector<uint8_t>& image)
{
    const size_t unit = o_.Sectors * 512u;
    // The last partial page is zero-padded; all-zero pages stay unrecorded, so they remain
    // unwritten, and every stored page still passes Put's checks, so a non-zero page beyond the
    // zones throws.
    for (size_t at = 0; at < image.size(); at += unit) {
        std::vector<uint8_t> page(unit, 0);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), std::min(unit, image.size() - at), page.begin());
        if (std::any_of(page.begin(), page.end(), [](uint8_t b) { return b != 0; }))
            Put(static_cast<uint32_t>(at / 512), page);
    }
}

void HandMadeDevice::PutCd(const std::vector<uint8_t>& iso) { iso_ = iso; }

std::array<uint8_t, 36> HandMadeDevice::Inquiry() const
{
    std::array<uint8_t, 36> q{};
    // INQUIRY header: removable bit set in byte 1 and additional length 0x1F, so the data runs to
    // 36 bytes.
    const uint8_t head[8] = {0x00, 0x80, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00};
    std::memcpy(q.data(), head, 8);
    std::memcpy(&q[8], "HANDMADEFIXTURE DISK    0.01", 28);
    return q;
}

uint32_t HandMadeDevice::DataPageOf(uint32_t zoneSector) const
{
    const uint32_t q = zoneSector / o_.Sectors;
    // From logical block SkipBlockAt on (blocks of 128 pages) the page sits one block higher. E.g.
    // 4 sectors, zone sector 65536: q 16384, block 128; with SkipBlockAt 100 the page is 0x1200 +
    // 0x4000 + 0x80 = 0x5280.
    return DataStart + q + (o_.SkipBlockAt && q / 128 >= o_.SkipBlockAt ? 128 : 0);
}

uint32_t HandMadeDevice::CdBlocks(uint32_t& imageBlocks, uint32_t& mapBlocks) const
{
    const uint32_t p = o_.Sectors * 512u;
    // Needs iso_ set. Whole image pages (bytes ÷ page bytes, rounded down) are rounded up to
    // blocks of 128.
    imageBlocks = static_cast<uint32_t>((iso_->size() / p + 127) / 128);
    // E.g. a 10 MB image on 4-sector pages: 5120 pages, 40 blocks, isoMB 10, and MapPageCount(10,
    // 4) gives 6 map blocks.
    const uint32_t isoMB = static_cast<uint32_t>((static_cast<uint64_t>(imageBlocks) * 128 * p + 0xFFFFF) >> 20);
    mapBlocks = std::max<uint32_t>(MapPageCount(isoMB, o_.Sectors), 1);
    return isoMB;
}

uint32_t HandMadeDevice::CdIndexPage() const
{
    uint32_t n, m;
    CdBlocks(n, m);
    // Counting down from the top: one spare block, n image blocks, m map blocks, then the index
    // block. With 1024 blocks, n 40, m 6 the index is block 976, page 124928.
    return (PagesPerChip() / 128 - 2 - n - m) * 128;
}

// Map pages start one block above the index, 32 per block like MapPageOf.
uint32_t HandMadeDevice::CdMapPage(uint32_t j) const { return CdIndexPage() + 128 + (j / 32) * 128 + j % 32; }

uint32_t HandMadeDevice::CdImagePage(uint32_t k) const
{
    uint32_t n, m;
    CdBlocks(n, m);
    // Image pages fill the n blocks under the top block, from block 983 in the example above.
    return (PagesPerChip() / 128 - 1 - n) * 128 + k;
}

// The image counts in 4 MB units plus one, 2048 sectors each; a 10 MB image gives 3 × 2048 = 6144.
uint32_t HandMadeDevice::CdSectors() const { return static_cast<uint32_t>(((iso_->size() >> 22) + 1) * 2048); }

uint32_t HandMadeDevice::DataEnd() const { return iso_ ? CdIndexPage() : PagesPerChip(); }

sim::RestartHint HandMadeDevice::Restart() const
{
    sim::RestartHint h;
    h.Channel = 0;
    h.IdPage = IdPage;
    h.Block[0] = 0x00;   // bits 16..23 of the system zone's data-area start
    // Bytes 1-2 are SysPage big-endian, 0x02 then 0x00.
    h.Block[1] = SysPage >> 8;
    h.Block[2] = SysPage & 0xFF;
    return h;
}

std::vector<uint8_t> HandMadeDevice::ParameterSector(int ce) const
{
    std::vector<uint8_t> p(512, 0xFF);
    PutBe32(&p[0x000], DataStart);
    // A CD area cuts chip enable 0's data end short; the others run to the chip's last page.
    PutBe32(&p[0x004], ce == 0 ? DataEnd() : PagesPerChip());
    PutBe16(&p[0x011], MapStart);
    PutBe16(&p[0x013], MapEnd);
    PutBe16(&p[0x015], MapStart);
    PutBe16(&p[0x072], SysPage);
    PutBe16(&p[0x074], 0xFFFF);
    PutBe16(&p[0x076], SysPage);
    // The zone's logical sectors are [ce × ZoneSectors, (ce + 1) × ZoneSectors).
    PutBe32(&p[0x090], static_cast<uint32_t>(ce) * ZoneSectors());
    PutBe32(&p[0x094], static_cast<uint32_t>(ce + 1) * ZoneSectors());
    p[0x0C1] = static_cast<uint8_t>(ce);
    if (ce == 0) {
        // The group's first system page lists every chip enable's system page: slot CE x 2.
        for (int c = 0; c < o_.Channels; ++c) {
            PutBe16(&p[0x0C3 + 8 * c], SysPage);
            PutBe16(&p[0x0C5 + 8 * c], 0xFFFF);
            p[0x1B3 + 2 * c] = 0x00;
        }
    }
    PutBe16(&p[0x105], DescPage);
    p[0x121] = 1;
    p[0x122] = 0;
    p[0x1C3] = 0x00;
    // With a CD area this flag is 0x00 and the index page follows; without one both stay all 0xFF.
    p[0x1CA] = iso_ ? 0x00 : 0xFF;
    PutBe32(&p[0x1CB], iso_ ? CdIndexPage() : 0xFFFFFFFF);
    p[0x1DF] = 0;
    p[0x1E0] = 1;
    PutBe32(&p[0x1E1], 0);
    PutBe32(&p[0x1E5], DiskSectors());
    return p;
}

std::vector<FlashPage> HandMadeDevice::Pages() const
{
    const uint32_t s = o_.Sectors, pb = s * 512u;
    std::vector<FlashPage> pages;
    // Data is padded with 0xFF to one page before the header, so every FlashPage holds pb + 512
    // bytes.
    auto add = [&](int ch, uint32_t page, std::vector<uint8_t> data, const std::vector<uint8_t>& header) {
        data.resize(pb, 0xFF);
        pages.push_back(FlashPage{ch, page, Join(std::move(data), header)});
    };

    // ID page, production record, descriptor page on the first chip enable.
    std::vector<uint8_t> id(pb, 0xFF);
    // Only the first four sectors are filled; larger pages keep 0xFF beyond them.
    for (uint32_t k = 0; k < 4; ++k) {
        uint8_t* sec = &id[k * 512];
        for (uint32_t at : {0x00u, 0x10u, 0x20u})
            std::memcpy(sec + at, "TAVO PENDRIVE", 14);
        const uint8_t pairs[][3] = {{0x40, 0x01, 0xFE}, {0x42, 0x01, 0xFE}, {0x44, 0x00, 0xFF}, {0x46, 0x27, 0xD8},
                                    {0x48, 0x37, 0xC8}, {0x70, 0x0E, 0xF1}, {0x72, 0x03, 0xFC}};
        for (const auto& pr : pairs) {
            sec[pr[0]] = pr[1];
            sec[pr[0] + 1] = pr[2];
        }
        for (int c = 0; c < o_.Channels; ++c)
            sec[0x50 + 2 * c] = 0x00;
        for (int c = 0; c < 8; ++c)
            sec[0x60 + c] = c < o_.Channels ? static_cast<uint8_t>(c) : 0xFF;
        sec[0x68] = static_cast<uint8_t>(s);
        sec[0x69] = static_cast<uint8_t>(~s);
        std::memcpy(sec + 0x74, "\x03\x03\x03\x40", 4);
        sec[0x78] = 0x40;
    }
    auto idHeader = Header();
    idHeader[1] = idHeader[2] = idHeader[3] = 0x19;
    idHeader[4] = 0xF2;
    add(0, IdPage, id, idHeader);

    std::vector<uint8_t> bbt(pb, 0xFF);
    const uint32_t diskMB = DiskSectors() / 2048;
    // With a CD the first word is the image in 4 MB units plus one and the second the disk MB;
    // without one, the disk MB then 0xFFFF.
    PutBe16(&bbt[0x200], static_cast<uint16_t>(iso_ ? (iso_->size() >> 22) + 1 : diskMB));
    PutBe16(&bbt[0x202], static_cast<uint16_t>(iso_ ? diskMB : 0xFFFF));
    auto bbtHeader = Header();
    bbtHeader[4] = 0xF9;
    add(0, BbtPage, bbt, bbtHeader);

    std::vector<uint8_t> desc(pb, 0xFF);
    for (uint32_t k = 0; k < 4; ++k) {
        uint8_t* d = &desc[k * 512];
        std::memset(d, 0, 512);
        for (uint32_t slot = 1; slot < 8; ++slot) {
            d[slot * 64 + 62] = 0x55;
            d[slot * 64 + 63] = 0xAA;
        }
        const uint8_t device[18] = {0x12, 0x01, 0x00, 0x02, 0, 0, 0, 0x40, 0x4B, 0x9E, 0x03, 0x01, 0, 0, 1, 2, 3, 1};
        std::memcpy(d + 0x40, device, sizeof device);
        const auto q = Inquiry();
        std::memcpy(d + 0x140, q.data(), q.size());
    }
    auto descHeader = Header();
    descHeader[4] = 0xF5;
    add(0, DescPage, desc, descHeader);

    // Per chip enable: data pages, map-table pages, the system page.
    const uint32_t entriesPerMapPage = 256 * s;
    for (int c = 0; c < o_.Channels; ++c) {
        const uint32_t zoneFirst = static_cast<uint32_t>(c) * ZoneSectors();
        // The map is sized for one MB more than the zone, leaving spare unwritten entries.
        const uint32_t n = MapPageCount(o_.ZoneMB + 1, static_cast<uint8_t>(s));
        std::vector<uint32_t> raw(n * entriesPerMapPage, Unwritten);
        for (const auto& [first, bytes] : logical_) {
            if (first < zoneFirst || first >= zoneFirst + ZoneSectors())
                continue;
            const uint32_t page = DataPageOf(first - zoneFirst);
            // The map slot is zone-relative, while the data header below carries the absolute disk
            // sector.
            raw[(first - zoneFirst) / s] = page;
            add(c, page, bytes, DataPageHeader(first));
        }
        const std::vector<uint8_t> packed = PackMap(raw);
        std::vector<uint16_t> index;
        for (uint32_t j = 0; j < n; ++j) {
            std::vector<uint8_t> data(packed.begin() + j * pb, packed.begin() + (j + 1) * pb);
            add(c, MapPageOf(j), data, MapPageHeader(j));
            index.push_back(static_cast<uint16_t>(MapPageOf(j)));
        }
        std::vector<uint8_t> sys(pb, 0xFF);
        const auto ix = PackIndex(index);
        std::copy(ix.begin(), ix.end(), sys.begin());
        const auto prm = ParameterSector(c);
        // Sectors 0-1 hold the 1024-byte index; sectors 2 up to s - 1 each get a copy of the
        // parameter sector.
        for (uint32_t k = 2; k < s; ++k)
            std::copy(prm.begin(), prm.end(), sys.begin() + k * 512);
        add(c, SysPage, sys, SystemHeader());
    }

    // The CD-ROM area: index page, map-table pages, image pages.
    if (iso_) {
        uint32_t nBlocks, mBlocks;
        const uint32_t isoMB = CdBlocks(nBlocks, mBlocks);
        const uint32_t n = std::max<uint32_t>(MapPageCount(isoMB, static_cast<uint8_t>(s)), 1);
        std::vector<uint32_t> raw(n * entriesPerMapPage, Unwritten);
        for (uint32_t k = 0; static_cast<uint64_t>(k) * pb < iso_->size(); ++k) {
            // Image pages are padded with zeros, unlike add's 0xFF padding.
            std::vector<uint8_t> data(pb, 0);
            const size_t at = static_cast<size_t>(k) * pb;
            std::copy_n(iso_->begin() + static_cast<std::ptrdiff_t>(at), std::min<size_t>(pb, iso_->size() - at),
                        data.begin());
            raw[k] = CdImagePage(k);
            // The header address advances s / 4 per image page: 1, 2 or 4.
            add(0, CdImagePage(k), data, DataPageHeader(k * (s / 4)));
        }
        const std::vector<uint8_t> packed = PackMap(raw);
        std::vector<uint16_t> index;
        for (uint32_t j = 0; j < n; ++j) {
            std::vector<uint8_t> data(packed.begin() + j * pb, packed.begin() + (j + 1) * pb);
            add(0, CdMapPage(j), data, MapPageHeader(j));
            index.push_back(static_cast<uint16_t>(CdMapPage(j)));
        }
        std::vector<uint8_t> page(pb, 0xFF);
        const auto ix = PackIndex(index);
        std::copy(ix.begin(), ix.end(), page.begin());
        // After the index, bytes 1024-1027 repeat the bad-block page's two words: image size units
        // and disk MB.
        PutBe16(&page[1024], static_cast<uint16_t>((iso_->size() >> 22) + 1));
        PutBe16(&page[1026], static_cast<uint16_t>(diskMB));
        add(0, CdIndexPage(), page, SystemHeader());
    }
    return pages;
}

// Linear search for the first page matching channel and page number, else nullptr; the pointer is
// into pages and dangles if that vector reallocates.
FlashPage* HandMadeDevice::Find(std::vector<FlashPage>& pages, int channel, uint32_t page) const
{
    for (FlashPage& p : pages)
        if (p.Channel == channel && p.Page == page)
            return &p;
    return nullptr;
}

void HandMadeDevice::Write(sim::Device& device, const std::vector<FlashPage>& pages)
{
    // Programs in list order and throws on the first result other than Ok, leaving earlier pages
    // programmed.
    for (const FlashPage& p : pages)
        if (device.ProgramPage(p.Channel, p.Page, p.Bytes) != sim::FlashOp::Ok)
            throw std::runtime_error("cannot program page " + std::to_string(p.Page) + " of channel " +
                                     std::to_string(p.Channel));
}

std::unique_ptr<sim::Device> HandMadeDevice::Make(const std::vector<FlashPage>& pages,
                                                  const sim::DeviceConfig& config) const
{
    auto d = std::make_unique<sim::Device>(config);
    Write(*d, pages);
    // Power-on comes only after every page is programmed.
    d->PowerOn(1);
    return d;
}

void HandMadeDevice::WriteTo(sim::MemoryFlash& flash) const
{
    // Every chip enable is added with the layout's page size and count before any page is set.
    for (int c = 0; c < o_.Channels; ++c)
        flash.AddChip(c, o_.Sectors, PagesPerChip());
    for (const FlashPage& p : Pages())
        flash.SetPage(p.Channel, p.Page, p.Bytes);
}

} // namespace simtest
