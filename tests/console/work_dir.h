// A fresh temporary working directory for the duration of a test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Moves the process into a new temporary folder for one test, and moves back and deletes the
// folder when the object goes.
class ScopedWorkDir {
public:
    ScopedWorkDir()
    {
        old_ = std::filesystem::current_path();
        std::string tmpl = (std::filesystem::temp_directory_path() / "mastrel-console-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so it is given the string's writable
        // buffer.
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        std::filesystem::current_path(dir_);
    }
    ~ScopedWorkDir()
    {
        std::error_code ec;
        // The directory is restored before removal. The error_code overloads keep the destructor
        // from throwing.
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    const std::filesystem::path& Dir() const { return dir_; }

    // Relative names resolve against the current directory, which is this folder while the object
    // lives. An existing file is truncated.
    static void Write(const std::string& name, const std::string& bytes)
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        Write(name, std::string(bytes.begin(), bytes.end()));
    }
    static std::vector<uint8_t> Read(const std::string& name)
    {
        std::ifstream in(name, std::ios::binary);
        // A file that cannot be opened yields an empty vector.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};
