// Fuzz target: option.cfg. The image parser and the acceptance rule on any bytes, then the
// load's rule (the one LoadOptions applies to the file's bytes) and the record a save writes,
// loaded again, all in memory.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "records/option_settings.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::Check;

using Image = uint8_t[kOptionSettingsSize];

bool ImageIs(const TOptionSettings& s, const Image& expected)
{
    static Image image;
    SettingsToBytes(s, image);
    return std::memcmp(image, expected, kOptionSettingsSize) == 0;
}

void WriteSeeds(fuzzsupport::SeedWriter& seeds)
{
    // A valid file (the defaults) and a rejected one.
    TOptionSettings defaults;
    uint32_t counter = 0;
    OptionsFromImage("Tavo", nullptr, 0, defaults, counter);
    Image valid;
    SettingsToBytes(defaults, valid);
    seeds.Add("valid.cfg", std::vector<uint8_t>(valid, valid + sizeof valid));
    seeds.Add("zero.cfg", std::vector<uint8_t>(kOptionSettingsSize, 0));
}

} // namespace

FUZZ_INITIALIZE(nullptr, WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The image and the acceptance rule.
    TOptionSettings parsed;
    SettingsFromBytes(parsed, data, size);
    static Image expected;
    const size_t used = size < kOptionSettingsSize ? size : kOptionSettingsSize;
    std::memset(expected, 0, sizeof expected);
    if (used > 0)
        std::memcpy(expected, data, used);
    Check(ImageIs(parsed, expected));
    const bool accepted = expected[576] == 0x55 && expected[577] == 0xAA && expected[0] == 0xBC &&
                          expected[1] == 0x21 && expected[2] == 0 && expected[3] == 0;
    Check(SettingsAccepted(parsed) == accepted);
    // A file is taken only whole, no longer than the record, and with every field as the options
    // dialog could have stored it.
    const bool taken = accepted && size == kOptionSettingsSize && WhySettingsOutOfRange(parsed).empty();
    Check(WhyOptionsRejected(data, size).empty() == taken);
    Check(FieldText(parsed.CdromFile).size() <= sizeof parsed.CdromFile);
    Check(PreloadNameCount(parsed) <= 40);

    // The load.
    TOptionSettings loaded;
    uint32_t counter = 0xDEADBEEF;
    OptionsFromImage("Tavo", data, size, loaded, counter);
    if (taken) {
        Check(ImageIs(loaded, expected));
        Check(counter == parsed.SerialCounter);
    } else {
        Check(SettingsAccepted(loaded));
        Check(counter == 0);
        Check(FieldText(loaded.VendorStr) == "Tavo");
        // The flash channel is kept only where the station has it (0 to 4).
        Check(loaded.TestPlane == expected[8596] && loaded.FixChannel == (expected[8633] <= 4 ? expected[8633] : 0));
    }

    // Saved and loaded again, the record comes back as it was saved: also one saved after a
    // rejection is taken.
    const bool bus16 = size > 0 && (data[0] & 1) != 0;
    const TOptionSettings saved = SavedOptions(loaded, counter, bus16);
    Check(saved.FixChannel == 0 && saved.AdvancedUnlock == 0 && saved.SerialCounter == counter);
    Check(!bus16 || saved.WriteProtect == 0x10);
    static Image image;
    SettingsToBytes(saved, image);
    TOptionSettings reloaded;
    uint32_t counter2 = 0;
    OptionsFromImage("Tavo", image, sizeof image, reloaded, counter2);
    Check(ImageIs(reloaded, image));
    Check(counter2 == counter);
    return 0;
}
