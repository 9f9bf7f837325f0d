/*
 * Builds the sweep's cases as lists of `mastrel-sim` steps and turns them into text. StartSteps
 * brings a new device to a start state, FaultedSteps gives the faulted run (or its fault-free
 * baseline twin), and CleanSteps gives the two plain runs that follow. FaultRules feeds both
 * Case::Text and FaultedSteps, so a case's label always shows the rules it sets. ReproducingLine
 * renders any step list as one shell line that runs in a working directory laid out by
 * `mastrel-faultsweep`.
 */
#include "tests/e2e/faultsweep/sweep_case.h"

#include <sstream>

namespace faultsweep {

// Built once on the first call. Only the extra device has pair ranges: reads fail in each block of
// [1, 16), paired with program failures in each written block of [16, 64). The kit's four devices
// keep empty ranges, so they get no pairs.
const std::vector<Subject>& Subjects()
{
    // The extra device: one chip enable of 1 GB SLC flash with 2 KB pages (two zones). Its
    // table and system areas are blocks 1 to 15, its map tables and the disk's first blocks
    // follow from block 16.
    static const std::vector<Subject> subjects = {
        {"dev1", 'D', false},
        {"dev2", 'E', false},
        {"dev3", 'F', false},
        {"dev4", 'G', false},
        {"slc1g", 'H', true, 1, 16, 16, 64},
    };
    return subjects;
}

const char* StartName(Start start)
{
    switch (start) {
    case Start::New: return "new";
    case Start::Produced: return "produced";
    case Start::EraseFailedCopy: return "after an erase failure of the copy block";
    case Start::ProgramFailedCopy: return "after a program failure of the copy block";
    }
    return "?";
}

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Stop: return "Stop";
    case Kind::Unplug: return "unplug";
    case Kind::CommandFailure: return "failing command";
    case Kind::ProgramFail: return "program failure";
    case Kind::EraseFail: return "erase failure";
    case Kind::ReadFail: return "read failure";
    case Kind::ReadAndProgram: return "read + program failure";
    }
    return "?";
}

namespace {

std::string BlockRule(const char* what, const Block& b)
{
    // For example, "erase-fail" with block {Ce 0, Number 37} gives "erase-fail 0 37".
    return std::string(what) + " " + std::to_string(b.Ce) + " " + std::to_string(b.Number);
}

std::string Quoted(const std::string& rule) { return "'" + rule + "'"; }

} // namespace

std::vector<std::string> FaultRules(const Case& c)
{
    switch (c.What) {
    // Stop sets no rule; its jump travels as the production run's stop-at-jump in FaultedSteps.
    case Kind::Stop: return {};
    case Kind::Unplug: return {"unplug at " + std::to_string(c.At)};
    case Kind::CommandFailure:
        // The attempt count is always 3. With At 120 and CommandKind "any", the rule is "fail any
        // attempts 3 after 120".
        return {"fail " + c.CommandKind + " attempts 3 after " + std::to_string(c.At)};
    case Kind::ProgramFail: return {BlockRule("program-fail", c.Failing)};
    case Kind::EraseFail: return {BlockRule("erase-fail", c.Failing)};
    case Kind::ReadFail: return {BlockRule("read-fail", c.Failing)};
    // The read failure's rule comes first, then the program failure's in the other block.
    case Kind::ReadAndProgram: return {BlockRule("read-fail", c.Failing), BlockRule("program-fail", c.Programs)};
    }
    return {};
}

std::string Case::Text() const
{
    std::ostringstream s;
    s << KindName(What);
    // Stop has no rules to show, so its jump is written instead, e.g. "Stop at jump 5, mode 4".
    if (What == Kind::Stop)
        s << " at jump " << At;
    else
        for (const std::string& r : FaultRules(*this))
            s << " [" << r << "]";
    s << ", mode " << Mode;
    return s.str();
}

Step Produce(int mode, uint32_t stopAtJump)
{
    Step s;
    s.What = Step::Do::Produce;
    s.Mode = mode;
    s.StopAtJump = stopAtJump;
    return s;
}

Step Faults(std::vector<std::string> rules)
{
    Step s;
    s.What = Step::Do::Faults;
    s.Rules = std::move(rules);
    return s;
}

std::vector<Step> StartSteps(Start start, const Block& copy)
{
    switch (start) {
    case Start::New: return {};
    case Start::Produced: return {Produce(4)};
    // The second production run meets the copy block's failure. The final Faults() carries no
    // rules and clears it, so the faulted run starts from the after-effects only.
    case Start::EraseFailedCopy: return {Produce(4), Faults({BlockRule("erase-fail", copy)}), Produce(4), Faults()};
    case Start::ProgramFailedCopy:
        return {Produce(4), Faults({BlockRule("program-fail", copy)}), Produce(4), Faults()};
    }
    return {};
}

std::vector<Step> FaultedSteps(const Case& c, bool faulted)
{
    // The baseline runs the same mode with no fault set.
    if (!faulted)
        return {Produce(c.Mode)};
    if (c.What == Kind::Stop)
        return {Produce(c.Mode, static_cast<uint32_t>(c.At))};
    // Rules are set just before the run and cleared just after, so the clean runs see no fault.
    std::vector<Step> steps = {Faults(FaultRules(c)), Produce(c.Mode), Faults()};
    // An unplugged device stays out until this plug step puts it back.
    if (c.What == Kind::Unplug) {
        Step plug;
        plug.What = Step::Do::Plug;
        steps.push_back(plug);
    }
    return steps;
}

std::vector<Step> CleanSteps() { return {Produce(4), Produce(4)}; }

std::string ReproducingLine(const Subject& subject, const std::vector<Step>& steps)
{
    std::ostringstream s;
    // $W holds the temporary directory, and each step is appended after "; ".
    s << "W=$(mktemp -d); mastrel-faultsweep --lay-out $W";
    for (const Step& step : steps) {
        s << "; mastrel-sim ";
        switch (step.What) {
        case Step::Do::Produce:
            // Production runs address the device by letter, while faults and plug take its name.
            s << "produce $W/sim " << subject.Letter << " $W --mode " << step.Mode << " --no-pauses";
            if (step.StopAtJump != 0)
                s << " --stop-at-jump " << step.StopAtJump;
            break;
        case Step::Do::Faults:
            s << "faults $W/sim " << subject.Name;
            for (const std::string& r : step.Rules)
                s << " " << Quoted(r);
            break;
        case Step::Do::Plug: s << "plug $W/sim " << subject.Name << " " << subject.Letter; break;
        }
    }
    return s.str();
}

} // namespace faultsweep
