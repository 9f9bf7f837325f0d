// How the programs open the files they read and write, so that whoever may write their
// folders can neither redirect a write to another file nor stall a read.
//
// Reading: links are followed (an operator may link a preload file into place), and only a
// regular file is ever opened: its kind is looked at first through a descriptor that opens
// nothing (O_PATH), so a FIFO or a device node is refused without its driver seeing an open;
// the open itself never blocks nor takes a terminal (O_NONBLOCK, O_NOCTTY) and opens the very
// inode that was looked at, through that descriptor (/proc/self/fd), never the name a second
// time: a name swapped meanwhile for a FIFO or a device is not reached. Writing: a symbolic
// link is never followed, the open never blocks, and
// the file must be a regular file with no other hard link; a file to be emptied is emptied
// only after those checks. Files written whole go through a temporary file of their folder
// (WriteFileReplacing, files.h).
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// Why a file of this mode (st_mode) is not one the programs read or write: "a folder",
// "a FIFO", "a device", "a socket", "a symbolic link", "not a regular file"; "" for a regular
// file.
std::string NotRegularReason(uint32_t mode);

// Opens a file for reading (O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, links followed) and
// answers its descriptor. Raises EFOpenError: "Cannot open file <path>" when it cannot be
// opened, "Cannot open file <path> (<why>)" when it is no regular file or (maxBytes >= 0)
// larger than maxBytes ("larger than N bytes"). A name given to another file after the look
// changes nothing: the file looked at is the one read.
int OpenFileForReading(const std::string& path, int64_t maxBytes = -1);
// The same for a file the operator names (a preload file, the ISO image), whose refusal says
// why with the system's reason after the name: "Cannot open file <path> (No such file or
// directory)", "(Permission denied)".
int OpenOperatorFileForReading(const std::string& path);
// The same for the file `name` of the folder open as `folderFd` (AT_FDCWD: the working
// directory); messages name it `shown`.
int OpenFileForReadingAt(int folderFd, const std::string& name, const std::string& shown, int64_t maxBytes = -1);
// Opens the file `name` of the folder open as `folderFd` for reading as a written file is opened
// (OpenFileForWritingAt): never through a symbolic link, and only a regular file with no other
// hard link, looked at before the open (O_PATH) and the same after it. For a file of the
// programs' own folders that this process may not write (another operator's lock file). Raises
// EFOpenError as OpenFileForReadingAt ("a symbolic link", "a file with another hard link", ...).
int OpenFileForReadingNoFollowAt(int folderFd, const std::string& name, const std::string& shown);

// Opens the file `name` of a folder the install keeps for a group (TFolderTrust::Group), open
// as `folderFd`, for reading: a file the install made there, so never through a symbolic link,
// only a regular file, and only one owned by root and of `group`; another hard link to it is
// the same file and is allowed (the file is only read, or locked). Looked at before the open
// (O_PATH), then that inode opened. Raises EFOpenError as OpenFileForReadingAt, its reason
// "missing", "a FIFO", ..., "belongs to user N, not to root" or "of group N, not of group M".
int OpenInstalledFileAt(int folderFd, const std::string& name, const std::string& shown, uint32_t group);

enum class WriteOpen {
    Append,     // kept as it is, written at its end
    Truncate,   // emptied (after the checks)
};

// Opens a file for writing, creating it (mode 0644 less the umask; in a folder the station's
// operators share also the group's, ShareMadeFile) when missing, without following a symbolic
// link and without blocking; `existed` tells whether it was there.
// Raises EFileRefused ("Cannot create file <path> (<why>)") when the name is a symbolic link,
// a FIFO, a device, a folder or a file with another hard link, and EFCreateError when it cannot
// be opened or made for another reason: "Cannot create file <path> (exists and may not be
// written)" for a file there that this user may not write, "(exists on a read-only file
// system)", otherwise the system's reason ("Cannot create file <path> (Permission denied)" in
// a folder this user may not write). The descriptor
// is close-on-exec and in append mode for WriteOpen::Append.
int OpenFileForWriting(const std::string& path, WriteOpen how, bool* existed = nullptr);
// The same for the file `name` of the folder open as `folderFd`; messages name it `shown`.
int OpenFileForWritingAt(int folderFd, const std::string& name, const std::string& shown, WriteOpen how,
                         bool* existed = nullptr);

