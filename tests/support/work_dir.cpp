/*
 * Creates a uniquely named folder under the system temporary directory and makes it the current
 * directory for the object's lifetime; files are written or removed inside it by names passed
 * through StationPath, and the destructor undoes both.
 */
#include "tests/support/work_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/files.h"

namespace testsupport {

ScopedWorkDir::ScopedWorkDir() : old_(std::filesystem::current_path())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "mastrel-work-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so pattern names the
    // created folder afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::current_path(dir_);
}

ScopedWorkDir::~ScopedWorkDir()
{
    std::error_code ec;
    // The error_code overloads keep the destructor from throwing, and the folder is left before it
    // is removed.
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
}

void ScopedWorkDir::Write(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::filesystem::path path = dir_ / StationPath(name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void ScopedWorkDir::Write(const std::string& name, const std::string& text)
{
    Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// A name that does not exist is not an error: remove then simply returns false.
void ScopedWorkDir::Remove(const std::string& name) { std::filesystem::remove(dir_ / StationPath(name)); }

} // namespace testsupport
