// Texts read from a device (chip information, tool version, production time, dynamic-code
// name) made fit to show: the field's bytes up to its first NUL and never beyond the field;
// UTF-8 kept as it is, anything else decoded from the legacy code page of the texts' language
// (Big5 for Traditional, GBK for Simplified) with a byte that begins no character shown as
// "?"; every control character shown as "?".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace viewer {

// The bytes of a field up to its first NUL, at most `width` of them.
std::string FieldBytes(const uint8_t* field, size_t width);

// The field's text as shown (see above).
std::string DeviceText(const std::string& fieldBytes, bool traditional);

} // namespace viewer
