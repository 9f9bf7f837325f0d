// mastrel-faultsweep: the sweep of single faults over the devices with a CD-ROM image. For
// each device (the kit's D to G and an extra one at H) and each start (new, produced, after an
// erase or a program failure of the CD-ROM table copy's block), every case runs one faulted
// run and then two clean High Level Formats, and is judged against its baseline, the same runs
// without the fault (sweep_judge.h says the rule, sweep_plan.h which cases run). Every case
// runs in a process of its own, J at a time.
//
//   mastrel-faultsweep [--long] [--devices LETTERS] [--every N [--offset K]] [--jobs J]
//                      [--timeout SECONDS] [--keep DIR] [--verbose]
//   mastrel-faultsweep --lay-out DIR
//
// Without --long a short sample runs (a few cases of each kind on D); --long runs the
// whole sweep. --devices takes some of D, E, F, G, H. --every N runs one case in N of the plan,
// from its Kth (--offset K): the slices 0 to N-1 together are the whole plan, for a sweep
// spread over machines or nights (the starts and baselines run in each). The jobs' folders go
// under DIR (--keep) or a temporary folder, which is removed when every case was sound; an
// unsound case keeps its log there, and with --keep its simulation too. It prints the counts
// per fault kind and device (cases run, sound, false Pass, differs from the baseline, a count
// other than what the tables record) and, for each unsound case, what was found and one line
// of `mastrel-sim` commands that reproduces it from a working directory that `--lay-out DIR`
// makes (the kit, option.cfg with a CD-ROM image, the extra device). Exits with 1 when a case
// was unsound.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/simdir.h"
#include "tests/e2e/faultplans/job_dir.h"
#include "tests/e2e/faultplans/process_pool.h"
#include "tests/e2e/faultsweep/sweep_case.h"
#include "tests/e2e/faultsweep/sweep_judge.h"
#include "tests/e2e/faultsweep/sweep_plan.h"
#include "tests/e2e/faultsweep/sweep_steps.h"
#include "tests/e2e/faultsweep/sweep_workdir.h"

namespace fs = std::filesystem;
using namespace faultsweep;

namespace {

struct Settings {
    bool Whole = false;
    std::string Devices;   // letters; empty: the sample's or all
    size_t Every = 1;      // every Nth case of the plan, from the Offset-th: a slice of the sweep
    size_t Offset = 0;
    unsigned Jobs = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
    int TimeoutSeconds = 600;
    std::string Keep;
    std::string LayOutOnly;
    bool Verbose = false;
};

bool ParseArgs(int argc, char** argv, Settings& s)
{
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--long")
            s.Whole = true;
        else if (a == "--verbose")
            s.Verbose = true;
        else if (a == "--devices" && hasValue)
            s.Devices = argv[++i];
        else if (a == "--jobs" && hasValue)
            s.Jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        else if (a == "--every" && hasValue)
            s.Every = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
        else if (a == "--offset" && hasValue)
            s.Offset = static_cast<size_t>(std::max(0, std::atoi(argv[++i])));
        else if (a == "--timeout" && hasValue)
            s.TimeoutSeconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep" && hasValue)
            s.Keep = argv[++i];
        else if (a == "--lay-out" && hasValue)
            s.LayOutOnly = argv[++i];
        else
            return false;
    }
    return true;
}

// A device's state before the faulted runs: the steps from new, and where it is kept.
struct StartState {
    size_t Subject = 0;
    Start From = Start::New;
    std::vector<Step> Steps;
    std::string Sim;
    std::vector<RunFigures> Runs;   // the runs of the steps that made it
    Verdict Found{};
};

// A baseline: a start's run in one mode and two clean runs, with its measures.
struct Baseline {
    size_t State = 0;
    int Mode = 4;
    std::vector<RunFigures> Runs;
    Verdict Found{};
};

// What was found, kept for the report.
struct Unsound {
    std::string What;   // the device, start and case
    Verdict Found{};
    std::string Line;   // the reproducing line
};

struct Counts {
    size_t Cases = 0, Sound = 0, FalsePass = 0, Differs = 0, Count = 0;
};

class Sweep {
public:
    Sweep(const Settings& s, std::string top) : s_(s), top_(std::move(top)), pool_(s.Jobs, s.TimeoutSeconds) {}

