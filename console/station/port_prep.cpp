/*
 * Builds each port's serial number by the settings' mode and prepares the port record before a
 * run. MakeSerialNumber dispatches to the Auto, Inc. and Fixed makers, which all store through
 * StoreSerial; Auto and Inc. advance the caller's counter, which is shared across ports.
 * SerialNumberCutText reports settings whose numbers would not fit, and PreparePortRecord ties the
 * settings, the serial number and the fixed channel together.
 */
#include "console/station/port_prep.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/texts/station_texts.h"
#include "platform/clock.h"
#include "platform/messages.h"

namespace {

// Stores the text (its first 19 characters) with its NUL; the bytes behind it are cleared.
void StoreSerial(char (&out)[20], const std::string& text)
{
    // Clearing all 20 bytes first keeps the text NUL-terminated and leaves no bytes of an earlier
    // number behind; at most 19 are copied.
    std::memset(out, 0, sizeof out);
    std::memcpy(out, text.data(), std::min<size_t>(text.size(), kSerialNoChars));
}

// The decimal digits of a value with at least `width` digits (leading zeros).
std::string Digits(uint64_t value, int width)
{
    char buf[32];
    // %0*llu takes the width from the argument: Digits(7, 2) gives "07", and a wider value keeps
    // all its digits.
    std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(value));
    return buf;
}

} // namespace

void MakeAutoSerial(char (&out)[20], uint32_t& serialCounter)
{
    const platform::LocalDateTime t = Now();
    // 4+2+2+2+2+2+3+2 = 19 characters, exactly kSerialNoChars; for example, counter 123 gives "23"
    // as the last two digits.
    std::string text = Digits(static_cast<uint64_t>(t.Year), 4) + Digits(static_cast<uint64_t>(t.Month), 2) +
                       Digits(static_cast<uint64_t>(t.Day), 2) + Digits(static_cast<uint64_t>(t.Hour), 2) +
                       Digits(static_cast<uint64_t>(t.Minute), 2) + Digits(static_cast<uint64_t>(t.Second), 2) +
                       Digits(static_cast<uint64_t>(t.Millisecond), 3) + Digits(serialCounter % 100, 2);
    serialCounter++;
    // Only a year past four digits can push the text over 19; the message shows and StoreSerial
    // keeps the first 19 characters.
    if (text.size() > kSerialNoChars)
        ShowMessage(Texts().SerialAutoTooLong);
    StoreSerial(out, text);
}

void MakeIncSerial(char (&out)[20], const TOptionSettings& settings, uint32_t& serialCounter)
{
    std::string text = FieldText(settings.First11Code);
    // Example: code "AB" becomes "000000AB", then counter 26 adds "0000001A", 16 characters in
    // all; an 11-character code makes 19.
    if (text.size() < 8)
        text.insert(0, 8 - text.size(), '0');
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(serialCounter));
    text += hex;
    // Cut, it would lose the counter's last digit: sixteen devices, one number.
    if (text.size() > static_cast<size_t>(kSerialNoChars)) {
        StoreSerial(out, "");
        return;
    }
    serialCounter++;
    StoreSerial(out, text);
}

void MakeFixedSerial(char (&out)[20], const TOptionSettings& settings)
{
    const std::string text = FieldText(settings.Fixed19Code);
    StoreSerial(out, text.size() > static_cast<size_t>(kSerialNoChars) ? "" : text);
}

std::string SerialNumberCutText(const TOptionSettings& settings)
{
    const TStationTexts& t = Texts();
    if (settings.SerialMode == 1) {
        const size_t n = FieldText(settings.First11Code).size();
        if (n > static_cast<size_t>(kFirst11Chars))
            return std::string(t.SerialIncTooLong) + "\n" + t.SerialCutFirst11 + std::to_string(n) + t.SerialCutIncTail;
    } else if (settings.SerialMode == 2) {
        const size_t n = FieldText(settings.Fixed19Code).size();
        if (n > static_cast<size_t>(kSerialNoChars))
            return std::string(t.SerialFixedTooLong) + "\n" + t.SerialCutFixed19 + std::to_string(n) +
                   t.SerialCutFixedTail;
    }
    return "";
}

void MakeSerialNumber(char (&out)[20], const TOptionSettings& settings, uint32_t& serialCounter)
{
    switch (settings.SerialMode) {
    case 0:
        MakeAutoSerial(out, serialCounter);
        break;
    case 1:
        MakeIncSerial(out, settings, serialCounter);
        break;
    case 2:
        MakeFixedSerial(out, settings);
        break;
    default:
        ShowMessage(Texts().SerialTypeError);
        MakeAutoSerial(out, serialCounter);
        break;
    }
}

bool SerialsFromCounter(const TOptionSettings& settings) { return settings.SerialMode != 2; }

void PreparePortRecord(TPortRecord& record, const TOptionSettings& settings, uint32_t& serialCounter)
{
    record.Settings = settings;
    MakeSerialNumber(record.SerialNo, settings, serialCounter);
    // FixChannel counts from 1 and the CE list from 0: FixChannel 3 stores CE 2 in the first
    // entry, and every other entry becomes 0xFF.
    if (settings.FixChannel != 0) {
        record.CeCount = 1;
        record.DetectedCeCount = 1;
        std::memset(record.CeList, 0xFF, sizeof record.CeList);
        record.CeList[0] = static_cast<uint8_t>(settings.FixChannel - 1);
    }
}
