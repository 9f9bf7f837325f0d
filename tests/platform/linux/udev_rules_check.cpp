#include "tests/platform/linux/udev_rules_check.h"

#include <fnmatch.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace udevcheck {
namespace fs = std::filesystem;

namespace {

// Keys as udev(7) lists them: those that may match and those that may assign.
const std::set<std::string> kMatchKeys = {"ACTION", "DEVPATH", "KERNEL",  "KERNELS", "NAME", "SYMLINK", "SUBSYSTEM",
                                          "SUBSYSTEMS", "DRIVER", "DRIVERS", "ATTR",   "ATTRS", "SYSCTL",  "ENV",
                                          "CONST",  "TAG",     "TAGS",    "TEST",    "PROGRAM", "RESULT"};
const std::set<std::string> kAssignKeys = {"NAME", "SYMLINK", "OWNER", "GROUP", "MODE",   "SECLABEL", "ATTR", "SYSCTL",
                                           "ENV",  "TAG",     "RUN",   "LABEL", "GOTO",   "IMPORT",   "OPTIONS"};
const std::set<std::string> kNeedAttr = {"ATTR", "ATTRS", "SYSCTL", "ENV", "CONST", "SECLABEL"};
// What this checker models.
const std::set<std::string> kModelledMatch = {"ACTION", "KERNEL", "SUBSYSTEM", "DRIVER", "ENV", "ATTR",
                                              "KERNELS", "SUBSYSTEMS", "DRIVERS", "ATTRS"};
const std::set<std::string> kParentKeys = {"KERNELS", "SUBSYSTEMS", "DRIVERS", "ATTRS"};
const std::set<std::string> kModelledAssign = {"GROUP", "MODE", "OWNER", "ENV", "GOTO", "LABEL"};

bool IsMatchOp(const std::string& op) { return op == "==" || op == "!="; }

std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// udev's pattern match: alternatives separated by "|", each a shell glob.
bool Matches(const std::string& pattern, const std::string& value)
{
    std::stringstream alternatives(pattern);
    std::string one;
    if (pattern.empty())
        return value.empty();
    while (std::getline(alternatives, one, '|'))
        if (::fnmatch(one.c_str(), value.c_str(), 0) == 0)
            return true;
    return false;
}

// One device as udev reads it from sysfs.
struct Device {
    fs::path Folder;
    std::string Kernel() const { return Folder.filename().string(); }
    std::string LinkLeaf(const char* name) const
    {
        std::error_code ec;
        const fs::path target = fs::read_symlink(Folder / name, ec);
        return ec ? std::string() : target.filename().string();
    }
    std::string Subsystem() const { return LinkLeaf("subsystem"); }
    std::string Driver() const { return LinkLeaf("driver"); }
    bool Attr(const std::string& name, std::string& value) const
    {
        std::ifstream in(Folder / name);
        if (!in || fs::is_directory(Folder / name))
            return false;
        std::stringstream s;
        s << in.rdbuf();
        value = Trimmed(s.str());
        return true;
    }
    std::map<std::string, std::string> Uevent() const
    {
        std::map<std::string, std::string> env;
        std::ifstream in(Folder / "uevent");
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                env[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return env;
    }
};

bool PairMatches(const Pair& p, const Device& d, const std::map<std::string, std::string>& env, const std::string& action)
{
    std::string value;
    bool known = true;
    if (p.Key == "ACTION")
        value = action;
    else if (p.Key == "KERNEL" || p.Key == "KERNELS")
        value = d.Kernel();
    else if (p.Key == "SUBSYSTEM" || p.Key == "SUBSYSTEMS")
        value = d.Subsystem();
    else if (p.Key == "DRIVER" || p.Key == "DRIVERS")
        value = d.Driver();
    else if (p.Key == "ENV") {
        auto it = env.find(p.Attr);
        value = it == env.end() ? "" : it->second;
    } else if (p.Key == "ATTR" || p.Key == "ATTRS")
        known = d.Attr(p.Attr, value);
    if (!known)
        return false;   // udev: an attribute that cannot be read matches neither way
    const bool m = Matches(p.Value, value);
    return p.Op == "==" ? m : !m;
}

} // namespace

bool ParseRules(const std::string& text, std::vector<Rule>& rules, std::string& error)
{
    rules.clear();
    std::stringstream in(text);
    std::string physical;
    int lineNo = 0;
    std::set<std::string> labels;
    std::vector<std::pair<int, std::string>> gotos;
    while (std::getline(in, physical)) {
        ++lineNo;
        const int start = lineNo;
        std::string line = physical;
        while (!line.empty() && line.back() == '\\' && std::getline(in, physical)) {
            line.pop_back();
            line += physical;
            ++lineNo;
        }
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#')
            continue;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(start) + ": " + why;
            return false;
        };
        Rule rule;
        rule.Line = start;
        while (true) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ','))
                ++i;
            if (i >= line.size())
                break;
            Pair p;
            while (i < line.size() && ((line[i] >= 'A' && line[i] <= 'Z') || line[i] == '_'))
                p.Key += line[i++];
            if (p.Key.empty())
                return fail("a key expected at \"" + line.substr(i) + "\"");
            if (i < line.size() && line[i] == '{') {
                const size_t close = line.find('}', i);
                if (close == std::string::npos)
                    return fail("no } after " + p.Key + "{");
                p.Attr = line.substr(i + 1, close - i - 1);
                if (p.Attr.empty())
                    return fail(p.Key + "{} without a name");
                i = close + 1;
            }
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            for (const char* op : {"==", "!=", "+=", "-=", ":=", "="})
                if (line.compare(i, std::string(op).size(), op) == 0) {
                    p.Op = op;
                    break;
                }
            if (p.Op.empty())
                return fail("no operator after " + p.Key);
            i += p.Op.size();
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            if (i >= line.size() || line[i] != '"')
                return fail("the value of " + p.Key + " is not quoted");
            ++i;
            bool closed = false;
            for (; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    p.Value += line[++i];
                } else if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    p.Value += line[i];
                }
            }
            if (!closed)
                return fail("the value of " + p.Key + " is not closed");
            if (i < line.size() && line[i] != ',' && line[i] != ' ' && line[i] != '\t')
                return fail("no comma after " + p.Key);
            // The key and its operator.
            const bool match = IsMatchOp(p.Op);
            if (match ? !kMatchKeys.count(p.Key) : !kAssignKeys.count(p.Key))
                return fail(p.Key + " " + p.Op + " is no " + (match ? "match" : "assignment") + " of udev");
            if (kNeedAttr.count(p.Key) && p.Attr.empty())
                return fail(p.Key + " needs {name}");
            if ((p.Key == "LABEL" || p.Key == "GOTO") && p.Op != "=")
                return fail(p.Key + " takes =");
            if (p.Key == "MODE" && (p.Value.empty() || p.Value.find_first_not_of("01234567") != std::string::npos))
                return fail("MODE \"" + p.Value + "\" is not octal");
            if (p.Key == "LABEL" && !labels.insert(p.Value).second)
                return fail("LABEL " + p.Value + " twice");
            if (p.Key == "GOTO")
                gotos.emplace_back(start, p.Value);
            if (p.Key == "LABEL") {
                for (auto& [at, target] : gotos)
                    if (target == p.Value)
                        target.clear();
            }
            rule.Pairs.push_back(p);
        }
        rules.push_back(rule);
    }
    for (const auto& [at, target] : gotos)
        if (!target.empty()) {
            error = "line " + std::to_string(at) + ": GOTO " + target + " has no LABEL after it";
            return false;
        }
    return true;
}