    int Run();

private:
    // Runs jobs `body(i)` for i in [0, n), J at a time, each in a process of its own; `ended`
    // sees each job's end (a crash or a time-out comes as a status).
    void RunJobs(size_t n, const std::function<int(size_t)>& body,
                 const std::function<void(size_t, const faultplans::ProcessPool::Ended&)>& ended);
    std::string JobDir(const std::string& name) const { return top_ + "/jobs/" + name; }
    // Removes a job's folder (its simulation), and with `sound` its log and result files; an
    // unsound job's folder stays with --keep.
    void RemoveJob(const std::string& name, bool sound) const;
    std::string Name(const StartState& st) const;

    void MakeStarts(const std::vector<size_t>& subjects);
    void MakeBaselines();
    void JudgeStartsAndBaselines();
    void RunCases();
    void Note(const std::string& row, char letter, const Verdict& v, const std::string& what,
              const std::vector<Step>& steps, size_t subject);
    void Report(double seconds) const;

    const Settings& s_;
    std::string top_;
    std::string layout_;
    faultplans::ProcessPool pool_;
    std::vector<StartState> starts_;
    std::vector<Baseline> baselines_;
    std::map<std::pair<std::string, char>, Counts> counts_;
    std::vector<Unsound> unsound_;
    size_t skipped_ = 0;   // baselines that judge no case
};

void Sweep::RunJobs(size_t n, const std::function<int(size_t)>& body,
                    const std::function<void(size_t, const faultplans::ProcessPool::Ended&)>& ended)
{
    size_t next = 0;
    while (next < n || !pool_.Empty()) {
        while (next < n && !pool_.Full()) {
            const size_t i = next++;
            pool_.Start(i, [&body, i] { return body(i); });
        }
        if (auto e = pool_.Next())
            ended(static_cast<size_t>(e->Id), *e);
    }
}

void Sweep::RemoveJob(const std::string& name, bool sound) const
{
    std::error_code ec;
    if (sound || s_.Keep.empty())
        fs::remove_all(JobDir(name), ec);
    if (sound)
        for (const char* file : {".log", ".figures", ".verdict"})
            fs::remove(JobDir(name) + file, ec);
}

std::string Sweep::Name(const StartState& st) const
{
    static const char* const kStartWords[] = {"new", "produced", "erase-failed-copy", "program-failed-copy"};
    return std::string(1, Subjects()[st.Subject].Letter) + "-" + kStartWords[static_cast<int>(st.From)];
}

// A job's ending other than its own: a crash or a time-out, as a finding.
std::string Broke(const faultplans::ProcessPool::Ended& e, int timeout)
{
    if (e.TimedOut)
        return "the job was still running after " + std::to_string(timeout) + " s";
    if (!WIFEXITED(e.Status) || WEXITSTATUS(e.Status) != 0)
        return "the job's process ended with " + faultplans::ExitText(e.Status);
    return "";
}

void Sweep::MakeStarts(const std::vector<size_t>& subjects)
{
    // New devices are the lay-out's; a produced one is made first, the copy-block failures
    // from it.
    std::vector<StartState> produced;
    for (size_t subject : subjects) {
        starts_.push_back({subject, Start::New, {}, layout_ + "/sim", {}});
        produced.push_back({subject, Start::Produced, StartSteps(Start::Produced, {}), "", {}});
    }
    auto make = [&](std::vector<StartState>& states, const std::function<std::string(const StartState&)>& from,
                    const std::function<std::vector<Step>(const StartState&)>& steps) {
        RunJobs(
            states.size(),
            [&](size_t i) {
                const StartState& st = states[i];
                const Folder f = MakeFolder(layout_, from(st), JobDir(Name(st)), Subjects()[st.Subject]);
                std::ofstream log(JobDir(Name(st)) + ".log");
                const std::vector<RunFigures> runs = CarryOut(f, steps(st), log);
                std::ofstream out(JobDir(Name(st)) + ".figures");
                WriteFigures(out, runs);
                return 0;
            },
            [&](size_t i, const faultplans::ProcessPool::Ended& e) {
                StartState& st = states[i];
                st.Sim = JobDir(Name(st)) + "/sim";
                std::ifstream in(JobDir(Name(st)) + ".figures");
                st.Runs = ReadFigures(in);
                if (const std::string broke = Broke(e, s_.TimeoutSeconds); !broke.empty())
                    st.Found.Differs.push_back(broke);
                for (size_t r = 0; r < st.Runs.size(); r++)
                    JudgeRun(st.Runs[r], "start run " + std::to_string(r + 1), st.Found);
            });
    };
    make(
        produced, [&](const StartState&) { return layout_ + "/sim"; }, [](const StartState& st) { return st.Steps; });
    std::vector<StartState> failed;
    for (const StartState& p : produced) {
        starts_.push_back(p);
        if (p.Runs.empty() || !p.Runs.back().CopyBlock)
            continue;   // no table copy (revision C)
        const Block copy = *p.Runs.back().CopyBlock;
        for (Start f : {Start::EraseFailedCopy, Start::ProgramFailedCopy})
            failed.push_back({p.Subject, f, StartSteps(f, copy), p.Sim, {}});
    }
    // From the produced device: the steps after its first run.
    make(
        failed, [](const StartState& st) { return st.Sim; },
        [](const StartState& st) { return std::vector<Step>(st.Steps.begin() + 1, st.Steps.end()); });
    for (StartState& st : failed) {
        // The produced run comes first in its figures.
        for (const StartState& p : produced)
            if (p.Subject == st.Subject && !p.Runs.empty())
                st.Runs.insert(st.Runs.begin(), p.Runs.back());
        starts_.push_back(st);
    }
}

