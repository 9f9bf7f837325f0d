// The texts of the main window's header and of the run timer, without a window: the serial-
// number mode, the flash type with the test mode and its pattern and ECC suffixes, the flash
// programming functions in force, the elapsed time of a run and a running port's live counts.
#pragma once
#include <cstdint>
#include <string>

#include "records/option_settings.h"
#include "records/port_record.h"

struct TStatusPanels {
    std::string SerialMode;   // edSN
    std::string Format;       // edFormat
    std::string Function;     // edFunction
};

// The three panels for the settings in force; mixedFlash is the console's MixedFlash,
// features[0..2] the single-plane cache program, two-plane and two-plane cache program
// switches of ActiveFeatures.
TStatusPanels StatusPanelTexts(const TOptionSettings& settings, bool mixedFlash, const uint8_t (&features)[3]);

// The run time as the timer shows it: minutes (as many digits as they take, at least two),
// ":", seconds in two digits. 5 min 7 s read 05:07, 125 min read 125:00.
std::string ElapsedTimeText(uint64_t elapsedMs);

// A running port's text after a tick: its text up to and including its last ")", then " ",
// the bad blocks (doubled for SLC flash, cell types 0 and 3), "/" and the blocks of all chip
// enables. Reads the record's live counts, which the port's worker may be writing.
std::string RunningPortText(const std::string& text, const TPortRecord& record);
