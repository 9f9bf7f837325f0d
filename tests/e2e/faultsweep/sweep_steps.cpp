/*
 * Carries out a case's steps against a copied simulation directory and turns each production run
 * into a RunFigures. CarryOut runs each Produce in a forked child that writes a one-line result
 * file, and applies fault and plug steps directly to the simulation directory. A run's figures are
 * taken only when the next Produce comes or the steps end, from a snapshot of the device. From
 * that snapshot ReadTables decodes the zone tables, the measures come from command counters and
 * the trace, and passes of mode 3 or above are read back after a power cycle. WriteFigures and
 * ReadFigures carry the figures across processes as tagged lines.
 */
#include "tests/e2e/faultsweep/sweep_steps.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/chip.h"
#include "sim/flash_part.h"
#include "sim/produce/produce.h"
#include "sim/simdir.h"
#include "tests/e2e/faultplans/job_dir.h"
#include "tests/e2e/faultplans/process_pool.h"
#include "tests/e2e/faultplans/readback.h"
#include "tests/e2e/faultsweep/sweep_workdir.h"

namespace faultsweep {

namespace fs = std::filesystem;

std::set<Block> RunFigures::Unit(const Block& b) const
{
    std::set<Block> unit = {b};
    // XOR with 1 pairs even and odd block numbers: 512 and 513 form one unit, as do 6 and 7.
    if (TwoPlane)
        unit.insert({b.Ce, b.Number ^ 1u});
    return unit;
}

Folder MakeFolder(const std::string& layout, const std::string& simFrom, const std::string& work,
                  const Subject& subject)
{
    faultplans::LinkKitFiles(layout, work, {"sim"});
    fs::create_directories(work + "/sim");
    // Trace files (any name starting with trace.log) are not copied. The folder's trace therefore
    // starts empty, and the offsets TraceSize takes refer to this case's runs alone.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(simFrom)) {
        const fs::path to = fs::path(work) / "sim" / fs::relative(e.path(), simFrom);
        if (e.is_directory())
            fs::create_directories(to);
        else if (e.path().filename().string().rfind("trace.log", 0) != 0)
            fs::copy_file(e.path(), to);
    }
    Folder f;
    f.Work = work;
    f.Sim = fs::absolute(work + "/sim").string();
    f.Iso = layout + "/" + kIsoName;
    f.Of = &subject;
    return f;
}

