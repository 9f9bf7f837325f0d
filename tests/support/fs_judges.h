// Real tools judge dumps of produced devices: fsck.fat and mtools the disk (a master boot
// record and a FAT partition from sector 63), isoinfo the CD-ROM image. Each check runs its
// tool and turns the verdict into a test result that carries the tool's output, so a failing
// test shows what the tool said:
//
//     EXPECT_TRUE(testsupport::FatDiskIsClean(dump));
//     EXPECT_TRUE(testsupport::IsoIsClean(cdDump));
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// The disk's first partition (from the master boot record) passes `fsck.fat -n -v`: it exits
// with 0 and says nothing beyond its description of the volume (a FAT32 free-cluster count
// left open is allowed).
::testing::AssertionResult FatDiskIsClean(const std::string& diskImage);
// `mdir -i disk@@32256 ::` lists the partition's root directory; `listing` gets the output.
::testing::AssertionResult FatDiskLists(const std::string& diskImage, std::string* listing = nullptr);
// `minfo -i disk@@32256 ::` prints the partition's boot sector; `listing` gets the output.
::testing::AssertionResult FatDiskInfo(const std::string& diskImage, std::string* listing = nullptr);
// `mcopy -i disk@@32256 ::NAME OUT` copies a file out of the partition.
::testing::AssertionResult FatDiskCopiesOut(const std::string& diskImage, const std::string& name,
                                            const std::string& out);
// `isoinfo -d -i` recognises an ISO 9660 image and `isoinfo -f -i` lists its files;
// `listing` gets both outputs.
::testing::AssertionResult IsoIsClean(const std::string& image, std::string* listing = nullptr);

// A path quoted for the shell.
std::string ShellQuote(const std::string& text);
// The command's full path: PATH, then the system folders (/usr/sbin, /sbin) where fsck.fat
// lives; the bare name when it is nowhere.
std::string ToolPath(const std::string& name);

} // namespace testsupport
