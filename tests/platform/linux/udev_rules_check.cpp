/*
 * Parses udev rule text into Rules of Pairs, applies them to one event of a device read from a
 * sysfs folder tree, and replays the synthetic events that writes to uevent files cause.
 * ParseRules checks syntax, known keys, octal MODE, duplicate LABELs and that each GOTO has a
 * LABEL after it. Apply walks the rules in order for one event: it matches plain keys against the
 * event device and parent keys against one device of its parent chain, then gathers GROUP, MODE,
 * OWNER, ENV and GOTO effects and ATTR writes into an Outcome. Settle turns each recorded uevent
 * write into a queued event through SyntheticEvent and calls Apply for it, until the queue is
 * empty or the event cap is reached. Device reads the filesystem on every call, so nothing read
 * from sysfs is cached between matches.
 */
#include "tests/platform/linux/udev_rules_check.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <deque>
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
// Several keys (NAME, SYMLINK, ATTR, SYSCTL, ENV, TAG) sit in both sets; the pair's operator
// decides which set is consulted.
const std::set<std::string> kAssignKeys = {"NAME", "SYMLINK", "OWNER", "GROUP", "MODE",   "SECLABEL", "ATTR", "SYSCTL",
                                           "ENV",  "TAG",     "RUN",   "LABEL", "GOTO",   "IMPORT",   "OPTIONS"};
// A key listed here without a {name} part is rejected by the parser.
const std::set<std::string> kNeedAttr = {"ATTR", "ATTRS", "SYSCTL", "ENV", "CONST", "SECLABEL"};
// What this checker models.
const std::set<std::string> kModelledMatch = {"ACTION", "KERNEL", "SUBSYSTEM", "DRIVER", "ENV", "ATTR", "TEST",
                                              "KERNELS", "SUBSYSTEMS", "DRIVERS", "ATTRS"};
// These are matched against one device of the parent chain, not against the event device; each is
// also in kModelledMatch.
const std::set<std::string> kParentKeys = {"KERNELS", "SUBSYSTEMS", "DRIVERS", "ATTRS"};
const std::set<std::string> kModelledAssign = {"GROUP", "MODE", "OWNER", "ENV", "ATTR", "GOTO", "LABEL"};

// Every other operator ("=", "+=", "-=", ":=") is treated as an assignment.
bool IsMatchOp(const std::string& op) { return op == "==" || op == "!="; }

std::string Trimmed(std::string s)
{
    // Only trailing blanks and line ends are removed; leading ones stay, so "1234 \n" becomes
    // "1234".
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// udev's pattern match: alternatives separated by "|", each a shell glob.
bool Matches(const std::string& pattern, const std::string& value)
{
    std::stringstream alternatives(pattern);
    std::string one;
    // Without this, an empty pattern would yield no alternative and match nothing; with it,
    // ENV{X}=="" matches an unset variable, since PairMatches reads a missing one as "".
    if (pattern.empty())
        return value.empty();
    // fnmatch with flags 0 lets "*" cross "/". For "sd[a-z]|nvme*" against "nvme0n1" the first
    // alternative fails and the second matches.
    while (std::getline(alternatives, one, '|'))
        if (::fnmatch(one.c_str(), value.c_str(), 0) == 0)
            return true;
    return false;
}

// A file path as udev takes it for TEST and for an ATTR assignment: relative to the device's
// folder, and the first "/*/" stands for the first entry of that folder below which the rest
// exists (udev's attr_subst_subdir). Empty when no entry fits. Only relative paths without
// udev's "[subsystem/kernel]" form are modelled (`error` otherwise).
fs::path ResolvePath(const fs::path& folder, const std::string& value, std::string& error)
{
    // On this path the result is empty and `error` is set, so callers must test `error` before
    // trusting an empty result.
    if (value.empty() || value[0] == '/' || value[0] == '[') {
        error = "the checker models only paths relative to the device, not \"" + value + "\"";
        return {};
    }
    const std::string path = (folder / value).string();
    const size_t star = path.find("/*/");
    if (star == std::string::npos)
        return path;
    const fs::path dir = path.substr(0, star);
    const std::string tail = path.substr(star + 3);
    std::error_code ec;
    std::vector<std::string> entries;
    // The error_code form means an unreadable folder yields no entries and hence an empty result.
    for (const auto& e : fs::directory_iterator(dir, ec))
        entries.push_back(e.path().filename().string());
    // Sorting makes "first" mean first by name, independent of the order in which the directory
    // lists its entries.
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries)
        if (entry[0] != '.' && fs::exists(dir / entry / tail, ec))
            return dir / entry / tail;
    return {};
}

