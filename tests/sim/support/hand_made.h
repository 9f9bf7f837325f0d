// Produced devices laid out by hand from the tables of the on-flash formats, for the tests of
// the simulated firmware: an ID page, a descriptor page, per chip enable one zone with its
// system page (packed map index, parameter sector), map-table pages and file-system data
// pages, and a CD-ROM area (index page, CD-ROM map pages, image pages) at the top of the first
// chip enable's data area. It packs maps and indexes itself, as the formats describe them;
// nothing of the station's writers is used.
//
// Layout of every chip enable (one zone of 0x40000 pages at most, one zone group):
//   0x0000 ID page (first chip enable)     0x0080 bad-block table with the production record
//   0x0200 system page                     0x0800.. map-table pages (32 per block)
//   0x1000 table blocks (descriptor page at 0x1100)    0x1200.. data pages
// The disk's logical page q of a chip enable's zone lies at 0x1200 + q (plus one block from
// the logical block `SkipBlockAt` on, as when a bad block was passed over).
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/config.h"
#include "sim/device.h"
#include "sim/flash_pages.h"

namespace simtest {

// A raw map (one 4-byte entry per logical page, 0xFFFFFFFF not written) packed into 256-byte
// records of 128 entries; `twoPlane` lends the first unwritten odd group the base before it.
std::vector<uint8_t> PackMap(const std::vector<uint32_t>& raw, bool twoPlane = false);
// A raw map index (16-bit page per map page, 0xFFFF none; at most 512) marked and packed into
// 1024 bytes.
std::array<uint8_t, 1024> PackIndex(const std::vector<uint16_t>& raw);
// Header of map-table page j; header of a data page whose first logical sector is `address`.
std::vector<uint8_t> MapPageHeader(uint32_t j);
std::vector<uint8_t> DataPageHeader(uint32_t address);

struct HandMadeOptions {
    uint8_t Sectors = 4;        // per page: 4, 8 or 16
    int Channels = 1;           // chip enables 0 .. Channels - 1, one zone each
    uint32_t ZoneMB = 24;       // logical MB of each chip enable's zone
    uint32_t DiskMB = 0;        // the disk the system pages give (0: all zones)
    uint32_t SkipBlockAt = 0;   // logical block from which the data moves one block up (0: none)
};

struct FlashPage {
    int Channel = 0;
    uint32_t Page = 0;
    std::vector<uint8_t> Bytes;   // data sectors, then the header sector
};

class HandMadeDevice {
public:
    static constexpr uint32_t IdPage = 0x0000;
    static constexpr uint32_t BbtPage = 0x0080;
    static constexpr uint32_t SysPage = 0x0200;
    static constexpr uint32_t MapStart = 0x0800;
    static constexpr uint32_t MapEnd = 0x1000;
    static constexpr uint32_t DescPage = 0x1100;
    static constexpr uint32_t DataStart = 0x1200;

    explicit HandMadeDevice(HandMadeOptions o);

    // A device whose channels carry the part the layout needs.
    sim::DeviceConfig Config(const std::string& name = "dev") const;
    uint8_t Sectors() const { return o_.Sectors; }
    uint32_t DiskSectors() const;
    uint32_t ZoneSectors() const { return o_.ZoneMB * 2048; }

    // The logical page that begins at `firstSector` (a multiple of the sectors per page)
    // holds these bytes (sectors per page x 512).
    void Put(uint32_t firstSector, const std::vector<uint8_t>& bytes);
    // Puts a whole disk image (from sector 0): every page that is not all zero.
    void PutDisk(const std::vector<uint8_t>& image);
    // The CD-ROM area holds this ISO image.
    void PutCd(const std::vector<uint8_t>& iso);
    // The INQUIRY data of the descriptor page.
    std::array<uint8_t, 36> Inquiry() const;

    // The pages of the produced flash, built from the content; tests may change them before
    // writing them.
    std::vector<FlashPage> Pages() const;
    static void Write(sim::Device& device, const std::vector<FlashPage>& pages);
    void WriteTo(sim::Device& device) const { Write(device, Pages()); }
    // A device (of Config() unless told otherwise) whose flash holds the pages, powered on.
    std::unique_ptr<sim::Device> Make(const std::vector<FlashPage>& pages, const sim::DeviceConfig& config) const;
    std::unique_ptr<sim::Device> Make(const std::vector<FlashPage>& pages) const { return Make(pages, Config()); }
    std::unique_ptr<sim::Device> Make() const { return Make(Pages()); }
    void WriteTo(sim::MemoryFlash& flash) const;

    // The physical page that holds the disk's logical page beginning at `firstSector`.
    FlashPage* Find(std::vector<FlashPage>& pages, int channel, uint32_t page) const;
    uint32_t DataPageOf(uint32_t zoneSector) const;   // sector within the chip enable's zone
    uint32_t MapPageOf(uint32_t j) const { return MapStart + (j / 32) * 128 + j % 32; }
    // What the host leaves for the restart: the ID page and the 3-byte restart block.
    sim::RestartHint Restart() const;
    // The CD-ROM area's pages (valid after PutCd).
    uint32_t CdIndexPage() const;
    uint32_t CdMapPage(uint32_t j) const;
    uint32_t CdImagePage(uint32_t k) const;
    uint32_t CdSectors() const;

private:
    uint32_t PagesPerChip() const;
    uint32_t DataEnd() const;
    uint32_t CdBlocks(uint32_t& imageBlocks, uint32_t& mapBlocks) const;
    std::vector<uint8_t> ParameterSector(int ce) const;

    HandMadeOptions o_;
    std::map<uint32_t, std::vector<uint8_t>> logical_;   // first disk sector -> page bytes
    std::optional<std::vector<uint8_t>> iso_;
};

} // namespace simtest
