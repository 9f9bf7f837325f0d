// The system's own words for an error number, so that a message can say why a file could not
// be made or written ("Permission denied", "No space left on device") and not only that it
// could not.
#pragma once
#include <string>

namespace platform {

// The system's description of an errno value (strerror, thread-safe).
std::string SystemErrorText(int error);

} // namespace platform
