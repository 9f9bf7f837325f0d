// The flag that tells the system not to tell the controller's devices apart by their USB
// serial number: a one-byte binary value in the settings store while Mastrel runs.
#pragma once

constexpr char UsbFlagsKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\UsbFlags";
constexpr char UsbFlagValue[] = "IgnoreHWSerNum9E4B0104";

// Creates the value (REG_BINARY 01) when it does not exist; an existing one stays as it is.
// Nothing happens, and nothing is reported, when the key cannot be opened for writing.
void SetUsbFlag();
// Deletes the value when it exists and can be read.
void ClearUsbFlag();
