// Block bitmaps of the port's chip enables. Every access is bounded: a chip-enable number
// from 8 on, or a block beyond the chip enable, reads as bad and is never written.
#include "engine/flash_engine.h"

uint32_t TFlashEngine::BlockLimit() const
{
    if (PagesPerBlock == 0)
        return 0;
    uint32_t blocks = PagesPerCe / PagesPerBlock;
    return blocks < kBitmapBlocks ? blocks : kBitmapBlocks;
}

uint8_t TFlashEngine::BitmapByte(uint8_t ce, uint32_t index) const
{
    if (PortRecord == nullptr || ce >= kMaxChipEnables || index >= sizeof(TBlockBitmap::Bits))
        return 0x00;
    return PortRecord->Bitmaps[ce].Bits[index];
}

bool TFlashEngine::IsBlockBad(uint8_t ce, uint32_t page) const
{
    if (PortRecord == nullptr || ce >= kMaxChipEnables || PagesPerBlock == 0)
        return true;
    uint32_t block = page / PagesPerBlock;
    if (block >= BlockLimit())
        return true;
    return (PortRecord->Bitmaps[ce].Bits[block >> 3] & (1u << (block & 7))) == 0;
}

void TFlashEngine::ClearBlockBit(uint8_t ce, uint32_t block)
{
    if (PortRecord == nullptr || ce >= kMaxChipEnables || block >= BlockLimit())
        return;
    PortRecord->Bitmaps[ce].Bits[block >> 3] &= static_cast<uint8_t>(~(1u << (block & 7)));
}

void TFlashEngine::SetBlockBit(uint8_t ce, uint32_t block)
{
    if (PortRecord == nullptr || ce >= kMaxChipEnables || block >= BlockLimit())
        return;
    PortRecord->Bitmaps[ce].Bits[block >> 3] |= static_cast<uint8_t>(1u << (block & 7));
}

void TFlashEngine::MarkBlockGood(uint8_t ce, uint32_t page)
{
    if (PagesPerBlock != 0)
        SetBlockBit(ce, page / PagesPerBlock);
}

void TFlashEngine::DropBlock(uint8_t ce, uint32_t page)
{
    if (PagesPerBlock != 0)
        ClearBlockBit(ce, page / PagesPerBlock);
}

void TFlashEngine::MarkBlockBad(uint8_t ce, uint32_t page)
{
    if (PortRecord == nullptr || ce >= kMaxChipEnables || PagesPerBlock == 0 ||
        page / PagesPerBlock >= BlockLimit())
        return;   // not a block of this chip enable: nothing to mark
    ClearBlockBit(ce, page / PagesPerBlock);
    WriteBadBlockMark(page);
}

uint32_t TFlashEngine::CountBadBlocks() const
{
    if (PortRecord == nullptr)
        return 0;
    uint32_t divisor = PortRecord->CellType == 3 ? 16 : 8;
    uint32_t bytes = PortRecord->BlocksPerCe / divisor;
    if (bytes > sizeof(TBlockBitmap::Bits))
        bytes = sizeof(TBlockBitmap::Bits);
    uint32_t count = 0;
    uint32_t ceCount = PortRecord->CeCount;
    if (ceCount > kMaxChipEnables)
        ceCount = kMaxChipEnables;
    for (uint32_t i = 0; i < ceCount; i++) {
        uint8_t ce = PortRecord->CeList[i];
        for (uint32_t b = 0; b < bytes; b++) {
            uint8_t v = BitmapByte(ce, b);
            if (v == 0xFF)
                continue;
            for (int bit = 0; bit < 8; bit++)
                if ((v & (1u << bit)) == 0)
                    count++;
        }
    }
    return count;
}
