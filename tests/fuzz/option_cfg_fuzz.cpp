// Fuzz target: option.cfg. The image parser and the acceptance rule on any bytes, then the
// whole load (and a save and reload) through a private working directory.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/records/option_settings.h"
#include "platform/files.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::vector<uint8_t> Image(const TOptionSettings& s)
{
    uint8_t image[kOptionSettingsSize];
    SettingsToBytes(s, image);
    return std::vector<uint8_t>(image, image + kOptionSettingsSize);
}

void WriteOptionFile(const uint8_t* data, size_t size)
{
    int fd = ::open("option.cfg", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        Check(n > 0);
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A private working directory, in memory where there is one.
    std::string dir = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    dir += "/mastrel-fuzz-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The image and the acceptance rule.
    TOptionSettings parsed;
    SettingsFromBytes(parsed, data, size);
    const size_t used = size < kOptionSettingsSize ? size : kOptionSettingsSize;
    std::vector<uint8_t> expected(data, data + used);
    expected.resize(kOptionSettingsSize, 0);
    Check(Image(parsed) == expected);
    const bool accepted = expected[576] == 0x55 && expected[577] == 0xAA && expected[0] == 0xBC &&
                          expected[1] == 0x21 && expected[2] == 0 && expected[3] == 0;
    Check(SettingsAccepted(parsed) == accepted);
    Check(FieldText(parsed.CdromFile).size() <= sizeof parsed.CdromFile);
    Check(PreloadNameCount(parsed) <= 40);

    // The load through the working directory.
    WriteOptionFile(data, size);
    TOptionSettings loaded;
    uint32_t counter = 0xDEADBEEF;
    LoadOptions("Tavo", loaded, counter);
    if (accepted) {
        Check(Image(loaded) == expected);
        Check(counter == parsed.SerialCounter);
    } else {
        Check(SettingsAccepted(loaded));
        Check(counter == 0);
        Check(FieldText(loaded.VendorStr) == "Tavo");
        Check(loaded.TestPlane == expected[8596] && loaded.FixChannel == expected[8633]);
    }

    // Saved and loaded again, the record comes back as it was saved.
    const bool bus16 = size > 0 && (data[0] & 1) != 0;
    SaveOptions(loaded, counter, bus16);
    Check(loaded.FixChannel == 0 && loaded.AdvancedUnlock == 0);
    const std::vector<uint8_t> saved = Image(loaded);
    TOptionSettings reloaded;
    uint32_t counter2 = 0;
    LoadOptions("Tavo", reloaded, counter2);
    Check(Image(reloaded) == saved);
    Check(counter2 == counter);
    return 0;
}