void Sweep::MakeBaselines()
{
    for (size_t i = 0; i < starts_.size(); i++)
        for (int mode : BaselineModes(s_.Whole))
            baselines_.push_back({i, mode, {}});
    auto name = [&](const Baseline& b) { return Name(starts_[b.State]) + "-baseline-mode" + std::to_string(b.Mode); };
    auto steps = [&](const Baseline& b) {
        Case c;
        c.Mode = b.Mode;
        std::vector<Step> all = FaultedSteps(c, false);
        for (const Step& s : CleanSteps())
            all.push_back(s);
        return all;
    };
    RunJobs(
        baselines_.size(),
        [&](size_t i) {
            const Baseline& b = baselines_[i];
            const StartState& st = starts_[b.State];
            const Folder f = MakeFolder(layout_, st.Sim, JobDir(name(b)), Subjects()[st.Subject]);
            std::ofstream log(JobDir(name(b)) + ".log");
            const std::vector<RunFigures> runs = CarryOut(f, steps(b), log, true);
            std::ofstream out(JobDir(name(b)) + ".figures");
            WriteFigures(out, runs);
            return 0;
        },
        [&](size_t i, const faultplans::ProcessPool::Ended& e) {
            Baseline& b = baselines_[i];
            std::ifstream in(JobDir(name(b)) + ".figures");
            b.Runs = ReadFigures(in);
            if (const std::string broke = Broke(e, s_.TimeoutSeconds); !broke.empty())
                b.Found.Differs.push_back(broke);
            RemoveJob(name(b), false);
        });
    JudgeStartsAndBaselines();
    for (const Baseline& b : baselines_) {
        const StartState& st = starts_[b.State];
        std::vector<Step> all = st.Steps;
        for (const Step& s : steps(b))
            all.push_back(s);
        Note("baselines", Subjects()[st.Subject].Letter, b.Found,
             std::string(1, Subjects()[st.Subject].Letter) + " " + StartName(st.From) + ", mode " +
                 std::to_string(b.Mode) + " without a fault",
             all, st.Subject);
    }
}

void Sweep::JudgeStartsAndBaselines()
{
    auto modeFour = [&](size_t state) -> const Baseline* {
        for (const Baseline& b : baselines_)
            if (b.State == state && b.Mode == 4 && !b.Runs.empty())
                return &b;
        return nullptr;
    };
    for (size_t i = 0; i < starts_.size(); i++) {
        StartState& st = starts_[i];
        const Baseline* four = modeFour(i);
        // The start's last run, repeated by the clean run after it.
        if (!st.Runs.empty() && four)
            JudgeRepeat(st.Runs.back(), four->Runs.front(), "the start's last run and a clean run after it",
                        st.Found);
        if (st.From != Start::New)
            Note("start states", Subjects()[st.Subject].Letter, st.Found,
                 std::string(1, Subjects()[st.Subject].Letter) + " " + StartName(st.From), st.Steps, st.Subject);
        const RunFigures* reference = !st.Runs.empty() ? &st.Runs.back() : four ? &four->Runs.front() : nullptr;
        for (Baseline& b : baselines_)
            if (b.State == i) {
                const Verdict v = reference ? JudgeBaseline(b.Runs, *reference) : Verdict{};
                for (const auto& [to, from] : {std::pair{&b.Found.FalsePass, &v.FalsePass},
                                               std::pair{&b.Found.Count, &v.Count},
                                               std::pair{&b.Found.Differs, &v.Differs}})
                    to->insert(to->end(), from->begin(), from->end());
            }
    }
}

