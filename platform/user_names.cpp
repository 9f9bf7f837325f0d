/*
 * Turns numeric user and group IDs into names through the reentrant passwd and group lookups,
 * falling back to the number as decimal text.
 */
#include "platform/user_names.h"

#include <grp.h>
#include <pwd.h>

#include <vector>

namespace platform {

std::string UserName(int64_t uid)
{
    struct passwd entry{};
    struct passwd* found = nullptr;
    // An entry whose strings need more than these 16384 bytes makes the lookup fail, and the
    // number is answered.
    std::vector<char> buf(16384);
    // A negative uid never reaches the lookup, and a failed call, a missing entry or an empty name
    // all fall through: uid 1000 without an entry gives "1000".
    if (uid >= 0 && ::getpwuid_r(static_cast<uid_t>(uid), &entry, buf.data(), buf.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0')
        return found->pw_name;
    return std::to_string(uid);
}

std::string GroupName(int64_t gid)
{
    struct group entry{};
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (gid >= 0 && ::getgrgid_r(static_cast<gid_t>(gid), &entry, buf.data(), buf.size(), &found) == 0 &&
        found != nullptr && found->gr_name != nullptr && found->gr_name[0] != '\0')
        return found->gr_name;
    return std::to_string(gid);
}

} // namespace platform
