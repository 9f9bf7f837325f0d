// The check of the operator's CD-ROM image before START hands it to the ports: a device's
// CD-ROM drive shows the image byte for byte, so a file that is no ISO 9660 volume, or only the
// first part of one, would pass every device and leave a drive no host can read. The check
// reads the primary volume descriptor alone (one 2048-byte sector) and compares the volume
// size it gives with the file's size.
#pragma once
#include <cstdint>
#include <functional>

// ISO 9660 puts its first volume descriptor in logical sector 16 of 2048 bytes.
constexpr int64_t kIsoDescriptorOffset = 32768;
constexpr int64_t kIsoDescriptorBytes = 2048;

enum class TIsoImageFault {
    None,                 // an ISO 9660 volume that the file holds whole
    Empty,                // the file holds no byte
    NoVolumeDescriptor,   // no primary volume descriptor at byte 32768, or one that is not sound
    ShorterThanVolume,    // the file ends before the volume its descriptor gives
    Unreadable,           // the descriptor's bytes are in the file but could not be read
};

struct TIsoImageCheck {
    TIsoImageFault Fault = TIsoImageFault::None;
    // The volume's size in bytes by its descriptor (volume space size times logical block
    // size); 0 when no sound descriptor was found.
    uint64_t VolumeBytes = 0;
};

// Reads at most `length` bytes of the image at `offset` into `buffer`; answers the count read.
using TIsoImageReader = std::function<int64_t(int64_t offset, uint8_t* buffer, int64_t length)>;

// Judges an image of `fileSize` bytes. A sound primary volume descriptor has type 1,
// "CD001", version 1, a logical block size of 512, 1024 or 2048 and a volume that holds the
// descriptor itself; its two-byte-order fields must agree. A file longer than its volume is
// taken (images are often padded). Reads only the descriptor, and nothing when the file is too
// short to hold it.
TIsoImageCheck CheckIsoImage(int64_t fileSize, const TIsoImageReader& read);
