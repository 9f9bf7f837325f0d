// One SCSI request through the SG_IO ioctl of a whole-disk block device.
//
// Mapping of a ScsiRequest to the sg_io_hdr:
// - the command bytes are copied into the block's own 16-byte CDB area; the sg driver refuses
//   command lengths below 6, so a shorter command goes down as 6 bytes: its own bytes first,
//   zeros after them (the CDB area of the request is zero beyond its length anyway);
// - data in (device to host) is SG_DXFER_FROM_DEV, data out SG_DXFER_TO_DEV; no direction or
//   a length of 0 is SG_DXFER_NONE with no buffer;
// - the time-out in seconds becomes milliseconds;
// - the sense buffer is the request's own (32 bytes).
// A request succeeds when the ioctl succeeded and neither the host adapter nor the driver
// reports an error, except a data-in command that ended in CHECK CONDITION without moving
// data (FailedWithoutData): its buffer holds nothing the device sent. The SCSI status and the
// sense data are handed back but not judged otherwise.
#pragma once
#include <scsi/sg.h>

#include <cstdint>

#include "platform/drives.h"

namespace platform::linux_drives {

// The "last error" numbers of a failed request: errno values as they are, a host adapter
// status H as HostStatusError + H, a driver status D as DriverStatusError + D, a SCSI status S
// that failed the request as ScsiStatusError + S. The offsets keep them apart from errno
// values (host status 3, a time-out, is not errno 3).
constexpr uint32_t HostStatusError = 1000;
constexpr uint32_t DriverStatusError = 2000;
constexpr uint32_t ScsiStatusError = 3000;

// The CDB length that goes down to the sg driver.
constexpr uint8_t MinSgCdbLength = 6;

// The ioctl block of one request: the header and the CDB area it points to. It also points
// into the request (data, sense), so it lives no longer than the request and is not copied.
class SgIoBlock {
public:
    SgIoBlock() = default;
    SgIoBlock(const SgIoBlock&) = delete;
    SgIoBlock& operator=(const SgIoBlock&) = delete;

    sg_io_hdr_t Header{};
    uint8_t Cdb[16] = {};
};

// Fills the block for the request. False with an errno value in `error` when the request
// cannot be sent (CDB length 0 or above 16, a data length without a buffer).
bool MakeSgIo(ScsiRequest& request, SgIoBlock& block, uint32_t& error);

// Judges a finished ioctl: `ioctlResult` and the errno it left, and the header the kernel
// filled in. Copies the SCSI status, the sense length and the bytes moved (the transfer
// length less the residue) back into the request. False with the last-error number in
// `error` when the transport failed or the request failed without data.
bool JudgeSgIo(int ioctlResult, int ioctlErrno, const SgIoBlock& block, ScsiRequest& request,
               uint32_t& error);

// Sends the request on an opened whole-disk node. False with the last error set when it
// failed.
bool SendSgIo(int fd, ScsiRequest& request);

} // namespace platform::linux_drives
