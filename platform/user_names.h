// The names of users and groups as the system's databases give them, for messages that say
// whose a process or a file is.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The user's login name; the number itself where the database has no name for it (or for a
// negative number).
std::string UserName(int64_t uid);
// The group's name; the number itself where the database has no name for it.
std::string GroupName(int64_t gid);

} // namespace platform
