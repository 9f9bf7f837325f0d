// The station killed right after START (SIGKILL, as a crash or a power cut would end it) and
// started again: the serial counter goes on from where START left it, so no device gets a
// serial number that an earlier device already got. Two real processes on one working
// directory and one simulation directory.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "records/option_settings.h"
#include "tests/console/support/station_world.h"
#include "tests/support/run_command.h"

namespace {

struct KilledRun {
    int Code = 0;
    uint32_t Loaded = 0;
    uint32_t Counter = 0;
    std::vector<std::string> Serials;
    std::vector<std::string> Messages;
    std::string Out;
};

// Runs the probe in the working directory (the current one) on the simulation directory.
KilledRun RunAndKill(const std::string& simDir)
{
    const testsupport::CommandRun r = testsupport::RunCommand(
        "exec env QT_QPA_PLATFORM=offscreen " MASTREL_BINARY_DIR "/tests/console/mastrel_start_then_kill " + simDir);
    KilledRun run;
    run.Code = r.Code;
    run.Out = r.Out;
    std::istringstream lines(r.Out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "loaded")
            words >> run.Loaded;
        else if (key == "counter")
            words >> run.Counter;
        else if (key == "serial") {
            int port = 0;
            std::string serial;
            words >> port >> serial;
            run.Serials.push_back(serial);
        } else if (key == "message")
            run.Messages.push_back(line.substr(8));
    }
    return run;
}

TEST(KilledStation, TheNextStartGoesOnFromWhereStartLeftTheCounter)
{
    stationtest::StationWorld world(3);
    // Increased serial numbers from 0x1000, Erase.
    TOptionSettings settings;
    uint32_t counter = 0;
    LoadOptions("Tavo", settings, counter);
    settings.SerialMode = 1;
    settings.FlashTest = 0;
    SetFieldText(settings.First11Code, "K");
    SaveOptions(settings, 0x1000, false);

    const KilledRun first = RunAndKill(world.Dir().Path());
    EXPECT_EQ(first.Code, -1) << "not killed:\n" << first.Out;
    EXPECT_TRUE(first.Messages.empty()) << first.Out;
    EXPECT_EQ(first.Loaded, 0x1000u) << first.Out;
    ASSERT_EQ(first.Serials.size(), 3u) << first.Out;
    EXPECT_GT(first.Counter, first.Loaded + 2);

    // What START left is on the disk, though the process never exited.
    TOptionSettings left;
    uint32_t leftCounter = 0;
    LoadOptions("Tavo", left, leftCounter);
    EXPECT_EQ(leftCounter, first.Counter);
    EXPECT_EQ(left.SerialMode, 1);

    const KilledRun second = RunAndKill(world.Dir().Path());
    EXPECT_EQ(second.Code, -1) << "not killed:\n" << second.Out;
    EXPECT_TRUE(second.Messages.empty()) << second.Out;
    EXPECT_EQ(second.Loaded, first.Counter) << second.Out;
    ASSERT_EQ(second.Serials.size(), 3u) << second.Out;
    // No serial number is handed out twice.
    std::set<std::string> all(first.Serials.begin(), first.Serials.end());
    for (const std::string& serial : second.Serials)
        EXPECT_TRUE(all.insert(serial).second) << serial << " again";
    for (const std::string& serial : second.Serials)
        EXPECT_GT(serial, first.Serials.back());
}

} // namespace
