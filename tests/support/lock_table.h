// Who holds a lock file's flock now, as tests look at it: from the kernel's record of the
// machine's locks, without touching the lock (a test that tried it would take it, for a moment,
// from the process under test).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// The processes the kernel records as holding an flock on the file (each holder of a shared
// lock); none where the file is missing.
std::vector<pid_t> FlockHolders(const std::string& file);

} // namespace testsupport
