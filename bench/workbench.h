// What the whole-run measurements share: a working directory the kit lays out in a temporary
// folder (removed at the end), and a flash part of the kit's description file by its name.
#pragma once
#include <string>

#include "sim/flash_part.h"

namespace bench {

class Workbench {
public:
    Workbench();
    ~Workbench();
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

// The part of the working directory's 740flash.des whose name is `name` (or starts with
// `name` and a blank); throws when there is none.
sim::FlashPart KitPart(const std::string& workDir, const std::string& name);

} // namespace bench
