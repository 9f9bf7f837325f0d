// The viewer's texts, in Traditional Chinese (the Taiwan language setting) and Simplified
// Chinese (every other setting): the two label captions, the status lines of ShowInfo and the
// production lines of ShowProductionInfo. Texts are UTF-8. Every line but the separator
// starts with ":) " for a good finding or ":( " for a failure.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/record/production_record.h"

namespace viewer {

// Status line codes of ShowInfo (code 0 sets the captions).
enum : int {
    InfoCaptions = 0,
    InfoInvalidDevice = 1,
    InfoControllerDevice = 2,
    InfoCapacity = 3,          // text: the capacity in MB
    InfoCapacityError = 4,
    InfoFirmwareVersion = 5,   // text: the chip information
    InfoToolVersion = 6,       // text: the tool version of the record
    InfoProductionTime = 7,    // text: the production date and time of the record
    InfoNoToolVersion = 8,
};

struct TInfoCaptions {
    std::string Label2;   // above the drive list
    std::string Label3;   // above the memo
};

TInfoCaptions InfoCaptionTexts(bool traditional);

// The line of status code 1..8 (the text follows the fixed part for codes 3, 5, 6 and 7 and
// is ignored by the others); "" for any other code.
std::string InfoLine(bool traditional, int code, const std::string& text);

// The production lines of a record, in their fixed order: firmware revision, chip enables,
// bus width, cell type, page size, flash form, test level, ECC bits, format mode, timing, the
// separator, the three feature switches and the dynamic code (15 lines). Texts taken from the
// record (the dynamic-code name) go through DeviceText.
std::vector<std::string> ProductionInfoLines(bool traditional, const TProductionRecord& record);

// The caption of the window: "GetMastrelInfo v1.5 " and the name of the language.
std::string ViewerCaption(uint16_t langId);
// Traditional texts for Chinese as used in Taiwan only.
bool UsesTraditionalTexts(uint16_t langId);

} // namespace viewer
