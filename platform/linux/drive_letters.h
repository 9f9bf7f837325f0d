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
//
// The letters are one table for the whole machine (SharedDriveTable keeps it in a file), so
// the table has a text form: one line per letter, "<letter> <kernel name> <diskseq> <type>".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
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

    std::string ToText() const;
    // The table of a text: lines that are not a letter D..Z with a kernel name, a diskseq and
    // a drive type are passed over, as are a letter or a disk met a second time (the file is
    // outside input; a damaged line costs only its letter).
    static DriveLetters FromText(const std::string& text);
    bool operator==(const DriveLetters&) const = default;

private:
    std::optional<BlockDisk> letters_[26];
};

} // namespace platform::linux_drives
