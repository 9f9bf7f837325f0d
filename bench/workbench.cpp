/*
 * Lays out a working directory in a fresh temporary folder for the whole-run benchmarks and finds
 * flash parts in the 740flash.des copied there. KitPart only works on a directory a Workbench has
 * already laid out.
 */
#include "bench/workbench.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "kit/layout.h"
#include "platform/files.h"
#include "records/flash_desc.h"

namespace bench {

Workbench::Workbench()
{
    dir_ = (std::filesystem::temp_directory_path() / "mastrel-bench-run-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place through data(), so the path must end in
    // exactly that pattern.
    if (mkdtemp(dir_.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    kit::KitOptions options;
    options.FlashDes = MASTREL_SOURCE_DIR "/kit/740flash.des";
    options.Sim = false;
    std::ostringstream log;
    kit::LayOutWorkingDirectory(dir_, options, log);
}

Workbench::~Workbench()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(dir_, ec);
}

sim::FlashPart KitPart(const std::string& workDir, const std::string& name)
{
    for (const TFlashDesc& row : ParseFlashDescriptions(ReadFileText(workDir + "/740flash.des")))
        if (name == row.Name || std::string(row.Name).rfind(name + " ", 0) == 0)
            return sim::PartFromFlashDesc(row);
    throw std::runtime_error("no part " + name + " in the kit");
}

} // namespace bench
