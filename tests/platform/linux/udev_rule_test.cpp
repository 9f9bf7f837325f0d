// The udev rule the project installs (packaging/60-mastrel.rules): its syntax, and what it
// gives the group "mastrel" on a fake machine: the disk node and the SCSI generic node of a
// removable USB flash disk, the generic node of the controller's IDs and of IDs an operator
// lists, and nothing of a USB or UAS hard disk, the system disk, a partition, a CD-ROM or a
// removal.
// udevadm needs the machine's own /sys with such a device in it, so the rule is read by a
// checker of udev's syntax and matching (udev_rules_check.h says what it models).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/platform/linux/fake_sysfs.h"
#include "tests/platform/linux/udev_rules_check.h"

namespace {

std::string RuleFile()
{
    std::ifstream in(std::string(MASTREL_SOURCE_DIR) + "/packaging/60-mastrel.rules");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The example line for an operator's IDs, as the rule file's comment gives it, with the IDs
// it names replaced.
std::string OperatorLine(const std::string& vendor, const std::string& product)
{
    std::stringstream in(RuleFile());
    for (std::string line; std::getline(in, line);)
        if (line.rfind("#   SUBSYSTEMS==", 0) == 0) {
            line = line.substr(4);
            line.replace(line.find("1234"), 4, vendor);
            line.replace(line.find("5678"), 4, product);
            return line + "\n";
        }
    return "";
}

TEST(UdevRule, TheRuleFileIsUdevSyntax)
{
    std::vector<udevcheck::Rule> rules;
    std::string error;
    const std::string text = RuleFile();
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(udevcheck::ParseRules(text, rules, error)) << error;
    EXPECT_GT(rules.size(), 10u);
    EXPECT_FALSE(OperatorLine("abcd", "0001").empty());

    // The checker refuses what udev would: it is no checker that passes everything.
    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {
        {"SUBSYSTEM=\"block\", GROUP=\"x\"", "line 1: SUBSYSTEM = is no assignment of udev"},
        {"GROUP==\"x\"", "line 1: GROUP == is no match of udev"},
        {"KERNEL==sd*", "line 1: the value of KERNEL is not quoted"},
        {"KERNEL==\"sd*\" GROUP=\"x\"", ""},   // udev accepts a missing comma after a blank
        {"KERNEL==\"sd*\"GROUP=\"x\"", "line 1: no comma after KERNEL"},
        {"\n\nATTR==\"1\"", "line 3: ATTR needs {name}"},
        {"MODE=\"rw\"", "line 1: MODE \"rw\" is not octal"},
        {"GOTO=\"end\"", "line 1: GOTO end has no LABEL after it"},
        {"LABEL=\"end\"\nGOTO=\"end\"", "line 2: GOTO end has no LABEL after it"},
        {"FOO==\"1\"", "line 1: FOO == is no match of udev"},
        {"KERNEL==\"sd*, GROUP=\"x\"", "line 1: no comma after KERNEL"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        error.clear();
        EXPECT_EQ(udevcheck::ParseRules(b.text, rules, error), *b.error == '\0');
        EXPECT_EQ(error, b.error);
    }
}

std::vector<udevcheck::Rule> Rules(const std::string& before = "")
{
    std::vector<udevcheck::Rule> rules, ours;
    std::string error;
    EXPECT_TRUE(udevcheck::ParseRules(before, rules, error)) << error;
    EXPECT_TRUE(udevcheck::ParseRules(RuleFile(), ours, error)) << error;
    rules.insert(rules.end(), ours.begin(), ours.end());
    return rules;
}

std::string Folder(const FakeSysfs& fake, const std::string& device)
{
    return std::filesystem::canonical(fake.DeviceFolder(device)).string();
}

// Runs the events (device, action) until they settle; answers each device's last outcome.
std::map<std::string, udevcheck::Outcome> Settle(const std::vector<udevcheck::Rule>& rules, const FakeSysfs& fake,
                                                 const std::vector<std::pair<std::string, std::string>>& events)
{
    std::vector<udevcheck::Event> first;
    for (const auto& [device, action] : events)
        first.push_back({Folder(fake, device), action, {}});
    std::map<std::string, udevcheck::Outcome> last;
    std::vector<udevcheck::Event> handled;
    std::string error;
    EXPECT_TRUE(udevcheck::Settle(rules, fake.Sys(), first, last, handled, error)) << error;
    return last;
}

// A machine with the station's devices and others beside them.
struct Machine {
    FakeSysfs Fake;
    Machine()
    {
        Fake.AddUsbDevice("1-2", "9e4b", "0104");
        Fake.AddUsbDisk("1-2", "sdb", 5, true, 0);    // the station's device
        Fake.AddUsbDisk("1-2", "sr0", 6, true, 1);    // its CD-ROM unit
        Fake.AddUsbDevice("1-3", "abcd", "0001");
        Fake.AddUsbDisk("1-3", "sdc", 7, false);      // a USB hard disk
        Fake.AddUsbDevice("1-4", "abcd", "0002", "0100", "uas");
        Fake.AddUsbDisk("1-4", "sdf", 9, true);       // a UAS disk, removable even
        Fake.AddUsbDevice("1-5", "1234", "5678");
        Fake.AddUsbDisk("1-5", "sde", 10, true);      // a flash disk of other IDs (produced)
        Fake.AddUsbDevice("1-6", "9e4b", "0104");
        Fake.AddUsbDisk("1-6", "sdg", 11, false);     // the controller as a fixed disk
        Fake.AddUsbDevice("1-7", "1234", "9999");
        Fake.AddUsbDisk("1-7", "sdh", 12, false);     // a fixed disk an operator lists
        Fake.AddDisk("sda", 1, false, FakeSysfs::Bus::Ata);   // the system disk
        Fake.AddDisk("sdd", 8, true, FakeSysfs::Bus::Ata);    // removable, not on USB
        const std::pair<const char*, const char*> generic[] = {{"sdb", "sg2"}, {"sr0", "sg3"}, {"sdc", "sg4"},
                                                               {"sda", "sg0"}, {"sdd", "sg5"}, {"sdf", "sg6"},
                                                               {"sde", "sg7"}, {"sdg", "sg8"}, {"sdh", "sg9"}};
        for (const auto& [disk, sg] : generic)
            Fake.AddScsiGeneric(disk, sg);
    }
};

// Each node's event, and whatever it sets off, leaves the group on the nodes of removable USB
// mass storage of the usb-storage driver, and on the generic nodes of the controller's IDs and
// those an operator lists; on nothing else.
TEST(UdevRule, GivesTheGroupTheNodesOfTheStationsDevicesOnly)
{
    Machine m;
    const std::vector<udevcheck::Rule> rules = Rules(OperatorLine("1234", "9999"));
    struct Case {
        const char* device;
        const char* action;
        const char* group;   // "" when the rules leave it alone
        const char* note;
    };
    const Case cases[] = {
        {"sdb", "add", "mastrel", "a USB flash disk"},
        {"sg2", "add", "mastrel", "its SCSI generic node"},
        {"sdb", "change", "mastrel", "a media change keeps it"},
        {"sg2", "change", "mastrel", "a trigger of the generic node alone keeps it"},
        {"sdb1", "add", "", "a partition"},
        {"sdb", "remove", "", "a removal"},
        {"sg2", "remove", "", "the generic node's removal"},
        {"sr0", "add", "", "the CD-ROM unit"},
        {"sg3", "add", "", "the CD-ROM unit's generic node"},
        {"sdc", "add", "", "a USB hard disk"},
        {"sg4", "add", "", "a USB hard disk's generic node"},
        {"sdf", "add", "", "a UAS disk"},
        {"sg6", "add", "", "a UAS disk's generic node"},
        {"sde", "add", "mastrel", "a removable USB flash disk of other IDs"},
        {"sg7", "add", "mastrel", "its generic node"},
        {"sdg", "add", "", "the controller's IDs on a fixed disk: not its disk node"},
        {"sg8", "add", "mastrel", "but its generic node"},
        {"sdh", "add", "", "a fixed disk of IDs an operator lists"},
        {"sg9", "add", "mastrel", "its generic node"},
        {"sda", "add", "", "the system disk"},
        {"sg0", "add", "", "the system disk's generic node"},
        {"sdd", "add", "", "a removable disk not on USB"},
        {"sg5", "add", "", "its generic node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.action + ": " + c.note);
        const auto last = Settle(rules, m.Fake, {{c.device, c.action}});
        ASSERT_TRUE(last.count(Folder(m.Fake, c.device)));
        const udevcheck::Outcome& outcome = last.at(Folder(m.Fake, c.device));
        EXPECT_EQ(outcome.Group, c.group);
        EXPECT_EQ(outcome.Mode, *c.group ? "0660" : "");
        EXPECT_EQ(outcome.Owner, "");
        for (const auto& [folder, other] : last)
            EXPECT_TRUE(other.Group.empty() || other.Group == c.group) << folder << " got " << other.Group;
    }
    // Without the operator's line that fixed disk's generic node stays the system's.
    const auto last = Settle(Rules(), m.Fake, {{"sg9", "add"}});
    EXPECT_EQ(last.at(Folder(m.Fake, "sg9")).Group, "");
}

// The generic node hears of its disk's flag whichever event comes first, also when the node
// is announced before the disk is there at all; a disk that is not removable never gives it.
// (A flash disk of other IDs than the controller's: only its flag gives its generic node.)
TEST(UdevRule, TheGenericNodeHearsOfItsDiskWhicheverComesFirst)
{
    Machine m;
    const std::vector<udevcheck::Rule> rules = Rules();
    const std::vector<std::vector<std::pair<std::string, std::string>>> orders = {
        {{"sg7", "add"}, {"sde", "add"}, {"sg4", "add"}, {"sdc", "add"}},
        {{"sde", "add"}, {"sg7", "add"}, {"sdc", "add"}, {"sg4", "add"}},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order[0].first + " first");
        const auto last = Settle(rules, m.Fake, order);
        EXPECT_EQ(last.at(Folder(m.Fake, "sde")).Group, "mastrel");
        EXPECT_EQ(last.at(Folder(m.Fake, "sg7")).Group, "mastrel");
        EXPECT_EQ(last.at(Folder(m.Fake, "sdc")).Group, "");
        EXPECT_EQ(last.at(Folder(m.Fake, "sg4")).Group, "");
    }

    // The generic node's event before its disk is in sysfs: nothing yet, nothing asked; the
    // disk's own event then tells the node.
    const std::filesystem::path block = std::filesystem::path(Folder(m.Fake, "sde")).parent_path();
    const std::filesystem::path aside = block.string() + ".aside";
    std::filesystem::rename(block, aside);
    const auto early = Settle(rules, m.Fake, {{"sg7", "add"}});
    EXPECT_EQ(early.size(), 1u);
    EXPECT_EQ(early.at(Folder(m.Fake, "sg7")).Group, "");
    std::filesystem::rename(aside, block);
    const auto late = Settle(rules, m.Fake, {{"sde", "add"}});
    EXPECT_EQ(late.at(Folder(m.Fake, "sg7")).Group, "mastrel");
}

// What the checker adds to udev's matching is udev's and the kernel's behaviour, not a pass
// for everything: the kernel refuses a malformed synthetic event, and a TEST or ATTR path the
// checker does not model is an error, not a silent miss.
TEST(UdevRule, TheCheckerModelsSyntheticEventsAsTheKernelTakesThem)
{
    struct Synthetic {
        const char* written;
        bool taken;
        const char* action;
        std::map<std::string, std::string> env;
    };
    const Synthetic synthetic[] = {
        {"change", true, "change", {{"SYNTH_UUID", "0"}}},
        {"change\n", true, "change", {{"SYNTH_UUID", "0"}}},
        {"add 0a1b2c3d-0000-4000-8000-00000000000f", true, "add", {{"SYNTH_UUID", "0a1b2c3d-0000-4000-8000-00000000000f"}}},
        {"change 00000000-0000-0000-0000-000000000000 A=1 B2=x", true, "change",
         {{"SYNTH_UUID", "00000000-0000-0000-0000-000000000000"}, {"SYNTH_ARG_A", "1"}, {"SYNTH_ARG_B2", "x"}}},
        {"changed", false, "", {}},
        {"change MASTREL=removable", false, "", {}},
        {"change 00000000-0000-0000-0000-00000000000 A=1", false, "", {}},
        {"change 00000000-0000-0000-0000-000000000000 A_B=1", false, "", {}},
        {"change 00000000-0000-0000-0000-000000000000 A=", false, "", {}},
        {"change 00000000-0000-0000-0000-000000000000  A=1", false, "", {}},
    };
    for (const Synthetic& c : synthetic) {
        SCOPED_TRACE(c.written);
        std::string action;
        std::map<std::string, std::string> env;
        ASSERT_EQ(udevcheck::SyntheticEvent(c.written, action, env), c.taken);
        if (c.taken) {
            EXPECT_EQ(action, c.action);
            EXPECT_EQ(env, c.env);
        }
    }

    Machine m;
    const std::pair<const char*, const char*> unmodelled[] = {
        {"TEST{0644}==\"device\", GROUP=\"x\"", "line 1: the checker does not model TEST{mode}"},
        {"TEST==\"/sys/block\", GROUP=\"x\"", "line 1: the checker models only paths relative to the device, not \"/sys/block\""},
        {"ATTR{[block/sdb]removable}=\"1\"", "line 1: the checker models only paths relative to the device, not \"[block/sdb]removable\""},
        {"ATTR{device/type}+=\"1\"", "line 1: the checker does not model ATTR+="},
    };
    for (const auto& [text, why] : unmodelled) {
        SCOPED_TRACE(text);
        std::vector<udevcheck::Rule> rules;
        std::string error;
        ASSERT_TRUE(udevcheck::ParseRules(text, rules, error)) << error;
        udevcheck::Outcome outcome;
        EXPECT_FALSE(udevcheck::Apply(rules, m.Fake.Sys(), Folder(m.Fake, "sg2"), "add", outcome, error));
        EXPECT_EQ(error, why);
    }
    // A write the kernel refuses, or to another attribute than uevent, fails the settling; so
    // does a pair of rules that ask each other for ever.
    const char* const failing[] = {
        "ATTR{device/block/*/uevent}=\"change now\"\n",
        "ATTR{device/block/*/removable}=\"1\"\n",
        "SUBSYSTEM==\"scsi_generic\", ATTR{device/block/*/uevent}=\"change\"\n"
        "SUBSYSTEM==\"block\", ATTR{device/scsi_generic/*/uevent}=\"change\"\n",
    };
    for (const char* text : failing) {
        SCOPED_TRACE(text);
        std::vector<udevcheck::Rule> rules;
        std::string error;
        ASSERT_TRUE(udevcheck::ParseRules(text, rules, error)) << error;
        std::map<std::string, udevcheck::Outcome> last;
        std::vector<udevcheck::Event> handled;
        EXPECT_FALSE(udevcheck::Settle(rules, m.Fake.Sys(), {{Folder(m.Fake, "sg2"), "add", {}}}, last, handled, error));
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
