// Identification of one port, as the arrival handling does it: chip revision, family flag,
// flash detection with its warning, the identity text, the block bitmaps, and whether the
// port turns ready (grey) or stays unusable (purple).
#pragma once
#include <cstdint>
#include <string>

#include "console/station/port_state.h"
#include "records/port_record.h"

struct TIdentifyOutcome {
    int Detect = 0;            // DetectFlash's answer (0 also for an unidentifiable chip)
    std::string Text;          // the port text
    TPortState State = TPortState::Unusable;
    // The device did not open because another program holds it: it got no command, and the
    // text says it is in use by another program (the port stays unusable until identified again).
    bool InUse = false;
};

// Identifies the device at `path` into the record of port `port` (Ready and the texts by
// the rules of the arrival handling). A chip enable list with differing IDs shows the
// warning box and waits for the operator.
TIdentifyOutcome IdentifyPort(uint8_t port, const std::string& path, const std::string& brand, TPortRecord& record);
