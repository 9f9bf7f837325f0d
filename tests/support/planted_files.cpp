/*
 * Plants the chosen kind of file at a path beside a regular victim file, and checks afterwards
 * that the victim kept its text. It also makes files the station's user may not write, and drops
 * root in a forked child so that such files stay unwritable to it.
 */
#include "tests/support/planted_files.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

const char* const kVictimText = "a file of someone else's\n";

const std::vector<PlantCase>& WritePlants()
{
    // Built on the first call and kept for the program's life; each entry pairs a plant with its
    // name for test output and the reason text.
    static const std::vector<PlantCase> cases = {
        {Planted::SymbolicLink, "symbolic link", "a symbolic link"},
        {Planted::HardLink, "hard link", "a file with another hard link"},
        {Planted::Fifo, "FIFO", "a FIFO"},
        {Planted::DanglingLink, "link to nothing", "a symbolic link"},
        {Planted::Folder, "folder", "a folder"},
        {Planted::LinkToFifo, "link to a FIFO", "a symbolic link"},
    };
    return cases;
}

void Plant(Planted what, const std::string& path, const std::string& victim)
{
    {
        // The victim is rewritten for every plant, even the FIFO and folder that do not point at
        // it, so VictimUntouched has one text to compare.
        std::ofstream out(victim, std::ios::binary | std::ios::trunc);
        out << kVictimText;
    }
    int rc = 0;
    switch (what) {
    case Planted::SymbolicLink: rc = ::symlink(victim.c_str(), path.c_str()); break;
    case Planted::HardLink: rc = ::link(victim.c_str(), path.c_str()); break;
    case Planted::Fifo: rc = ::mkfifo(path.c_str(), 0666); break;
    // Its target, victim + ".none", does not exist; a write that followed the link would create
    // it, which VictimUntouched looks for.
    case Planted::DanglingLink: rc = ::symlink((victim + ".none").c_str(), path.c_str()); break;
    case Planted::Folder: rc = ::mkdir(path.c_str(), 0755); break;
    case Planted::LinkToFifo:
        rc = ::mkfifo((victim + ".fifo").c_str(), 0666);
        if (rc == 0)
            rc = ::symlink((victim + ".fifo").c_str(), path.c_str());
        break;
    }
    // Any failing call throws, for instance when something already exists at `path`.
    if (rc != 0)
        throw std::runtime_error("cannot plant at " + path);
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool VictimUntouched(const std::string& victim)
{
    return FileText(victim) == kVictimText && !std::filesystem::exists(victim + ".none");
}

namespace {

// An unprivileged user of no account.
constexpr uid_t kStationUser = 4242;

} // namespace

void PlantUnwritable(const std::string& path, const std::string& text)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot make " + path);
    }
    // As root the file is root's 0644 and the station another user; else its owner's 0444.
    if (::chmod(path.c_str(), ::geteuid() == 0 ? 0644 : 0444) != 0)
        throw std::runtime_error("cannot take the rights of " + path);
}

bool AsStationUser()
{
    if (::geteuid() != 0)
        return true;
    // setgroups and setgid come before setuid because a process that is no longer root cannot
    // change its groups; any failure answers false.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kStationUser) == 0 && ::setuid(kStationUser) == 0;
}

} // namespace testsupport
