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

// YYYYMMDDhhmmssmmm and the counter modulo 100 in two digits; the counter advances by one.
void MakeAutoSerial(char (&out)[20], uint32_t& serialCounter);
// First11Code padded on the left with "0" to 8 characters, then the counter as 8 upper-case
// hexadecimal digits; the counter advances by one.
void MakeIncSerial(char (&out)[20], const TOptionSettings& settings, uint32_t& serialCounter);
// Fixed19Code as it is; the counter stays.
void MakeFixedSerial(char (&out)[20], const TOptionSettings& settings);
// By SerialMode: 0 Auto, 1 Inc., 2 Fixed; any other value shows a message and makes an
// automatic one (the setting itself stays, so the message comes with every number).
// A text longer than 19 characters shows its kind's message and keeps its first 19.
void MakeSerialNumber(char (&out)[20], const TOptionSettings& settings, uint32_t& serialCounter);

// Whether the settings' serial numbers come from the counter: Auto, Inc. and a kind the station
// does not know (which makes automatic ones); Fixed takes nothing from it.
bool SerialsFromCounter(const TOptionSettings& settings);

// Settings copy, serial number, and with FixChannel n (1..) CeCount 1, DetectedCeCount 1,
// CeList n - 1 followed by seven 0xFF.
void PreparePortRecord(TPortRecord& record, const TOptionSettings& settings, uint32_t& serialCounter);
