// The drive letters are one table for the machine: every program shows a present device
// under the same letter, whatever each has seen before.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/lasterror.h"
#include "platform/linux/block_disks.h"
#include "platform/linux/drive_table.h"
#include "platform/linux/linux_drives.h"
#include "tests/platform/linux/fake_sysfs.h"

namespace {

using namespace platform;
using linux_drives::BlockDisk;
using linux_drives::DriveLetters;
using linux_drives::SharedDriveTable;

// Which letter opens which disk: a letter whose node is gone no longer opens.
std::string OpenableLetters(IDriveBackend& drives)
{
    std::string letters;
    for (char l = 'D'; l <= 'Z'; ++l) {
        DeviceHandle h = drives.Open(DevicePath(l));
        if (!h.IsNone()) {
            letters += l;
            drives.Close(h);
        }
    }
    return letters;
}

// Mastrel sees a device arrive, a second one arrive, the first go and a third arrive; the
// viewer starts after that. Both show each present device under one letter.
TEST(DriveTable, TwoProgramsShowADeviceUnderOneLetter)
{
    FakeSysfs fake;
    auto mastrel = CreateLinuxDriveBackend(fake.Sys(), fake.Dev(), fake.Table());
    fake.AddDisk("sdb", 5, true, FakeSysfs::Bus::Usb);
    EXPECT_EQ(OpenableLetters(*mastrel), "D");
    fake.AddDisk("sdc", 6, true, FakeSysfs::Bus::Usb);
    EXPECT_EQ(OpenableLetters(*mastrel), "DE");
    fake.RemoveDisk("sdb");
    fake.AddDisk("sdd", 7, true, FakeSysfs::Bus::Usb);
    EXPECT_EQ(OpenableLetters(*mastrel), "DE");   // sdd took the free D, sdc kept E

    auto viewer = CreateLinuxDriveBackend(fake.Sys(), fake.Dev(), fake.Table());
    EXPECT_EQ(OpenableLetters(*viewer), "DE");
    // sdc's node goes: in both programs E no longer opens, D still does.
    std::filesystem::remove(fake.Dev() + "/sdc");
    EXPECT_EQ(OpenableLetters(*mastrel), "D");
    EXPECT_EQ(OpenableLetters(*viewer), "D");

    // A removal seen first by the viewer frees the letter for both.
    fake.RemoveDisk("sdd");
    EXPECT_EQ(viewer->LogicalDrives(), 1u << ('E' - 'A'));
    fake.AddDisk("sde", 8, true, FakeSysfs::Bus::Usb);
    EXPECT_EQ(OpenableLetters(*mastrel), "D");
    EXPECT_EQ(OpenableLetters(*viewer), "D");
    EXPECT_EQ(mastrel->LogicalDrives(), viewer->LogicalDrives());
}

// Another process reads the same table.
TEST(DriveTable, AChildProcessSeesTheSameLetters)
{
    FakeSysfs fake;
    SharedDriveTable parent(fake.Table());
    auto scan = [&] { return linux_drives::ScanBlockDisks(fake.Sys()); };
    fake.AddDisk("sdb", 5, true, FakeSysfs::Bus::Usb);
    fake.AddDisk("sdc", 6, true, FakeSysfs::Bus::Usb);
    parent.Update(scan);
    fake.RemoveDisk("sdb");
    fake.AddDisk("sdd", 7, true, FakeSysfs::Bus::Usb);
    DriveLetters mine = parent.Update(scan);
    ASSERT_EQ(mine.LetterOf({"sdd", 7, DRIVE_REMOVABLE}), 'D');
    ASSERT_EQ(mine.LetterOf({"sdc", 6, DRIVE_REMOVABLE}), 'E');

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        SharedDriveTable own(fake.Table());
        std::string text = own.Update(scan).ToText();
        bool ok = ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(ok ? 0 : 1);
    }
    ::close(out[1]);
    std::string theirs;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        theirs.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(theirs, mine.ToText());
}

// The table file is outside input: damaged lines cost only their letters.
TEST(DriveTable, TheTextFormKeepsOnlySoundLines)
{
    DriveLetters letters = DriveLetters::FromText("D sdb 5 2\n"
                                                  "E sdc 6 2 extra\n"      // one word too many
                                                  "F ../x 7 2\n"           // not a kernel name
                                                  "B sdd 8 2\n"            // no letter of ours
                                                  "G sde 9 4\n"            // no drive type
                                                  "H sdb 5 2\n"            // the disk again
                                                  "D sdf 10 2\n"           // the letter again
                                                  "Z sr0 11 5\n"
                                                  "garbage\n");
    EXPECT_EQ(letters.ToText(), "D sdb 5 2\nZ sr0 11 5\n");
    EXPECT_EQ(DriveLetters::FromText(letters.ToText()), letters);
}

TEST(DriveTable, WithoutAUsableFileTheLettersStayInTheProcess)
{
    FakeSysfs fake;
    fake.AddDisk("sdb", 5, true, FakeSysfs::Bus::Usb);
    std::filesystem::create_directory(fake.Table());   // in the way of the file
    auto scan = [&] { return linux_drives::ScanBlockDisks(fake.Sys()); };
    for (const std::string& path : {std::string(), fake.Table()}) {
        SharedDriveTable table(path);
        EXPECT_EQ(table.Update(scan).LetterOf({"sdb", 5, DRIVE_REMOVABLE}), 'D') << path;
    }
}

} // namespace
