// The drive letters are one table for the machine: every program shows a present device
// under the same letter, whatever each has seen before.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/lasterror.h"
#include "platform/linux/block_disks.h"
#include "platform/linux/drive_table.h"
#include "platform/linux/linux_drives.h"
#include "tests/platform/linux/fake_sysfs.h"
#include "tests/support/deadline.h"
#include "tests/support/planted_files.h"
#include "tests/support/scoped_env.h"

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

// A table another program holds locked: the scan waits about two seconds of the platform's
// clock (no real time in the test), then keeps its letters in the process and says so; the
// table itself is left as it was.
TEST(DriveTable, ALockHeldTooLongCostsTheScanItsSharedLettersNotTheWindow)
{
    FakeSysfs fake;
    fake.AddDisk("sdb", 5, true, FakeSysfs::Bus::Usb);
    auto scan = [&] { return linux_drives::ScanBlockDisks(fake.Sys()); };
    {
        std::ofstream(fake.Table()) << "E sdz 99 2\n";
    }
    const int holder = ::open(fake.Table().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    FakeClock clock;
    ScopedClock useClock(clock);
    SharedDriveTable table(fake.Table());
    testing::internal::CaptureStderr();
    EXPECT_EQ(table.Update(scan).LetterOf({"sdb", 5, DRIVE_REMOVABLE}), 'D');
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The drive-letter table " + fake.Table() + " stayed locked for 2000 ms: this scan's drive letters are "
              "this program's own.\n");
    EXPECT_GE(clock.TotalSlept(), 2000u);
    EXPECT_LT(clock.TotalSlept(), 2100u);
    EXPECT_EQ(testsupport::FileText(fake.Table()), "E sdz 99 2\n");

    // Let go: the next scan uses the machine's table again.
    ::close(holder);
    testing::internal::CaptureStderr();
    EXPECT_EQ(table.Update(scan).LetterOf({"sdb", 5, DRIVE_REMOVABLE}), 'D');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testsupport::FileText(fake.Table()), "D sdb 5 2\n");
}

// Whatever is planted at the table's name is not followed, written or waited on: the file
// behind it stays, and the letters of the scan are the program's own.
TEST(DriveTable, APlantedTableIsLeftAloneAndTheLettersStayInTheProcess)
{
    FakeSysfs fake;
    fake.AddDisk("sdb", 5, true, FakeSysfs::Bus::Usb);
    auto scan = [&] { return linux_drives::ScanBlockDisks(fake.Sys()); };
    int n = 0;
    for (const testsupport::PlantCase& c : testsupport::WritePlants()) {
        SCOPED_TRACE(c.Name);
        const std::string path = fake.Table() + std::to_string(++n);
        const std::string victim = fake.Table() + "-victim" + std::to_string(n);
        testsupport::Plant(c.What, path, victim);
        SharedDriveTable table(path);
        EXPECT_EQ(table.Update(scan).LetterOf({"sdb", 5, DRIVE_REMOVABLE}), 'D');
        EXPECT_TRUE(testsupport::VictimUntouched(victim));
    }
}

// The table's folder is held open from the table's making: exchanged for a link to another
// folder afterwards, the table is still read and written in the folder that was checked.
TEST(DriveTable, TheTablesFolderIsTheOneCheckedWhateverItsPathBecomes)
{
    FakeSysfs fake;
    fake.AddDisk("sdb", 5, true, FakeSysfs::Bus::Usb);
    auto scan = [&] { return linux_drives::ScanBlockDisks(fake.Sys()); };
    const std::string folder = fake.Table() + "-run", elsewhere = fake.Table() + "-elsewhere";
    const std::string link = fake.Table() + "-link";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    SharedDriveTable table(folder + "/drive-letters");
    ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    EXPECT_EQ(table.Update(scan).LetterOf({"sdb", 5, DRIVE_REMOVABLE}), 'D');
    // "-link" is the checked folder now; the folder the link points to stays empty.
    EXPECT_EQ(testsupport::FileText(link + "/drive-letters"), "D sdb 5 2\n");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// $XDG_RUNTIME_DIR is the table's place only when it is the user's own and no one else may
// write in it; otherwise the table goes to the user's own folder below /tmp, and standard
// error says why once.
TEST(DriveTable, TheRuntimeFolderIsUsedOnlyWhenItIsTheUsersOwn)
{
    FakeSysfs fake;
    const std::string own = fake.Table() + "-run";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR");
    runtime.Set(own);
    const std::string fallback = "/tmp/mastrel-" + std::to_string(::geteuid()) + "/drive-letters";
    const std::string instead = ": /tmp/mastrel-" + std::to_string(::geteuid()) + " is used instead.\n";
    struct Case {
        const char* name;
        std::function<bool()> make;   // false: cannot be made here
        std::string path;
        std::string said;             // the first time
    };
    const Case cases[] = {
        {"own", [] { return true; }, own + "/mastrel-drive-letters", ""},
        {"group-writable", [&] { return ::chmod(own.c_str(), 0770) == 0; }, fallback,
         "The runtime folder " + own + " may be written by others" + instead},
        // Someone else's (root may give it away).
        {"foreign", [&] { return ::chmod(own.c_str(), 0700) == 0 && ::chown(own.c_str(), 4242, 4242) == 0; }, fallback,
         "The runtime folder " + own + " belongs to user 4242" + instead},
        {"relative", [&] { runtime.Set("relative/run"); return true; }, fallback,
         "The runtime folder relative/run is not an absolute path" + instead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make())
            continue;
        for (const std::string& said : {c.said, std::string()}) {   // said once only
            testing::internal::CaptureStderr();
            EXPECT_EQ(linux_drives::DefaultDriveTablePath(), c.path);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
        }
    }
}

// The fallback below /tmp that someone else has made first is not used, and said: letters stay
// in the process. Needs root, to be another user whose fallback root made.
TEST(DriveTable, AFallbackFolderOfSomeoneElseIsSaidAndNotUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    const uid_t other = 4243;
    const std::string taken = "/tmp/mastrel-" + std::to_string(other);
    std::filesystem::remove_all(taken);
    ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);   // root's, under the other user's name
    const std::string answer = testsupport::AnswerWithin([&] {
        // As the other user, with standard error kept in a file to be answered.
        FILE* err = std::tmpfile();
        if (err == nullptr || ::dup2(::fileno(err), 2) < 0 || ::setgid(other) != 0 || ::setuid(other) != 0)
            return std::string("<cannot become user 4243>");
        ::unsetenv("XDG_RUNTIME_DIR");
        std::string path = linux_drives::DefaultDriveTablePath();
        path += "|" + linux_drives::DefaultDriveTablePath();
        std::rewind(err);
        char buf[512];
        const size_t n = std::fread(buf, 1, sizeof buf, err);
        return path + "|" + std::string(buf, n);
    });
    std::filesystem::remove_all(taken);
    EXPECT_EQ(answer, "||No runtime folder of this user's own: " + taken + " belongs to user 0.\n");
}

} // namespace
