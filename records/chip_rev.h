// Chip revision codes (TPortRecord.ChipRev), as GetChipVersion decodes them.
#pragma once
#include <cstdint>

constexpr uint8_t ChipRevKV738 = 0;   // KV738 V1.0
constexpr uint8_t ChipRevKV739 = 1;   // KV739 V1.1
constexpr uint8_t ChipRevA = 2;       // KV740 V1.2A
constexpr uint8_t ChipRevB = 3;       // KV740 V1.2B
constexpr uint8_t ChipRevC = 4;       // KV740 V1.2C
constexpr uint8_t ChipRevUnknown = 5; // not identifiable