namespace {

// The run in a process of its own, as `mastrel-sim produce` runs it: the engine's shared state
// is that of a new process for every run.
RunFigures ProduceInChild(const Folder& folder, const Step& step, std::ostream& log)
{
    const std::string resultFile = folder.Work + "/run.result";
    const std::string outputFile = folder.Work + "/run.output";
    const std::string messagesFile = folder.Work + "/run.messages";   // the operator's messages
    // Flushing before fork keeps buffered text from being written twice, once by each process.
    std::cout.flush();
    log.flush();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        faultplans::DieWithParent(parent);
        const int messages = open(messagesFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The engine's messages on stderr go to their own file; if that file cannot be opened,
        // they stay on the inherited stderr.
        if (messages >= 0)
            dup2(messages, STDERR_FILENO);
        std::ofstream output(outputFile, std::ios::trunc);
        std::ofstream result(resultFile, std::ios::trunc);
        produce::Options o;
        o.SimDir = folder.Sim;
        o.Letter = folder.Of->Letter;
        o.WorkDir = folder.Work;
        o.Mode = step.Mode;
        o.NoPauses = true;
        o.StopAtJump = step.StopAtJump;
        try {
            const produce::Result r = produce::Run(o, output);
            produce::PrintResult(r, output);
            // The parent parses one line from the result file: "ran" followed by the passed flag,
            // error code, bad block count and disk size, or "not-started" followed by the error on
            // one line.
            result << "ran " << r.Passed << " " << int(r.ErrorCode) << " " << r.BadBlockCount << " " << r.DiskSizeMB
                   << "\n";
        } catch (const std::exception& e) {
            output << "mastrel-sim produce: " << e.what() << "\n";
            result << "not-started " << faultplans::OneLine(e.what()) << "\n";
        }
        output.flush();
        result.flush();
        // _Exit skips destructors and atexit handlers inherited from the parent, so the streams
        // are flushed by hand first.
        std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The child's messages, then its output, are copied into the log; empty files are skipped.
    for (const std::string& file : {messagesFile, outputFile})
        if (std::ifstream in(file); in.peek() != std::ifstream::traits_type::eof())
            log << in.rdbuf();
    RunFigures f;
    std::ifstream in(resultFile);
    std::string word;
    in >> word;
    if (word == "ran") {
        int passed = 0, code = 0;
        in >> passed >> code >> f.Count >> f.DiskMB;
        f.Started = true;
        f.Passed = passed != 0;
        f.Code = static_cast<uint8_t>(code);
    } else if (word == "not-started") {
        std::getline(in >> std::ws, f.NotStarted);
    } else {
        // No result word means the child ended before writing one. Started stays false and the
        // exit status becomes the reason.
        f.NotStarted = "the run's process ended without a result (" + faultplans::ExitText(status) + ")";
    }
    return f;
}

// The chip enables of the device (channels that are no alias of another).
std::vector<uint8_t> ChipEnables(sim::Device& d)
{
    std::vector<uint8_t> ces;
    // Looks at up to 8 channels. A channel owned by another channel is an alias of it and would
    // read the same chip twice.
    for (int c = 0; c < 8; c++)
        if (d.Config().Channels[c].Present && d.Config().Owner(c) == c)
            ces.push_back(static_cast<uint8_t>(c));
    return ces;
}

// What the tables on the flash record.
void ReadTables(sim::Device& d, RunFigures& f)
{
    // Tables turns false if any zone's first page is not a table; the remaining zones are still
    // read.
    f.Tables = true;
    std::set<Block> bad;
    for (const faultplans::ZoneTable& t : faultplans::ZoneTables(ChipEnables(d), d)) {
        if (!t.IsTable) {
            f.Tables = false;
            continue;
        }
        uint32_t blocks = 0;
        // A chip enable with no chip gives 0 blocks, so none of its blocks is recorded bad.
        d.WithChip(t.Ce, [&](sim::Chip* chip) { blocks = chip ? chip->Part().Blocks() : 0; });
        // A clear bit marks a bad block. For example, zone 2 with 1024 blocks per zone and bit 5
        // of byte 0 clear records block 2053. Bits past the bitmap's end or the chip's last block
        // are ignored.
        for (uint32_t i = 0; i < t.ZoneBlocks && i / 8 < t.Bitmap.size(); i++) {
            const uint32_t b = t.Zone * t.ZoneBlocks + i;
            if (b < blocks && ((t.Bitmap[i / 8] >> (i % 8)) & 1) == 0)
                bad.insert({t.Ce, b});
        }
        // TwoPlane is taken from zone 0's record only.
        if (t.Zone == 0 && t.Record.TwoPlane == 1)
            f.TwoPlane = true;
        if (t.HasCdPointer && t.CdCe < 8)
            f.CopyBlock = Block{t.CdCe, t.CdPage / sim::PagesPerBlock};
    }
    // The copy's unit moves from Bad into Copy only where the tables record it bad. TableCount
    // still counts it, while Bad holds the rest.
    if (f.CopyBlock)
        for (const Block& b : f.Unit(*f.CopyBlock))
            if (bad.erase(b) != 0)
                f.Copy.insert(b);
    f.Bad = std::move(bad);
}

// Blocks that hold pages and that the tables do not record bad, and the copy's pair.
std::vector<Block> WrittenBlocks(sim::Device& d, const RunFigures& f)
{
    std::vector<Block> written;
    for (uint8_t ce : ChipEnables(d))
        d.WithChip(ce, [&](sim::Chip* chip) {
            if (!chip)
                return;
            for (uint32_t b = 0; b < chip->Part().Blocks(); b++) {
                const Block block{ce, b};
                // Blocks the tables record bad are left out even if they hold pages; the copy's
                // recorded pair is appended after the loop instead.
                if (f.Bad.count(block) != 0 || f.Copy.count(block) != 0)
                    continue;
                // One programmed page is enough to count the block as written.
                for (uint32_t p = 0; p < sim::PagesPerBlock; p++)
                    if (chip->IsProgrammed(b * sim::PagesPerBlock + p)) {
                        written.push_back(block);
                        break;
                    }
            }
        });
    written.insert(written.end(), f.Copy.begin(), f.Copy.end());
    return written;
}

struct Counts {
    uint64_t Jumps = 0;
    uint64_t Reads = 0;
    uint64_t Commands = 0;
};
Counts CommandCounts(sim::Device& d)
{
    Counts n;
    // Commands sums every kind's count, jumps and page reads included.
    for (const auto& [kind, c] : d.CommandCounters()) {
        n.Commands += c.Count;
        if (kind == "jump")
            n.Jumps += c.Count;
        if (kind == "read-page")
            n.Reads += c.Count;
    }
    return n;
}

uint64_t TraceSize(const Folder& folder)
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(folder.Sim + "/devices/" + folder.Of->Name + "/trace.log", ec);
    // A missing trace counts as size 0, so reading starts at its beginning.
    return ec ? 0 : size;
}

// The jumps of the port's identification, which come before the run's first controller-mode
// command (the Stop counts the jumps from START on), from the device's trace: each line is "#N
// kind [CDB] ...".
uint64_t IdentificationJumps(const Folder& folder, uint64_t traceFrom)
{
    std::ifstream in(folder.Sim + "/devices/" + folder.Of->Name + "/trace.log");
    // Reading starts where the trace ended before the run, which skips earlier runs' lines. A run
    // with no controller-mode line counts all its jumps.
    in.seekg(static_cast<std::streamoff>(traceFrom));
    uint64_t jumps = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string number, kind;
        words >> number >> kind;
        if (kind == "controller-mode")
            break;
        if (kind == "jump")
            jumps++;
    }
    return jumps;
}

