// The Linux drive backend on a fake sysfs tree: which disks are drives, their types and
// letters, opening device nodes.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/clock.h"
#include "platform/device_lock.h"
#include "platform/lasterror.h"
#include "platform/linux/block_disks.h"
#include "platform/linux/device_node.h"
#include "platform/linux/drive_letters.h"
#include "platform/linux/linux_drives.h"
#include "tests/platform/linux/fake_sysfs.h"

namespace {

using namespace platform;
using linux_drives::BlockDisk;
using linux_drives::DriveLetters;

uint32_t Bit(char letter) { return 1u << (letter - 'A'); }

TEST(LinuxDrives, ScanFindsScsiWholeDisksWithTheirTypes)
{
    FakeSysfs fake;
    fake.AddDisk("sdb", 12, true, FakeSysfs::Bus::Usb);    // a USB flash disk
    fake.AddDisk("sda", 1, false, FakeSysfs::Bus::Ata);    // the system disk
    fake.AddDisk("sdc", 13, false, FakeSysfs::Bus::Usb);   // a USB hard disk
    fake.AddDisk("sdd", 14, true, FakeSysfs::Bus::Ata);    // removable, not on USB
    fake.AddDisk("sr0", 15, true, FakeSysfs::Bus::Usb);    // the CD-ROM unit of a device
    fake.AddDisk("sdaa", 16, true, FakeSysfs::Bus::Usb);
    fake.AddDisk("loop0", 2, false, FakeSysfs::Bus::Virtual);
    fake.AddDisk("nvme0n1", 3, false, FakeSysfs::Bus::Ata);

    auto disks = linux_drives::ScanBlockDisks(fake.Sys());
    std::vector<BlockDisk> expected = {
        {"sda", 1, DRIVE_FIXED},     {"sdb", 12, DRIVE_REMOVABLE}, {"sdc", 13, DRIVE_FIXED},
        {"sdd", 14, DRIVE_FIXED},    {"sr0", 15, DRIVE_CDROM},     {"sdaa", 16, DRIVE_REMOVABLE},
    };
    EXPECT_EQ(disks, expected);
    EXPECT_TRUE(linux_drives::ScanBlockDisks(fake.Sys() + "/missing").empty());
}

TEST(LinuxDrives, UsbIsABusComponentOfTheDevicePath)
{
    FakeSysfs fake("usb3"); // the tree's own location says nothing about its disks
    fake.AddDisk("sdd", 14, true, FakeSysfs::Bus::Ata);
    fake.AddDisk("sde", 15, true, FakeSysfs::Bus::Usb);
    auto disks = linux_drives::ScanBlockDisks(fake.Sys());
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].Type, DRIVE_FIXED);
    EXPECT_EQ(disks[1].Type, DRIVE_REMOVABLE);

    EXPECT_TRUE(linux_drives::PathIsOnUsb("/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdb"));
    EXPECT_FALSE(linux_drives::PathIsOnUsb("/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda"));
    EXPECT_FALSE(linux_drives::PathIsOnUsb("/sys/devices/platform/usbfoo/block/sdb"));
}

