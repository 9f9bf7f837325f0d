// A checker of udev rule files for the tests, since `udevadm test` needs the machine's own
// /sys with the device in it (and udevadm is not there in a container).
//
// What it checks, and no more:
// - the syntax of udev(7): one rule per line (a backslash at the end continues it), "#"
//   comments, comma-separated KEY[{attribute}] OPERATOR "value" pairs; match keys take == or
//   !=, assignment keys =, += or :=; every key must be one udev knows;
// - that the file uses only keys whose matching this checker models: ACTION, KERNEL,
//   SUBSYSTEM, DRIVER, ENV{}, ATTR{}, TEST (a path relative to the device, whose first "/*/"
//   stands for the first entry of that folder below which the rest exists, as udev takes it;
//   no mode), and the parent keys KERNELS, SUBSYSTEMS, DRIVERS, ATTRS{}, with udev's rule that
//   the parent keys of one rule all match one and the same device (the event device or one of
//   its parents); assignments GROUP, MODE, OWNER, ENV{}, GOTO, LABEL, and ATTR{path}= (a
//   path as TEST takes it; the write is recorded, not made, and one that fits nothing is
//   skipped as udev skips it);
// - the kernel's answer to a write to a device's "uevent" file (Linux 4.13 and later):
//   "ACTION" or "ACTION UUID KEY=VALUE ..." (letters and digits only) announces the device
//   again with SYNTH_UUID and SYNTH_ARG_KEY=VALUE; Settle runs events until no rule writes;
// - values as udev matches them: shell glob patterns with "|" between alternatives, attribute
//   values with trailing blanks removed;
// - that every GOTO has its LABEL further down, and MODE is octal.
// A device is read from a (fake) sysfs folder as udev reads it: the kernel name is the
// folder's name, the subsystem and driver the last element of the "subsystem" and "driver"
// links, ENV the "uevent" file's KEY=VALUE lines, ATTR the attribute files; its parents are the
// folders above it that carry a "subsystem" link, up to <sys>/devices.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace udevcheck {

struct Pair {
    std::string Key;    // "SUBSYSTEM", "ATTRS", ...
    std::string Attr;   // the {attribute} part, "" when none
    std::string Op;     // "==", "!=", "=", "+=", ":="
    std::string Value;
};

struct Rule {
    int Line = 0;
    std::vector<Pair> Pairs;
};

// Parses a rules file. False with `error` ("line N: ...") at the first fault.
bool ParseRules(const std::string& text, std::vector<Rule>& rules, std::string& error);

// What the rules did to one event: the assignments in force at the end, and the sysfs
// attributes written (resolved path, value) in the order written.
struct Outcome {
    std::string Group;
    std::string Mode;
    std::string Owner;
    std::vector<std::pair<std::string, std::string>> Writes;
};

// Applies the rules to an event `action` ("add") of the device in `deviceFolder` (a resolved
// folder below `sysRoot`/devices); `eventEnv` adds to the properties of its uevent file (those
// of a synthetic event). False with `error` when a rule uses what the checker does not model.
bool Apply(const std::vector<Rule>& rules, const std::string& sysRoot, const std::string& deviceFolder,
           const std::string& action, Outcome& outcome, std::string& error,
           const std::map<std::string, std::string>& eventEnv = {});

// The event the kernel announces when `written` is written to a device's uevent file: its
// action and its extra properties (SYNTH_UUID, SYNTH_ARG_...). False when the kernel refuses
// the text (EINVAL).
bool SyntheticEvent(const std::string& written, std::string& action, std::map<std::string, std::string>& env);

struct Event {
    std::string Folder;   // resolved device folder
    std::string Action;
    std::map<std::string, std::string> Env;
};

// Handles the events as udevd does, one after the other, each write to a uevent file queueing
// the kernel's synthetic event after those already queued, until none is left. `last` is the
// outcome of each device's last event (what its node keeps), `handled` every event in order.
// False with `error` when a rule uses what the checker does not model, a write goes elsewhere
// than to a uevent file or is one the kernel refuses, or more than `maxEvents` events ran.
bool Settle(const std::vector<Rule>& rules, const std::string& sysRoot, const std::vector<Event>& first,
            std::map<std::string, Outcome>& last, std::vector<Event>& handled, std::string& error,
            size_t maxEvents = 32);

} // namespace udevcheck
