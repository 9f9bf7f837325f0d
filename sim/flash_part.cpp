/*
 * Sorts flash IDs into the groups whose row space has gaps. It derives a part's row-address space
 * and existing rows from its ID and capacity, checks its geometry, and builds a part from a flash
 * description row.
 */
#include "sim/flash_part.h"

#include <cstring>

#include "records/flash_desc.h"

namespace sim {

namespace {
const uint8_t GroupA[8][4] = {{0x45, 0xC7, 0x95, 0x32}, {0x45, 0xCE, 0x96, 0x32},
                              {0x45, 0xC5, 0x92, 0x95}, {0x45, 0xC5, 0x92, 0xD5},
                              {0x45, 0xB5, 0x95, 0xA5}, {0x45, 0xB5, 0x95, 0xE5},
                              {0x45, 0xC5, 0x95, 0xA5}, {0x45, 0xC5, 0x95, 0xE5}};
const uint8_t GroupB[4] = {0x45, 0xB7, 0x96, 0xA5};
const uint8_t LongPart[4] = {0x98, 0xD5, 0x94, 0x32};
constexpr uint32_t MaxAddressPages = 0x1000000; // 24-bit row addresses
} // namespace

IdGroup GroupOfId(const uint8_t* id4)
{
    for (const auto& g : GroupA)
        if (std::memcmp(g, id4, 4) == 0)
            return IdGroup::A;
    if (std::memcmp(GroupB, id4, 4) == 0)
        return IdGroup::B;
    return IdGroup::None;
}

uint32_t FlashPart::AddressPages() const
{
    // A nonzero override wins, capped at 2^24 pages.
    if (PagesOverride)
        return PagesOverride > MaxAddressPages ? MaxAddressPages : PagesOverride;
    if (std::memcmp(Id, LongPart, 4) == 0)
        return 0x41200;
    // Guards the division below; Problem reports this part.
    if (SectorsPerPage == 0)
        return 0;
    // A MB is 2048 sectors of 512 bytes, so 256 MB with 4 sectors per page gives 256 * 2048 / 4 =
    // 131072 pages, or 262144 for group A or B.
    uint64_t pages = static_cast<uint64_t>(CeSizeMB) * 2048u / SectorsPerPage;
    if (Group() != IdGroup::None)
        pages *= 2;
    return pages > MaxAddressPages ? MaxAddressPages : static_cast<uint32_t>(pages);
}

bool FlashPart::HasRows(uint32_t page) const
{
    if (page >= AddressPages())
        return false;
    switch (Group()) {
    // 0x80000 pages are 4096 blocks; page 0x40000 falls in a missing half and has no row.
    case IdGroup::A: return (page % 0x80000) < 0x40000;
    case IdGroup::B: return (page % 0x100000) < 0x80000;
    case IdGroup::None: break;
    }
    return true;
}

std::string FlashPart::Problem() const
{
    // Only the first failed check is returned.
    if (SectorsPerPage != 4 && SectorsPerPage != 8 && SectorsPerPage != 16)
        return "sectors per page must be 4, 8 or 16";
    if (Cell < 1 || Cell > 3)
        return "cell type must be 1 (MLC), 2 (AGAND) or 3 (SLC)";
    if (BusWidth != 8 && BusWidth != 16)
        return "the bus is 8 or 16 bits wide";
    if (AddressPages() < PagesPerBlock)
        return "the chip enable holds less than one block";
    return {};
}

FlashPart PartFromFlashDesc(const TFlashDesc& row, uint8_t id4, uint8_t id5)
{
    FlashPart p;
    std::memcpy(p.Id, row.Id, 4);
    p.Id[4] = id4;
    p.Id[5] = id5;
    // The row holds the page size in KB as the file gives it (2, 4, 8): two sectors per KB.
    p.SectorsPerPage = static_cast<uint8_t>(row.PageSize * 2);
    // A negative capacity becomes 0, which without an override gives a part of under one block.
    p.CeSizeMB = row.CeSizeMB > 0 ? static_cast<uint32_t>(row.CeSizeMB) : 0;
    p.Cell = row.CellType;
    p.BusWidth = row.BusWidth ? 16 : 8;
    p.FlashMode = row.FlashMode;
    p.TimingCode = row.TimingCode;
    // strnlen bounds the copy by the field size, so a name that fills the field with no terminator
    // is still read safely.
    p.Name.assign(row.Name, strnlen(row.Name, sizeof row.Name));
    return p;
}

} // namespace sim
