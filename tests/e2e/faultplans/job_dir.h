// A job's working directory for the fault tools: the files of a kit laid out once are linked
// in (the station only reads them; option.cfg, which it writes, is copied), and what a run
// writes beside them (its log, its records,
// the simulation directory) stays the job's own.
#pragma once
#include <set>
#include <string>

namespace faultplans {

// The tool's top folder: `keep` when given, else a new temporary folder whose name begins with
// `tool`; raises std::runtime_error when none can be made.
std::string TopFolder(const std::string& keep, const std::string& tool);

// Makes `dir` and links every entry of `kit` into it but those named in `skip`; option.cfg,
// which the job's runs write, is copied.
void LinkKitFiles(const std::string& kit, const std::string& dir, const std::set<std::string>& skip = {});

} // namespace faultplans
