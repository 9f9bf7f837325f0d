// One port's production run on a simulated device, headless, the way the console's START
// runs it: the working directory's files and settings, the port identified through device
// access, the port record prepared (a serial number from the counter taken as START takes it,
// the counter past it put in option.cfg first), a worker thread whose reports a pumped main queue hands
// to a progress handler, and at the end the result LED. Used by "mastrel-sim produce" and the
// end-to-end tests.
#pragma once
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/port_record.h"

namespace produce {

struct Options {
    std::string SimDir;
    char Letter = 'E';
    std::string WorkDir;
    // Settings overrides; -1 keeps option.cfg's value (or the default settings without one).
    int Mode = -1;          // Flash Test & Format mode (FlashTest)
    int Level = -1;         // test level (TestPattern)
    int Speed = -1;         // ScanSpeed
    int Plane = -1;         // TestPlane
    int KeepTables = -1;    // RsvBadBlkTable
    bool NoPauses = false;  // the run's pauses take no time (a simulated device needs none)
    // Presses the port's Stop button when the device has taken this many jumps (0: never).
    uint32_t StopAtJump = 0;
};

struct Result {
    bool Passed = false;
    uint8_t ErrorCode = 0xFF;
    uint32_t BadBlockCount = 0;
    uint32_t DiskSizeMB = 0;
    std::string Text;                // the port's result text, as the port's line shows it after its letter
    std::vector<int32_t> Progress;   // every report the handler saw, in order
    // The serial number the device was given (its USB serial string); empty when the run
    // ended before a worker took the device, so no number reached it.
    std::string Serial;
    TPortRecord Port;                // the port record as the run left it
};

// The run cannot start: a station runs on the simulation, a file of the working directory is
// missing, or the letter holds no device of this controller whose flash is known.
class EProduce : public std::runtime_error {
public:
    explicit EProduce(const std::string& what) : std::runtime_error(what) {}
};

// Runs the production and writes one line per progress report ("progress N") to `out`.
// Holds the simulation's station lock shared from before anything else to the end (other runs
// go on beside it; a station does not), and changes into the working directory for the run and
// back.
Result Run(const Options& options, std::ostream& out);

// The disk size of a port record that no run has set (the console's idle ports hold it too).
constexpr uint32_t kNoDiskSize = 0xFFFF;

// Whether the run left a disk whose size it knows: it passed, and a scan or format set the
// size (an Erase sets none, a failed run leaves no disk).
bool HasDiskSize(const Result& result);

// The summary lines: "passed: yes|no", "error: 0xNN", "text: " and the port's result text,
// "bad blocks: N", "disk size: N MB" where HasDiskSize, and "serial: " with the number the
// device was given where it got one (a pass, or a fail once its worker had started).
void PrintResult(const Result& result, std::ostream& out);

} // namespace produce
