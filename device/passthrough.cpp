/*
 * Builds and reads the two pass-through request blocks at the byte offsets of passthrough.h.
 * FillHeader writes the shared header. The buffered and direct forms differ only in the offset-20
 * field and in where the data lives. RequestFromHeader turns a filled header back into a
 * ScsiRequest, and StoreResult copies the backend's status and sense into the block. Each attempt
 * therefore goes fill, convert, submit to the backend, store.
 */
#include "device/passthrough.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace {

using namespace PassThrough;
using platform::GetLe32;
using platform::PutLe16;
using platform::PutLe32;

// The header both blocks share; `bufferField` is the value at offset 20.
void FillHeader(uint8_t* b, const TCommandBlock& cmd, uint32_t bufferField)
{
    // Length is the 44-byte header size, not the size of the whole block.
    PutLe16(b + OffLength, static_cast<uint16_t>(HeaderLength));
    b[OffPathId] = 0;
    b[OffTargetId] = TargetId;
    b[OffLun] = 0;
    b[OffCdbLength] = cmd.CdbLength;
    b[OffSenseInfoLength] = SenseInfoLength;
    b[OffDataIn] = cmd.DataIn;
    PutLe32(b + OffDataTransferLength, cmd.DataTransferLength);
    PutLe32(b + OffTimeOutValue, cmd.TimeOutValue);
    PutLe32(b + OffDataBuffer, bufferField);
    PutLe32(b + OffSenseInfoOffset, static_cast<uint32_t>(OffSense));
    std::memcpy(b + OffCdb, cmd.Cdb, CdbSize);
}

platform::ScsiRequest RequestFromHeader(const uint8_t* b)
{
    platform::ScsiRequest r;
    std::memcpy(r.Cdb, b + OffCdb, CdbSize);
    // The header's CdbLength is capped at 16, so the request never claims more command bytes than
    // Cdb holds.
    r.CdbLength = std::min<uint8_t>(b[OffCdbLength], static_cast<uint8_t>(CdbSize));
    // Any DataIn value other than 1 is treated as a transfer out.
    r.Direction = b[OffDataIn] == DataIn ? platform::DataDirection::In : platform::DataDirection::Out;
    r.DataLength = GetLe32(b + OffDataTransferLength);
    r.TimeoutSeconds = GetLe32(b + OffTimeOutValue);
    return r;
}

void StoreResult(uint8_t* b, const platform::ScsiRequest& r)
{
    b[OffScsiStatus] = r.ScsiStatus;
    // The copy is bounded by the backend's length, the request's Sense array and 24. Example: 32
    // returned sense bytes copy only 24, and the rest of the area keeps its zeros from the fill.
    size_t n = std::min<size_t>({r.SenseLength, sizeof(r.Sense), SenseInfoLength});
    std::memcpy(b + OffSense, r.Sense, n);
}

} // namespace

bool FillPassThroughBytes(uint8_t* block, size_t size, const TCommandBlock& cmd)
{
    std::memset(block, 0, size);
    // The block is zeroed before the check, so a refused block carries no old header. The size
    // test runs first so that size - OffData cannot underflow. Example: the 8784-byte block
    // refuses a transfer of 8705.
    if (size < OffData || cmd.DataTransferLength > size - OffData)
        return false;
    // Buffered data sits right after the sense area, so DataBufferOffset holds 80.
    FillHeader(block, cmd, static_cast<uint32_t>(OffData));
    return true;
}

void FillPassThroughDirect(TPassThroughDirect& block, const TCommandBlock& cmd, void* data)
{
    std::memset(block.Bytes, 0, sizeof(block.Bytes));
    FillHeader(block.Bytes, cmd, 0);
    block.DataBuffer = data;
}

platform::ScsiRequest RequestFromBytes(uint8_t* block, size_t size)
{
    platform::ScsiRequest r = RequestFromHeader(block);
    // The length is bounded again from the header itself, so the request never reaches past the
    // block's end whatever the header says.
    size_t area = size > OffData ? size - OffData : 0;
    r.DataLength = static_cast<uint32_t>(std::min<size_t>(r.DataLength, area));
    r.Data = block + OffData;
    return r;
}

platform::ScsiRequest RequestFromBlock(TPassThroughDirect& block)
{
    platform::ScsiRequest r = RequestFromHeader(block.Bytes);
    // No bound is applied here: the caller's buffer must hold DataTransferLength bytes.
    r.Data = block.DataBuffer;
    return r;
}

void StoreResultBytes(uint8_t* block, const platform::ScsiRequest& request) { StoreResult(block, request); }

void StoreRequestResult(TPassThroughDirect& block, const platform::ScsiRequest& request)
{
    StoreResult(block.Bytes, request);
}
