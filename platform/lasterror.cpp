/*
 * Keeps one error number per thread, starting at zero in each thread.
 */
#include "platform/lasterror.h"

namespace {
thread_local uint32_t lastError = 0;
}

uint32_t GetLastError() { return lastError; }
void SetLastError(uint32_t code) { lastError = code; }
