// What every fuzz target shares: the rule check, a private working directory, and seeds that
// a target writes itself. Started with MASTREL_FUZZ_SEEDS=<folder>, a target writes its seed
// inputs into that folder and exits instead of fuzzing (tools/fuzz.sh does this before a run).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzsupport {

// A broken rule ends the run with the input that broke it.
inline void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

class SeedWriter {
public:
    explicit SeedWriter(std::string folder) : folder_(std::move(folder)) {}
    void Add(const std::string& name, const std::vector<uint8_t>& bytes) const;
    void Add(const std::string& name, const std::string& text) const;

private:
    std::string folder_;
};

using SetupFunction = void (*)();
using SeedFunction = void (*)(SeedWriter&);

// For LLVMFuzzerInitialize: changes into a private working directory (in memory where there
// is one; removed at exit), so that files the station's code writes (logs) land there, after
// making the paths of the command line absolute; runs `setup`; then writes the seeds and
// exits when MASTREL_FUZZ_SEEDS names a folder. Either function may be null.
void InitializeTarget(int* argc, char*** argv, SetupFunction setup, SeedFunction seeds);

} // namespace fuzzsupport

// Defines the target's LLVMFuzzerInitialize.
#define FUZZ_INITIALIZE(setup, seeds)                                                                  \
    extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)                                       \
    {                                                                                                  \
        fuzzsupport::InitializeTarget(argc, argv, setup, seeds);                                       \
        return 0;                                                                                      \
    }