void Sweep::RunCases()
{
    struct Planned {
        Case C;
        const StartState* State;
        const Baseline* Base;
    };
    std::vector<Planned> planned;
    size_t drawn = 0;   // the cases of the whole plan, for --every
    for (size_t i = 0; i < starts_.size(); i++) {
        std::map<int, std::vector<RunFigures>> byMode;
        std::map<int, const Baseline*> bases;
        for (const Baseline& b : baselines_)
            if (b.State == i && b.Found.FalsePass.empty() && b.Found.Differs.empty()) {
                byMode[b.Mode] = b.Runs;
                bases[b.Mode] = &b;
            } else if (b.State == i) {
                skipped_++;
            }
        for (const Case& c : PlanCases(starts_[i].Subject, starts_[i].From, byMode, s_.Whole))
            if (drawn++ % s_.Every == s_.Offset % s_.Every)
                planned.push_back({c, &starts_[i], bases.at(c.Mode)});
    }
    std::cout << planned.size() << " cases";
    if (s_.Every > 1)
        std::cout << " (one in " << s_.Every << " of " << drawn << ", slice " << s_.Offset % s_.Every << ")";
    if (skipped_ != 0)
        std::cout << " (the cases of " << skipped_ << " unsound baselines left out)";
    std::cout << "\n";
    auto name = [](size_t i) { return "case-" + std::to_string(i); };
    auto steps = [](const Case& c) {
        std::vector<Step> all = FaultedSteps(c);
        for (const Step& s : CleanSteps())
            all.push_back(s);
        return all;
    };
    size_t done = 0, bad = 0;
    const auto started = std::chrono::steady_clock::now();
    RunJobs(
        planned.size(),
        [&](size_t i) {
            const Planned& p = planned[i];
            const Folder f = MakeFolder(layout_, p.State->Sim, JobDir(name(i)), Subjects()[p.C.Subject]);
            std::ofstream log(JobDir(name(i)) + ".log");
            const std::vector<RunFigures> runs = CarryOut(f, steps(p.C), log);
            std::set<Block> unit;
            const RunFigures& base = p.Base->Runs.front();
            if (p.C.What != Kind::Stop && p.C.What != Kind::Unplug && p.C.What != Kind::CommandFailure) {
                unit = base.Unit(p.C.Failing);
                if (p.C.What == Kind::ReadAndProgram)
                    for (const Block& b : base.Unit(p.C.Programs))
                        unit.insert(b);
            }
            const Verdict v = Judge(runs, p.Base->Runs, unit);
            std::ofstream out(JobDir(name(i)) + ".verdict");
            for (const std::string& t : v.FalsePass)
                out << "false-pass " << t << "\n";
            for (const std::string& t : v.Count)
                out << "count " << t << "\n";
            for (const std::string& t : v.Differs)
                out << "differs " << t << "\n";
            WriteFigures(log, runs);
            return 0;
        },
        [&](size_t i, const faultplans::ProcessPool::Ended& e) {
            const Planned& p = planned[i];
            Verdict v;
            std::ifstream in(JobDir(name(i)) + ".verdict");
            for (std::string line; std::getline(in, line);) {
                const size_t space = line.find(' ');
                const std::string tag = line.substr(0, space), text = line.substr(space + 1);
                (tag == "false-pass" ? v.FalsePass : tag == "count" ? v.Count : v.Differs).push_back(text);
            }
            if (const std::string broke = Broke(e, s_.TimeoutSeconds); !broke.empty())
                v.Differs.push_back(broke);
            std::vector<Step> all = p.State->Steps;
            for (const Step& s : steps(p.C))
                all.push_back(s);
            const Subject& subject = Subjects()[p.C.Subject];
            Note(KindName(p.C.What), subject.Letter, v,
                 std::string(1, subject.Letter) + " " + StartName(p.C.From) + ", " + p.C.Text(), all, p.C.Subject);
            bad += v.Sound() ? 0 : 1;
            RemoveJob(name(i), v.Sound());
            if (++done % 100 == 0 || s_.Verbose) {
                const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                std::cout << done << " of " << planned.size() << " cases, " << bad << " unsound, "
                          << static_cast<int>(took) << " s\n";
            }
        });
}

void Sweep::Note(const std::string& row, char letter, const Verdict& v, const std::string& what,
                 const std::vector<Step>& steps, size_t subject)
{
    Counts& c = counts_[{row, letter}];
    c.Cases++;
    c.Sound += v.Sound() ? 1 : 0;
    c.FalsePass += v.FalsePass.empty() ? 0 : 1;
    c.Count += v.Count.empty() ? 0 : 1;
    c.Differs += v.Differs.empty() ? 0 : 1;
    if (!v.Sound())
        unsound_.push_back({what, v, ReproducingLine(Subjects()[subject], steps)});
}

