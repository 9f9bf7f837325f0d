// Files of the working directory, with the form library's stream errors.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class EStreamError : public std::runtime_error {
public:
    explicit EStreamError(const std::string& message) : std::runtime_error(message) {}
};
// "Cannot open file <name>"
class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& fileName);
    // "Cannot open file <name> (<why>)": the file is there but is none the programs read.
    EFOpenError(const std::string& fileName, const std::string& why);
};
// "Cannot create file <name>", or "Cannot create file <name> (<why>)" where the reason is known
// (a file that is there but may not be written, the system's reason: "Permission denied").
class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const std::string& fileName);
    EFCreateError(const std::string& fileName, const std::string& why);
};
// "Cannot create file <name> (<why>)": the name is taken by something the programs never
// write through (a symbolic link, a FIFO, a device, a folder, a file with another hard link).
class EFileRefused : public EFCreateError {
public:
    EFileRefused(const std::string& fileName, const std::string& why) : EFCreateError(fileName, why) {}
};
// Input/output error with a message of the caller's choosing.
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(const std::string& message) : std::runtime_error(message) {}
};
// "Stream write error <name>" (a short write, a full disk), with the system's reason in
// parentheses where it is known.
class EWriteError : public EStreamError {
public:
    explicit EWriteError(const std::string& fileName);
    EWriteError(const std::string& fileName, const std::string& why);
};
// "Stream read error" (the file opened but could not be read).
class EReadError : public EStreamError {
public:
    explicit EReadError(const std::string& fileName);
};

// Two or more names in one folder match a file name without regard to letter case, and none
// matches it exactly: "Ambiguous file name <name>: <first> and <second>".
class EAmbiguousFileName : public EStreamError {
public:
    EAmbiguousFileName(const std::string& fileName, const std::string& first, const std::string& second);
};

// Turns a station file name (".\folder\name", "name") into a path relative to the working
// directory: every "\" becomes "/". Pure text; nothing is looked up.
std::string StationPath(const std::string& stationName);

// Looks a path up as the station's original platform does, without regard to letter case:
// folder by folder, the exact name when it exists, else the one name in that folder that
// matches it when ASCII letters are compared without case. Answers the path of what was found;
// from the first component that matches nothing on, the rest stays as given (a file to be
// made gets the name the station gives it). Raises EAmbiguousFileName when a component has
// no exact match and two or more case-insensitive ones.
std::string MatchPathNoCase(const std::string& path);

// The path of a file of the working directory as the station names it: StationPath, looked up
// with MatchPathNoCase. Every reader and writer of the working directory goes through it, so
// "VENDOR.CFG", "Option.cfg" or "PR_ERASE.BIN" are the files the station means.
std::string WorkPath(const std::string& stationName);

// True when something that is not a folder is there (links followed), as the station's
// platform answers for a file name: a FIFO or a device "exists", and the reader then refuses it
// like a file that cannot be opened.
bool FileExists(const std::string& path);
// Opens the file for reading (others may go on reading and writing it), answers its size in
// bytes and closes it again. Raises EFOpenError when it cannot be opened or is no regular file
// (file_open.h).
int64_t OpenedFileSize(const std::string& path);

// The process's working directory ("" when it cannot be read), and changing it (false when
// the folder cannot be entered). The file choosers of the options dialog keep it.
std::string GetCurrentDir();
bool SetCurrentDir(const std::string& path);

// Reads at most `maxBytes` bytes from the start of the file. Raises EFOpenError when the file
// cannot be opened or is no regular file (file_open.h), EReadError when reading it fails: a
// read error never passes for a short file.
std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t maxBytes);
// The largest data file the station reads whole (740flash.des, option.cfg, Vendor.cfg, the
// settings store): 1 MB. Its files are a few kilobytes.
constexpr int64_t kMaxDataFileBytes = 1 << 20;
// Reads the whole file, which may hold at most `maxBytes` bytes: a larger one is refused
// with EFOpenError "Cannot open file <path> (larger than N bytes)" before anything is read.
std::vector<uint8_t> ReadBoundedFile(const std::string& path, int64_t maxBytes);
// Reads at most `size` bytes from the start of the file over the start of `image`; the bytes
// the file does not reach keep what they held. Answers how many were read. Raises as
// ReadFileBytes.
size_t ReadFileInto(const std::string& path, uint8_t* image, size_t size);
// The same for a file of the working directory the operator lays out (a test program, a
// firmware image), whose refusal says why with the system's reason after the name (as
// OpenOperatorFileForReading): "Cannot open file <path> (No such file or directory)".
size_t ReadOperatorFileInto(const std::string& path, uint8_t* image, size_t size);
// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);
// Reads the whole file as text (bytes as they are). Raises EFOpenError or EReadError.
std::string ReadFileText(const std::string& path);
// Reads the whole file as text, refusing one larger than `maxBytes` (ReadBoundedFile).
std::string ReadBoundedText(const std::string& path, int64_t maxBytes);
// The same for the file `name` of the folder open as `folderFd`; messages name it `shown`.
std::string ReadBoundedTextAt(int folderFd, const std::string& name, const std::string& shown, int64_t maxBytes);