TEST(LinuxDrives, LettersFollowArrivalRemovalAndReuse)
{
    FakeSysfs fake;
    fake.AddDisk("sda", 1, false, FakeSysfs::Bus::Ata);
    fake.AddDisk("sdc", 6, true, FakeSysfs::Bus::Usb);
    fake.AddDisk("sdb", 5, true, FakeSysfs::Bus::Usb);
    fake.AddDisk("sr0", 7, true, FakeSysfs::Bus::Usb);
    auto drives = CreateLinuxDriveBackend(fake.Sys(), fake.Dev(), fake.Table());

    // Removable disks in arrival (diskseq) order from D; the others from Z down.
    EXPECT_EQ(drives->LogicalDrives(), Bit('D') | Bit('E') | Bit('Y') | Bit('Z'));
    EXPECT_EQ(drives->DriveType('D'), DRIVE_REMOVABLE);
    EXPECT_EQ(drives->DriveType('E'), DRIVE_REMOVABLE);
    EXPECT_EQ(drives->DriveType('Z'), DRIVE_FIXED);
    EXPECT_EQ(drives->DriveType('Y'), DRIVE_CDROM);
    EXPECT_EQ(drives->DriveType('y'), DRIVE_CDROM);
    EXPECT_EQ(drives->DriveType('C'), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(drives->DriveType('F'), DRIVE_NO_ROOT_DIR);

    // sdb (D) goes; sdc keeps E, a newcomer takes the lowest free letter, D.
    fake.RemoveDisk("sdb");
    EXPECT_EQ(drives->LogicalDrives(), Bit('E') | Bit('Y') | Bit('Z'));
    fake.AddDisk("sdd", 8, true, FakeSysfs::Bus::Usb);
    EXPECT_EQ(drives->LogicalDrives(), Bit('D') | Bit('E') | Bit('Y') | Bit('Z'));

    // Between two scans sdc goes and its kernel name comes back for another disk, while a
    // further disk arrives: the name with the new diskseq is a new disk and arrived last.
    fake.RemoveDisk("sdc");
    fake.AddDisk("sde", 9, true, FakeSysfs::Bus::Usb);
    fake.AddDisk("sdc", 10, true, FakeSysfs::Bus::Usb);
    EXPECT_EQ(drives->LogicalDrives(), Bit('D') | Bit('E') | Bit('F') | Bit('Y') | Bit('Z'));
    // E went to sde, the reused name got F.
    fake.RemoveDisk("sde");
    EXPECT_EQ(drives->LogicalDrives(), Bit('D') | Bit('F') | Bit('Y') | Bit('Z'));
    fake.RemoveDisk("sdc");
    EXPECT_EQ(drives->LogicalDrives(), Bit('D') | Bit('Y') | Bit('Z'));
}

TEST(LinuxDrives, VolumeNotifierWatchesAReadableDescriptor)
{
    // udev cannot be driven here; a monitor that could be made has a descriptor and can be
    // read (whatever happens to arrive), one that could not reports why.
    FakeSysfs fake;
    auto drives = CreateLinuxDriveBackend(fake.Sys(), fake.Dev(), fake.Table());
    SetLastError(0);
    auto notifier = drives->CreateVolumeNotifier();
    if (notifier) {
        EXPECT_GE(notifier->Fd(), 0);
        for (VolumeEvent e : notifier->Read())
            EXPECT_TRUE(e == VolumeEvent::Arrival || e == VolumeEvent::Removal);
    } else {
        EXPECT_NE(GetLastError(), 0u);
    }
}

TEST(LinuxDrives, LettersRunOutAndComeBack)
{
    DriveLetters letters;
    std::vector<BlockDisk> scan;
    for (int i = 0; i < 24; i++)
        scan.push_back({"sd" + std::string(1, static_cast<char>('b' + i)), static_cast<uint64_t>(10 + i),
                        DRIVE_REMOVABLE});
    letters.Update(scan);
    EXPECT_EQ(letters.Mask(), 0x03FFFFF8u) << "D..Z, never A, B, C";
    EXPECT_EQ(letters.LetterOf(scan[0]), 'D');
    EXPECT_EQ(letters.LetterOf(scan[22]), 'Z');
    EXPECT_EQ(letters.LetterOf(scan[23]), 0) << "no letter left";

    scan.erase(scan.begin() + 5); // the disk at I goes
    letters.Update(scan);
    EXPECT_EQ(letters.LetterOf(scan.back()), 'I');
    EXPECT_EQ(letters.DiskAt('I')->Name, scan.back().Name);
    EXPECT_FALSE(letters.DiskAt('C').has_value());
    EXPECT_FALSE(letters.DiskAt('?').has_value());
}

TEST(LinuxDrives, OpenGivesHandlesForPresentDrivesOnly)
{
    FakeSysfs fake;
    fake.AddDisk("sdb", 5, true, FakeSysfs::Bus::Usb);
    fake.AddDisk("sdc", 6, true, FakeSysfs::Bus::Usb);
    auto drives = CreateLinuxDriveBackend(fake.Sys(), fake.Dev(), fake.Table());

    DeviceHandle d = drives->Open("\\\\.\\D:");
    ASSERT_FALSE(d.IsNone());
    EXPECT_EQ(d.Id(), 0) << "the first handle is 0, a valid one";
    DeviceHandle e = drives->Open("\\\\.\\e:");
    ASSERT_FALSE(e.IsNone());
    EXPECT_NE(d, e);

    SetLastError(0);
    EXPECT_TRUE(drives->Open("\\\\.\\F:").IsNone());
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENOENT));
    EXPECT_TRUE(drives->Open("E:\\").IsNone());

    // A drive whose node cannot be opened reports the errno.
    fake.AddDisk("sdd", 7, true, FakeSysfs::Bus::Usb);
    std::filesystem::remove(fake.Dev() + "/sdd");
    EXPECT_TRUE(drives->Open("\\\\.\\F:").IsNone());
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENOENT));

    // A plain file is no SCSI device: the request fails with the ioctl's errno.
    uint8_t cdb[2] = {0xFF, 0x08};
    ScsiRequest request;
    std::memcpy(request.Cdb, cdb, 2);
    request.CdbLength = 2;
    EXPECT_FALSE(drives->PassThrough(d, request));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENOTTY));

    drives->Close(d);
    EXPECT_FALSE(drives->PassThrough(d, request));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EBADF));
    EXPECT_FALSE(drives->PassThrough(DeviceHandle::None(), request));
    drives->Close(d); // twice: nothing happens
    drives->Close(e);
}

