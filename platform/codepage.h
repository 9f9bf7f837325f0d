// Code pages, in place of the platform's multi-byte conversions: text inside the programs is
// UTF-8; the legacy Chinese code pages (Big5 as code page 950, GBK as code page 936) and
// UTF-16LE are converted with the C library's iconv.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

constexpr uint32_t CP_BIG5 = 950;      // Traditional Chinese ("CP950")
constexpr uint32_t CP_GBK = 936;       // Simplified Chinese ("GBK")
constexpr uint32_t CP_UTF16LE = 1200;  // UTF-16, little-endian

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool IsValidUtf8(const std::string& text);

// UTF-8 text in the code page. False (out unchanged) when the text is not valid UTF-8, holds a
// character the code page lacks, or the code page is not one of the three.
bool EncodeText(const std::string& utf8, uint32_t codePage, std::string& out);
// Text of the code page as UTF-8. False (out unchanged) when the bytes are not valid there.
bool DecodeText(const std::string& bytes, uint32_t codePage, std::string& out);
// As DecodeText, but every byte that begins no valid character (an incomplete one at the end
// included) gives `replacement` and decoding goes on with the next byte.
std::string DecodeTextLenient(const std::string& bytes, uint32_t codePage, const std::string& replacement = "?");

} // namespace platform
