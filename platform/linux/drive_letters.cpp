#include "platform/linux/drive_letters.h"

#include <algorithm>

#include "platform/drives.h"

namespace platform::linux_drives {
namespace {

bool SameDisk(const BlockDisk& a, const BlockDisk& b)
{
    return a.Name == b.Name && a.DiskSeq == b.DiskSeq;
}

} // namespace

void DriveLetters::Update(const std::vector<BlockDisk>& scan)
{
    // Release the letters of disks that are gone (or whose name now names another disk);
    // a disk still present keeps its letter and takes the type the scan found.
    for (auto& slot : letters_) {
        if (!slot)
            continue;
        auto found = std::find_if(scan.begin(), scan.end(),
                                  [&](const BlockDisk& d) { return SameDisk(d, *slot); });
        if (found == scan.end())
            slot.reset();
        else
            slot->Type = found->Type;
    }

    std::vector<BlockDisk> fresh;
    for (const auto& disk : scan)
        if (LetterOf(disk) == 0)
            fresh.push_back(disk);
    std::stable_sort(fresh.begin(), fresh.end(), [](const BlockDisk& a, const BlockDisk& b) {
        return a.DiskSeq < b.DiskSeq;
    });

    for (const auto& disk : fresh) {
        int index = -1;
        if (disk.Type == DRIVE_REMOVABLE) {
            for (int i = FirstLetter - 'A'; i <= LastLetter - 'A' && index < 0; i++)
                if (!letters_[i])
                    index = i;
        } else {
            for (int i = LastLetter - 'A'; i >= FirstLetter - 'A' && index < 0; i--)
                if (!letters_[i])
                    index = i;
        }
        if (index >= 0)
            letters_[index] = disk;
    }
}

uint32_t DriveLetters::Mask() const
{
    uint32_t mask = 0;
    for (int i = 0; i < 26; i++)
        if (letters_[i])
            mask |= 1u << i;
    return mask;
}

std::optional<BlockDisk> DriveLetters::DiskAt(char letter) const
{
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z')
        return std::nullopt;
    return letters_[letter - 'A'];
}

char DriveLetters::LetterOf(const BlockDisk& disk) const
{
    for (int i = 0; i < 26; i++)
        if (letters_[i] && SameDisk(*letters_[i], disk))
            return static_cast<char>('A' + i);
    return 0;
}

} // namespace platform::linux_drives
