/*
 * Turns a ScsiRequest into one SG_IO call in three steps. MakeSgIo checks the request and fills an
 * SgIoBlock whose header points at the block's own CDB copy and at the request's data and sense
 * buffers. The ioctl then runs on that header, and JudgeSgIo reads the header back into the
 * request and picks the last-error number. SendSgIo chains the three steps and sets the last error
 * on either failure; MakeSgIo and JudgeSgIo touch no file descriptor, so each can be called on its
 * own.
 */
#include "platform/linux/sg_io.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/lasterror.h"

namespace platform::linux_drives {
namespace {

// The driver status bits that mean an error; 0x08 only says that sense data came back.
constexpr uint16_t DriverErrorMask = 0x07;

} // namespace

bool MakeSgIo(ScsiRequest& request, SgIoBlock& block, uint32_t& error)
{
    // Checked before anything is written to the block, so a refused request leaves the block
    // untouched; a length above 16 would overrun the CDB copy.
    if (request.CdbLength == 0 || request.CdbLength > sizeof(block.Cdb)) {
        error = EINVAL;
        return false;
    }
    bool hasData = request.Direction != DataDirection::None && request.DataLength != 0;
    if (hasData && request.Data == nullptr) {
        error = EINVAL;
        return false;
    }
    std::memset(&block.Header, 0, sizeof(block.Header));
    // The CDB area is zeroed before the copy so the padding up to cmd_len is zeros. For example, a
    // 3-byte command goes down as its 3 bytes followed by 3 zeros.
    std::memset(block.Cdb, 0, sizeof(block.Cdb));
    std::memcpy(block.Cdb, request.Cdb, request.CdbLength);

    sg_io_hdr_t& h = block.Header;
    h.interface_id = 'S';
    // For example, CdbLength 10 stays 10, while CdbLength 3 becomes 6.
    h.cmd_len = std::max(request.CdbLength, MinSgCdbLength);
    h.cmdp = block.Cdb;
    h.mx_sb_len = sizeof(request.Sense);
    h.sbp = request.Sense;
    if (!hasData) {
        h.dxfer_direction = SG_DXFER_NONE;
        h.dxfer_len = 0;
        h.dxferp = nullptr;
    } else {
        h.dxfer_direction = request.Direction == DataDirection::In ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        h.dxfer_len = request.DataLength;
        h.dxferp = request.Data;
    }
    // UINT_MAX would mean "no time-out"; a huge value is held just below it.
    uint64_t ms = static_cast<uint64_t>(request.TimeoutSeconds) * 1000u;
    h.timeout = static_cast<unsigned int>(std::min<uint64_t>(ms, UINT_MAX - 1u));
    return true;
}

bool JudgeSgIo(int ioctlResult, int ioctlErrno, const SgIoBlock& block, ScsiRequest& request,
               uint32_t& error)
{
    if (ioctlResult < 0) {
        // An ioctl failure that left errno at 0 still reports a nonzero error, EIO.
        error = ioctlErrno > 0 ? static_cast<uint32_t>(ioctlErrno) : static_cast<uint32_t>(EIO);
        return false;
    }
    const sg_io_hdr_t& h = block.Header;
    request.ScsiStatus = h.status;
    // The status and sense length are copied before the host and driver checks, so they reach the
    // request even when those checks fail.
    request.SenseLength = std::min<uint8_t>(h.sb_len_wr, sizeof(request.Sense));
    if (h.host_status != 0) {
        error = HostStatusError + h.host_status;
        return false;
    }
    if ((h.driver_status & DriverErrorMask) != 0) {
        // For example, driver status 0x08 (sense only) passes, but 0x0A has bit 0x02 set and fails
        // as 2000 + 10 = 2010.
        error = DriverStatusError + h.driver_status;
        return false;
    }
    // The residue is what the device did not move; a driver that cannot tell leaves it 0.
    const int64_t moved = static_cast<int64_t>(h.dxfer_len) - h.resid;
    request.Transferred = static_cast<uint32_t>(std::clamp<int64_t>(moved, 0, h.dxfer_len));
    // Only a request whose transport was clean reaches this SCSI-status test; host and driver
    // errors take precedence.
    if (FailedWithoutData(request)) {
        error = ScsiStatusError + h.status;
        return false;
    }
    return true;
}

bool SendSgIo(int fd, ScsiRequest& request)
{
    SgIoBlock block;
    uint32_t error = 0;
    if (!MakeSgIo(request, block, error)) {
        SetLastError(error);
        return false;
    }
    int rc = ioctl(fd, SG_IO, &block.Header);
    // errno is captured right after the ioctl, before any other call can change it.
    int err = rc < 0 ? errno : 0;
    if (!JudgeSgIo(rc, err, block, request, error)) {
        SetLastError(error);
        return false;
    }
    return true;
}

} // namespace platform::linux_drives
