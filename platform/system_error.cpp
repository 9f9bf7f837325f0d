#include "platform/system_error.h"

#include <cstring>

namespace platform {

std::string SystemErrorText(int error)
{
    char buf[128];
    // The GNU strerror_r: the text is in buf or a static string of the library's.
    return ::strerror_r(error, buf, sizeof buf);
}

} // namespace platform
