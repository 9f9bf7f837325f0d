/*
 * Resets Brand, then overrides it only when Vendor.cfg passes the one-line check.
 */
#include "workdir/vendor_cfg.h"

#include "platform/files.h"
#include "platform/strings.h"

std::string Brand = "Tavo";

void LoadVendorCfg()
{
    Brand = "Tavo";
    if (!FileExists(WorkPath("Vendor.cfg")))
        return;
    std::vector<std::string> lines = SplitLines(ReadBoundedText(WorkPath("Vendor.cfg"), kMaxDataFileBytes));
    for (std::string& line : lines) {
        size_t comment = line.find("//");
        if (comment != std::string::npos)
            line.erase(comment);
    }
    // The text after the cut must match exactly: "BRELK//note" gives BRELK, but "BRELK // note"
    // keeps a space and falls back.
    if (lines.size() == 1 && (lines[0] == "DN4417" || lines[0] == "BRELK"))
        Brand = lines[0];
}
