// The station state the device-answer targets start from: the kit's flash description table,
// the placeholder test programs (which the simulator runs when seeds are recorded; the fuzz
// feed never looks at them), operator messages swallowed and pauses that cost nothing.
#pragma once
#include <string>

#include "records/flash_desc.h"

namespace fuzzsupport {

// The text of the kit's 740flash.des.
std::string KitFlashDescText();
// FlashTable() := the rows of the kit's 740flash.des.
void LoadKitFlashTable();
// TestPrograms := the kit's placeholder image of every file.
void InstallPlaceholderTestPrograms();
// The state a port's run leaves behind: the shared globals back to one flash type, no feature
// switch, no preload files, no Stop; the log a run wrote in the working directory emptied.
void ResetStation();
// Messages go nowhere and the clock is a fake one, for the life of the process.
void QuietStation();

} // namespace fuzzsupport
