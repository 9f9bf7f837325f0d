// What a controller-resident program wrote into a page, kept symbolically: a pattern write
// over a gigabyte costs one Fill and a bit per page, and a read renders the exact bytes.
//
// Rendered page (data sectors, then the 512-byte header sector):
//   Constant         every data byte = Value
//   Chunks           data sector k = chunk k; header = chunk S      (same bytes on every page)
//   ChunksXorStream  as Chunks, each byte XOR the page's key stream
//   DataXorStream    data sector k = chunk k XOR the page's key stream; header all 0xFF
// In every kind the first 16 header bytes read 0xFF: the programs leave the bad-block marker
// byte and the page-kind tag of the spare area erased, so a test page never looks like a
// bad-block mark or a table page.
// Key stream of a page: 64-bit words w = 0, 1, ...: SplitMix64 finalizer of
// (seed as a 48-bit big-endian number) XOR (page << 24) XOR (w * 0x9E3779B97F4A7C15),
// taken least significant byte first; the header sector continues the data sectors' stream.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

enum class FillKind : uint8_t { Constant = 1, Chunks = 2, ChunksXorStream = 3, DataXorStream = 4 };

struct Fill {
    FillKind Kind = FillKind::Constant;
    uint8_t Procedure = 0;   // the program that wrote it
    uint8_t Pattern = 0;     // the pattern number handed to that program
    uint8_t Value = 0;       // Constant
    uint8_t Seed[6] = {};    // the stream kinds
    std::shared_ptr<const std::vector<uint8_t>> Chunks; // the chunk kinds

    bool operator==(const Fill& other) const;
};

// Renders page `page` of a part with `sectors` sectors per page into out
// ((sectors + 1) x 512 bytes).
void RenderFill(const Fill& fill, uint32_t page, uint32_t sectors, uint8_t* out);

} // namespace sim
