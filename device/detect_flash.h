// Flash detection: which of the controller's eight flash channels carry flash, which part it
// is, and the controller's flash registers for it.
#pragma once
#include <cstdint>
#include <string>

#include "records/port_record.h"

constexpr int kFlashChannels = 8;

// Detection results.
constexpr int DetectNoFlash = 0;    // no flash, the device did not open or a command failed
constexpr int DetectSameIds = 1;    // flash found, every channel with one ID
constexpr int DetectMixedIds = 2;   // flash found, the channels answered different IDs

// Probes the channels of the device at `path` (only FixChannel - 1 when the record's settings
// fix one), fills the record's CeList, CeCount, DetectedCeCount, FlashId and, through
// LoadFlashParams, Flash and CellType; writes the flash registers for the chip revision.
// With no flash description rows nothing can be matched and the result is DetectNoFlash.
int DetectFlash(const std::string& path, TPortRecord& record);
