// The flash parts of the kit's simulated devices, chosen from the rows of a flash description
// file as the station's own loader reads them.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "records/flash_desc.h"
#include "sim/flash_part.h"

namespace kit {

// The part a row describes (its 6-byte ID ends in two zero bytes; its name without the
// trailing blanks).
sim::FlashPart PartOfRow(const TFlashDesc& row);

// Whether the station's layout table covers the row's page size and chip-enable size (after
// the flash-ID group doubling), so that production can run on it.
bool ProducibleRow(const TFlashDesc& row);

// The part the kit gives its default devices: the first producible MLC or SLC row of 256 to
// 1024 MB per chip enable outside the flash-ID groups, else the first producible row, else
// (no producible row) a 256 MB part with the ID EC DA 10 95. With `name` set, the first row
// whose name starts with it (nothing when there is none).
std::optional<sim::FlashPart> ChooseDefaultPart(const std::vector<TFlashDesc>& rows, const std::string& name,
                                                std::string& why);

// The first producible row with that page size (2, 4 or 8 KB) outside the flash-ID groups,
// whose ID names at least two bytes; nothing when the file has none.
std::optional<sim::FlashPart> FirstPartWithPage(const std::vector<TFlashDesc>& rows, uint8_t pageKB);

// The description lines (those with a "|") of a flash description file's text that the
// station passes over without a row, by number and why: "line 3 (an ID byte or the ID length
// is empty or no number, ...)", several joined by ", "; "" when it passes over none.
std::string PassedOverLines(const std::string& text);

} // namespace kit
