// A small fake sysfs and /dev: whole disks below a PCI/ATA or a USB path, reached through
// /sys/block symlinks as on a real machine, with their partitions and device nodes (plain
// files); USB devices reached through /sys/bus/usb/devices.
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
    }
    ~FakeSysfs() { std::filesystem::remove_all(top_); }

    std::string Sys() const { return (root_ / "sys").string(); }
    std::string Dev() const { return (root_ / "dev").string(); }
    // The drive-letter table of this fake machine.
    std::string Table() const { return (top_ / "drive-letters").string(); }

    void AddDisk(const std::string& name, uint64_t diskseq, bool removable, Bus bus)
    {
        std::string lun = std::to_string(next_++);
        std::filesystem::path rel;
        switch (bus) {
        case Bus::Usb:
            rel = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:" + lun;
            break;
        case Bus::Ata:
            rel = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:" + lun;
            break;
        case Bus::Virtual:
            rel = "devices/virtual";
            break;
        }
        rel /= "block/" + name;
        std::filesystem::path dir = root_ / "sys" / rel;
        std::filesystem::create_directories(dir / (name + "1"));
        Write(dir / "removable", removable ? "1\n" : "0\n");
        Write(dir / "diskseq", std::to_string(diskseq) + "\n");
        Write(dir / "size", "15728640\n");
        Write(dir / (name + "1") / "partition", "1\n");
        std::filesystem::create_directory_symlink(".." / rel, root_ / "sys" / "block" / name);
        Write(root_ / "dev" / name, "");
        dirs_[name] = dir;
    }

    // A USB device below the root hub of bus 1 ("1-2", "1-2.3"), reached through
    // bus/usb/devices as on a real machine, with its ID attributes (written as given; an
    // empty text leaves the attribute out), an empty "remove" attribute and one interface
    // ("1-2:1.0"), which has no IDs. Returns the device's folder.
    std::filesystem::path AddUsbDevice(const std::string& name, const std::string& vendor, const std::string& product,
                                       const std::string& release = "0100")
    {
        const std::filesystem::path rel = "devices/pci0000:00/0000:00:14.0/usb1/" + name;
        const std::filesystem::path dir = root_ / "sys" / rel;
        std::filesystem::create_directories(dir / (name + ":1.0"));
        std::filesystem::create_directories(root_ / "sys/bus/usb/devices");
        const std::pair<const char*, std::string> ids[] = {{"idVendor", vendor}, {"idProduct", product}, {"bcdDevice", release}};
        for (const auto& [attribute, value] : ids)
            if (!value.empty())
                Write(dir / attribute, value + "\n");
        Write(dir / "remove", "");
        Write(dir / (name + ":1.0") / "bInterfaceClass", "08\n");
        const std::filesystem::path up = "../../..";
        std::filesystem::create_directory_symlink(up / rel, root_ / "sys/bus/usb/devices" / name);
        std::filesystem::create_directory_symlink(up / rel / (name + ":1.0"),
                                                  root_ / "sys/bus/usb/devices" / (name + ":1.0"));
        return dir;
    }

    void RemoveDisk(const std::string& name)
    {
        std::filesystem::remove(root_ / "sys" / "block" / name);
        std::filesystem::remove_all(dirs_[name]);
        std::filesystem::remove(root_ / "dev" / name);
        dirs_.erase(name);
    }

private:
    static void Write(const std::filesystem::path& p, const std::string& text)
    {
        std::ofstream out(p);
        out << text;
    }

    std::filesystem::path top_;
    std::filesystem::path root_;
    std::map<std::string, std::filesystem::path> dirs_;
    int next_ = 0;
};
