// The udev rule the project installs (packaging/60-mastrel.rules): its syntax, and what it
// gives the group "mastrel" on a fake machine: the disk node and the SCSI generic node of a
// USB flash disk, and nothing of the system disk, a partition, a CD-ROM or a removal.
// udevadm needs the machine's own /sys with such a device in it, so the rule is read by a
// checker of udev's syntax and matching (udev_rules_check.h says what it models).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

TEST(UdevRule, TheRuleFileIsUdevSyntax)
{
    std::vector<udevcheck::Rule> rules;
    std::string error;
    const std::string text = RuleFile();
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(udevcheck::ParseRules(text, rules, error)) << error;
    EXPECT_EQ(rules.size(), 5u);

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

TEST(UdevRule, GivesTheGroupTheNodesOfUsbFlashDisksOnly)
{
    FakeSysfs fake;
    fake.AddUsbDevice("1-2", "9e4b", "0104");
    fake.AddUsbDisk("1-2", "sdb", 5, true, 0);    // the station's device
    fake.AddUsbDisk("1-2", "sr0", 6, true, 1);    // its CD-ROM unit
    fake.AddUsbDevice("1-3", "abcd", "0001");
    fake.AddUsbDisk("1-3", "sdc", 7, false);      // a USB hard disk
    fake.AddDisk("sda", 1, false, FakeSysfs::Bus::Ata);   // the system disk
    fake.AddDisk("sdd", 8, true, FakeSysfs::Bus::Ata);    // removable, not on USB
    fake.AddScsiGeneric("sdb", "sg2");
    fake.AddScsiGeneric("sr0", "sg3");
    fake.AddScsiGeneric("sdc", "sg4");
    fake.AddScsiGeneric("sda", "sg0");
    fake.AddScsiGeneric("sdd", "sg5");

    std::vector<udevcheck::Rule> rules;
    std::string error;
    ASSERT_TRUE(udevcheck::ParseRules(RuleFile(), rules, error)) << error;
    struct Case {
        const char* device;
        const char* action;
        const char* group;   // "" when the rule leaves it alone
        const char* note;
    };
    const Case cases[] = {
        {"sdb", "add", "mastrel", "a USB flash disk"},
        {"sg2", "add", "mastrel", "its SCSI generic node"},
        {"sdb", "change", "mastrel", "a media change keeps it"},
        {"sdb1", "add", "", "a partition"},
        {"sdb", "remove", "", "a removal"},
        {"sr0", "add", "", "the CD-ROM unit"},
        {"sg3", "add", "", "the CD-ROM unit's generic node"},
        {"sdc", "add", "", "a USB hard disk"},
        {"sg4", "add", "mastrel", "a USB hard disk's generic node (it has no removable flag)"},
        {"sda", "add", "", "the system disk"},
        {"sg0", "add", "", "the system disk's generic node"},
        {"sdd", "add", "", "a removable disk not on USB"},
        {"sg5", "add", "", "its generic node"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.action + ": " + c.note);
        const std::filesystem::path folder = fake.DeviceFolder(c.device);
        ASSERT_FALSE(folder.empty());
        udevcheck::Outcome outcome;
        ASSERT_TRUE(udevcheck::Apply(rules, fake.Sys(), std::filesystem::canonical(folder).string(), c.action, outcome,
                                     error))
            << error;
        EXPECT_EQ(outcome.Group, c.group);
        EXPECT_EQ(outcome.Mode, *c.group ? "0660" : "");
        EXPECT_EQ(outcome.Owner, "");
    }
}

} // namespace
