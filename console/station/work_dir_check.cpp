#include "console/station/work_dir_check.h"

#include "platform/files.h"

std::string NotWorkingDirectoryText(const std::string& shown)
{
    if (FileExists(WorkPath("740flash.des")))
        return "";
    return shown + " is not a working directory of Mastrel: it holds no 740flash.des. mastrel-kit DIR lays "
                   "one out in DIR (Vendor.cfg, 740flash.des, the brand icons, the test programs and images), "
                   "and DIR is then the folder to work in.";
}
