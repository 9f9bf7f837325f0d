// The sweep's vocabulary: the devices it produces, the states it starts from, the kinds of
// single fault, and a case as the list of steps the project's own tools carry out (the
// steps are `mastrel-sim` commands; a case's reproducing line is those commands).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace faultsweep {

// A device of the sweep: the kit's devices D to G and one extra device that the working
// directory's lay-out adds at H.
struct Subject {
    std::string Name;       // the simulator's device name
    char Letter = 'D';
    bool Extra = false;     // not the kit's: made by the lay-out
    // Pairs of faults (the extra device only): a read failure in each block of [ReadFirst,
    // ReadEnd) together with a program failure in each block the run writes in [ProgramFirst,
    // ProgramEnd). Empty ranges: no pairs.
    uint32_t ReadFirst = 0, ReadEnd = 0, ProgramFirst = 0, ProgramEnd = 0;
};
const std::vector<Subject>& Subjects();

// The device's state before the faulted run: new; after a clean High Level Format; after that
// and a High Level Format in which the block of the CD-ROM table copy fails its erase (or its
// program), the fault then cleared.
enum class Start { New, Produced, EraseFailedCopy, ProgramFailedCopy };
const char* StartName(Start start);

enum class Kind {
    Stop,            // the port's Stop pressed when the device has taken the N-th jump
    Unplug,          // the device unplugged at the N-th command
    CommandFailure,  // a command that fails every attempt
    ProgramFail,     // a block whose programs fail
    EraseFail,       // a block whose erases fail
    ReadFail,        // a block whose reads fail
    ReadAndProgram,  // a block whose reads fail and another whose programs fail (extra device)
};
const char* KindName(Kind kind);
constexpr int kKinds = 7;

// A block of a chip enable.
struct Block {
    int Ce = 0;
    uint32_t Number = 0;
    auto operator<=>(const Block&) const = default;
};

// What a case does.
struct Case {
    size_t Subject = 0;    // index in Subjects()
    Start From = Start::New;
    Kind What = Kind::Stop;
    int Mode = 4;          // the faulted run's mode
    uint64_t At = 0;       // Stop: the jump; Unplug: the command; CommandFailure: calls before
    std::string CommandKind = "any";   // CommandFailure: the kind of command that fails
    Block Failing;         // block faults: the block (ReadAndProgram: the one whose reads fail)
    Block Programs;        // ReadAndProgram: the block whose programs fail

    std::string Text() const;   // one line: the fault and the faulted run's mode
};

// One step, a `mastrel-sim` command: a production run, fault rules set (none: cleared), a plug.
struct Step {
    enum class Do { Produce, Faults, Plug };
    Do What = Do::Produce;
    int Mode = 4;
    uint32_t StopAtJump = 0;
    std::vector<std::string> Rules;
};
Step Produce(int mode, uint32_t stopAtJump = 0);
Step Faults(std::vector<std::string> rules = {});

// The steps from a new device to the start (`copy`: the produced device's table copy block).
std::vector<Step> StartSteps(Start start, const Block& copy);
// The faulted run and what goes with it (its fault set before and cleared after, the device
// plugged in again after an unplug); with `faulted` false the same run without the fault (the
// baseline's).
std::vector<Step> FaultedSteps(const Case& c, bool faulted = true);
// The two clean runs after the faulted one.
std::vector<Step> CleanSteps();

// The rules of a case's fault.
std::vector<std::string> FaultRules(const Case& c);

// The steps as one shell line of the project's own tools, from a working directory that
// `mastrel-faultsweep --lay-out` makes.
std::string ReproducingLine(const Subject& subject, const std::vector<Step>& steps);

} // namespace faultsweep
