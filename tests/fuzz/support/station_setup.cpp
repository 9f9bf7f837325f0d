#include "tests/fuzz/support/station_setup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "kit/names.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "records/chip_rev.h"
#include "sim/image.h"
#include "tests/engine/engine_fixture.h"
#include "workdir/test_programs.h"

namespace fuzzsupport {

namespace {

class NoMessages : public platform::IMessageSink {
public:
    int Show(const platform::MessageRequest&) override { return IDOK; }
};

} // namespace

std::string KitFlashDescText()
{
    std::ifstream in(MASTREL_SOURCE_DIR "/kit/740flash.des", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void LoadKitFlashTable()
{
    FlashTable() = ParseFlashDescriptions(KitFlashDescText());
}

void InstallPlaceholderTestPrograms()
{
    for (int i = 0; i < kTestProgramCount; i++) {
        const TTestProgramFile& file = TestProgramFiles[i];
        sim::ImageHeader header;
        header.Kind = sim::ImageKind::TestProgram;
        header.Procedure = kit::TestProgramProcedure(file.FileName);
        header.Revision = static_cast<char>('A' + (file.ChipRev - ChipRevA));
        header.Size = kTestProgramSize;
        header.FileName = file.FileName;
        std::vector<uint8_t> image = sim::MakePlaceholderImage(header);
        std::memcpy(TestPrograms[i], image.data(), std::min(image.size(), kTestProgramSize));
    }
}

void ResetStation()
{
    enginetest::ResetSharedState();
    // Emptied rather than removed: a file created and removed for every input leaves the
    // directory's entry list to grow, and the station's case-blind lookup of the log reads the
    // whole list each time.
    ::truncate("QM417_LOG_0.txt", 0);
}

void QuietStation()
{
    static NoMessages messages;
    static platform::FakeClock clock;
    platform::SetMessageSink(&messages);
    platform::SetClock(&clock);
}

} // namespace fuzzsupport
