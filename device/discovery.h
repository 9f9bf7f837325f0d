// Drive discovery, opening and controller identity: device paths by drive letter, the test
// whether a drive is a device of this controller, the port list's sixteen slots kept in step
// with the drives present, and the chip revision.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device/cmd.h"
#include "device/identity.h"
#include "records/chip_rev.h"

// The handle OpenDevice returns when the drive cannot be opened.
inline const HANDLE INVALID_HANDLE_VALUE = HANDLE::None();

// Opens a device path ("\\.\E:") for reading and writing, shared with every other opener of
// this process and with other programs' identity tests; a device that another program runs
// does not open (DeviceInUse). Returns INVALID_HANDLE_VALUE on failure (the last error says
// why). The caller closes it.
HANDLE OpenDevice(const std::string& path);
// The same for a run of commands that no other program may interleave (START to the port's
// result, COMPARE): the device is locked against other programs while the handle is open,
// after a moment's wait for another program's identity test. This process's own opens still
// share it.
HANDLE OpenDeviceExclusive(const std::string& path);
// Whether the last open failed because another program holds the device.
bool DeviceInUse();
// Closes a handle from OpenDevice; a none handle is left alone.
void CloseHandle(HANDLE h);

// 2 while the console maps devices for REFRESH: identity by INQUIRY and the REFRESH drive
// enumeration. Main thread only.
extern uint8_t CompareMode;
constexpr uint8_t CompareModeRefresh = 2;

// What tells the kind of device.
constexpr char ExpectedVendorId[] = "TAVO";       // INQUIRY bytes 8..11, any letter case
constexpr char ExpectedProductId[] = "KV740";     // INQUIRY bytes 16..20, any letter case

// Offsets of the 32-byte ReadChipInfo answer.
constexpr size_t ChipInfoVersionMajor = 15;
constexpr size_t ChipInfoVersionMinor = 17;
constexpr size_t ChipInfoRevisionLetter = 18;

// Whether the drive is a device of this controller (opens and closes its own handle).
// Normal form: ReadChipInfo answers the identity text. REFRESH form (CompareMode 2): INQUIRY
// names vendor TAVO and product KV740, whatever their letter case.
bool IsSupportedDevice(const std::string& path);

// Decodes a ReadChipInfo answer into the chip revision code 0..5.
uint8_t DecodeChipVersion(const uint8_t (&info)[32]);
// The chip revision code of a drive; 5 when it cannot be opened or does not answer.
uint8_t GetChipVersion(const std::string& path);

// The port list: one entry per port slot (16), a device path or the empty text; searched
// without regard to case.
using TDriveList = std::vector<std::string>;

// Puts every newly present device of this controller into the first empty slot (a device
// with no free slot is dropped). A removable drive that another program holds (DeviceInUse)
// cannot be asked and gets no command: it is put into a slot too, so that its port can say it
// is in use and an identification later takes it once it is free. True when at least one slot
// was filled.
bool AddNewDevices(TDriveList& driveList);
// Empties the slots whose drive is gone (in the REFRESH form, whose drive no longer passes the
// REFRESH identity test and is not held by another program). True when at least one slot is
// empty afterwards.
bool RemoveLostDevices(TDriveList& driveList);
