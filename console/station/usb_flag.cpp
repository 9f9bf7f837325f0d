/*
 * Sets and clears one registry value, opening the key writable each time. Any failure is silently
 * ignored.
 */
#include "console/station/usb_flag.h"

#include <cstdint>
#include <vector>

#include "platform/registry.h"

void SetUsbFlag()
{
    platform::TRegistryKey key;
    if (!key.Open(UsbFlagsKey, true))
        return;
    size_t size = 0;
    // Only the value's presence is tested, so an existing value keeps its content.
    if (!key.ValueSize(UsbFlagValue, size))
        key.WriteBinary(UsbFlagValue, std::vector<uint8_t>{0x01});
}

void ClearUsbFlag()
{
    platform::TRegistryKey key;
    if (!key.Open(UsbFlagsKey, true))
        return;
    std::vector<uint8_t> data;
    if (key.ReadValue(UsbFlagValue, data))
        key.DeleteValue(UsbFlagValue);
}
