// Serial numbers and the preparation of a port record: the settings in force copied into
// the record, a fresh serial number, and a fixed flash channel applied. The main window
// prepares its idle ports on every arrival handling and each started port at START; the
// headless runner prepares its port the same way, through this one piece of code.
#pragma once
#include <cstdint>

#include "records/option_settings.h"
#include "records/port_record.h"

// SerialNo holds at most 19 characters and its NUL.
constexpr int kSerialNoChars = 19;
// The leading code of an increased number: 11 characters and 8 hexadecimal digits fill 19.
constexpr int kFirst11Chars = 11;

// YYYYMMDDhhmmssmmm and the counter modulo 100 in two digits; the counter advances by one.
void MakeAutoSerial(char (&out)[20], uint32_t& serialCounter);
// First11Code padded on the left with "0" to 8 characters, then the counter as 8 upper-case
// hexadecimal digits; the counter advances by one. A number that would not fit (a First11Code
// of 12 characters, without its end) is never made: `out` is left empty and the counter stays.
void MakeIncSerial(char (&out)[20], const TOptionSettings& settings, uint32_t& serialCounter);
// Fixed19Code as it is; the counter stays. A code of 20 characters (without its end) is never
// cut to a number: `out` is left empty.
void MakeFixedSerial(char (&out)[20], const TOptionSettings& settings);
// By SerialMode: 0 Auto, 1 Inc., 2 Fixed; any other value shows a message and makes an
// automatic one (the setting itself stays, so the message comes with every number).
void MakeSerialNumber(char (&out)[20], const TOptionSettings& settings, uint32_t& serialCounter);

// Why the settings' serial numbers would be longer than the 19 characters a port record holds,
// "" when they fit: a number cut to 19 characters would drop the counter's last digit (Inc.),
// so that devices share one number, or not be the one set (Fixed). The message of the kind
// ("Serial number increased generation over 19 digits", "The Fixed 19 Codes is 19 Bytes
// Limited"), then on a line of its own why and what to set in OPTION. START and mastrel-sim
// produce refuse such settings before any command; the preparation of a record makes no number
// from them and says nothing, so no message box comes per port.
std::string SerialNumberCutText(const TOptionSettings& settings);

// Whether the settings' serial numbers come from the counter: Auto, Inc. and a kind the station
// does not know (which makes automatic ones); Fixed takes nothing from it.
bool SerialsFromCounter(const TOptionSettings& settings);

// Settings copy, serial number, and with FixChannel n (1..) CeCount 1, DetectedCeCount 1,
// CeList n - 1 followed by seven 0xFF.
void PreparePortRecord(TPortRecord& record, const TOptionSettings& settings, uint32_t& serialCounter);