// One device as udev reads it from sysfs.
struct Device {
    // The device's sysfs folder; every getter below reads below it anew.
    fs::path Folder;
    std::string Kernel() const { return Folder.filename().string(); }
    std::string LinkLeaf(const char* name) const
    {
        std::error_code ec;
        const fs::path target = fs::read_symlink(Folder / name, ec);
        // A missing link gives "", so SUBSYSTEM=="" matches a device without a "subsystem" link.
        return ec ? std::string() : target.filename().string();
    }
    std::string Subsystem() const { return LinkLeaf("subsystem"); }
    std::string Driver() const { return LinkLeaf("driver"); }
    bool Attr(const std::string& name, std::string& value) const
    {
        std::ifstream in(Folder / name);
        // A directory can be opened as a stream, so it is excluded explicitly and counts as an
        // unreadable attribute.
        if (!in || fs::is_directory(Folder / name))
            return false;
        std::stringstream s;
        s << in.rdbuf();
        // Trimming drops the newline sysfs files end with, so ATTR{size}=="8" matches a file
        // holding "8\n".
        value = Trimmed(s.str());
        return true;
    }
    std::map<std::string, std::string> Uevent() const
    {
        std::map<std::string, std::string> env;
        std::ifstream in(Folder / "uevent");
        for (std::string line; std::getline(in, line);) {
            // The split is at the first '=', so later '=' belong to the value; lines without '='
            // are dropped and a repeated key keeps its last value.
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                env[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return env;
    }
};

// Tells whether pair `p` holds for device `d`; `error` is set only for TEST forms that are not
// modelled, and callers check it separately from the result.
bool PairMatches(const Pair& p, const Device& d, const std::map<std::string, std::string>& env, const std::string& action,
                 std::string& error)
{
    std::string value;
    bool known = true;
    if (p.Key == "TEST") {
        if (!p.Attr.empty()) {
            error = "the checker does not model TEST{mode}";
            return false;
        }
        const fs::path path = ResolvePath(d.Folder, p.Value, error);
        std::error_code ec;
        const bool there = !path.empty() && fs::exists(path, ec);
        // For TEST with "!=" an unresolvable path counts as absent and so matches.
        return p.Op == "==" ? there : !there;
    }
    // ACTION and ENV come from the event, not from `d`, so they read the same whichever chain
    // device is being tested.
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
    // Returning before the operator is applied makes an unreadable attribute fail "==" and "!="
    // alike.
    if (!known)
        return false;   // udev: an attribute that cannot be read matches neither way
    const bool m = Matches(p.Value, value);
    return p.Op == "==" ? m : !m;
}

} // namespace

// Labels are collected while parsing; GOTO targets are cleared as their LABEL appears and checked
// once the text is done.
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
        // A line is a comment only when '#' is its first non-blank character.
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
            // Blanks and commas both separate pairs, so pairs split only by a blank are accepted
            // too.
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ','))
                ++i;
            if (i >= line.size())
                break;
            Pair p;
            // Keys are upper-case letters and '_' only; any other character ends the key.
            while (i < line.size() && ((line[i] >= 'A' && line[i] <= 'Z') || line[i] == '_'))
                p.Key += line[i++];
            if (p.Key.empty())
                return fail("a key expected at \"" + line.substr(i) + "\"");
            if (i < line.size() && line[i] == '{') {
                const size_t close = line.find('}', i);
                if (close == std::string::npos)
                    return fail("no } after " + p.Key + "{");
                // The attribute is the text up to the first '}'.
                p.Attr = line.substr(i + 1, close - i - 1);
                if (p.Attr.empty())
                    return fail(p.Key + "{} without a name");
                i = close + 1;
            }
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            // Two-character operators are tried before "="; otherwise "==" would parse as "=" and
            // then fail because its value does not start with a quote.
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
                // A backslash escapes the next character, which is kept without the backslash, so
                // "\"" puts a quote in the value.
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
            // The operator selects the key set: ACTION="add" fails because ACTION is no assignment
            // key, and "-=" passes here, being refused by Apply only when its rule matches.
            if (match ? !kMatchKeys.count(p.Key) : !kAssignKeys.count(p.Key))
                return fail(p.Key + " " + p.Op + " is no " + (match ? "match" : "assignment") + " of udev");
            if (kNeedAttr.count(p.Key) && p.Attr.empty())
                return fail(p.Key + " needs {name}");
            if ((p.Key == "LABEL" || p.Key == "GOTO") && p.Op != "=")
                return fail(p.Key + " takes =");
            // Only digits 0 to 7 pass, and an empty MODE is refused.
            if (p.Key == "MODE" && (p.Value.empty() || p.Value.find_first_not_of("01234567") != std::string::npos))
                return fail("MODE \"" + p.Value + "\" is not octal");
            if (p.Key == "LABEL" && !labels.insert(p.Value).second)
                return fail("LABEL " + p.Value + " twice");
            // Each GOTO is recorded with its rule's first line, which is used in the error
            // message.
            if (p.Key == "GOTO")
                gotos.emplace_back(start, p.Value);
            // Only GOTOs already seen are cleared, so a LABEL placed above its GOTO leaves it
            // uncleared and the parse fails at the end.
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

