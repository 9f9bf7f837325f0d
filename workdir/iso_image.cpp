/*
 * Checks a CD-ROM image by reading only its primary volume descriptor through the caller's reader
 * and deriving the volume size from it. CheckIsoImage turns away empty or too-short files before
 * any read, then passes the 2048-byte buffer to VolumeBytes, whose 0 result also serves as the
 * NoVolumeDescriptor signal.
 */
#include "workdir/iso_image.h"

#include <cstring>

#include "platform/bytes.h"

namespace {

// Offsets within the primary volume descriptor.
constexpr size_t kTypeAt = 0;
constexpr size_t kIdentifierAt = 1;      // "CD001"
constexpr size_t kVersionAt = 6;
constexpr size_t kVolumeBlocksAt = 80;   // 32-bit, little-endian then big-endian
constexpr size_t kBlockSizeAt = 128;     // 16-bit, little-endian then big-endian
constexpr uint8_t kPrimaryDescriptor = 1;

// The volume's size in bytes, or 0 when the descriptor is no sound primary one.
uint64_t VolumeBytes(const uint8_t* d)
{
    if (d[kTypeAt] != kPrimaryDescriptor || std::memcmp(d + kIdentifierAt, "CD001", 5) != 0 || d[kVersionAt] != 1)
        return 0;
    const uint32_t blocks = platform::GetLe32(d + kVolumeBlocksAt);
    const uint16_t blockSize = platform::GetLe16(d + kBlockSizeAt);
    // Each both-byte-order field stores its value twice, the big-endian copy right after the
    // little-endian one (4 bytes later for the block count, 2 for the block size), and any
    // mismatch refuses the descriptor.
    if (blocks != platform::GetBe32(d + kVolumeBlocksAt + 4) || blockSize != platform::GetBe16(d + kBlockSizeAt + 2))
        return 0;
    if (blockSize != 512 && blockSize != 1024 && blockSize != 2048)
        return 0;
    // At most 2^32 blocks of 2048 bytes: no overflow.
    const uint64_t bytes = static_cast<uint64_t>(blocks) * blockSize;
    // The volume must reach the descriptor's end, 32768 + 2048 = 34816 bytes; 16 blocks of 2048
    // give only 32768 and are refused.
    if (bytes < static_cast<uint64_t>(kIsoDescriptorOffset + kIsoDescriptorBytes))
        return 0;
    return bytes;
}

} // namespace

TIsoImageCheck CheckIsoImage(int64_t fileSize, const TIsoImageReader& read)
{
    TIsoImageCheck check;
    if (fileSize <= 0) {
        check.Fault = TIsoImageFault::Empty;
        return check;
    }
    // This is tested first, so the reader is never asked for bytes past the file's end.
    if (fileSize < kIsoDescriptorOffset + kIsoDescriptorBytes) {
        check.Fault = TIsoImageFault::NoVolumeDescriptor;
        return check;
    }
    uint8_t descriptor[kIsoDescriptorBytes] = {};
    if (read(kIsoDescriptorOffset, descriptor, kIsoDescriptorBytes) != kIsoDescriptorBytes) {
        check.Fault = TIsoImageFault::Unreadable;
        return check;
    }
    check.VolumeBytes = VolumeBytes(descriptor);
    // Example: 1000 blocks of 2048 give 2048000 bytes; a 2000000-byte file gets ShorterThanVolume
    // and keeps VolumeBytes.
    if (check.VolumeBytes == 0)
        check.Fault = TIsoImageFault::NoVolumeDescriptor;
    else if (static_cast<uint64_t>(fileSize) < check.VolumeBytes)
        check.Fault = TIsoImageFault::ShorterThanVolume;
    return check;
}
