// Fuzz target: the 740flash.des parser. Any text either makes rows that obey the row rules
// or ends with one of the two errors that end start-up; nothing else may happen.
#include <cstdint>
#include <cstring>
#include <string>

#include "console/records/flash_desc.h"
#include "platform/files.h"
#include "platform/strconv.h"
#include "platform/strings.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool Flag(uint8_t v) { return v == 0 || v == 1; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<TFlashDesc> rows;
    try {
        rows = ParseFlashDescriptions(text);
    } catch (const EConvertError&) {
        return 0;
    } catch (const EInOutError& e) {
        Check(Contains(e.what(), "parameter block cut short"));
        return 0;
    }

    size_t room = 0;
    for (const std::string& line : SplitLines(text))
        if (Contains(CutDescComment(line), "|"))
            room++;
    Check(rows.size() <= room);
    for (const TFlashDesc& r : rows) {
        Check(r.IdLength >= 0 && r.IdLength <= 4);
        Check(r.CellType == 1 || r.CellType == 2 || r.CellType == 3);
        Check(r.PageSize == 2 || r.PageSize == 4 || r.PageSize == 8);
        Check(Flag(r.BusWidth) && Flag(r.AutoFix) && Flag(r.OnOff));
        for (const auto& set : r.Features)
            for (uint8_t v : set)
                Check(Flag(v));
        Check(r.Unset9[0] == 0 && r.Unset9[1] == 0 && r.Unset9[2] == 0);
        Check(std::memchr(r.Name, 0, sizeof r.Name) != nullptr);
        Check(std::strlen(r.Name) <= 30);
    }
    return 0;
}
