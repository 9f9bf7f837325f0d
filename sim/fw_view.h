// The controller firmware's view of a produced device, derived from the flash at power-on and
// at the restart command (and again whenever a saved device is loaded): the ID page, the
// system pages with their parameter sectors, the packed map index and map-table pages of every
// zone, the descriptor page's INQUIRY data, and the CD-ROM index page with its map. Nothing
// here is stored; the view follows the flash.
//
// Every number taken from the flash is bounded before it is used: pages stay inside the chip,
// map pages inside their zone's map area, data pages inside their zone's data area, and every
// loop runs over a fixed number of slots, records or pages. A table that is missing,
// unreadable or inconsistent leaves the view without a disk (or without a CD-ROM drive) and a
// one-line reason; the firmware never invents data.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/config.h"
#include "sim/flash_pages.h"

namespace sim {

// A decoded map (data or CD-ROM): logical page -> physical page, for the groups of 128 logical
// pages that hold written entries.
class FwMap {
public:
    struct Group {
        uint32_t Index = 0;          // logical pages 128 x Index ..
        uint32_t Upper = 0;          // the upper address bytes of the group's pages
        std::array<uint8_t, 128> Low{};
        std::bitset<128> Written;
    };
    // The physical page of logical page q; nullopt when it was never written.
    std::optional<uint32_t> Lookup(uint32_t q) const;
    // Written logical pages in ascending order.
    void ForEachWritten(const std::function<void(uint32_t q, uint32_t page)>& fn) const;
    void Add(const Group& g) { groups_.push_back(g); }   // in ascending Index order
    size_t WrittenGroups() const { return groups_.size(); }

private:
    std::vector<Group> groups_;
};

// One zone of the disk as its system page describes it.
struct FwZone {
    int Channel = 0;
    uint32_t SystemPage = 0;        // page within the chip enable
    uint32_t Zone = 0;
    uint32_t Group = 0;
    uint32_t DiskFirst = 0;         // logical sectors of the disk: [DiskFirst, DiskEnd)
    uint32_t DiskEnd = 0;
    uint32_t DataStart = 0;         // the zone's file-system pages: [DataStart, DataEnd)
    uint32_t DataEnd = 0;
    uint32_t MapPages = 0;          // map-table pages read
    FwMap Map;                      // indexed by the logical page within the zone
};

struct FwDisk {
    uint8_t SectorsPerPage = 4;
    uint32_t Sectors = 0;           // 512-byte sectors
    std::vector<FwZone> Zones;      // in ascending DiskFirst
};

struct FwCd {
    int Channel = 0;
    uint8_t SectorsPerPage = 4;
    uint32_t IndexPage = 0;         // the CD-ROM index page; the area lies above it in its zone
    uint32_t Sectors = 0;           // 2048-byte sectors
    uint32_t MapPages = 0;
    FwMap Map;                      // indexed by the page of the image (s / 4 CD sectors each)
};

struct FirmwareView {
    bool Produced = false;          // an ID page was found
    bool SystemArea = false;        // and the first system page of its window (the format ended)
    bool FromRestart = false;       // the restart's ID page and restart block were used
    int IdChannel = -1;
    uint32_t IdPage = 0;
    int FirstCe = -1;               // first chip enable of the ID sector's list (-1: unusable)
    std::optional<std::array<uint8_t, 36>> Inquiry;
    std::optional<UsbIdentity> Usb;  // the device descriptor's IDs (with the INQUIRY data)
    // The serial number the device presents (its serial string descriptor), with the INQUIRY
    // data; empty when that slot holds no string descriptor.
    std::optional<std::string> Serial;
    std::string InquiryProblem;
    std::optional<FwDisk> Disk;
    std::string DiskProblem;        // why there is no readable disk (empty when there is one)
    std::optional<FwCd> Cd;
    std::string CdProblem;          // why a recorded CD-ROM area cannot be read

    // One line: what the firmware found ("disk 231424 sectors in 2 zones, CD-ROM ...").
    std::string Summary() const;
};

// The firmware's start. Without a restart the first ID page on the flash (channels in order,
// pages ascending) and a search of its window for the system page stand in for what the host
// leaves at a restart.
FirmwareView DeriveFirmwareView(FlashPages& flash, const std::optional<RestartHint>& restart);

// Whether a page (data, then header) is an ID page: tag 0xF2 and the signature.
bool IsIdPage(const uint8_t* page, uint32_t dataBytes);

// Sector reads through the tables; false with the reason when the flash cannot be read.
// Sectors never written read as zeros.
bool ReadDiskSectors(const FwDisk& disk, FlashPages& flash, uint32_t lba, uint32_t count, uint8_t* out,
                     std::string* why);
bool ReadCdSectors(const FwCd& cd, FlashPages& flash, uint32_t lba, uint32_t count, uint8_t* out,
                   std::string* why);
// Logical pages that hold data: first disk sector of each, ascending per zone.
void ForEachWrittenDiskPage(const FwDisk& disk, const std::function<void(uint32_t firstSector)>& fn);

// The second route: the disk rebuilt from the data page headers alone (tag 0xFC pages of the
// zones' file-system ranges carry their first logical sector; of two pages with the same
// address the later one, in zone order and then page order, wins; blocks that carry the bad-
// block mark are skipped). Compared with the table route, sector for sector over every sector
// either route holds data for: one line per differing sector, at most `max` lines.
std::vector<std::string> CompareDiskRoutes(const FwDisk& disk, FlashPages& flash, size_t max);

} // namespace sim
