// The station's number conversions, with the form library's rules: leading blanks are
// skipped, an optional sign, decimal digits or hexadecimal introduced by "$", "x" or "0x"
// (either case), and nothing after the number.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

// "'<text>' is not a valid integer value", the message of the EConvertError below.
std::string NotIntegerMessage(const std::string& text);
// Raise EConvertError with that message.
[[noreturn]] void RaiseNotInteger(const std::string& text);

int32_t StrToInt(const std::string& text);
int64_t StrToInt64(const std::string& text);
// Non-throwing forms: false when the text is not a valid integer.
bool TryStrToInt(const std::string& text, int32_t& value);
bool TryStrToInt64(const std::string& text, int64_t& value);

// Upper-case hexadecimal, at least `digits` digits, zero-padded. A negative 32-bit value is
// shown as its 32-bit pattern, a negative 64-bit value as its 64-bit pattern.
std::string IntToHex(int32_t value, int digits);
std::string IntToHex(uint32_t value, int digits);
std::string IntToHex(int64_t value, int digits);
std::string IntToHex(uint64_t value, int digits);
