// The folder of the user's session that the programs keep their runtime files in: the
// drive-letter table that Mastrel and GetMastrelInfo share. Files there live no longer than the session (or the machine's
// /tmp) and belong to this user alone.
#pragma once
#include <cstdint>
#include <string>

#include "platform/file_open.h"

namespace platform {

// $XDG_RUNTIME_DIR when it is set, absolute and private (file_open.h: this user's own, written
// by no one else, reached through no link that others may change); else the fallback below,
// made with mode 0700 where missing. "" when neither is private. A runtime folder passed over
// and a fallback refused are each said once per process on standard error, so that the
// operator learns why the programs do not share their files.
std::string UserRuntimeFolder();

// The fallback: /tmp/mastrel-<effective user id>.
std::string RuntimeFallbackFolder();

// The machine's runtime folder of the station's operators, where what is kept is one per
// machine rather than one per user: /run/mastrel, made at every boot by the install's
// tmpfiles.d entry (root's, group mastrel, mode 3770: setgid, sticky, nothing for others),
// with the files kept there (the station's lock file: root's, group mastrel, mode 0660).
std::string MachineRuntimeFolder();
// For tests: use this folder instead ("" goes back to /run/mastrel).
void SetMachineRuntimeFolder(const std::string& path);

// The group of the station's operators, whose the machine's runtime folder is: "mastrel".
std::string MachineRuntimeGroupName();
// Its group id: the group database's "mastrel" (-1 when the machine has no such group).
int64_t MachineRuntimeGroupId();
// For tests: take this group id for it (-1 goes back to the group database's "mastrel").
void SetMachineRuntimeGroup(int64_t gid);
// Whether this process has that group (its effective group or one of its others).
bool InMachineRuntimeGroup();
// The group a folder is shared in by the station's operators (a working directory several
// operators take turns in): the station's group where the folder `folder` (relative to
// `folderFd`, "." for that folder itself) is of that group and may be written by it, and this
// process is one of them; -1 otherwise.
int64_t OperatorsGroupOf(int folderFd, const std::string& folder = ".");
// A file this process has just made in such a folder is made the group's as well: of that
// group, which may read and write it as its owner may (the other users' rights stay as the umask
// left them), so that the next operator's run can write it again. Nothing with -1. Answers 0, or
// the system's error number when the file could not be changed.
int ShareMadeFile(int fd, int64_t group);
// Whether this process runs as root (effective user id 0).
bool EffectiveUserIsRoot();

// Opens the machine's runtime folder into `folder` as a folder of group trust (file_open.h,
// TFolderTrust::Group) of the operators' group. False when it is missing (a machine without the
// install) or refused: a folder that is not the install's or that this user may not open (not
// in its group); `why` then says so: "The machine's runtime folder /run/mastrel is missing",
// "... belongs to user N, not to root", "... belongs to group N, not to mastrel", "... may be
// written by others", "... is a symbolic link", "... cannot be opened (Permission denied)".
bool OpenMachineRuntimeFolder(TPrivateFolder& folder, std::string& why);

// Says the text on standard error once per process (the same text again says nothing).
void SayOnce(const std::string& text);

} // namespace platform
