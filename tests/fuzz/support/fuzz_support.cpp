/*
 * Prepares each fuzz target before its first input. InitializeTarget rewrites relative paths on
 * the command line to absolute ones, then moves the process into a fresh working directory that is
 * removed at exit. After that it runs the setup function. When MASTREL_FUZZ_SEEDS is set, it
 * writes seeds into that folder through SeedWriter and exits.
 */
#include "tests/fuzz/support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
#include <unistd.h>

namespace fuzzsupport {

namespace {

std::string& WorkDir()
{
    // One directory per process; empty until EnterPrivateWorkDir succeeds.
    static std::string dir;
    return dir;
}

void RemoveWorkDir()
{
    std::error_code ec;
    std::filesystem::remove_all(WorkDir(), ec);
}

void EnterPrivateWorkDir()
{
    // A second call keeps the first directory.
    if (!WorkDir().empty())
        return;
    std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    dir += "/mastrel-fuzz-XXXXXX";
    // Without its own directory the target cannot run, so the process stops.
    if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0)
        std::abort();
    WorkDir() = dir;
    // Registered only after WorkDir is set, so the removal has a path.
    std::atexit(RemoveWorkDir);
}

} // namespace

void SeedWriter::Add(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    // An existing seed of the same name is overwritten.
    std::ofstream out(folder_ + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write seed %s/%s\n", folder_.c_str(), name.c_str());
        std::exit(1);
    }
}

void SeedWriter::Add(const std::string& name, const std::string& text) const
{
    Add(name, std::vector<uint8_t>(text.begin(), text.end()));
}

void InitializeTarget(int* argc, char*** argv, SetupFunction setup, SeedFunction seeds)
{
    // Folders and files named on the command line are read after the change of directory:
    // relative ones are made absolute first. (The program's own name cannot be changed; the
    // fork mode, which starts it again, needs it absolute or found through PATH.)
    static std::vector<std::string> kept;
    // Reserving once stops the vector from reallocating, which could move the strings whose data()
    // is already stored in argv.
    kept.reserve(static_cast<size_t>(*argc));
    for (int i = 1; i < *argc; i++) {
        std::string arg = (*argv)[i];
        std::string prefix;
        // For these flags, the text after '=' is the path; the flag name is put back in front of
        // it.
        if (arg.rfind("-artifact_prefix=", 0) == 0 || arg.rfind("-exact_artifact_path=", 0) == 0) {
            prefix = arg.substr(0, arg.find('=') + 1);
            arg = arg.substr(prefix.size());
        } else if (arg.empty() || arg[0] == '-') {
            continue;
        }
        if (arg.empty() || arg[0] == '/')
            continue;
        // A trailing slash given by the user is appended again after the conversion.
        kept.push_back(prefix + std::filesystem::absolute(arg).string() + (arg.back() == '/' ? "/" : ""));
        (*argv)[i] = kept.back().data();
    }
    std::string folder;
    // Read and made absolute before the directory changes.
    if (const char* env = std::getenv("MASTREL_FUZZ_SEEDS"); env != nullptr && *env != '\0')
        folder = std::filesystem::absolute(env).string();
    EnterPrivateWorkDir();
    if (setup != nullptr)
        setup();
    // Without a seed folder, fuzzing proceeds normally.
    if (folder.empty())
        return;
    if (seeds != nullptr) {
        SeedWriter writer(folder);
        seeds(writer);
    }
    // Seed mode ends here even when no seed function was given.
    std::exit(0);
}

} // namespace fuzzsupport
