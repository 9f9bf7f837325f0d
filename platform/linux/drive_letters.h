// Drive letters for the disks the scans find. A letter belongs to one disk from the scan
// that first sees it until the scan that no longer finds it.
//
// Removable disks take the lowest free letter from D upwards, so the station's devices get
// D, E, F... as they arrive. Fixed disks and CD-ROMs take the highest free letter from Z
// downwards, leaving the low letters to removable disks. A, B and C are never given (A and
// B are floppy letters the station skips; C would only mislead). A disk that finds no free
// letter has none until a later scan finds one free.
//
// A disk is its kernel name together with its disk sequence number: a kernel name that comes
// back with another sequence number is a new disk, and the old one's letter is released.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/block_disks.h"

namespace platform::linux_drives {

class DriveLetters {
public:
    static constexpr char FirstLetter = 'D';
    static constexpr char LastLetter = 'Z';

    // Brings the letters in step with a fresh scan: letters of disks not in it are released,
    // then the new disks get letters in the order they appeared (disk sequence, then name).
    void Update(const std::vector<BlockDisk>& scan);

    // Bit n set: letter 'A' + n is held by a disk.
    uint32_t Mask() const;
    // The disk holding the letter (upper case), if any.
    std::optional<BlockDisk> DiskAt(char letter) const;
    // The letter of a disk (0 when it has none).
    char LetterOf(const BlockDisk& disk) const;

private:
    std::optional<BlockDisk> letters_[26];
};

} // namespace platform::linux_drives