// The device as the next run finds it, and a pass judged after a power cycle (a copy of the
// device powered on anew; the device itself is left as it is).
void TakeFigures(const Folder& folder, RunFigures& f, bool measure, const Counts& before, uint64_t traceFrom)
{
    sim::SimDir dir(folder.Sim);
    // Only the snapshot is read and powered on, so the next step finds the device exactly as the
    // steps left it.
    std::unique_ptr<sim::Device> d = dir.Snapshot(folder.Of->Name);
    ReadTables(*d, f);
    if (measure) {
        const Counts after = CommandCounts(*d);
        // The counters are cumulative, so the run's share is the difference from the counts taken
        // before it. The identification's jumps are removed so Jumps matches what a Stop counts.
        f.Jumps = after.Jumps - before.Jumps - IdentificationJumps(folder, traceFrom);
        f.Commands = after.Commands - before.Commands;
        f.Reads = after.Reads - before.Reads;
        f.Written = WrittenBlocks(*d, f);
    }
    // Scans and failed runs get no read-back. For the rest, the copy is powered on as the next
    // generation before the disk and CD-ROM checks, whose complaints go into FalsePass.
    if (!f.Passed || f.Mode < 3)
        return;
    d->PowerOn(d->PowerGeneration() + 1);
    faultplans::CheckDisk(*d, folder.Work, {}, f.FalsePass);
    faultplans::CheckCd(*d, folder.Work, folder.Iso, f.FalsePass);
}

} // namespace

std::vector<RunFigures> CarryOut(const Folder& folder, const std::vector<Step>& steps, std::ostream& log,
                                 bool measure)
{
    std::vector<RunFigures> runs;
    Counts before;
    uint64_t traceFrom = 0;
    // A run's figures wait until the steps after it (clearing its fault, plugging back in) are
    // done, so they show the device as the next run finds it.
    bool open = false;   // a run's figures are still to be taken
    auto take = [&] {
        if (open)
            TakeFigures(folder, runs.back(), measure, before, traceFrom);
        open = false;
    };
    for (const Step& step : steps) {
        switch (step.What) {
        case Step::Do::Produce: {
            take();
            if (measure) {
                // The counts and trace size are taken before the run so TakeFigures can subtract
                // them; without measure they stay zero and unused.
                before = CommandCounts(*sim::SimDir(folder.Sim).Snapshot(folder.Of->Name));
                traceFrom = TraceSize(folder);
            }
            log << "$ produce --mode " << step.Mode;
            if (step.StopAtJump != 0)
                log << " --stop-at-jump " << step.StopAtJump;
            log << "\n";
            runs.push_back(ProduceInChild(folder, step, log));
            // The result line does not carry the mode, so it is set from the step.
            runs.back().Mode = step.Mode;
            open = true;
            break;
        }
        case Step::Do::Faults: {
            sim::FaultSpec spec;
            for (const std::string& r : step.Rules)
                spec.Rules.push_back(sim::ParseFaultRule(r));
            sim::SimDir(folder.Sim).Open(folder.Of->Name)->SetFaults(spec);
            // An empty rule list sets an empty spec, which the log marks as cleared.
            log << "$ faults" << (spec.Rules.empty() ? " (cleared)" : "");
            for (const std::string& r : step.Rules)
                log << " '" << r << "'";
            log << "\n";
            break;
        }
        case Step::Do::Plug:
            sim::SimDir(folder.Sim).Plug(folder.Of->Name, folder.Of->Letter);
            log << "$ plug\n";
            break;
        }
    }
    // The last run has no following Produce, so its figures are taken here, after all steps.
    take();
    return runs;
}

