/*
 * Defines the shared flash capability globals and the forced part name; each starts at zero until
 * something stores into it.
 */
#include "device/flash_params.h"

std::atomic<uint8_t> PageSectors{0};
std::atomic<uint8_t> Bus16Flash{0};
std::atomic<uint8_t> FlashFeatureSets[2][6] = {};
std::atomic<uint8_t> ActiveFeatures[6] = {};
std::atomic<uint8_t> FeatureAvailable[6] = {};
std::atomic<uint8_t> SanDiskFlash{0};
char FlashNameSelect[kFlashNameSelectSize] = {};