// The same as ReadBoundedTextAt for a file the programs also write there (option.cfg): read
// never through a symbolic link and only as a regular file with no other hard link
// (OpenFileForReadingNoFollowAt), so that what is read is the very file the write replaces.
// Raises EFOpenError ("a symbolic link", "a file with another hard link", "larger than N
// bytes", ...) or EReadError.
std::string ReadBoundedTextNoFollowAt(int folderFd, const std::string& name, const std::string& shown,
                                      int64_t maxBytes);
// The same for a path (relative to the working directory, or absolute).
std::string ReadBoundedTextNoFollow(const std::string& path, int64_t maxBytes);
// Why the name is no file of its own, which a write replacing it would lose or leave behind: "a
// symbolic link" (also one to nothing), "a FIFO", "a device", "a socket", "a file with another
// hard link"; "" otherwise (also where nothing is there, and for a folder, which no rename
// replaces). Links are not followed.
std::string NotOwnFileReason(const std::string& path);
// True when the name is taken by anything (a file, a folder, a link, also one to nothing).
bool NameTaken(const std::string& path);
// Keeps the file `name` of the folder open as `folderFd` under another name of that folder:
// `name` + `suffix`, or where that is taken `name` + `suffix` + ".1", ".2", ... (up to 999), by a
// rename that never replaces what holds a name (or a second link, where the file system has
// no such rename), then the folder is flushed. Answers the name it is kept under. Raises
// EWriteError with the system's reason when it cannot be renamed; `shown` names the file in
// the messages.
std::string KeepFileAsideAt(int folderFd, const std::string& name, const std::string& suffix, const std::string& shown);

// Replaces the file with the given bytes through a temporary file in the same folder that is
// flushed (fsync) and renamed over the old one, then the folder is flushed too, so a crash, a
// power cut or a full disk never leaves a damaged file and a return means the new bytes are
// on the disk. The temporary file gets a name of its own ("<name>.new-XXXXXX") and is created
// exclusively (O_EXCL, O_NOFOLLOW), so nothing planted under a name is ever opened (in a folder
// the station's operators share it is made the group's, ShareMadeFile); the rename
// replaces whatever the name held (a symbolic link is replaced, its target left alone). Raises
// EFCreateError when the temporary file cannot be made, EWriteError when writing or renaming
// fails (the old file then stays as it was and the temporary file is removed) or when the
// folder cannot be flushed after the rename (the new file is in place, but may not be on the
// disk yet).
void WriteFileReplacing(const std::string& path, const uint8_t* data, size_t size);
// The same for the file `name` of the folder open as `folderFd` (O_RDONLY, so that it can be
// flushed): the temporary file is made, renamed and flushed through that descriptor, never
// through a path; messages name the file `shown`.
void WriteFileReplacingAt(int folderFd, const std::string& name, const std::string& shown, const uint8_t* data,
                          size_t size);
// Makes the file with the given bytes only where nothing holds its name yet (no file, folder or
// link, not even a dangling one), and answers whether it did: whatever is there stays byte for
// byte as it was, also when it appeared while the bytes were being written. The bytes go to a
// temporary file of their own ("<name>.new-XXXXXX", created exclusively, flushed), which is put
// in place by a rename that never replaces (or a second link, where the file system has no such
// rename), then the folder is flushed. Raises EFCreateError when the folder cannot be opened or
// no temporary file made, EWriteError when writing or putting it in place fails (no temporary
// file is left behind).
bool WriteFileIfAbsent(const std::string& path, const uint8_t* data, size_t size);