// ---- Figures as text -------------------------------------------------------------------------

namespace {

void WriteBlocks(std::ostream& out, const char* tag, const std::vector<Block>& blocks)
{
    // Each block is written after the tag as ce:number, as in "bad 0:512 0:513".
    out << tag;
    for (const Block& b : blocks)
        out << " " << b.Ce << ":" << b.Number;
    out << "\n";
}

std::vector<Block> ReadBlocks(std::istream& words)
{
    std::vector<Block> blocks;
    for (std::string w; words >> w;) {
        const size_t colon = w.find(':');
        // Each word splits at its first colon. A part that does not start with digits makes stoi
        // or stoul throw.
        blocks.push_back({std::stoi(w.substr(0, colon)), static_cast<uint32_t>(std::stoul(w.substr(colon + 1)))});
    }
    return blocks;
}

} // namespace

void WriteFigures(std::ostream& out, const std::vector<RunFigures>& runs)
{
    for (const RunFigures& f : runs) {
        // Bools go out as 0 and 1 and Code as an int, so that >> reads them back. This field order
        // must match the one ReadFigures reads.
        out << "run " << f.Mode << " " << f.Started << " " << f.Passed << " " << int(f.Code) << " " << f.Count << " " << f.DiskMB << " "
            << f.Tables << " " << f.TwoPlane << " " << f.Jumps << " " << f.Commands << " " << f.Reads << "\n";
        if (!f.NotStarted.empty())
            out << "not-started " << f.NotStarted << "\n";
        // Every run writes its bad, copy, copy-pair and written lines even when they are empty;
        // not-started and false-pass lines appear only when there is text.
        WriteBlocks(out, "bad", {f.Bad.begin(), f.Bad.end()});
        WriteBlocks(out, "copy", f.CopyBlock ? std::vector<Block>{*f.CopyBlock} : std::vector<Block>{});
        WriteBlocks(out, "copy-pair", {f.Copy.begin(), f.Copy.end()});
        WriteBlocks(out, "written", f.Written);
        for (const std::string& p : f.FalsePass)
            out << "false-pass " << p << "\n";
    }
}

std::vector<RunFigures> ReadFigures(std::istream& in)
{
    std::vector<RunFigures> runs;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        // A run line starts a new record, and the tagged lines after it fill in that run.
        if (tag == "run") {
            RunFigures f;
            int code = 0;
            words >> f.Mode >> f.Started >> f.Passed >> code >> f.Count >> f.DiskMB >> f.Tables >> f.TwoPlane >> f.Jumps >>
                f.Commands >> f.Reads;
            f.Code = static_cast<uint8_t>(code);
            runs.push_back(f);
            continue;
        }
        // Tagged lines before any run line, and unknown tags, are skipped.
        if (runs.empty())
            continue;
        RunFigures& f = runs.back();
        if (tag == "not-started") {
            std::getline(words >> std::ws, f.NotStarted);
        } else if (tag == "false-pass") {
            std::string text;
            std::getline(words >> std::ws, text);
            f.FalsePass.push_back(text);
        } else if (tag == "bad") {
            for (const Block& b : ReadBlocks(words))
                f.Bad.insert(b);
        } else if (tag == "copy") {
            const std::vector<Block> blocks = ReadBlocks(words);
            // An empty copy line leaves CopyBlock unset.
            if (!blocks.empty())
                f.CopyBlock = blocks.front();
        } else if (tag == "copy-pair") {
            for (const Block& b : ReadBlocks(words))
                f.Copy.insert(b);
        } else if (tag == "written") {
            f.Written = ReadBlocks(words);
        }
    }
    return runs;
}

} // namespace faultsweep
