// A checker of udev rule files for the tests, since `udevadm test` needs the machine's own
// /sys with the device in it (and udevadm is not there in a container).
//
// What it checks, and no more:
// - the syntax of udev(7): one rule per line (a backslash at the end continues it), "#"
//   comments, comma-separated KEY[{attribute}] OPERATOR "value" pairs; match keys take == or
//   !=, assignment keys =, += or :=; every key must be one udev knows;
// - that the file uses only keys whose matching this checker models: ACTION, KERNEL,
//   SUBSYSTEM, DRIVER, ENV{}, ATTR{}, and the parent keys KERNELS, SUBSYSTEMS, DRIVERS, ATTRS{},
//   with udev's rule that the parent keys of one rule all match one and the same device (the
//   event device or one of its parents); assignments GROUP, MODE, OWNER, ENV{}, GOTO, LABEL;
// - values as udev matches them: shell glob patterns with "|" between alternatives, attribute
//   values with trailing blanks removed;
// - that every GOTO has its LABEL further down, and MODE is octal.
// A device is read from a (fake) sysfs folder as udev reads it: the kernel name is the
// folder's name, the subsystem and driver the last element of the "subsystem" and "driver"
// links, ENV the "uevent" file's KEY=VALUE lines, ATTR the attribute files; its parents are the
// folders above it that carry a "subsystem" link, up to <sys>/devices.
#pragma once
#include <string>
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

// What the rules did to one event: the assignments in force at the end.
struct Outcome {
    std::string Group;
    std::string Mode;
    std::string Owner;
};

// Applies the rules to an event `action` ("add") of the device in `deviceFolder` (a resolved
// folder below `sysRoot`/devices). False with `error` when a rule uses what the checker does
// not model.
bool Apply(const std::vector<Rule>& rules, const std::string& sysRoot, const std::string& deviceFolder,
           const std::string& action, Outcome& outcome, std::string& error);

} // namespace udevcheck
