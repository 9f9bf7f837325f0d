// Dynamic code pages: the firmware module (tag 0xEF), the code bank (tag 0xE0) and the LED
// code (tag 0xE1). Each page carries consecutive page-size pieces of its image, padded with
// 0xFF. In the module as written, bytes 0xA00..0xA1D list the code bank's pages.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/page_header.h"

constexpr size_t kModuleBytes = 4096;
constexpr size_t kCodeBankBytes = 14336;
constexpr size_t kLedCodeBytes = 512;
// The code-bank page list inside the module: ten 3-byte big-endian pages, FF FF FF unused.
constexpr size_t kBankListOffset = 0xA00;
constexpr size_t kBankListEntries = 10;

// Pages of each image for S sectors per page (4, 8, 16): module 2, 1, 1; bank 7, 4, 2.
uint32_t ModulePageCount(uint8_t sectorsPerPage);
uint32_t CodeBankPageCount(uint8_t sectorsPerPage);

// Module page k, with the list of the bank's pages (`bankPages` of them from `firstBankPage`)
// in place of module bytes 0xA00..0xA1D.
void EncodeModulePage(const uint8_t (&module)[kModuleBytes], uint32_t k, uint8_t sectorsPerPage,
                      uint32_t firstBankPage, uint32_t bankPages, TPageBuffer& buffer);
void EncodeCodeBankPage(const uint8_t (&bank)[kCodeBankBytes], uint32_t k, uint8_t sectorsPerPage,
                        TPageBuffer& buffer);
void EncodeLedCodePage(const uint8_t (&led)[kLedCodeBytes], TPageBuffer& buffer);