// A file opened by OpenFileForWriting, closed with the object.
class TWrittenFile {
public:
    // Raises as OpenFileForWriting.
    TWrittenFile(const std::string& path, WriteOpen how, bool* existed = nullptr);
    ~TWrittenFile();
    TWrittenFile(const TWrittenFile&) = delete;
    TWrittenFile& operator=(const TWrittenFile&) = delete;
    // Writes all the bytes (at the end in append mode); false when that failed.
    bool Write(const std::string& bytes);

private:
    int fd_ = -1;
};

// Shows the message (ShowMessage) the first time it is asked for this file in this process;
// later calls for the same file show nothing. For files whose refusal costs only their lines
// (the logs), so that a planted file is reported without a message per line.
void ShowFileRefusalOnce(const std::string& path, const std::string& message);

// A folder the programs keep their own files in (the settings store's, the runtime folder):
// a folder, not a symbolic link, owned by this user (the effective user id) and not writable
// by group or others. `why` says what is wrong otherwise.
bool IsPrivateFolder(const std::string& path, std::string* why = nullptr);

// Whom a folder opened by TPrivateFolder may belong to, as its descriptor shows.
enum class TFolderTrust {
    // This user's own (the effective user id), written by neither group nor others.
    Private,
    // Root's, kept for a group of users (a folder the install makes for the station's
    // operators): a folder owned by root that others may not write; one its group may write is
    // sticky, so that a member can neither remove nor rename another member's file.
    Group,
};

// A private folder opened once and used through its descriptor from then on: every file made,
// read, locked or renamed in it and the flush of the folder go through the descriptor
// (openat, renameat, fsync), so what was checked is what is used, whatever becomes of the path
// meanwhile (a folder exchanged for a link cannot redirect a write).
//
// The path is walked one component at a time from "/" (a relative path from the working
// directory), each opened with O_NOFOLLOW. A symbolic link on the way is followed only when the
// folder that holds it may be changed by no one but root and this user (a system's
// "/home -> var/home" is followed; a link in someone else's folder, or in /tmp, is not). The last
// component is never a link, and is checked on its descriptor as IsPrivateFolder says, or, for a
// folder of TFolderTrust::Group, as that kind says.
class TPrivateFolder {
public:
    TPrivateFolder() = default;
    ~TPrivateFolder();
    TPrivateFolder(TPrivateFolder&& other) noexcept;
    TPrivateFolder& operator=(TPrivateFolder&& other) noexcept;
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;

    // Opens the folder; `make` makes missing components (mode 0700; a folder of Group trust is
    // the install's and is never made), but only in a folder of this user's or root's: never in
    // another user's ("would be made in a folder of user N"). False, with Why() saying what is
    // wrong ("is missing", "is a symbolic link", "belongs to user N", ...), when it cannot be had.
    bool Open(const std::string& path, bool make, TFolderTrust trust = TFolderTrust::Private);
    bool IsOpen() const { return fd_ >= 0; }
    // The trust the folder was opened with.
    TFolderTrust Trust() const { return trust_; }
    // The folder's group (its st_gid when opened).
    uint32_t Group() const { return group_; }
    // The folder's descriptor (O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1 when not open.
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    const std::string& Why() const { return why_; }
    // The path of a file of the folder, as messages name it.
    std::string PathOf(const std::string& name) const;

private:
    int fd_ = -1;
    std::string path_;
    std::string why_;
    TFolderTrust trust_ = TFolderTrust::Private;
    uint32_t group_ = 0;
};

// For tests: a function called between a check and the use it guards, with the path concerned
// (a file to be read, looked at and about to be opened; a folder opened and checked, about to be
// used), so that a test can change what the path names in that instant. nullptr: none.
using TCheckedHook = void (*)(const std::string& path);
void SetCheckedHook(TCheckedHook hook);

} // namespace platform
