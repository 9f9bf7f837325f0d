// The seeded fault-plan campaign: for each seed a device shape, a Flash Test & Format mode
// with its test level and a fault plan are drawn, one port produces the device the way START
// does (produce::Run), and the outcome is judged: the run ends with exactly one report of 100,
// and a device that passed reads back clean. Crashes and hangs are judged by the runner
// (faultplans.cpp), which runs every seed in a process of its own.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "records/port_record.h"
#include "sim/config.h"
#include "tests/e2e/faultplans/readback.h"

namespace faultplans {

// Deterministic draws: the same seed gives the same campaign on every machine.
class Dice {
public:
    // The seed is mixed first: SplitMix64 steps its state by a constant, so states taken
    // straight from neighbouring seeds would give one stream shifted by a draw.
    explicit Dice(uint64_t seed) : state_(Mixed(seed)) {}
    uint64_t Next();
    uint32_t Below(uint32_t n);                    // 0 for n = 0
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    // In [low, high], small and large values alike (roughly log-uniform).
    uint32_t Spread(uint32_t low, uint32_t high);

private:
    static uint64_t Mixed(uint64_t seed);
    uint64_t state_;
};

// What the run did, for the checks.
struct RunFacts {
    bool Started = false;          // the port was identified and START ran
    std::string NotStarted;        // why not
    bool Passed = false;
    uint8_t ErrorCode = 0xFF;
    uint32_t DiskSizeMB = 0;
    std::vector<int32_t> Progress;
    TPortRecord Port;              // the port record as the run left it
    // What the campaign notes without counting it as a finding: behaviour its rules do not
    // judge, or that the simulator cannot show yet.
    std::vector<std::string> Notes;
};

struct Draw;

// A mode of the campaign. `ReadsBackClean` judges a device that passed; a mode without it
// is not drawn.
struct ModeEntry {
    int Mode;
    const char* Name;
    int Levels;    // test levels drawn: 0 .. Levels - 1
    std::function<void(const Draw&, RunFacts&, const Device&, Findings&)> ReadsBackClean;
};
const std::vector<ModeEntry>& Modes();

// A preload file of a format mode: its name on the disk and its size; its bytes come from
// the seed and its place in the list (FileBytes).
struct PreloadFile {
    std::string Name;
    uint32_t Size = 0;
};

// A run before the judged one, without faults: the device scanned or formatted (its tables
// kept or not), so that the judged run, which keeps them, starts from its tables.
struct EarlierRun {
    int Mode = -1;                 // none
    int Level = 0;
    int KeepTables = 1;
};

// What a fault aimed at the earlier run's tables hits: block `Index` of the zone's system area
// (from the zone's first block), the block of the zone's table page or of its backup page, the
// block of the CD-ROM table copy a table names or its plane partner, the first block of quarter
// `Index` of the chip enable (where a scan's channel alias check writes its test page).
enum class Aim { SystemBlock, TablePage, BackupPage, CdCopy, CdPartner, AliasBlock };
const char* AimName(Aim aim);

// A block fault aimed at what the earlier run left; its block is found on the flash after that
// run. A read failure may hit one page of the block only (`PageInBlock`).
struct AimedFault {
    sim::FaultRule::Type Type = sim::FaultRule::Type::ProgramFail;
    Aim Target = Aim::TablePage;
    int Channel = 0;
    uint32_t Zone = 0;
    uint32_t Index = 0;
    int PageInBlock = -1;
    std::string Text() const;
};

struct Draw {
    uint64_t Seed = 0;
    sim::DeviceConfig Config;      // shape and fault plan
    std::string PlanName;
    int Mode = 0;
    int Level = 0;
    int KeepTables = -1;           // the judged run's RsvBadBlkTable; -1: the settings' (kept)
    EarlierRun Before;
    std::vector<AimedFault> Aimed;
    // A run after the aimed faults are planted and before the judged one (Mode -1: none): one
    // that writes over the blocks without writing a new table (Scan(Fast), Erase, Level 6), so
    // that a block refusing its erases keeps what the earlier run left there, programmed over.
    // The judged run must then pass.
    EarlierRun Between;
    // The CD-ROM table copies' pairs the earlier run's tables name (chip enable, block): a run
    // after an Erase that left only a zone's backup table (which names none) keeps them bad.
    std::vector<std::pair<int, uint32_t>> EarlierCopies;
    // The format modes' settings: the volume kind (the FatType setting), the preload files,
    // and the size of the one data file of the CD-ROM image (0: no image).
    uint8_t FatType = 0;
    std::vector<PreloadFile> Files;
    uint32_t CdDataBytes = 0;

    std::string Text() const;      // one line: shape, mode, level, plan
};

// The draw of a seed, for the kit's description table (FlashTable() must hold it). Three in ten
// seeds of the modes other than Erase start from a device produced before (`Before`) and aim
// their faults at the blocks its tables stand in (`Aimed`) instead of the plan. `compact`
// keeps the flash of a device to 512 MB in all (256 MB for the format modes), or one chip
// enable of a larger part (fewer channels), so that a short campaign fits a sanitizer
// build's time; every other draw of the seed is the same.
Draw DrawSeed(uint64_t seed, bool compact = false);

// The neighbour sweep: every kind of aimed fault (program, read, erase) at every kind of block
// the tables stand in, in each Scan level, each Scan(Fast) level and each Low Level Format
// level, on each of `devices`, with the tables kept and not; the earlier run is a High Level
// Format with a CD-ROM image of 1 MB. Cases that aim at nothing on a device (no CD-ROM copy
// on revision C) are left out.
std::vector<Draw> NeighbourDraws(const std::vector<sim::DeviceConfig>& devices);

// The neighbour sweep of the runs that write without a new table: every kind of aimed fault at
// every kind of block the tables stand in (the channel alias check's blocks too), then a
// Scan(Fast) at both levels, an Erase or a Scan at Level 6 (`Between`), then each mode that
// keeps or identifies the tables (Scan at each level, Scan(Fast) keeping the tables, the Low
// Level Format, both High Level Formats), on each of `devices`; the earlier run is a High Level
// Format with a CD-ROM image of 1 MB. On a device of several zones per chip enable the table
// page of its second zone is aimed at too.
std::vector<Draw> UnerasedDraws(const std::vector<sim::DeviceConfig>& devices);

// The bytes of preload file `index` of a seed (also the CD-ROM image's data file, index -1).
std::vector<uint8_t> FileBytes(uint64_t seed, int index, uint32_t size);

// Runs the seed in the working directory `work` (the kit's files) with its own simulation
// directory `simDir`; returns the findings (crashes and hangs aside). `log` receives the
// run's output.
Findings RunSeed(const Draw& draw, const std::string& work, const std::string& simDir, std::string& log,
                 RunFacts& facts);


} // namespace faultplans