size_t OpenDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        n++;
    return n;
}

TEST(LinuxDrives, ANodeIsClosedWithItsHandleOrWithTheBackend)
{
    FakeSysfs fake;
    fake.AddDisk("sdb", 5, true, FakeSysfs::Bus::Usb);
    const size_t outside = OpenDescriptors();
    {
        auto drives = CreateLinuxDriveBackend(fake.Sys(), fake.Dev(), fake.Table());
        // The backend's own (the drive table's folder, held open) before any node.
        const size_t before = OpenDescriptors();
        // The handle's node, and the descriptor that holds the device's lock (one: the disk
        // node is the node the commands go through here).
        DeviceHandle d = drives->Open("\\\\.\\D:");
        ASSERT_FALSE(d.IsNone());
        EXPECT_EQ(OpenDescriptors(), before + 2);
        ScsiRequest request;
        request.Cdb[0] = 0x12;
        request.CdbLength = 6;
        EXPECT_FALSE(drives->PassThrough(d, request));   // a plain file: ENOTTY
        EXPECT_EQ(OpenDescriptors(), before + 2) << "the handle keeps its node and its lock";
        drives->Close(d);
        EXPECT_EQ(OpenDescriptors(), before);

        drives->Open("\\\\.\\D:");   // left open
        EXPECT_EQ(OpenDescriptors(), before + 2);
    }
    EXPECT_EQ(OpenDescriptors(), outside) << "the backend closes what is still open";
}

// The node behind each open handle of this process below `dev`, with its open flags.
std::map<std::string, int> OpenNodes(const std::string& dev)
{
    std::map<std::string, int> nodes;
    const std::string canonicalDev = std::filesystem::canonical(dev).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (ec || target.parent_path() != canonicalDev)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        int flags = 0;
        while (info >> key)
            if (key == "flags:") {
                info >> std::oct >> flags;
                break;
            }
        nodes[target.filename().string()] = flags;
    }
    return nodes;
}

