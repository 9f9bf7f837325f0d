#include "tests/e2e/faultplans/job_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace faultplans {

std::string TopFolder(const std::string& keep, const std::string& tool)
{
    if (!keep.empty())
        return keep;
    std::string top = (std::filesystem::temp_directory_path() / (tool + "-XXXXXX")).string();
    if (mkdtemp(top.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    return top;
}

void LinkKitFiles(const std::string& kit, const std::string& dir, const std::set<std::string>& skip)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    for (const fs::directory_entry& e : fs::directory_iterator(kit))
        if (skip.count(e.path().filename().string()) == 0) {
            // option.cfg is the job's own: its runs write their serial counter there, and the
            // programs never read or write a linked one.
            if (e.path().filename() == "option.cfg")
                fs::copy_file(e.path(), fs::path(dir) / e.path().filename());
            else
                fs::create_symlink(e.path(), fs::path(dir) / e.path().filename());
        }
}

} // namespace faultplans
