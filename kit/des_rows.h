// Just enough of 740flash.des for the kit to choose the flash parts of its simulated devices:
// the fifteen columns of each description line before its first "|" (name, ID length, four
// ID bytes, timing code, cell, bus, page, mode, auto/fix, on/off, chip-enable size, spare).
// Comments ("//", then ";") are cut, and a parameter block (a "[" line and the three lines
// after it) is passed over. The station's own loader reads the whole grammar.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/flash_part.h"

namespace kit {

struct DesRow {
    std::string Name;
    int IdLength = 0;
    uint8_t Id[4] = {};
    uint8_t Cell = 0;       // 1 MLC, 2 AGAND, 3 SLC
    uint8_t PageKB = 0;     // 2, 4, 8
    uint32_t CeSizeMB = 0;
};

std::vector<DesRow> ReadDesRows(const std::string& text);

// The part a row describes (its 6-byte ID ends in two zero bytes).
sim::FlashPart PartOfRow(const DesRow& row);

// Whether the station's geometry table knows the row's page size and chip-enable size (after
// the flash-ID group doubling), so that production can run on it.
bool ProducibleRow(const DesRow& row);

// The part the kit gives its default devices: the first producible MLC or SLC row of 256 to
// 1024 MB per chip enable outside the flash-ID groups, else the first producible row, else
// (no producible row) a 256 MB part with the ID EC DA 10 95. With `name` set, the first row
// whose name starts with it (nothing when there is none).
std::optional<sim::FlashPart> ChooseDefaultPart(const std::vector<DesRow>& rows, const std::string& name, std::string& why);

} // namespace kit
