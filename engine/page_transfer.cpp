// Page writes with verification, the read window, the factory bad-block mark and the erase
// of AGAND blocks.
#include <cstring>
#include <string>

#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "platform/lasterror.h"

namespace {

// Both sizes are powers of two, so clearing a page's low bits gives the start of its range or
// half-range.
constexpr uint32_t kWindowRange = 0x40000;   // priming reads go to the start of this range
constexpr uint32_t kWindowHalf = 0x20000;    // a read window

// The reads that open the window of `page`; false when one of them failed.
bool PrimeReads(HANDLE device, uint32_t page, uint8_t sectors)
{
    // The data read is discarded; only the reads' success counts. Example: page 0x65000 reads
    // 0x40000, then, being 0x25000 into its range, also 0x60000; page 0x45000 reads only 0x40000.
    TPageBuffer scratch;
    if (!ReadPhyPage(device, page & ~(kWindowRange - 1), 1, scratch.data(), scratch.size(), sectors))
        return false;
    if ((page & (kWindowRange - 1)) >= kWindowHalf &&
        !ReadPhyPage(device, page & ~(kWindowHalf - 1), 1, scratch.data(), scratch.size(), sectors))
        return false;
    return true;
}

} // namespace

bool TFlashEngine::PrimeWindow(uint32_t page)
{
    if (!PrimeReads(Device, page, SectorsPerPage())) {
        SetResult(false, ErrLink);
        return false;
    }
    return true;
}

bool TFlashEngine::ResetWindow(uint32_t page)
{
    // The window is primed anew only while WindowReset is set, as the run sets it per chip enable;
    // the flag clears only after priming succeeds, so a failed prime is tried again on the next
    // write.
    if (WindowReset == 0)
        return true;
    if (!PrimeWindow(page))
        return false;
    LastWrittenPage = 0;
    CurrentPage = 0;
    WindowReset = 0;
    return true;
}

bool TFlashEngine::FollowWindow(uint32_t page)
{
    // page >> 17 numbers the 0x20000-page window; a write in the window of the last written page
    // needs no priming reads.
    if ((page >> 17) == (LastWrittenPage >> 17))
        return true;
    return PrimeWindow(page);
}

bool TFlashEngine::WritePageMacro(uint32_t page, const TPageBuffer& buffer, uint8_t& status)
{
    // Rejected and Failed both give false; a Failed write has called SetResult with ErrLink, while
    // a Rejected one sets no result, which lets WriteMapPages tell a bad block from a broken link.
    return WritePage(page, buffer, status) == TPageWrite::Written;
}

TFlashEngine::TPageWrite TFlashEngine::WritePage(uint32_t page, const TPageBuffer& buffer, uint8_t& status)
{
    uint8_t sectors = SectorsPerPage();
    if (!ResetWindow(page))
        return TPageWrite::Failed;
    // CurrentPage is set before the window checks, LastWrittenPage only once the write call
    // succeeds.
    CurrentPage = page;
    if (!FollowWindow(page))
        return TPageWrite::Failed;
    if (!WriteMultiPhyPage(Device, page, 1, buffer.data(), buffer.size(), sectors)) {
        uint32_t error = GetLastError();
        WriteLog("GetLastError(): " + std::to_string(error));
        WriteLog("WritePageMacro() call WriteMultiPhyPage,  failed, ulAdr: " + std::to_string(page));
        SetResult(false, ErrLink);
        return TPageWrite::Failed;
    }
    LastWrittenPage = page;
    if (!GetLastResult(Device, status)) {
        uint32_t error = GetLastError();
        WriteLog("GetLastError(): " + std::to_string(error));
        WriteLog("WritePageMacro() call GetLastResult,  failed, ulAdr: " + std::to_string(page));
        SetResult(false, ErrLink);
        return TPageWrite::Failed;
    }
    // Bit 0 of the status marks a programmed page. A reported success is checked by reading the
    // page back: a failing read status or differing data sectors clear status, so the result
    // becomes Rejected. The header sector is not compared.
    if (status & 1) {
        TPageBuffer readBack;
        if (!ReadPhyPage(Device, page, 1, readBack.data(), readBack.size(), sectors)) {
            SetResult(false, ErrLink);
            return TPageWrite::Failed;
        }
        // A page that reads back only with a failed status is no written page, even when the
        // bytes came through: a reader of the device would meet the same failure.
        uint8_t readStatus = 0;
        if (!GetLastResult(Device, readStatus)) {
            WriteLog("WritePageMacro() call GetLastResult after the read-back,  failed, ulAdr: " + std::to_string(page));
            SetResult(false, ErrLink);
            return TPageWrite::Failed;
        }
        if ((readStatus & 1) == 0)
            status = 0;
        size_t dataBytes = static_cast<size_t>(sectors) * kSectorSize;
        // The comparison covers S sectors, capped at 0x2000 bytes, against the data part of the
        // write buffer.
        if (dataBytes > kPageDataMax)
            dataBytes = kPageDataMax;
        if (std::memcmp(readBack.data() + kReadDataOffset, buffer.data() + kWriteDataOffset, dataBytes) != 0)
            status = 0;
    }
    return (status & 1) != 0 ? TPageWrite::Written : TPageWrite::Rejected;
}

