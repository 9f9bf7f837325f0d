/*
 * Renders a Fill into the bytes of one page and compares Fills. Chunk bytes are copied with 0xFF
 * padding, and the stream kinds then XOR a key stream made from the seed, the page and the word
 * index. Every kind ends by erasing the first 16 header bytes. Equality compares chunk contents,
 * not pointers.
 */
#include "sim/fill.h"

#include <cstring>

namespace sim {

namespace {

uint64_t Mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void XorStream(const uint8_t seed[6], uint32_t page, uint8_t* out, size_t n)
{
    // Packs the six seed bytes big-endian into the low 48 bits; the page shifted left by 24
    // overlaps the seed's upper 24 bits.
    uint64_t s = 0;
    for (int i = 0; i < 6; ++i)
        s = (s << 8) | seed[i];
    uint64_t base = s ^ (static_cast<uint64_t>(page) << 24);
    // The last word may be partial: for n = 10, word 1 supplies only its two lowest bytes.
    for (size_t w = 0; w * 8 < n; ++w) {
        uint64_t k = Mix(base ^ (w * 0x9E3779B97F4A7C15ull));
        for (size_t b = 0; b < 8 && w * 8 + b < n; ++b)
            out[w * 8 + b] ^= static_cast<uint8_t>(k >> (8 * b));
    }
}

void CopyChunks(const std::vector<uint8_t>* chunks, uint8_t* out, size_t n)
{
    // A null chunk vector renders as erased; a short one is padded with 0xFF and a long one is cut
    // to n.
    if (!chunks) {
        std::memset(out, 0xFF, n);
        return;
    }
    size_t have = chunks->size() < n ? chunks->size() : n;
    std::memcpy(out, chunks->data(), have);
    if (have < n)
        std::memset(out + have, 0xFF, n - have);
}

} // namespace

bool Fill::operator==(const Fill& o) const
{
    if (Kind != o.Kind || Procedure != o.Procedure || Pattern != o.Pattern || Value != o.Value ||
        std::memcmp(Seed, o.Seed, sizeof Seed) != 0)
        return false;
    // Two null pointers are equal, exactly one null is unequal, and two non-null pointers compare
    // byte contents.
    if (!Chunks || !o.Chunks)
        return !Chunks && !o.Chunks;
    return *Chunks == *o.Chunks;
}

void RenderFill(const Fill& f, uint32_t page, uint32_t sectors, uint8_t* out)
{
    const size_t dataBytes = static_cast<size_t>(sectors) * 512;
    // For 4 sectors, dataBytes is 2048 and total is 2560, which out must hold.
    const size_t total = dataBytes + 512;
    switch (f.Kind) {
    case FillKind::Constant:
        std::memset(out, f.Value, dataBytes);
        std::memset(out + dataBytes, 0xFF, 512);
        break;
    case FillKind::Chunks:
        CopyChunks(f.Chunks.get(), out, total);
        break;
    case FillKind::ChunksXorStream:
        CopyChunks(f.Chunks.get(), out, total);
        XorStream(f.Seed, page, out, total);
        break;
    case FillKind::DataXorStream:
        CopyChunks(f.Chunks.get(), out, dataBytes);
        XorStream(f.Seed, page, out, dataBytes);
        std::memset(out + dataBytes, 0xFF, 512);
        break;
    }
    // Runs after every kind, so it overwrites header bytes 0..15 even when the chunks supply them.
    std::memset(out + dataBytes, 0xFF, 16);
}

} // namespace sim