void Sweep::Report(double seconds) const
{
    std::cout << "\nCounts per fault kind and device (cases run, sound, false Pass, differs from the baseline, a "
                 "count other than the tables'):\n";
    std::vector<std::string> rows = {"start states", "baselines"};
    for (int k = 0; k < kKinds; k++)
        rows.push_back(KindName(static_cast<Kind>(k)));
    Counts total;
    char line[160];
    std::snprintf(line, sizeof line, "  %-24s %-6s %7s %7s %10s %8s %6s\n", "kind", "device", "cases", "sound",
                  "false Pass", "differs", "count");
    std::cout << line;
    for (const std::string& row : rows)
        for (const Subject& subject : Subjects()) {
            auto it = counts_.find({row, subject.Letter});
            if (it == counts_.end())
                continue;
            const Counts& c = it->second;
            std::snprintf(line, sizeof line, "  %-24s %-6c %7zu %7zu %10zu %8zu %6zu\n", row.c_str(), subject.Letter,
                          c.Cases, c.Sound, c.FalsePass, c.Differs, c.Count);
            std::cout << line;
            total.Cases += c.Cases;
            total.Sound += c.Sound;
            total.FalsePass += c.FalsePass;
            total.Differs += c.Differs;
            total.Count += c.Count;
        }
    std::snprintf(line, sizeof line, "  %-24s %-6s %7zu %7zu %10zu %8zu %6zu\n", "all", "", total.Cases, total.Sound,
                  total.FalsePass, total.Differs, total.Count);
    std::cout << line;
    if (!unsound_.empty()) {
        std::cout << "\nUnsound cases, each with a line that reproduces it (mastrel-sim and mastrel-faultsweep from "
                     "the build, e.g. PATH=$PWD/build/normal/sim:$PWD/build/normal/tests/e2e:$PATH):\n";
        for (const Unsound& u : unsound_) {
            std::cout << u.What << ":";
            for (const auto* list : {&u.Found.FalsePass, &u.Found.Count, &u.Found.Differs})
                for (const std::string& t : *list)
                    std::cout << "\n    " << (list == &u.Found.FalsePass ? "false pass: "
                                              : list == &u.Found.Count   ? "count: "
                                                                         : "differs: ")
                              << t;
            std::cout << "\n    " << u.Line << "\n";
        }
    }
    std::cout << "\n" << total.Cases << " cases in " << static_cast<int>(seconds) << " s: "
              << (unsound_.empty() ? "all sound\n" : std::to_string(unsound_.size()) + " unsound\n");
}

int Sweep::Run()
{
    const auto started = std::chrono::steady_clock::now();
    std::cout.setf(std::ios::unitbuf);
    std::vector<size_t> subjects;
    const std::string letters = !s_.Devices.empty() ? s_.Devices : s_.Whole ? "DEFGH" : "D";
    for (size_t i = 0; i < Subjects().size(); i++)
        if (letters.find(Subjects()[i].Letter) != std::string::npos)
            subjects.push_back(i);
    layout_ = top_ + "/layout";
    LayOut(layout_);
    fs::create_directories(top_ + "/jobs");
    std::cout << (s_.Whole ? "the whole sweep" : "the short sample") << " on " << letters << ", " << s_.Jobs
              << " jobs at a time\n";
    MakeStarts(subjects);
    MakeBaselines();
    RunCases();
    Report(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return unsound_.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Settings s;
    if (!ParseArgs(argc, argv, s)) {
        std::cerr << "usage: mastrel-faultsweep [--long] [--devices LETTERS] [--every N [--offset K]] [--jobs J] "
                     "[--timeout SECONDS] [--keep DIR] [--verbose]\n"
                     "       mastrel-faultsweep --lay-out DIR\n";
        return 2;
    }
    try {
        if (!s.LayOutOnly.empty()) {
            LayOut(s.LayOutOnly);
            std::cout << "working directory " << s.LayOutOnly << " laid out: the kit's devices D: to G:, the extra "
                      << "device at H:, option.cfg with the CD-ROM image " << kIsoName << "\n";
            return 0;
        }
        const std::string top = faultplans::TopFolder(s.Keep, "mastrel-faultsweep");
        Sweep sweep(s, top);
        const int code = sweep.Run();
        if (s.Keep.empty()) {
            if (code == 0) {
                std::error_code ec;
                fs::remove_all(top, ec);
            } else {
                std::cout << "logs of the unsound cases: " << top << "/jobs\n";
            }
        }
        return code;
    } catch (const std::exception& e) {
        std::cerr << "mastrel-faultsweep: " << e.what() << "\n";
        return 1;
    }
}
