// The map buffers: the data map and its index, the CD-ROM map and its index. Entries are
// big-endian; every store checks its index against its buffer.
#include <cstring>
#include <new>

#include "engine/flash_engine.h"
#include "platform/bytes.h"

namespace {

// The old buffer is released before the new one is requested, so the two are never held at once;
// on failure the pointer stays empty and false is returned.
bool Alloc(std::unique_ptr<uint8_t[]>& buffer, size_t size)
{
    buffer.reset();
    buffer.reset(new (std::nothrow) uint8_t[size]);
    if (!buffer)
        return false;
    // A fresh buffer starts all 0xFF, the same state Clear restores.
    std::memset(buffer.get(), 0xFF, size);
    return true;
}

void Clear(std::unique_ptr<uint8_t[]>& buffer, size_t size)
{
    // A buffer that was never allocated is left alone.
    if (buffer)
        std::memset(buffer.get(), 0xFF, size);
}

void StoreEntry32(std::unique_ptr<uint8_t[]>& map, uint32_t index, uint32_t page)
{
    // Stores to a missing map, or past its kMapSize / 4 entries, are dropped without notice.
    if (map && index < kMapSize / 4)
        platform::PutBe32(map.get() + 4 * static_cast<size_t>(index), page);
}

void StoreEntry16(std::unique_ptr<uint8_t[]>& index, uint32_t j, uint32_t page)
{
    // Only the low 16 bits are kept: page 0x12345 is stored as 0x2345.
    if (index && j < kMapIndexSize / 2)
        platform::PutBe16(index.get() + 2 * static_cast<size_t>(j), page & 0xFFFF);
}

} // namespace

// LowLevelFormat allocates these before its zones, clears the data map and index for each zone,
// and frees all four at its end.
bool TFlashEngine::AllocDataMap() { return Alloc(DataMap, kMapSize); }
void TFlashEngine::FreeDataMap() { DataMap.reset(); }
void TFlashEngine::ClearDataMap() { Clear(DataMap, kMapSize); }
bool TFlashEngine::AllocDataIndex() { return Alloc(DataMapIndex, kMapIndexSize); }
void TFlashEngine::FreeDataIndex() { DataMapIndex.reset(); }
void TFlashEngine::ClearDataIndex() { Clear(DataMapIndex, kMapIndexSize); }
bool TFlashEngine::AllocCdMap() { return Alloc(CdMap, kMapSize); }
void TFlashEngine::FreeCdMap() { CdMap.reset(); }
void TFlashEngine::ClearCdMap() { Clear(CdMap, kMapSize); }
bool TFlashEngine::AllocCdIndex() { return Alloc(CdMapIndex, kMapIndexSize); }
void TFlashEngine::FreeCdIndex() { CdMapIndex.reset(); }
void TFlashEngine::ClearCdIndex() { Clear(CdMapIndex, kMapIndexSize); }

void TFlashEngine::StoreDataMapEntry(uint32_t logicalSector, uint32_t page)
{
    uint32_t sectors = SectorsPerPage();
    // There is one entry per page: with 4 sectors per page, sector 10 goes to entry 2.
    if (sectors != 0)
        StoreEntry32(DataMap, logicalSector / sectors, page);
}

void TFlashEngine::StoreCdMapEntry(uint32_t cdSector, uint32_t page)
{
    // With 8 sectors per page, two CD sectors share a page, so CD sector 5 lands in entry 2; below
    // 4 sectors per page nothing is stored.
    uint32_t perPage = SectorsPerPage() / 4;   // 2048-byte CD sectors per page
    if (perPage != 0)
        StoreEntry32(CdMap, cdSector / perPage, page);
}

void TFlashEngine::StoreDataIndexEntry(uint32_t index, uint32_t page)
{
    StoreEntry16(DataMapIndex, index, page);
}

void TFlashEngine::StoreCdIndexEntry(uint32_t index, uint32_t page)
{
    StoreEntry16(CdMapIndex, index, page);
}