bool Apply(const std::vector<Rule>& rules, const std::string& sysRoot, const std::string& deviceFolder,
           const std::string& action, Outcome& outcome, std::string& error)
{
    outcome = {};
    const Device event{deviceFolder};
    std::map<std::string, std::string> env = event.Uevent();
    // The event device and its parents (folders with a subsystem), up to <sys>/devices.
    std::vector<Device> chain;
    std::error_code ec;
    const fs::path top = fs::weakly_canonical(fs::path(sysRoot) / "devices", ec);
    for (fs::path p = deviceFolder; p != top && p.has_relative_path() && p != p.parent_path(); p = p.parent_path())
        if (fs::is_symlink(p / "subsystem"))
            chain.push_back(Device{p});
    std::string jumpTo;
    std::set<std::string> final;
    for (const Rule& rule : rules) {
        if (!jumpTo.empty()) {
            for (const Pair& p : rule.Pairs)
                if (p.Key == "LABEL" && p.Value == jumpTo)
                    jumpTo.clear();
            continue;
        }
        bool all = true;
        std::vector<const Pair*> parents;
        for (const Pair& p : rule.Pairs) {
            if (!IsMatchOp(p.Op))
                continue;
            if (!kModelledMatch.count(p.Key)) {
                error = "line " + std::to_string(rule.Line) + ": the checker does not model " + p.Key;
                return false;
            }
            if (p.Value.find_first_of("%$") != std::string::npos) {
                error = "line " + std::to_string(rule.Line) + ": the checker does not model substitutions";
                return false;
            }
            if (kParentKeys.count(p.Key))
                parents.push_back(&p);
            else if (!PairMatches(p, event, env, action))
                all = false;
        }
        if (all && !parents.empty()) {
            bool found = false;
            for (const Device& d : chain) {
                bool here = true;
                for (const Pair* p : parents)
                    here = here && PairMatches(*p, d, env, action);
                if (here) {
                    found = true;
                    break;
                }
            }
            all = found;
        }
        if (!all)
            continue;
        for (const Pair& p : rule.Pairs) {
            if (IsMatchOp(p.Op))
                continue;
            if (!kModelledAssign.count(p.Key) || p.Op == "-=") {
                error = "line " + std::to_string(rule.Line) + ": the checker does not model " + p.Key + p.Op;
                return false;
            }
            const std::string slot = p.Key == "ENV" ? "ENV{" + p.Attr + "}" : p.Key;
            if (final.count(slot))
                continue;
            if (p.Op == ":=")
                final.insert(slot);
            if (p.Key == "GROUP")
                outcome.Group = p.Value;
            else if (p.Key == "MODE")
                outcome.Mode = p.Value;
            else if (p.Key == "OWNER")
                outcome.Owner = p.Value;
            else if (p.Key == "ENV")
                env[p.Attr] = p.Op == "+=" ? env[p.Attr] + p.Value : p.Value;
            else if (p.Key == "GOTO")
                jumpTo = p.Value;
        }
    }
    return true;
}

} // namespace udevcheck
