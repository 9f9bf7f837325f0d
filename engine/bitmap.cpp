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
    // Every block of the chip enable counts, also those of a last, partly used bitmap byte
    // (the chip enable of flash 98 D5 94 32 has 2084 blocks). Cell type 3 counts 64-page
    // halves in BlocksPerCe; the bitmap holds whole blocks.
    uint32_t blocks = PortRecord->BlocksPerCe;
    if (PortRecord->CellType == 3)
        blocks /= 2;
    if (blocks > kBitmapBlocks)
        blocks = kBitmapBlocks;
    uint32_t count = 0;
    uint32_t ceCount = PortRecord->CeCount;
    if (ceCount > kMaxChipEnables)
        ceCount = kMaxChipEnables;
    for (uint32_t i = 0; i < ceCount; i++) {
        uint8_t ce = PortRecord->CeList[i];
        for (uint32_t first = 0; first < blocks; first += 8) {
            uint8_t v = BitmapByte(ce, first >> 3);
            uint32_t inByte = blocks - first < 8 ? blocks - first : 8;
            if (inByte == 8 && v == 0xFF)
                continue;
            for (uint32_t bit = 0; bit < inByte; bit++)
                if ((v & (1u << bit)) == 0)
                    count++;
        }
    }
    return count;
}
