/*
 * Clears or sets three DAC-related capabilities in the calling thread's effective set using raw
 * capget and capset with version 3 headers. The constructor drops them only when the effective
 * user is root and records whether that worked; the destructor restores them only when the drop
 * succeeded.
 */
#include "tests/support/file_rights.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr unsigned kOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

// The calling thread's capability sets (version 3: two 32-bit words per set).
bool GetCaps(__user_cap_data_struct (&data)[2])
{
    // A pid of 0 in the header addresses the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool SetOverrides(bool on)
{
    __user_cap_data_struct data[2] = {};
    if (!GetCaps(data))
        return false;
    for (unsigned cap : kOverrides) {
        // Capability number cap lives in word cap / 32 at bit cap % 32; all three listed
        // capabilities are below 32, so only word 0 changes.
        const unsigned bit = 1u << (cap % 32);
        if (on)
            data[cap / 32].effective |= bit;
        else
            data[cap / 32].effective &= ~bit;
    }
    return SetCaps(data);
}

} // namespace

ScopedOperatorFileRights::ScopedOperatorFileRights()
{
    if (::geteuid() != 0)
        return;
    // When the drop fails, Given() reports false; for a non-root process it stays true.
    changed_ = SetOverrides(false);
    given_ = changed_;
}

ScopedOperatorFileRights::~ScopedOperatorFileRights()
{
    if (changed_)
        SetOverrides(true);
}

} // namespace testsupport