// The vendor commands go through the disk's SCSI generic node, found in sysfs, opened
// read-write and without blocking: no capability is needed there. Where sysfs names none, or
// its node is missing, the disk's own node is the fall-back.
TEST(LinuxDrives, PassThroughGoesThroughTheScsiGenericNodeOfTheDisk)
{
    FakeSysfs fake;
    fake.AddDisk("sdb", 5, true, FakeSysfs::Bus::Usb);
    fake.AddDisk("sdc", 6, true, FakeSysfs::Bus::Usb);
    fake.AddDisk("sdd", 7, true, FakeSysfs::Bus::Usb);
    fake.AddScsiGeneric("sdb", "sg2");
    fake.AddScsiGeneric("sdd", "sg4", false);   // sysfs names it, udev made no node
    // Only the generic node of sdb is there: its disk node is gone.
    std::filesystem::remove(fake.Dev() + "/sdb");

    EXPECT_EQ(linux_drives::ScsiGenericName(fake.Sys(), "sdb"), "sg2");
    EXPECT_EQ(linux_drives::ScsiGenericName(fake.Sys(), "sdc"), "");
    EXPECT_EQ(linux_drives::ScsiGenericName(fake.Sys(), "sdd"), "sg4");
    EXPECT_EQ(linux_drives::ScsiGenericName(fake.Sys(), "sdz"), "");
    bool generic = false;
    EXPECT_EQ(linux_drives::PassThroughNode(fake.Sys(), fake.Dev(), "sdb", generic), fake.Dev() + "/sg2");
    EXPECT_TRUE(generic);
    EXPECT_EQ(linux_drives::PassThroughNode(fake.Sys(), fake.Dev(), "sdc", generic), fake.Dev() + "/sdc");
    EXPECT_FALSE(generic);
    EXPECT_EQ(linux_drives::PassThroughNode(fake.Sys(), fake.Dev(), "sdd", generic), fake.Dev() + "/sdd");
    EXPECT_FALSE(generic);

    auto drives = CreateLinuxDriveBackend(fake.Sys(), fake.Dev(), fake.Table());
    testing::internal::CaptureStderr();
    DeviceHandle d = drives->Open(DevicePath('D'));
    DeviceHandle e = drives->Open(DevicePath('E'));
    DeviceHandle f = drives->Open(DevicePath('F'));
    drives->Open(DevicePath('E'));
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(d.IsNone());
    ASSERT_FALSE(e.IsNone());
    ASSERT_FALSE(f.IsNone());
    const auto nodes = OpenNodes(fake.Dev());
    ASSERT_EQ(nodes.size(), 3u);
    ASSERT_EQ(nodes.count("sg2"), 1u);
    EXPECT_EQ(nodes.at("sg2") & (O_ACCMODE | O_NONBLOCK | O_EXCL), O_RDWR | O_NONBLOCK);
    EXPECT_EQ(nodes.count("sdc"), 1u);
    EXPECT_EQ(nodes.count("sdd"), 1u);
    // The fall-back is said once per disk, with what it needs.
    EXPECT_EQ(said, "No SCSI generic node for sdc (is the sg module loaded?): the vendor commands go to " +
                        fake.Dev() + "/sdc, which lets only root or CAP_SYS_RAWIO send them.\n"
                        "No SCSI generic node for sdd (is the sg module loaded?): the vendor commands go to " +
                        fake.Dev() + "/sdd, which lets only root or CAP_SYS_RAWIO send them.\n");

    // The request goes down that node (a plain file here: the ioctl's ENOTTY comes back).
    ScsiRequest request;
    request.Cdb[0] = 0xFF;
    request.Cdb[1] = 0x08;
    request.CdbLength = 2;
    SetLastError(0);
    EXPECT_FALSE(drives->PassThrough(d, request));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ENOTTY));

    // The generic node's disk goes away: so does its node, and the letter no longer opens.
    drives->Close(d);
    fake.RemoveDisk("sdb");
    EXPECT_TRUE(drives->Open(DevicePath('D')).IsNone());
    EXPECT_EQ(OpenNodes(fake.Dev()).count("sg2"), 0u);
}

