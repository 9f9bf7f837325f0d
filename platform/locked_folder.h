// A folder held under its lock while a file in it is read, changed and written back, so that
// two programs working in one folder (two runs of one tool, a tool beside the station) never
// both read the same value and write the same next one. The lock is a BSD lock (flock) on the
// folder itself: it needs no file of its own (a folder the user may not write can still be
// locked, and then says why nothing can be written there), and the kernel drops it with the
// process that holds it. The file is read and written through the folder's descriptor
// (ReadBoundedTextAt, WriteFileReplacingAt), never through its path again.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

class TLockedFolder {
public:
    // How long Take waits for another holder before it gives up: a holder keeps the lock for
    // the moment of a read and a write; one that keeps it longer is stopped or stuck.
    static constexpr uint32_t DefaultWaitMs = 10000;

    TLockedFolder() = default;
    ~TLockedFolder();
    TLockedFolder(const TLockedFolder&) = delete;
    TLockedFolder& operator=(const TLockedFolder&) = delete;

    // Opens the folder (links followed, as the working directory is reached) and takes its
    // lock exclusively, waiting up to `waitMs` of real time while another process holds it.
    // Raises EFOpenError "Cannot open file <folder> (<why>)" when the folder cannot be opened,
    // and when the lock cannot be had ("held by process N of user U for N ms", or the system's
    // reason).
    void Take(const std::string& folder, uint32_t waitMs = DefaultWaitMs);
    // Gives the lock back and closes the folder (nothing when none is held).
    void Release();
    bool Holds() const { return fd_ >= 0; }
    // The folder's descriptor (O_RDONLY | O_DIRECTORY), -1 when none is held.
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
    std::string path_;
};

} // namespace platform
