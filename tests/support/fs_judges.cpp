#include "tests/support/fs_judges.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "platform/bytes.h"
#include "tests/support/run_command.h"

namespace testsupport {

namespace {

constexpr uint64_t PartitionOffset = 63 * 512;

::testing::AssertionResult Judge(const std::string& what, const std::string& command, std::string* output = nullptr)
{
    CommandRun r = RunCommand(command);
    if (output)
        *output += r.Out;
    if (r.Code == 0)
        return ::testing::AssertionSuccess() << what;
    return ::testing::AssertionFailure() << what << ": `" << command << "` exited with " << r.Code << ":\n" << r.Out;
}

std::string Mtools(const std::string& tool, const std::string& image)
{
    return "MTOOLS_SKIP_CHECK=1 " + ShellQuote(ToolPath(tool)) + " -i " + ShellQuote(image) + "@@" +
           std::to_string(PartitionOffset);
}

} // namespace

std::string ShellQuote(const std::string& text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ToolPath(const std::string& name)
{
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream s(dirs);
    for (std::string dir; std::getline(s, dir, ':');) {
        if (dir.empty())
            continue;
        std::string path = dir + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return name;
}

::testing::AssertionResult FatDiskIsClean(const std::string& diskImage)
{
    // fsck.fat checks a file system that starts at the file's beginning: the partition is
    // copied out as the master boot record's first entry places it.
    std::ifstream in(diskImage, std::ios::binary);
    uint8_t mbr[512] = {};
    if (!in.read(reinterpret_cast<char*>(mbr), sizeof mbr))
        return ::testing::AssertionFailure() << diskImage << " has no master boot record";
    if (mbr[510] != 0x55 || mbr[511] != 0xAA)
        return ::testing::AssertionFailure() << diskImage << ": the master boot record lacks 55 AA";
    const uint64_t first = platform::GetLe32(mbr + 446 + 8);
    const uint64_t count = platform::GetLe32(mbr + 446 + 12);
    if (first == 0 || count == 0)
        return ::testing::AssertionFailure() << diskImage << ": the first partition entry is empty";
    const std::string part = diskImage + ".partition";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        in.seekg(static_cast<std::streamoff>(first * 512));
        std::vector<char> buf(1 << 20);
        uint64_t left = count * 512;
        while (left > 0 && in) {
            in.read(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, buf.size())));
            const std::streamsize n = in.gcount();
            if (n <= 0)
                break;
            out.write(buf.data(), n);
            left -= static_cast<uint64_t>(n);
        }
        if (left > 0)
            return ::testing::AssertionFailure() << diskImage << ": the partition runs past the disk's end ("
                                                 << left << " bytes missing)";
    }
    auto verdict = Judge("fsck.fat", ShellQuote(ToolPath("fsck.fat")) + " -n -v " + ShellQuote(part));
    ::unlink(part.c_str());
    return verdict;
}

::testing::AssertionResult FatDiskLists(const std::string& diskImage, std::string* listing)
{
    return Judge("mdir", Mtools("mdir", diskImage) + " ::", listing);
}

::testing::AssertionResult FatDiskCopiesOut(const std::string& diskImage, const std::string& name,
                                            const std::string& out)
{
    return Judge("mcopy", Mtools("mcopy", diskImage) + " " + ShellQuote("::" + name) + " " + ShellQuote(out));
}

::testing::AssertionResult IsoIsClean(const std::string& image, std::string* listing)
{
    const std::string isoinfo = ShellQuote(ToolPath("isoinfo"));
    auto d = Judge("isoinfo -d", isoinfo + " -d -i " + ShellQuote(image), listing);
    if (!d)
        return d;
    return Judge("isoinfo -f", isoinfo + " -f -i " + ShellQuote(image), listing);
}

} // namespace testsupport
