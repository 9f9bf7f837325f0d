/*
 * Sends the viewer's four data-in commands through the drive backend's pass-through. Each reader
 * builds a command with DataInCommand, whose transfer length equals the answer size, and hands it
 * to Send. Send fills a pass-through block and runs the request once. It copies the answer out
 * only when the whole transfer length came back.
 */
#include "viewer/core/viewer_commands.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/lasterror.h"

namespace viewer {

namespace {

constexpr uint32_t ErrorInvalidParameter = 87;

// One attempt: fill the block, send it, copy `length` answer bytes on success. An answer
// shorter than the transfer length fails the attempt.
bool Send(HANDLE h, const TCommandBlock& cmd, uint8_t* out, size_t length)
{
    TViewerPassThroughBuf block;
    // A transfer length below the bytes to copy would copy more than the device was asked for, so
    // it is refused with last error 87, as a block that cannot be filled is.
    if (!FillPassThroughBuf(block, cmd) || length > cmd.DataTransferLength) {
        SetLastError(ErrorInvalidParameter);
        return false;
    }
    platform::ScsiRequest request = RequestFromBlock(block);
    bool ok = platform::Drives().PassThrough(h, request);
    // The result is stored into the block before `ok` is checked, so a failed request leaves its
    // outcome there too.
    StoreRequestResult(block, request);
    if (!ok)
        return false;
    // Fewer bytes than asked: the answer is not the device's whole answer.
    if (platform::ShortDataIn(request)) {
        SetLastError(platform::ErrorShortDataIn);
        return false;
    }
    std::memcpy(out, block.Bytes + PassThrough::OffData, length);
    return true;
}

TCommandBlock DataInCommand(std::initializer_list<uint8_t> cdb, uint32_t length)
{
    TCommandBlock cmd;
    size_t i = 0;
    for (uint8_t b : cdb)
        cmd.Cdb[i++] = b;
    cmd.CdbLength = static_cast<uint8_t>(cdb.size());
    cmd.DataIn = PassThrough::DataIn;
    cmd.DataTransferLength = length;
    cmd.TimeOutValue = kViewerTimeOut;
    return cmd;
}

} // namespace

bool ReadCapacity(HANDLE h, uint8_t (&out)[8])
{
    return Send(h, DataInCommand({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sizeof out), out, sizeof out);
}

bool ReadChipInfo(HANDLE h, uint8_t (&out)[32])
{
    return Send(h, DataInCommand({0xFF, 0x08}, sizeof out), out, sizeof out);
}

bool ReadExternalRam(HANDLE h, uint16_t address, uint8_t length, uint8_t* out)
{
    if (length == 0) {
        SetLastError(ErrorInvalidParameter);
        return false;
    }
    TCommandBlock cmd = DataInCommand(
        {0xFF, 0x0D, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), length}, length);
    return Send(h, cmd, out, length);
}

bool Inquiry(HANDLE h, uint8_t (&out)[36])
{
    if (Send(h, DataInCommand({0x12, 0, 0, 0, 0x24, 0}, sizeof out), out, sizeof out))
        return true;
    Sleep(1000);
    return false;
}

} // namespace viewer
