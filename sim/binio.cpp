/*
 * Writes and reads the simulator's state-file fields in little-endian order. A 64-bit value is two
 * 32-bit words, low word first, and blobs and strings are a 32-bit length followed by the bytes.
 */
#include "sim/binio.h"

#include <cstring>

#include "platform/bytes.h"

namespace sim {

void BinWriter::U16(uint16_t v)
{
    uint8_t b[2];
    platform::PutLe16(b, v);
    Bytes(b, 2);
}

void BinWriter::U32(uint32_t v)
{
    uint8_t b[4];
    platform::PutLe32(b, v);
    Bytes(b, 4);
}

void BinWriter::U64(uint64_t v)
{
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
}

void BinWriter::Blob(const std::vector<uint8_t>& v)
{
    U32(static_cast<uint32_t>(v.size()));
    Bytes(v.data(), v.size());
}

void BinWriter::Str(const std::string& s)
{
    U32(static_cast<uint32_t>(s.size()));
    Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

const uint8_t* BinReader::Take(size_t n)
{
    // Compared as `n > n_ - pos_` rather than `pos_ + n > n_`, so a huge n cannot wrap the sum;
    // pos_ never exceeds n_.
    if (n > n_ - pos_)
        throw EStateFormat("state file is cut short");
    const uint8_t* p = p_ + pos_;
    pos_ += n;
    return p;
}

uint8_t BinReader::U8() { return *Take(1); }
uint16_t BinReader::U16() { return platform::GetLe16(Take(2)); }
uint32_t BinReader::U32() { return platform::GetLe32(Take(4)); }
uint64_t BinReader::U64()
{
    uint64_t lo = U32();
    uint64_t hi = U32();
    return lo | (hi << 32);
}

void BinReader::Bytes(uint8_t* out, size_t n)
{
    const uint8_t* p = Take(n);
    // A zero-length read skips memcpy, whose pointers may then be null.
    if (n)
        std::memcpy(out, p, n);
}

std::vector<uint8_t> BinReader::Blob(size_t maxLength)
{
    uint32_t n = U32();
    // The declared length is checked against the caller's limit before any bytes are taken, so a
    // corrupt length never sizes an allocation.
    if (n > maxLength)
        throw EStateFormat("state file holds an oversized field");
    const uint8_t* p = Take(n);
    return std::vector<uint8_t>(p, p + n);
}

std::string BinReader::Str(size_t maxLength)
{
    uint32_t n = U32();
    if (n > maxLength)
        throw EStateFormat("state file holds an oversized text");
    const uint8_t* p = Take(n);
    return std::string(reinterpret_cast<const char*>(p), n);
}

} // namespace sim
