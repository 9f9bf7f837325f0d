/*
 * Judges disk and CD-ROM dumps by running real tools through RunCommand and turning each exit code
 * into a GoogleTest result that carries the tool's output. FatDiskIsClean reads the master boot
 * record, copies the first partition sparsely into a side file, runs fsck.fat on that file and
 * then rejects any output line outside a fixed pattern. The mtools checks address the partition
 * directly at byte 32256 inside the image. ToolPath resolves each tool's location and ShellQuote
 * quotes every argument placed in a command.
 */
#include "tests/support/fs_judges.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/bytes.h"
#include "tests/support/run_command.h"

namespace testsupport {

namespace {

// 63 sectors of 512 bytes, or 32256; FatDiskIsClean reads the real start from the boot record
// instead of using this value.
constexpr uint64_t PartitionOffset = 63 * 512;

::testing::AssertionResult Judge(const std::string& what, const std::string& command, std::string* output = nullptr)
{
    CommandRun r = RunCommand(command);
    if (output)
        *output += r.Out;
    // Both results are prefixed with what, so a passing check still names its tool.
    if (r.Code == 0)
        return ::testing::AssertionSuccess() << what;
    return ::testing::AssertionFailure() << what << ": `" << command << "` exited with " << r.Code << ":\n" << r.Out;
}

std::string Mtools(const std::string& tool, const std::string& image)
{
    // The "@@" suffix gives mtools the partition's byte offset within the image file, and
    // MTOOLS_SKIP_CHECK=1 is set for this one command only.
    return "MTOOLS_SKIP_CHECK=1 " + ShellQuote(ToolPath(tool)) + " -i " + ShellQuote(image) + "@@" +
           std::to_string(PartitionOffset);
}


// Copies `length` bytes from `offset` of `from` into a new file `to`, reading only the data
// extents of a sparse source (holes stay holes).
::testing::AssertionResult CopySparse(const std::string& from, uint64_t offset, uint64_t length, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY);
    if (in < 0)
        return ::testing::AssertionFailure() << from << " cannot be opened";
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        ::close(in);
        return ::testing::AssertionFailure() << to << " cannot be created";
    }
    struct stat st {};
    ::fstat(in, &st);
    const uint64_t end = offset + length;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    // A source shorter than the partition fails at once, and the result check in the loop
    // condition then skips the copy entirely.
    if (static_cast<uint64_t>(st.st_size) < end)
        result = ::testing::AssertionFailure() << from << ": the partition runs past the disk's end ("
                                               << end - static_cast<uint64_t>(st.st_size) << " bytes missing)";
    std::vector<char> buf(1 << 20);
    for (off_t at = static_cast<off_t>(offset); result && static_cast<uint64_t>(at) < end;) {
        // SEEK_DATA fails past the last data extent, which ends the copy with only holes left.
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 || static_cast<uint64_t>(data) >= end)
            break;   // only a hole is left
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        // A hole beyond the partition's end is clamped, so no bytes after the partition are
        // copied.
        if (hole < 0 || static_cast<uint64_t>(hole) > end)
            hole = static_cast<off_t>(end);
        for (at = data; at < hole;) {
            const size_t n = static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buf.size())));
            const ssize_t got = ::pread(in, buf.data(), n, at);
            // Bytes land at their offset relative to the partition's start, so data at offset +
            // 100 goes to byte 100 of the copy.
            if (got <= 0 || ::pwrite(out, buf.data(), static_cast<size_t>(got), at - static_cast<off_t>(offset)) != got) {
                result = ::testing::AssertionFailure() << from << ": copying the partition failed";
                break;
            }
            at += got;
        }
    }
    // Truncating to length gives the copy its full size even when the partition ends in a hole.
    if (result && ::ftruncate(out, static_cast<off_t>(length)) != 0)
        result = ::testing::AssertionFailure() << to << " cannot be sized";
    ::close(in);
    ::close(out);
    return result;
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
    // The system folders are appended after PATH, so any PATH entry wins, and empty entries are
    // skipped.
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream s(dirs);
    for (std::string dir; std::getline(s, dir, ':');) {
        if (dir.empty())
            continue;
        std::string path = dir + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    // With no executable found, the bare name is left for the shell to look up and report.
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
    // The first partition entry starts at byte 446; its start sector is at +8 and its sector count
    // at +12, both little-endian. A start of 63 gives byte offset 32256.
    const uint64_t first = platform::GetLe32(mbr + 446 + 8);
    const uint64_t count = platform::GetLe32(mbr + 446 + 12);
    if (first == 0 || count == 0)
        return ::testing::AssertionFailure() << diskImage << ": the first partition entry is empty";
    // Copied sparse, data extent by data extent: the dumps are disks of gigabytes, mostly
    // never-written sectors that the dump leaves as holes.
    const std::string part = diskImage + ".partition";
    if (auto copied = CopySparse(diskImage, first * 512, count * 512, part); !copied)
        return copied;
    std::string output;
    // -n keeps fsck.fat from changing the copy, and -v produces the description lines that the
    // pattern below accepts.
    auto verdict = Judge("fsck.fat", ShellQuote(ToolPath("fsck.fat")) + " -n -v " + ShellQuote(part), &output);
    ::unlink(part.c_str());
    if (!verdict)
        return verdict;
    // A clean run prints its description of the volume and nothing else; a FAT32 volume may
    // leave its free-cluster count open.
    static const std::regex kInformation(
        "fsck\\.fat [0-9].*|Checking .*|Boot sector contents:|System ID .*|Media byte .*|"
        " *[0-9]+ bytes per (logical sector|cluster)| *[0-9]+ reserved sectors?|First FAT starts at .*|"
        " *[0-9]+ FATs, [0-9]+ bit entries| *[0-9]+ bytes per FAT .*|Root directory start.*|"
        " *[0-9]+ root directory entries|Data area starts at .*| *[0-9]+ data clusters .*|"
        "[0-9]+ sectors/track, [0-9]+ heads| *[0-9]+ hidden sectors| *[0-9]+ sectors total|"
        "Free cluster summary uninitialized \\(should be [0-9]+\\)|.*: [0-9]+ files, [0-9]+/[0-9]+ clusters");
    std::istringstream lines(output);
    // Each non-empty line must match the pattern in full; the first line that does not match fails
    // the check and is quoted with the whole output.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && !std::regex_match(line, kInformation))
            return ::testing::AssertionFailure() << "fsck.fat says \"" << line << "\":\n" << output;
    return verdict;
}

::testing::AssertionResult FatDiskLists(const std::string& diskImage, std::string* listing)
{
    return Judge("mdir", Mtools("mdir", diskImage) + " ::", listing);
}

::testing::AssertionResult FatDiskInfo(const std::string& diskImage, std::string* listing)
{
    return Judge("minfo", Mtools("minfo", diskImage) + " ::", listing);
}

::testing::AssertionResult FatDiskCopiesOut(const std::string& diskImage, const std::string& name,
                                            const std::string& out)
{
    return Judge("mcopy", Mtools("mcopy", diskImage) + " " + ShellQuote("::" + name) + " " + ShellQuote(out));
}

::testing::AssertionResult IsoIsClean(const std::string& image, std::string* listing)
{
    const std::string isoinfo = ShellQuote(ToolPath("isoinfo"));
    // Both outputs are appended to listing, and the file listing runs only when -d succeeded.
    auto d = Judge("isoinfo -d", isoinfo + " -d -i " + ShellQuote(image), listing);
    if (!d)
        return d;
    return Judge("isoinfo -f", isoinfo + " -f -i " + ShellQuote(image), listing);
}

} // namespace testsupport
