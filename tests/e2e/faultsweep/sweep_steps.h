// Carrying out a case's steps in a folder of its own, as the `mastrel-sim` commands do, and
// taking what each production run did and left: its result lines, what its tables record
// (read from the flash with the tests' own decoder) and, for a pass, whether the device reads
// back (the firmware's disk judged by fsck.fat, its CD-ROM drive against the image).
#pragma once
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/faultsweep/sweep_case.h"

namespace faultsweep {

struct RunFigures {
    int Mode = 4;                  // the run's mode
    bool Started = false;
    std::string NotStarted;        // why the run could not start
    bool Passed = false;
    uint8_t Code = 0xFF;
    uint32_t Count = 0;            // "bad blocks:"
    uint32_t DiskMB = 0;           // "disk size:"
    // The first table page of every zone, as the next run finds it: all there, the blocks they
    // record bad (the table copy's block and its plane partner aside), the copy's block the
    // CD-ROM table pointer names and with two-plane flash its partner.
    bool Tables = false;
    std::set<Block> Bad;
    std::set<Block> Copy;
    std::optional<Block> CopyBlock;
    bool TwoPlane = false;
    // A pass of a format mode whose disk or CD-ROM drive does not read back: what the judges
    // said (the scans format no disk).
    std::vector<std::string> FalsePass;
    // Measures of the run (baselines only): the jumps from START on (those a Stop counts), the
    // commands and the page reads it sent, the blocks that hold pages afterwards and that the
    // tables do not record bad (the copy's block and partner among them).
    uint64_t Jumps = 0;
    uint64_t Commands = 0;
    uint64_t Reads = 0;
    std::vector<Block> Written;

    // Blocks the tables record bad, the copy's included: what the run's count must say.
    size_t TableCount() const { return Bad.size() + Copy.size(); }
    // One block's bad unit: the block, and with two-plane flash its plane partner.
    std::set<Block> Unit(const Block& b) const;
};

// A case's folder: the working directory (the lay-out's files linked in, the run's logs and
// records written there) with its own simulation directory.
struct Folder {
    std::string Work;
    std::string Sim;
    std::string Iso;       // the image option.cfg names
    const Subject* Of = nullptr;
};

// Makes the folder at `work`: the lay-out's files linked in, the simulation directory copied
// from `simFrom` (the trace aside).
Folder MakeFolder(const std::string& layout, const std::string& simFrom, const std::string& work,
                  const Subject& subject);

// Carries out the steps, writing what the runs print to `log`. A run's figures are taken after
// the steps that follow it up to the next run (its fault cleared, the device plugged in again),
// as the next run finds the device; `measure` adds the measures.
std::vector<RunFigures> CarryOut(const Folder& folder, const std::vector<Step>& steps, std::ostream& log,
                                 bool measure = false);

// Figures as lines of text and back (from a job's process to the sweep).
void WriteFigures(std::ostream& out, const std::vector<RunFigures>& runs);
std::vector<RunFigures> ReadFigures(std::istream& in);

} // namespace faultsweep
