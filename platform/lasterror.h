// The "last error" number of the calling thread, as the station's platform keeps it: set by
// a failing device operation, read by whoever reports the failure.
#pragma once
#include <cstdint>

uint32_t GetLastError();
void SetLastError(uint32_t code);
