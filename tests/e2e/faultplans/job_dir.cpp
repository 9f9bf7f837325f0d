#include "tests/e2e/faultplans/job_dir.h"

#include <filesystem>

namespace faultplans {

void LinkKitFiles(const std::string& kit, const std::string& dir, const std::set<std::string>& skip)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    for (const fs::directory_entry& e : fs::directory_iterator(kit))
        if (skip.count(e.path().filename().string()) == 0)
            fs::create_symlink(e.path(), fs::path(dir) / e.path().filename());
}

} // namespace faultplans