// A device that another program holds (its own open file of a node, locked) is not opened:
// the station's identity test finds it held exclusively, its run finds it held at all (after a
// moment for a shared holder). A device this process holds is locked on its SCSI generic node
// and on its disk node, and this process's own opens still share it.
TEST(LinuxDrives, ADeviceIsLockedOnItsGenericAndDiskNodesAgainstOtherPrograms)
{
    platform::FakeClock clock;
    platform::ScopedClock useClock(clock);
    FakeSysfs fake;
    fake.AddDisk("sdb", 5, true, FakeSysfs::Bus::Usb);
    fake.AddScsiGeneric("sdb", "sg2");
    auto drives = CreateLinuxDriveBackend(fake.Sys(), fake.Dev(), fake.Table());
    const std::string sg = fake.Dev() + "/sg2";
    const std::string sd = fake.Dev() + "/sdb";
    // Whether another program could lock a node now.
    auto otherCanLock = [](const std::string& path, int operation) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool taken = fd >= 0 && ::flock(fd, operation | LOCK_NB) == 0;
        ::close(fd);
        return taken;
    };

    // A run: both nodes held against everyone else; the disk node only read.
    DeviceHandle run = drives->OpenExclusive(DevicePath('D'));
    ASSERT_FALSE(run.IsNone());
    EXPECT_FALSE(otherCanLock(sg, LOCK_SH));
    EXPECT_FALSE(otherCanLock(sd, LOCK_SH));
    auto nodes = OpenNodes(fake.Dev());
    ASSERT_EQ(nodes.count("sdb"), 1u);
    EXPECT_EQ(nodes.at("sdb") & O_ACCMODE, O_RDONLY);
    // The station's own identity test of the device it runs still opens it.
    DeviceHandle test = drives->Open(DevicePath('D'));
    EXPECT_FALSE(test.IsNone());
    drives->Close(test);
    EXPECT_FALSE(otherCanLock(sg, LOCK_SH));
    drives->Close(run);
    EXPECT_TRUE(otherCanLock(sg, LOCK_EX));
    EXPECT_TRUE(otherCanLock(sd, LOCK_EX));

    // Another program runs the device (its lock on either node): nothing opens it here.
    for (const std::string& held : {sg, sd}) {
        SCOPED_TRACE(held);
        const int other = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        const uint64_t slept = clock.TotalSlept();
        SetLastError(0);
        EXPECT_TRUE(drives->Open(DevicePath('D')).IsNone());
        EXPECT_EQ(GetLastError(), ErrorDeviceInUse);
        SetLastError(0);
        EXPECT_TRUE(drives->OpenExclusive(DevicePath('D')).IsNone());
        EXPECT_EQ(GetLastError(), ErrorDeviceInUse);
        EXPECT_EQ(clock.TotalSlept(), slept) << "no wait for a run of another program";
        EXPECT_EQ(OpenNodes(fake.Dev()).size(), 1u) << "only the other program's file is open";

        // Another program's identity test: tests share, a run waits a moment, then gives up.
        ASSERT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
        DeviceHandle shared = drives->Open(DevicePath('D'));
        EXPECT_FALSE(shared.IsNone());
        drives->Close(shared);
        EXPECT_TRUE(drives->OpenExclusive(DevicePath('D')).IsNone());
        EXPECT_EQ(GetLastError(), ErrorDeviceInUse);
        EXPECT_GE(clock.TotalSlept() - slept, platform::DeviceLockWaitMs);
        ::close(other);
        DeviceHandle freed = drives->OpenExclusive(DevicePath('D'));
        EXPECT_FALSE(freed.IsNone()) << "a device the other program let go is taken";
        drives->Close(freed);
    }
}

} // namespace
