// Decoding of the packed map index and the packed map records, as the firmware reads them.
// Each check that fails names what is wrong; the caller names where.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/fw_view.h"

namespace sim {

// A table the firmware cannot use: missing, unreadable or inconsistent.
class ETableError : public std::runtime_error {
public:
    explicit ETableError(const std::string& what) : std::runtime_error(what) {}
};

// The 1024 bytes of a packed map index (16 records of 32 map pages): `pages` gets 512
// entries, the 16 low bits of map page j's address or -1 where the index lists none. Empty
// when the index is consistent, else why not.
std::string DecodeIndex(const uint8_t* index, std::vector<int32_t>& pages);

// One 256-byte packed map record, the group `index` of 128 logical pages. Written entries
// must point into [lo, hi). Empty when consistent, else why not; `out` holds the group.
std::string DecodeMapRecord(const uint8_t* record, uint32_t index, uint32_t lo, uint32_t hi, FwMap::Group& out);

// The header of map-table page j. Empty when it is one, else why not.
std::string CheckMapPageHeader(const uint8_t* header, uint32_t j);

} // namespace sim
