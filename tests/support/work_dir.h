// A fresh temporary working directory for the duration of a test: the process changes into
// it and back, and the folder is removed afterwards.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class ScopedWorkDir {
public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    const std::filesystem::path& Path() const { return dir_; }
    // Writes a file below the working directory (folders made as needed); the name may use
    // the station's ".\folder\name" form.
    void Write(const std::string& name, const std::vector<uint8_t>& bytes);
    void Write(const std::string& name, const std::string& text);
    void Remove(const std::string& name);

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};

} // namespace testsupport
