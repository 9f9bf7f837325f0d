/*
 * Opens the file only to ask the platform which processes its flock record names, then closes it;
 * no lock is taken.
 */
#include "tests/support/lock_table.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/instance_lock.h"

namespace testsupport {

std::vector<pid_t> FlockHolders(const std::string& file)
{
    std::vector<pid_t> holders;
    // O_NOFOLLOW makes a link at the path fail to open, giving no holders; O_NONBLOCK keeps a FIFO
    // there from blocking the open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return holders;
    for (int64_t pid : platform::RecordedLockHolders(fd))
        holders.push_back(static_cast<pid_t>(pid));
    ::close(fd);
    return holders;
}

} // namespace testsupport
