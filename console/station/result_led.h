// The result LED of a port whose run has ended: a small parameter block and one or two
// controller programs in external RAM make the device's status LED show the pass pattern
// (the idle and busy behaviour of the settings) or the fail blinking without the PC.
// Revisions C and B only; revision A devices get no LED programming.
#pragma once
#include <cstdint>
#include <vector>

#include "records/option_settings.h"
#include "records/port_record.h"

// The parameter block for a chip revision and a result, from the LED settings (IdleLed,
// FailLed, BusyLed): 4 bytes for revision C, 2 for revision B, none for any other revision.
std::vector<uint8_t> ResultLedBlock(uint8_t chipRev, bool passed, const TOptionSettings& settings);

// The result LED of the port whose run has just ended, through the run's own handle
// (record.Device, which FinishPortRun leaves open), so that nothing reaches a device that
// took the port's drive letter since: the block to the parameter area, then the program(s),
// then the jump, in this order; the first command that fails ends the sequence silently.
// `passed`: the port shows a pass (blue), not a failure or a run without a matching volume
// bin. `deviceGone`: the device went away during the run, nothing is sent. The handle is
// closed (Device := none) in every case; a completed sequence is followed by a 50 ms pause.
// Returns whether the sequence completed (false also when nothing was to be sent).
bool ProgramResultLed(TPortRecord& record, bool passed, const TOptionSettings& settings, bool deviceGone = false);
