// Fuzz target: the 740flash.des parser. Any text either makes rows that obey the row rules
// or ends with one of the two errors that end start-up; nothing else may happen.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/strconv.h"
#include "platform/strings.h"
#include "records/flash_desc.h"
#include "tests/fuzz/support/fuzz_support.h"
#include "tests/fuzz/support/station_setup.h"

namespace {

using fuzzsupport::Check;

bool Flag(uint8_t v) { return v == 0 || v == 1; }

// Seeds: the kit's description file in small pieces (each row with the parameter block that
// follows it), so the runs start from short inputs that reach every part of the parser.
void WriteSeeds(fuzzsupport::SeedWriter& seeds)
{
    const std::vector<std::string> lines = SplitLines(fuzzsupport::KitFlashDescText());
    std::vector<std::string> rows;
    int k = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string line = CutDescComment(lines[i]);
        if (Contains(line, "|")) {
            rows.push_back(lines[i]);
        } else if (Contains(line, "[") && i + 3 < lines.size()) {
            const std::string block = lines[i] + "\n" + lines[i + 1] + "\n" + lines[i + 2] + "\n" + lines[i + 3] + "\n";
            for (const std::string& row : rows)
                seeds.Add("row" + std::to_string(k++), row + "\n" + block);
            rows.clear();
            i += 3;
        }
    }
    for (const std::string& row : rows)
        seeds.Add("row" + std::to_string(k++), row + "\n");
}

} // namespace

FUZZ_INITIALIZE(nullptr, WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The parse without exceptions (ParseFlashDescriptions raises what it returns): under
    // AddressSanitizer an exception per input would cost more than the parse.
    const TFlashDescParse parse = TryParseFlashDescriptions(text);
    switch (parse.Error) {
    case TFlashDescParse::TError::None: break;
    case TFlashDescParse::TError::NotInteger:
        Check(Contains(parse.Message, "' is not a valid integer value") && parse.Rows.empty());
        return 0;
    case TFlashDescParse::TError::CutShort:
        Check(Contains(parse.Message, "parameter block cut short") && parse.Rows.empty());
        return 0;
    }
    const std::vector<TFlashDesc>& rows = parse.Rows;

    // Every row comes from a line of its own that holds a "|".
    size_t bars = 0;
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '|', text.data() + size - p)));
         p++)
        bars++;
    Check(rows.size() <= bars);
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
