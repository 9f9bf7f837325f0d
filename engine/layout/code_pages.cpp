// The firmware module, code-bank and LED code pages.
#include "engine/layout/code_pages.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace {

size_t PageBytes(uint8_t sectorsPerPage)
{
    // One page's data bytes: S sectors of kSectorSize each, capped at kPageDataMax so a large
    // sector count never overruns the page's data area.
    return std::min<size_t>(size_t(sectorsPerPage) * kSectorSize, kPageDataMax);
}

uint32_t PagesFor(size_t bytes, uint8_t sectorsPerPage)
{
    const size_t page = PageBytes(sectorsPerPage);
    // Rounds up, so a partly filled last page still counts; a page size of zero yields zero pages
    // instead of dividing by zero.
    return page == 0 ? 0 : static_cast<uint32_t>((bytes + page - 1) / page);
}

// Piece k of an image into the page data; what the image does not reach stays 0xFF.
void PutPiece(const uint8_t* image, size_t size, uint32_t k, uint8_t sectorsPerPage, uint8_t* data)
{
    const size_t page = PageBytes(sectorsPerPage);
    const size_t from = size_t(k) * page;
    // A piece index past the image's end copies nothing, and the last piece copies only the
    // remainder, so the rest keeps the 0xFF that ClearPageBuffer left.
    if (from < size)
        std::memcpy(data, image + from, std::min(page, size - from));
}

} // namespace

uint32_t ModulePageCount(uint8_t sectorsPerPage)
{
    return PagesFor(kModuleBytes, sectorsPerPage);
}

uint32_t CodeBankPageCount(uint8_t sectorsPerPage)
{
    return PagesFor(kCodeBankBytes, sectorsPerPage);
}

void EncodeModulePage(const uint8_t (&module)[kModuleBytes], uint32_t k, uint8_t sectorsPerPage,
                      uint32_t firstBankPage, uint32_t bankPages, TPageBuffer& buffer)
{
    // The list is patched in a local copy, so the caller's module stays unchanged.
    uint8_t image[kModuleBytes];
    std::memcpy(image, module, sizeof image);
    // All ten 3-byte entries (0xA00..0xA1D) become FF FF FF first, so entries past `bankPages`
    // read as unused.
    std::memset(image + kBankListOffset, 0xFF, 3 * kBankListEntries);
    // At most ten entries are written; extra bank pages are left out. Each entry is the page
    // number's low 24 bits, big-endian.
    for (uint32_t i = 0; i < bankPages && i < kBankListEntries; i++)
        platform::PutBe24(image + kBankListOffset + 3 * i, (firstBankPage + i) & 0xFFFFFF);
    ClearPageBuffer(buffer);
    HeaderOf(buffer)[kHdrTag] = TagFirmwareModule;
    PutPiece(image, sizeof image, k, sectorsPerPage, DataOf(buffer));
}

void EncodeCodeBankPage(const uint8_t (&bank)[kCodeBankBytes], uint32_t k, uint8_t sectorsPerPage,
                        TPageBuffer& buffer)
{
    ClearPageBuffer(buffer);
    HeaderOf(buffer)[kHdrTag] = TagCodeBank;
    PutPiece(bank, sizeof bank, k, sectorsPerPage, DataOf(buffer));
}

void EncodeLedCodePage(const uint8_t (&led)[kLedCodeBytes], TPageBuffer& buffer)
{
    ClearPageBuffer(buffer);
    HeaderOf(buffer)[kHdrTag] = TagLedCode;
    // The whole LED code fits one page's data, so there is no piece index.
    std::memcpy(DataOf(buffer), led, sizeof led);
}
