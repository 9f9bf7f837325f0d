// Fuzz target: the options dialog's reading of 740flash.des lines for its part list and for
// a chosen part. A listed name is the line's beginning through its first blank (or empty) and
// never holds "UNKNOWN"; reading a chosen line either gives the line's first 18 characters,
// blank-padded, or names a field of the line that is no integer (the conversion error).
#include <cstdint>
#include <string>

#include "console/dialogs/core/option_rules.h"
#include "platform/strconv.h"
#include "platform/strings.h"
#include "tests/fuzz/support/fuzz_support.h"
#include "tests/fuzz/support/station_setup.h"

namespace {

using fuzzsupport::Check;

// Seeds: the kit's description file, one line each.
void WriteSeeds(fuzzsupport::SeedWriter& seeds)
{
    int k = 0;
    for (const std::string& line : SplitLines(fuzzsupport::KitFlashDescText()))
        seeds.Add("line" + std::to_string(k++), line);
}

} // namespace

FUZZ_INITIALIZE(nullptr, WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : SplitLines(text)) {
        if (std::optional<std::string> name = FlashListName(line)) {
            Check(line.size() >= 3 && line.compare(0, name->size(), *name) == 0);
            Check(name->empty() ? line.find(' ') == std::string::npos
                                : name->back() == ' ' && name->find(' ') == name->size() - 1);
            Check(!Contains(*name, "UNKNOWN"));
        }
        // ReadFlashLine raises where this gives false; without the exception per line the
        // target runs many times faster under AddressSanitizer.
        TFlashLineSelection s;
        std::string field;
        if (TryReadFlashLine(line, s, field)) {
            for (size_t i = 0; i < sizeof s.Name; i++)
                Check(s.Name[i] == (i < line.size() ? line[i] : ' '));
        } else {
            int32_t value;
            Check(!TryStrToInt(field, value) && Contains(line, field));
        }
    }
    return 0;
}
