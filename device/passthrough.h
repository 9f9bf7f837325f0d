// The request blocks of the command layer: the buffered block, whose data travels inside the
// block, and the direct block, whose data stays in the caller's buffer. Each is zero-filled
// and filled afresh for every attempt, then handed to the drive backend as one ScsiRequest.
//
// Both start with the 44-byte pass-through header (little-endian):
//   0 Length (uint16) = 44        2 ScsiStatus    3 PathId = 0   4 TargetId = 1   5 Lun = 0
//   6 CdbLength                   7 SenseInfoLength = 24         8 DataIn (0 out, 1 in)
//  12 DataTransferLength (uint32) 16 TimeOutValue (uint32, seconds)
//  20 DataBufferOffset = 80 (buffered) / DataBuffer (direct)     24 SenseInfoOffset = 48
//  28 Cdb[16]
// then a 4-byte filler at 44, the 32-byte sense area at 48 and, in the buffered block only,
// the data area at 80 (8704 bytes in the command layer's block).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/drives.h"

namespace PassThrough {
constexpr size_t HeaderLength = 44;
constexpr size_t OffLength = 0;
constexpr size_t OffScsiStatus = 2;
constexpr size_t OffPathId = 3;
constexpr size_t OffTargetId = 4;
constexpr size_t OffLun = 5;
constexpr size_t OffCdbLength = 6;
constexpr size_t OffSenseInfoLength = 7;
constexpr size_t OffDataIn = 8;
constexpr size_t OffDataTransferLength = 12;
constexpr size_t OffTimeOutValue = 16;
constexpr size_t OffDataBuffer = 20;   // DataBufferOffset (buffered) or DataBuffer (direct)
constexpr size_t OffSenseInfoOffset = 24;
constexpr size_t OffCdb = 28;
constexpr size_t CdbSize = 16;
constexpr size_t OffSense = 48;
constexpr size_t SenseSize = 32;
constexpr size_t OffData = 80;
constexpr size_t DataSize = 8704;

constexpr uint8_t TargetId = 1;
constexpr uint8_t SenseInfoLength = 24;
constexpr uint8_t DataOut = 0;         // SCSI_IOCTL_DATA_OUT
constexpr uint8_t DataIn = 1;          // SCSI_IOCTL_DATA_IN
} // namespace PassThrough

// A buffered block: the header, the sense area and a data area of DataAreaSize bytes. The
// command layer's block has the full 8704-byte data area; GetMastrelInfo sends its commands
// in a block of the same layout with a 2560-byte data area.
template <size_t DataAreaSize>
struct TPassThroughBlock {
    static constexpr size_t DataAreaBytes = DataAreaSize;
    static constexpr size_t Size = PassThrough::OffData + DataAreaSize;
    uint8_t Bytes[Size];
};

using TPassThroughBuf = TPassThroughBlock<PassThrough::DataSize>;   // 8784 bytes

// The direct block's DataBuffer slot (offset 20) is 4 bytes wide; an address of this
// platform does not fit there, so the slot stays 0 and the address travels beside the block.
struct TPassThroughDirect {
    static constexpr size_t Size = 80;
    uint8_t Bytes[Size];
    void* DataBuffer;
};

// The command bytes of one request and its header values.
struct TCommandBlock {
    uint8_t Cdb[PassThrough::CdbSize] = {};
    uint8_t CdbLength = 0;
    uint8_t DataIn = PassThrough::DataOut;
    uint32_t DataTransferLength = 0;
    uint32_t TimeOutValue = 0;
};

// The buffered block's work on its bytes (`size` = the whole block, header included).
bool FillPassThroughBytes(uint8_t* block, size_t size, const TCommandBlock& cmd);
platform::ScsiRequest RequestFromBytes(uint8_t* block, size_t size);
void StoreResultBytes(uint8_t* block, const platform::ScsiRequest& request);

// Zero-fills the block and writes the header. A buffered transfer is bounded by the data
// area: false (block zeroed, nothing else written) when the length exceeds it.
template <size_t N>
bool FillPassThroughBuf(TPassThroughBlock<N>& block, const TCommandBlock& cmd)
{
    return FillPassThroughBytes(block.Bytes, sizeof block.Bytes, cmd);
}
void FillPassThroughDirect(TPassThroughDirect& block, const TCommandBlock& cmd, void* data);

// The backend request for a filled block: CDB, length, direction (from DataIn), transfer
// length and time-out from the header; the data is the block's data area (the length
// bounded by it) or the direct block's buffer.
template <size_t N>
platform::ScsiRequest RequestFromBlock(TPassThroughBlock<N>& block)
{
    return RequestFromBytes(block.Bytes, sizeof block.Bytes);
}
platform::ScsiRequest RequestFromBlock(TPassThroughDirect& block);

// Writes what the backend returned (SCSI status, sense bytes up to SenseInfoLength) back
// into the block, as the driver would.
template <size_t N>
void StoreRequestResult(TPassThroughBlock<N>& block, const platform::ScsiRequest& request)
{
    StoreResultBytes(block.Bytes, request);
}
void StoreRequestResult(TPassThroughDirect& block, const platform::ScsiRequest& request);