// Runs all rules once for a single event, honouring GOTO jumps and ":=" finality, and fills
// `outcome`; `env` evolves as ENV assignments run.
bool Apply(const std::vector<Rule>& rules, const std::string& sysRoot, const std::string& deviceFolder,
           const std::string& action, Outcome& outcome, std::string& error,
           const std::map<std::string, std::string>& eventEnv)
{
    outcome = {};
    const Device event{deviceFolder};
    // Properties of the uevent file come first; `eventEnv` overrides keys they share.
    std::map<std::string, std::string> env = event.Uevent();
    for (const auto& [key, value] : eventEnv)
        env[key] = value;
    // The event device and its parents (folders with a subsystem), up to <sys>/devices.
    std::vector<Device> chain;
    std::error_code ec;
    const fs::path top = fs::weakly_canonical(fs::path(sysRoot) / "devices", ec);
    // The walk starts at the device itself, so it too is in the chain when it has a "subsystem"
    // link; nearer devices come first, and the walk stops at `top` or at the filesystem root.
    for (fs::path p = deviceFolder; p != top && p.has_relative_path() && p != p.parent_path(); p = p.parent_path())
        if (fs::is_symlink(p / "subsystem"))
            chain.push_back(Device{p});
    std::string jumpTo;
    std::set<std::string> final;
    for (const Rule& rule : rules) {
        // During a jump every rule is skipped, including the one carrying the label, whose other
        // pairs are not evaluated.
        if (!jumpTo.empty()) {
            for (const Pair& p : rule.Pairs)
                if (p.Key == "LABEL" && p.Value == jumpTo)
                    jumpTo.clear();
            continue;
        }
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(rule.Line) + ": " + why;
            return false;
        };
        bool all = true;
        std::vector<const Pair*> parents;
        // The loop keeps going after a failed pair, so an unmodelled key or a substitution aborts
        // the run even in a rule that could not match; a rule without match pairs always matches.
        for (const Pair& p : rule.Pairs) {
            if (!IsMatchOp(p.Op))
                continue;
            if (!kModelledMatch.count(p.Key))
                return fail("the checker does not model " + p.Key);
            if (p.Value.find_first_of("%$") != std::string::npos)
                return fail("the checker does not model substitutions");
            // Parent pairs are only collected here and tested together below.
            if (kParentKeys.count(p.Key)) {
                parents.push_back(&p);
                continue;
            }
            std::string why;
            if (!PairMatches(p, event, env, action, why))
                all = false;
            if (!why.empty())
                return fail(why);
        }
        // Parent pairs are tested only when every plain pair held, and all of them must hold on
        // one chain device; an empty chain means no match.
        if (all && !parents.empty()) {
            bool found = false;
            for (const Device& d : chain) {
                bool here = true;
                std::string why;
                for (const Pair* p : parents)
                    here = here && PairMatches(*p, d, env, action, why);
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
            // Refused: keys outside kModelledAssign, any "-=", and ATTR with "+=" or ":=".
            if (!kModelledAssign.count(p.Key) || p.Op == "-=" || (p.Key == "ATTR" && p.Op != "="))
                return fail("the checker does not model " + p.Key + p.Op);
            if (p.Value.find_first_of("%$") != std::string::npos)
                return fail("the checker does not model substitutions");
            if (p.Key == "ATTR") {
                // Written at once, as udev does; a path that fits nothing is skipped (udev
                // logs it and goes on).
                std::string why;
                // The path is resolved against the event device, whatever device the parent keys
                // matched.
                const fs::path path = ResolvePath(event.Folder, p.Attr, why);
                if (!why.empty())
                    return fail(why);
                if (!path.empty())
                    outcome.Writes.push_back({fs::weakly_canonical(path, ec).string(), p.Value});
                continue;
            }
            // Finality is tracked per slot, per variable for ENV: after ENV{A}:="1", a later
            // ENV{A}="2" is ignored while ENV{B} can still change. ATTR writes are never made
            // final.
            const std::string slot = p.Key == "ENV" ? "ENV{" + p.Attr + "}" : p.Key;
            if (final.count(slot))
                continue;
            // The first ":=" to a slot applies its own value and then blocks all later assignments
            // to that slot.
            if (p.Op == ":=")
                final.insert(slot);
            // "+=" replaces GROUP, MODE and OWNER like "="; only ENV appends, with no separator,
            // so "a" then "+=b" gives "ab". A GOTO sets the jump, yet the rest of this rule's
            // assignments still run.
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

namespace {

// True for 36 characters with '-' at positions 8, 13, 18 and 23 and hex digits, in either case,
// everywhere else.
bool IsUuid(const std::string& s)
{
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (i == 8 || i == 13 || i == 18 || i == 23 ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// Non-empty and made only of characters std::isalnum accepts.
bool IsWord(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

} // namespace

// Fills `action` and `env` from the text written to a uevent file; `env` is emptied first, so on
// failure it may hold part of the result.
bool SyntheticEvent(const std::string& written, std::string& action, std::map<std::string, std::string>& env)
{
    env.clear();
    std::string text = written;
    // One trailing newline or NUL is removed, as echo or a C string would leave it.
    if (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    const size_t blank = text.find(' ');
    action = text.substr(0, blank);
    static const std::set<std::string> kActions = {"add", "remove", "change", "move", "online", "offline", "bind", "unbind"};
    if (!kActions.count(action))
        return false;
    if (blank == std::string::npos) {
        // A bare action gets SYNTH_UUID "0".
        env["SYNTH_UUID"] = "0";
        return true;
    }
    // Fewer than 36 remaining characters give a shorter string, which IsUuid refuses.
    const std::string uuid = text.substr(blank + 1, 36);
    if (!IsUuid(uuid))
        return false;
    env["SYNTH_UUID"] = uuid;
    // Each argument must follow a single blank: "add <uuid> A=1 B=2" gives SYNTH_ARG_A=1 and
    // SYNTH_ARG_B=2, while a double blank or a trailing blank yields an empty pair that has no '='
    // and fails.
    for (size_t at = blank + 1 + 36; at < text.size();) {
        if (text[at] != ' ')
            return false;
        const size_t end = std::min(text.find(' ', at + 1), text.size());
        const std::string pair = text.substr(at + 1, end - at - 1);
        const size_t eq = pair.find('=');
        if (eq == std::string::npos || !IsWord(pair.substr(0, eq)) || !IsWord(pair.substr(eq + 1)))
            return false;
        // A key given twice keeps its last value.
        env["SYNTH_ARG_" + pair.substr(0, eq)] = pair.substr(eq + 1);
        at = end;
    }
    return true;
}

// Works through a FIFO queue seeded with `first`; each event's writes add events at its back, so
// an event runs only after those queued before it.
bool Settle(const std::vector<Rule>& rules, const std::string& sysRoot, const std::vector<Event>& first,
            std::map<std::string, Outcome>& last, std::vector<Event>& handled, std::string& error, size_t maxEvents)
{
    std::deque<Event> queue(first.begin(), first.end());
    handled.clear();
    while (!queue.empty()) {
        // The test runs before each event, so with maxEvents 32 the 33rd pending event fails
        // instead of running.
        if (handled.size() == maxEvents) {
            error = "the events did not settle after " + std::to_string(maxEvents);
            return false;
        }
        Event e = queue.front();
        queue.pop_front();
        Outcome outcome;
        if (!Apply(rules, sysRoot, e.Folder, e.Action, outcome, error, e.Env))
            return false;
        handled.push_back(e);
        // Keyed by the folder string exactly as queued, so a later event of the same folder
        // replaces the earlier outcome.
        last[e.Folder] = outcome;
        for (const auto& [path, value] : outcome.Writes) {
            const fs::path written = path;
            if (written.filename() != "uevent") {
                error = "the checker models writes to uevent only, not " + path;
                return false;
            }
            Event next;
            // The event belongs to the folder that holds the written uevent file.
            next.Folder = written.parent_path().string();
            if (!SyntheticEvent(value, next.Action, next.Env)) {
                error = "the kernel refuses \"" + value + "\" in " + path;
                return false;
            }
            queue.push_back(next);
        }
    }
    return true;
}

} // namespace udevcheck
