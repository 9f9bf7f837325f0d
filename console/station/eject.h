// Eject All's removal of the controller's devices from the system, so that the operator can
// unplug them safely.
#pragma once
#include <cstdint>
#include <string>

// The hardware-ID prefix Eject All removes: the controller's own USB vendor and product,
// whatever VID and PID the settings give produced devices.
extern const char* const kEjectHardwareIdPrefix;   // "USB\VID_9E4B&PID_0104"

// Removes the present USB devices whose first hardware ID, in upper case, begins with
// `prefix`, in the system's enumeration order, through the drive backend's eject service.
// A device that another program holds (another station's run, the viewer's query, the
// simulator's produce: its device lock, taken here without waiting) is passed over and stays
// plugged in; every other one is held against other programs until its removal is done.
// Each device asked to go counts `deviceCount` (the number of mapped devices) down by one, also
// one whose removal failed, and the search stops when it reaches 0; a count of 0 at the
// beginning wraps, so every matching device is removed. A refused removal ends the search and
// returns true; `refusal` (when given) then says why, in words for the operator
// (EjectRefusalText), and Eject All shows it once. A device whose hardware ID cannot be read or
// a list that cannot be read ends the search silently and returns false: nothing was refused.
bool EjectDevices(const std::string& prefix, uint8_t& deviceCount, std::string* refusal = nullptr);

// The one message Eject All shows when a removal failed: the edition's text and why (the
// eject service's words, or the last error number when it has none).
std::string EjectRefusalText(const std::string& refusal, uint32_t lastError);
