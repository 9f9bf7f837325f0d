/*
 * Storage for the state shared with the workers; every value starts at zero or null.
 */
#include "engine/shared_state.h"

std::atomic<uint8_t> MixedFlash{0};
std::atomic<uint8_t> StopFlags[kPortCount] = {};
std::atomic<int32_t> PreloadCount{0};
ISharedFile* CdromImage = nullptr;
ISharedFile* PreloadFiles[kPreloadFileSlots] = {};
