// COMPARE: every ready device gets the read/write timing bits of its flash, then the
// data-compare program of the settings is started.
#pragma once
#include <cstdint>
#include <string>

#include "records/option_settings.h"
#include "records/port_record.h"

// Bits 0..1 of the timing byte for a description row's timing code: 0x21 -> 2, 0x32 -> 1,
// any other -> 0.
constexpr uint8_t CompareTimingBits(uint8_t timingCode)
{
    return timingCode == 0x21 ? 2 : timingCode == 0x32 ? 1 : 0;
}

// The timing byte of one ready port's device at `path`: read, bits 0..1 set from the first
// description row whose ID bytes 0..3 equal the record's FlashId, written back. A failed
// read shows its message and writes nothing; a failed write shows its message. The handle
// is kept in the record's Device while in use and closed afterwards; it holds the device
// against other programs (OpenDeviceExclusive), and a device that another program holds
// gets no command: the message is the port's text head and DeviceInUse.
void SetCompareTiming(TPortRecord& record, const std::string& path);

// Starts the settings' data-compare program without waiting for it; a program that cannot be
// started shows the message with the error number.
void RunDataCompare(const TOptionSettings& settings);
