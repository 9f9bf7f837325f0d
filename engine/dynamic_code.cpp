// The firmware the controller runs from its flash: the module and its code bank written
// together in one block, and on revision-C controllers the LED code in the next good block
// (also when the module found no room), all inside the 64K-page window of the start page.
#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "engine/layout/code_pages.h"
#include "workdir/firmware_images.h"

static_assert(kModuleImageSize == kModuleBytes && kCodeBankSize == kCodeBankBytes && kLedCodeSize == kLedCodeBytes,
              "the console's image buffers are the pages' images");

bool TFlashEngine::WriteDynamicCode(uint32_t& page)
{
    DynamicCodeWritten = 0;
    ModuleWritten = 0;
    const TPortRecord& rec = *PortRecord;
    const uint8_t ce = rec.CeList[0];
    const uint8_t s = SectorsPerPage();
    const uint32_t windowEnd = WindowEnd(page);
    if (PortIndex >= kPortCount || s == 0)
        return false;
    const uint32_t modulePages = ModulePageCount(s);
    const uint32_t bankPages = CodeBankPageCount(s);
    const auto& module = ModuleImage[PortIndex];
    const auto& bank = CodeBank[PortIndex];

    // A good block inside the window with room for `pages` pages from `page`; false when the
    // window has none left.
    auto place = [&](uint32_t pages) {
        while (page < windowEnd && IsBlockBad(ce, page))
            page = NextBlockStart(page);
        return page < windowEnd && page + pages <= windowEnd && page % PagesPerBlock + pages <= PagesPerBlock;
    };
    // Writes one page at `page`; a refused page makes its block bad and moves `page` to the
    // next block. Link failures end the routine (`linkFailed`).
    bool linkFailed = false;
    auto write = [&](const TPageBuffer& buffer) {
        uint8_t status = 0;
        if (WritePageMacro(page, buffer, status))
            return true;
        linkFailed = rec.ErrorCode == ErrLink;
        if (!linkFailed) {
            MarkBlockBad(ce, page);
            page = NextBlockStart(page);
        }
        return false;
    };

    bool codeWritten = false;
    while (!codeWritten && place(modulePages + bankPages)) {
        const uint32_t firstBank = page + modulePages;
        bool ok = true;
        for (uint32_t k = 0; k < modulePages && ok; k++) {
            TPageBuffer buffer;
            EncodeModulePage(module, k, s, firstBank, bankPages, buffer);
            ok = write(buffer);
            page += ok ? 1 : 0;
        }
        for (uint32_t k = 0; k < bankPages && ok; k++) {
            TPageBuffer buffer;
            EncodeCodeBankPage(bank, k, s, buffer);
            ok = write(buffer);
            page += ok ? 1 : 0;
        }
        if (linkFailed)
            return false;
        codeWritten = ok;
    }
    if (codeWritten)
        DynamicCodeWritten = ModuleWritten = 1;
    if (rec.ChipRev != 4)
        return codeWritten;

    // The LED code starts a block of its own, also when the module found no room: it is a
    // page of its own kind, and a written one counts as dynamic code the caller keeps clear of.
    page = NextBlockStart(page);
    TPageBuffer led;
    EncodeLedCodePage(LedCode, led);
    while (place(1)) {
        if (write(led)) {
            page += 1;
            DynamicCodeWritten = 1;
            return codeWritten;
        }
        if (linkFailed)
            return false;
    }
    return false;
}
