// The drive letters of the whole machine: one table that every program of the station on this
// machine keeps together, as the station's original platform keeps one set of drive letters.
// Mastrel and GetMastrelInfo, separate processes, thus show a present device under the same
// letter whatever each of them has seen before.
//
// The table is a small text file (DriveLetters' text form) changed under an exclusive lock
// on the file: a program takes the lock, reads the table, scans the disks, gives and releases
// letters, writes the table back when it changed and lets go. The scan happens under the
// lock, so a letter is never taken from a disk another program has just seen.
//
// The table's folder is opened once, when the table is made, and checked on that descriptor
// (file_open.h, TPrivateFolder): the file is opened in it by name alone, so the folder cannot be
// exchanged for a link to another one between the check and the use.
//
// When the file cannot be used (no runtime folder of the user's own, a file that cannot be
// opened, is no regular file of its own, or stays locked past a bounded wait), the letters of
// that scan are kept in the process alone, as a single program would; a folder refused and a
// lock that stayed taken are said on standard error.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_open.h"
#include "platform/linux/block_disks.h"
#include "platform/linux/drive_letters.h"

namespace platform::linux_drives {

// The table of the user's session: "mastrel-drive-letters" in $XDG_RUNTIME_DIR; without one,
// "drive-letters" in a folder /tmp/mastrel-<uid> of the user's own (runtime_folder.h: made with
// mode 0700, refused when someone else owns it or may write in it, and either said once).
// Empty when neither can be had.
std::string DefaultDriveTablePath();

class SharedDriveTable {
public:
    // How long an update waits for the table's lock (the platform clock's milliseconds)
    // before it keeps that scan's letters in the process.
    static constexpr uint32_t DefaultLockWaitMs = 2000;

    // An empty path keeps the letters in the process.
    explicit SharedDriveTable(std::string path, uint32_t lockWaitMs = DefaultLockWaitMs);

    // Brings the machine's table in step with a scan made under its lock and answers the
    // letters as they now stand (valid until the next update).
    const DriveLetters& Update(const std::function<std::vector<BlockDisk>()>& scan);

private:
    bool UpdateFile(const std::function<std::vector<BlockDisk>()>& scan);

    std::string path_;
    std::string name_;         // the file's name in its folder
    TPrivateFolder folder_;    // held open for the table's life
    uint32_t lockWaitMs_;
    DriveLetters local_;   // the letters as last seen (the whole table without a file)
};

} // namespace platform::linux_drives
