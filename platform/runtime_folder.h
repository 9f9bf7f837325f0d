// The folder of the user's session that the programs keep their runtime files in: the
// drive-letter table that Mastrel and GetMastrelInfo share, the station's lock. Files there
// live no longer than the session (or the machine's /tmp) and belong to this user alone.
#pragma once
#include <string>

namespace platform {

// $XDG_RUNTIME_DIR when it is set, absolute and private (file_open.h: this user's own, written
// by no one else, reached through no link that others may change); else the fallback below,
// made with mode 0700 where missing. "" when neither is private. A runtime folder passed over
// and a fallback refused are each said once per process on standard error, so that the
// operator learns why the programs do not share their files.
std::string UserRuntimeFolder();

// The fallback: /tmp/mastrel-<effective user id>.
std::string RuntimeFallbackFolder();

} // namespace platform
