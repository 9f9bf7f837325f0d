// GetMastrelInfo's own device commands. Each sends its request once, in a request block of
// the command layer's layout with a 2560-byte data area (2640 bytes in all), zero-filled for
// the command. Success means the transport completed the request; SCSI status and sense are
// not examined. The answer is copied out only on success.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/passthrough.h"
#include "platform/drives.h"

namespace viewer {

using HANDLE = platform::DeviceHandle;

constexpr size_t kViewerDataArea = 2560;
using TViewerPassThroughBuf = TPassThroughBlock<kViewerDataArea>;
constexpr uint32_t kViewerTimeOut = 5;   // seconds

// READ CAPACITY(10): the last block address and the block length, both big-endian.
bool ReadCapacity(HANDLE h, uint8_t (&out)[8]);
// FF 08: the 32-byte chip information, beginning with the identity text.
bool ReadChipInfo(HANDLE h, uint8_t (&out)[32]);
// FF 0D: `length` bytes of external RAM from `address` into out (which holds that many).
// A length of 0 is refused without a command (last error 87).
bool ReadExternalRam(HANDLE h, uint16_t address, uint8_t length, uint8_t* out);
// INQUIRY of the 36-byte standard data. A failed request is followed by a pause of 1000 ms.
bool Inquiry(HANDLE h, uint8_t (&out)[36]);

} // namespace viewer
