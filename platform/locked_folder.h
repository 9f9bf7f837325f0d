// A folder held under its lock while a file in it is read, changed and written back, so that
// two programs working in one folder (two runs of one tool, a tool beside the station) never
// both read the same value and write the same next one. The lock is a BSD lock (flock) on a
// lock file of the folder, which only the folder's operator can open: made without any right
// for others (0600; 0660 with the station's group where the operators share the folder, below),
// opened never through a link and only as a regular file with this one name. A lock file that
// another user could open (another user's, open to others, open to a group that is not the
// station's) is refused by name, so no other user of the machine, who may read the folder,
// can hold the programs up by locking what they can read. The kernel drops the lock with the
// process that holds it; the file left behind locks nothing. The file is read and written
// through the folder's descriptor (ReadBoundedTextNoFollowAt, WriteFileReplacingAt), never
// through its path again.
//
// A folder of the station's operators (its group the station's, platform/runtime_folder.h, and
// writable by that group, as a working directory the operators share) takes a lock file of the
// group's: made 0660 in that group, and one that another member made there is locked as well.
// What the lock guards is the group's too: the files the programs make there are made the
// group's (ShareMadeFile), so each operator of the group writes them in turn.
#pragma once
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace platform {

// The lock is held by another process and was not given back in time: "The lock file <file> is
// held by process 1234 (sleep) of user bob (waited 10000 ms)", the holder as the kernel's
// records name it ("another program" where they name none).
class ELockHeld : public EStreamError {
public:
    ELockHeld(const std::string& file, const std::string& holder, uint64_t waitedMs);
};

class TLockedFolder {
public:
    // How long Take waits for another holder before it gives up: a holder keeps the lock for
    // the moment of a read and a write; one that keeps it longer is stopped or stuck.
    static constexpr uint32_t DefaultWaitMs = 10000;

    TLockedFolder() = default;
    ~TLockedFolder();
    TLockedFolder(const TLockedFolder&) = delete;
    TLockedFolder& operator=(const TLockedFolder&) = delete;

    // Opens the folder (links followed, as the working directory is reached). Raises
    // EFOpenError "Cannot open file <folder> (<why>)" when it cannot be opened.
    void Open(const std::string& folder);
    // Takes the lock of the open folder exclusively, on its lock file `lockName` (made where
    // missing), waiting up to `waitMs` of real time while another process holds it. Raises
    // EFCreateError with the system's reason when the file cannot be made, EFOpenError "Cannot
    // open file <folder>/<lockName> (<why>)" when it is refused ("a symbolic link", "a FIFO",
    // "a file with another hard link", "belongs to user bob: remove it, and the next run makes
    // it anew", "open to other users (mode 644)", "open to the group users (mode 660)") or
    // cannot be opened, and
    // ELockHeld when another process held it all that time.
    void Lock(const std::string& lockName, uint32_t waitMs = DefaultWaitMs);
    // Open, then Lock.
    void Take(const std::string& folder, const std::string& lockName, uint32_t waitMs = DefaultWaitMs);
    // Gives the lock back and closes the folder (nothing when none is held).
    void Release();
    bool Holds() const { return lockFd_ >= 0; }
    // The folder's descriptor (O_RDONLY | O_DIRECTORY), -1 when it is not open.
    int Fd() const { return fd_; }
    // The folder as given.
    const std::string& Path() const { return path_; }

    // Why the file `name` of the folder cannot be written, as this process's own rights and
    // the file system judge it (a file written whole is made beside its name and renamed over
    // it, so the folder must take new files; a file that is there must be writable too): ""
    // when both may be; else the system's reason ("Permission denied", "Read-only file
    // system"), followed, where it is the folder that refuses, by ": the folder <path> may not
    // be written".
    std::string WhyNotWritable(const std::string& name) const;

private:
    int fd_ = -1;
    int lockFd_ = -1;
    std::string path_;
};

} // namespace platform
