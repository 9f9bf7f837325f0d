// Expected bytes for the page-layout tests, written out from the formats' tables: a buffer of
// one fill byte and the bytes placed at their offsets.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace enginetest {

inline std::vector<uint8_t> Filled(size_t size, uint8_t fill)
{
    return std::vector<uint8_t>(size, fill);
}

inline void Put(std::vector<uint8_t>& v, size_t at, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        v.at(at++) = b;
}

inline void PutText(std::vector<uint8_t>& v, size_t at, const std::string& text)
{
    for (char c : text)
        v.at(at++) = static_cast<uint8_t>(c);
}

// Each character followed by a zero byte.
inline void PutUtf16(std::vector<uint8_t>& v, size_t at, const std::string& text)
{
    for (char c : text) {
        v.at(at++) = static_cast<uint8_t>(c);
        v.at(at++) = 0x00;
    }
}

inline void PutBe16At(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    Put(v, at, {static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)});
}

inline void PutBe32At(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    Put(v, at, {static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 8),
                static_cast<uint8_t>(x)});
}

inline std::vector<uint8_t> Slice(const uint8_t* p, size_t n)
{
    return std::vector<uint8_t>(p, p + n);
}

// "" when equal, else where the two first differ (for failure messages).
inline std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i])
            return "first difference at offset " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " +
                   std::to_string(b[i]);
    return a.size() == b.size() ? "" : "sizes differ";
}

} // namespace enginetest
