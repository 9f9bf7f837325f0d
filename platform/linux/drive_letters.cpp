/*
 * Gives drive letters to scanned disks and keeps them across scans. Update first drops or
 * refreshes held letters, then places the disks that hold none. LetterOf and SameDisk decide
 * identity throughout. ToText and FromText carry the table through its shared file, and FromText
 * skips any line that could break the rule of one letter per disk.
 */
#include "platform/linux/drive_letters.h"

#include <algorithm>
#include <sstream>

#include "platform/drives.h"

namespace platform::linux_drives {
namespace {

bool SameDisk(const BlockDisk& a, const BlockDisk& b)
{
    // When the kernel gives no sequence number, both sides hold 0, so such a disk is known by its
    // name alone.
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
        // A held disk missing from the scan loses its letter here, before any new disk is placed,
        // so a new disk can take that letter in the same update.
        if (found == scan.end())
            slot.reset();
        else
            slot->Type = found->Type;
    }

    // Only disks with no letter yet are placed, so a disk keeps its letter for as long as the
    // scans find it.
    std::vector<BlockDisk> fresh;
    for (const auto& disk : scan)
        if (LetterOf(disk) == 0)
            fresh.push_back(disk);
    // The sort is stable, so disks with equal sequence numbers keep the scan's kernel-name order.
    // For example, sequence numbers 7 and 5 are placed as 5, then 7.
    std::stable_sort(fresh.begin(), fresh.end(), [](const BlockDisk& a, const BlockDisk& b) {
        return a.DiskSeq < b.DiskSeq;
    });

    for (const auto& disk : fresh) {
        int index = -1;
        // With D held, a removable disk takes E; a fixed disk takes Z, and the next one takes Y.
        if (disk.Type == DRIVE_REMOVABLE) {
            for (int i = FirstLetter - 'A'; i <= LastLetter - 'A' && index < 0; i++)
                if (!letters_[i])
                    index = i;
        } else {
            for (int i = LastLetter - 'A'; i >= FirstLetter - 'A' && index < 0; i--)
                if (!letters_[i])
                    index = i;
        }
        // Every letter from D to Z is held, so the disk stays without one for now.
        if (index >= 0)
            letters_[index] = disk;
    }
}

uint32_t DriveLetters::Mask() const
{
    uint32_t mask = 0;
    // Disks at D and Z set bits 3 and 25, which gives 0x02000008.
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
    // A, B and C are never filled, so they answer with no disk.
    return letters_[letter - 'A'];
}

char DriveLetters::LetterOf(const BlockDisk& disk) const
{
    for (int i = 0; i < 26; i++)
        if (letters_[i] && SameDisk(*letters_[i], disk))
            return static_cast<char>('A' + i);
    return 0;
}

namespace {

// The kernel names a table line may carry: what the SCSI disk and CD-ROM drivers name.
bool PlausibleName(const std::string& name)
{
    return !name.empty() && name.size() <= 16 &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

} // namespace

std::string DriveLetters::ToText() const
{
    std::string text;
    // Lines come in letter order, so an unchanged table always gives the same text, and the shared
    // file is rewritten only when it really changed.
    for (int i = 0; i < 26; i++)
        if (letters_[i])
            text += std::string(1, static_cast<char>('A' + i)) + " " + letters_[i]->Name + " " +
                    std::to_string(letters_[i]->DiskSeq) + " " + std::to_string(letters_[i]->Type) + "\n";
    return text;
}

DriveLetters DriveLetters::FromText(const std::string& text)
{
    DriveLetters table;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string letter, name, extra;
        uint64_t seq = 0;
        uint32_t type = 0;
        // A line with fewer than four words, a word that is not a number, or a fifth word is
        // skipped.
        if (!(words >> letter >> name >> seq >> type) || (words >> extra))
            continue;
        // A lower-case letter is also refused here, since 'd' and the letters after it are above
        // 'Z'.
        if (letter.size() != 1 || letter[0] < FirstLetter || letter[0] > LastLetter || !PlausibleName(name) ||
            (type != DRIVE_REMOVABLE && type != DRIVE_FIXED && type != DRIVE_CDROM))
            continue;
        BlockDisk disk{name, seq, type};
        auto& slot = table.letters_[letter[0] - 'A'];
        // The first line for a letter wins, and a disk already placed under an earlier letter is
        // not given a second one.
        if (!slot && table.LetterOf(disk) == 0)
            slot = disk;
    }
    return table;
}

} // namespace platform::linux_drives
