#include "console/station/work_dir_check.h"

#include <filesystem>

#include "platform/files.h"

std::string NotWorkingDirectoryText(const std::string& shown)
{
    const std::string des = WorkPath("740flash.des");
    if (FileExists(des))
        return "";
    // A folder of that name is no description file, but "holds no 740flash.des" would send the
    // operator looking at one that is there.
    std::error_code ec;
    const std::string what = std::filesystem::is_directory(des, ec)
                                 ? "its " + std::filesystem::path(des).filename().string() +
                                       " is a folder, not the flash description file"
                                 : std::string("it holds no 740flash.des");
    return shown + " is not a working directory of Mastrel: " + what +
           ". mastrel-kit DIR lays one out in DIR (Vendor.cfg, 740flash.des, the brand icons, the test programs "
           "and images), and DIR is then the folder to work in.";
}
