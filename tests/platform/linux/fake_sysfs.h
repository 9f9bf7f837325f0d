// A small fake sysfs and /dev: whole disks below a PCI/ATA or a USB path, reached through
// /sys/block symlinks as on a real machine, with their partitions and device nodes (plain
// files); USB devices reached through /sys/bus/usb/devices. Every device folder carries what
// udev reads of it: its "subsystem" link, its "uevent" (DEVTYPE, DEVNAME), its attributes; a
// disk's SCSI device has its "type", and may have a SCSI generic device (sgN).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

class FakeSysfs {
public:
    enum class Bus { Ata, Usb, Virtual };

    // `under`: a folder between the scratch directory and the tree (its name must not matter).
    explicit FakeSysfs(const std::string& under = "")
    {
        top_ = std::filesystem::path(::testing::TempDir()) /
               ("mastrel_sysfs_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(top_);
        root_ = under.empty() ? top_ : top_ / under;
        std::filesystem::create_directories(root_ / "sys" / "block");
        std::filesystem::create_directories(root_ / "dev");
        for (const char* s : {"class/block", "class/scsi_generic", "bus/scsi", "bus/usb", "bus/pci"})
            std::filesystem::create_directories(root_ / "sys" / s);
    }
    ~FakeSysfs() { std::filesystem::remove_all(top_); }

    std::string Sys() const { return (root_ / "sys").string(); }
    std::string Dev() const { return (root_ / "dev").string(); }
    // The drive-letter table of this fake machine.
    std::string Table() const { return (top_ / "drive-letters").string(); }

    void AddDisk(const std::string& name, uint64_t diskseq, bool removable, Bus bus)
    {
        std::string lun = std::to_string(next_++);
        std::filesystem::path scsi;
        switch (bus) {
        case Bus::Usb:
            EnsureUsbHub("usb2");
            EnsureUsbDevice("devices/pci0000:00/0000:00:14.0/usb2/2-1", "2-1");
            scsi = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:" + lun;
            break;
        case Bus::Ata:
            scsi = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:" + lun;
            break;
        case Bus::Virtual:
            break;
        }
        AddDiskAt(name, diskseq, removable, scsi);
    }

    // A USB device below the root hub of bus 1 ("1-2", "1-2.3"), reached through
    // bus/usb/devices as on a real machine, with its ID attributes (written as given; an
    // empty text leaves the attribute out), an empty "remove" attribute and one interface
    // ("1-2:1.0"), which has no IDs and is bound to `driver` ("uas" for a UAS disk). Returns
    // the device's folder.
    std::filesystem::path AddUsbDevice(const std::string& name, const std::string& vendor, const std::string& product,
                                       const std::string& release = "0100", const std::string& driver = "usb-storage")
    {
        EnsureUsbHub("usb1");
        const std::filesystem::path rel = "devices/pci0000:00/0000:00:14.0/usb1/" + name;
        const std::filesystem::path dir = root_ / "sys" / rel;
        EnsureUsbDevice(rel, name, driver);
        const std::pair<const char*, std::string> ids[] = {{"idVendor", vendor}, {"idProduct", product}, {"bcdDevice", release}};
        for (const auto& [attribute, value] : ids)
            if (!value.empty())
                Write(dir / attribute, value + "\n");
        Write(dir / "remove", "");
        return dir;
    }

    // A disk of the USB device `usbName` (made by AddUsbDevice), on its mass-storage interface
    // as LUN `lun`.
    void AddUsbDisk(const std::string& usbName, const std::string& name, uint64_t diskseq, bool removable, int lun = 0)
    {
        const std::string host = std::to_string(100 + next_++);
        AddDiskAt(name, diskseq, removable,
                  "devices/pci0000:00/0000:00:14.0/usb1/" + usbName + "/" + usbName + ":1.0/host" + host + "/target" +
                      host + ":0:0/" + host + ":0:0:" + std::to_string(lun));
    }

    // The SCSI generic device of a disk: sysfs lists it below the disk's SCSI device, and
    // (makeNode) its node <dev>/<sg> is there.
    void AddScsiGeneric(const std::string& disk, const std::string& sg, bool makeNode = true)
    {
        const std::filesystem::path scsi = dirs_.at(disk).parent_path().parent_path();
        const std::filesystem::path dir = scsi / "scsi_generic" / sg;
        std::filesystem::create_directories(dir);
        Link(dir / "subsystem", root_ / "sys/class/scsi_generic");
        std::filesystem::create_directory_symlink("../..", dir / "device");
        Write(dir / "dev", "21:" + sg.substr(2) + "\n");
        Write(dir / "uevent", "MAJOR=21\nMINOR=" + sg.substr(2) + "\nDEVNAME=" + sg + "\n");
        std::filesystem::create_directory_symlink(std::filesystem::relative(dir, root_ / "sys/class/scsi_generic"),
                                                  root_ / "sys/class/scsi_generic" / sg);
        if (makeNode)
            Write(root_ / "dev" / sg, "");
        sgs_[disk] = sg;
    }

    // The folder of a device as udev sees it (a disk, "sdb1" for its partition, an "sgN").
    std::filesystem::path DeviceFolder(const std::string& name) const
    {
        if (name.compare(0, 2, "sg") == 0)
            return std::filesystem::canonical(root_ / "sys/class/scsi_generic" / name);
        for (const auto& [disk, dir] : dirs_)
            if (name == disk)
                return dir;
            else if (name == disk + "1")
                return dir / name;
        return {};
    }

    void RemoveDisk(const std::string& name)
    {
        std::filesystem::remove(root_ / "sys" / "block" / name);
        std::filesystem::remove_all(dirs_[name]);
        std::filesystem::remove(root_ / "dev" / name);
        if (sgs_.count(name)) {
            std::filesystem::remove(root_ / "sys/class/scsi_generic" / sgs_[name]);
            std::filesystem::remove_all(dirs_[name].parent_path().parent_path() / "scsi_generic");
            std::filesystem::remove(root_ / "dev" / sgs_[name]);
            sgs_.erase(name);
        }
        dirs_.erase(name);
    }

private:
    static void Write(const std::filesystem::path& p, const std::string& text)
    {
        std::ofstream out(p);
        out << text;
    }
    static void Link(const std::filesystem::path& at, const std::filesystem::path& to)
    {
        if (!std::filesystem::is_symlink(at))
            std::filesystem::create_directory_symlink(std::filesystem::relative(to, at.parent_path()), at);
    }

    // A disk below the SCSI device folder `scsi` (relative to sys; empty: a virtual device).
    void AddDiskAt(const std::string& name, uint64_t diskseq, bool removable, const std::filesystem::path& scsi)
    {
        std::filesystem::path rel = scsi.empty() ? std::filesystem::path("devices/virtual") : scsi;
        rel /= "block/" + name;
        std::filesystem::path dir = root_ / "sys" / rel;
        std::filesystem::create_directories(dir / (name + "1"));
        Write(dir / "removable", removable ? "1\n" : "0\n");
        Write(dir / "diskseq", std::to_string(diskseq) + "\n");
        Write(dir / "size", "15728640\n");
        Write(dir / "uevent", "MAJOR=8\nMINOR=0\nDEVNAME=" + name + "\nDEVTYPE=disk\nDISKSEQ=" + std::to_string(diskseq) + "\n");
        Link(dir / "subsystem", root_ / "sys/class/block");
        Write(dir / (name + "1") / "partition", "1\n");
        Write(dir / (name + "1") / "uevent", "MAJOR=8\nMINOR=1\nDEVNAME=" + name + "1\nDEVTYPE=partition\n");
        Link(dir / (name + "1") / "subsystem", root_ / "sys/class/block");
        if (!scsi.empty()) {
            std::filesystem::create_directory_symlink("../..", dir / "device");
            const std::filesystem::path sdev = root_ / "sys" / scsi;
            Link(sdev / "subsystem", root_ / "sys/bus/scsi");
            const bool cdrom = name.compare(0, 2, "sr") == 0;
            Write(sdev / "type", cdrom ? "5\n" : "0\n");
            std::filesystem::create_directories(root_ / "sys/bus/scsi/drivers" / (cdrom ? "sr" : "sd"));
            Link(sdev / "driver", root_ / "sys/bus/scsi/drivers" / (cdrom ? "sr" : "sd"));
            Write(sdev / "uevent", "DEVTYPE=scsi_device\n");
            // The host and target above it, and the PCI controller.
            for (std::filesystem::path p = sdev.parent_path(); p != root_ / "sys/devices"; p = p.parent_path()) {
                const std::string leaf = p.filename().string();
                if (leaf.compare(0, 4, "host") == 0 || leaf.compare(0, 6, "target") == 0)
                    Link(p / "subsystem", root_ / "sys/bus/scsi");
                else if (leaf.compare(0, 4, "0000") == 0 || leaf.compare(0, 3, "pci") == 0)
                    Link(p / "subsystem", root_ / "sys/bus/pci");
            }
        }
        std::filesystem::create_directory_symlink(".." / rel, root_ / "sys" / "block" / name);
        Write(root_ / "dev" / name, "");
        dirs_[name] = dir;
    }

    void EnsureUsbHub(const std::string& hub)
    {
        const std::filesystem::path dir = root_ / "sys/devices/pci0000:00/0000:00:14.0" / hub;
        if (std::filesystem::exists(dir / "subsystem"))
            return;
        std::filesystem::create_directories(dir);
        Link(dir / "subsystem", root_ / "sys/bus/usb");
        Write(dir / "uevent", "DEVTYPE=usb_device\n");
    }

    // A USB device folder with its mass-storage interface, both listed in bus/usb/devices.
    void EnsureUsbDevice(const std::filesystem::path& rel, const std::string& name,
                         const std::string& driver = "usb-storage")
    {
        const std::filesystem::path dir = root_ / "sys" / rel;
        if (std::filesystem::exists(dir / "subsystem"))
            return;
        std::filesystem::create_directories(dir / (name + ":1.0"));
        Link(dir / "subsystem", root_ / "sys/bus/usb");
        Write(dir / "uevent", "DEVTYPE=usb_device\n");
        Link(dir / (name + ":1.0") / "subsystem", root_ / "sys/bus/usb");
        Write(dir / (name + ":1.0") / "uevent", "DEVTYPE=usb_interface\n");
        std::filesystem::create_directories(root_ / "sys/bus/usb/drivers" / driver);
        std::filesystem::create_directories(root_ / "sys/bus/usb/drivers/usb");
        Link(dir / (name + ":1.0") / "driver", root_ / "sys/bus/usb/drivers" / driver);
        Link(dir / "driver", root_ / "sys/bus/usb/drivers/usb");
        Write(dir / (name + ":1.0") / "bInterfaceClass", "08\n");
        std::filesystem::create_directories(root_ / "sys/bus/usb/devices");
        const std::filesystem::path up = "../../..";
        std::filesystem::create_directory_symlink(up / rel, root_ / "sys/bus/usb/devices" / name);
        std::filesystem::create_directory_symlink(up / rel / (name + ":1.0"),
                                                  root_ / "sys/bus/usb/devices" / (name + ":1.0"));
    }

    std::filesystem::path top_;
    std::filesystem::path root_;
    std::map<std::string, std::filesystem::path> dirs_;
    std::map<std::string, std::string> sgs_;
    int next_ = 0;
};