// Writes the factory bad-block mark, all bytes 0x00, over the block holding page. It primes the
// window as WritePage does, but no erase, write or read result is checked or reported.
void TFlashEngine::WriteBadBlockMark(uint32_t page)
{
    uint8_t sectors = SectorsPerPage();
    if (WindowReset != 0) {
        PrimeReads(Device, page, sectors);
        LastWrittenPage = 0;
        CurrentPage = 0;
        WindowReset = 0;
    }
    CurrentPage = page;
    if ((page >> 17) != (LastWrittenPage >> 17))
        PrimeReads(Device, page, sectors);

    // The mark: header and data all 0x00.
    TPageBuffer mark;
    mark.fill(0x00);
    auto writeMark = [&](uint32_t p) { WriteMultiPhyPage(Device, p, 1, mark.data(), mark.size(), sectors); };
    // Without a port record the cell type is 0. half rounds page down to a 64-page unit and block
    // to a 128-page block: page 0x1C5 gives half 0x1C0 and block 0x180.
    uint8_t cellType = PortRecord != nullptr ? static_cast<uint8_t>(PortRecord->CellType) : 0;
    uint32_t half = page & ~uint32_t(0x3F);
    uint32_t block = page & ~uint32_t(0x7F);
    switch (cellType) {
    // Type 0 erases the 64-page unit and marks its first two pages.
    case 0:
        EraseBlock(Device, half, 1, cellType);
        writeMark(half);
        writeMark(half + 1);
        break;
    // Type 1 erases the 128-page block and marks its first two and last two pages.
    case 1:
        EraseBlock(Device, block, 1, cellType);
        writeMark(block);
        writeMark(block + 1);
        writeMark(block + 0x7E);
        writeMark(block + 0x7F);
        break;
    // Type 2 erases only two units near the block's end through EraseMultiBlock (0x7A and 0x7B, or
    // 0x72 and 0x73 by size class), then marks the same four pages as type 1.
    case 2:
        if (SizeClass == 0) {
            EraseMultiBlock(Device, block + 0x7B, 1);
            EraseMultiBlock(Device, block + 0x7A, 1);
        } else {
            EraseMultiBlock(Device, block + 0x73, 1);
            EraseMultiBlock(Device, block + 0x72, 1);
        }
        writeMark(block);
        writeMark(block + 1);
        writeMark(block + 0x7E);
        writeMark(block + 0x7F);
        break;
    // Type 3 erases the 128-page block but marks only the first two pages of the 64-page unit
    // holding page.
    case 3:
        EraseBlock(Device, block, 1, cellType);
        writeMark(half);
        writeMark(half + 1);
        break;
    default:
        break;
    }
    // LastWrittenPage follows the mark, so a next write in the same window skips priming.
    LastWrittenPage = page;
}

bool TFlashEngine::EraseAgandBlocks(uint32_t page, uint32_t count)
{
    // An AGAND block is erased in units: groups of four consecutive units, one group every
    // 4 x T pages, T = 2 for the smallest flash and 4 otherwise.
    uint32_t step = SizeClass == 0 ? 2 : 4;
    // With T = 2 a group spans 8 pages and a block takes 64 unit erases; with T = 4 it spans 16
    // pages and takes 32 erases; both cover 128 pages.
    uint32_t group = 4 * step;
    for (uint32_t b = 0; b < count; b++) {
        uint32_t offset = 0;
        for (uint32_t i = 0; i < 128 / step; i++) {
            if (!EraseMultiBlock(Device, page + offset, 1))
                return false;
            uint8_t status = 0;
            if (!GetLastResult(Device, status))
                return false;
            // A failed erase status ends this block's erase without an error, and the loop goes on
            // with the next block; only a failed call returns false.
            if ((status & 1) == 0)
                break;
            // Offsets run through four consecutive units and then jump to the next group: for T =
            // 2 they go 0, 1, 2, 3, 8, 9, 10, 11, 16 and on.
            offset += (offset % group) < 3 ? 1 : group - 3;
        }
        // Blocks advance by PagesPerBlock, while the unit offsets inside a block cover 128 pages.
        page += PagesPerBlock;
    }
    return true;
}
