// The result LED: the parameter block per revision and result, and its programming on
// simulated devices, seen through the LED state the device's programs leave, and never on a
// device other than the one that ran.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/station/result_led.h"
#include "device/discovery.h"
#include "records/chip_rev.h"
#include "sim/faults.h"
#include "tests/console/support/station_world.h"

namespace {

using stationtest::StationWorld;

struct BlockCase {
    uint8_t Rev;
    bool Passed;
    uint8_t Idle, Fail, Busy;
    std::vector<uint8_t> Block;
};

TEST(ResultLedBlock, ByRevisionResultAndSettings)
{
    const BlockCase cases[] = {
        {ChipRevC, true, 1, 0, 1, {0x01, 0xFF, 0x13, 0xFF}},   // idle OFF, busy 2 Hz
        {ChipRevC, true, 0, 0, 5, {0x00, 0xFF, 0x00, 0xFF}},   // busy OFF
        {ChipRevC, true, 0, 0, 0, {0x00, 0xFF, 0x27, 0xFF}},
        {ChipRevC, true, 0, 0, 9, {0x00, 0xFF, 0x03, 0xFF}},   // out of range: the 16 Hz code
        {ChipRevC, false, 1, 4, 1, {0xFF, 0x0C, 0xFF, 0x03}},  // fail 16 Hz
        {ChipRevC, false, 0, 2, 0, {0xFF, 0x32, 0xFF, 0x09}},
        {ChipRevC, false, 0, 3, 0, {0xFF, 0x19, 0xFF, 0x05}},
        {ChipRevC, false, 0, 7, 0, {0xFF, 0x0C, 0xFF, 0x03}},
        {ChipRevB, true, 0, 0, 0, {0x01, 0xFF}},               // whatever IdleLed says
        {ChipRevB, true, 1, 3, 5, {0x01, 0xFF}},
        {ChipRevB, false, 0, 0, 0, {0xFF, 0xC8}},              // fail 1 Hz
        {ChipRevB, false, 0, 1, 0, {0xFF, 0x64}},
        {ChipRevB, false, 0, 200, 0, {0xFF, 0x0C}},            // out of range: the 16 Hz period
        {ChipRevA, true, 0, 0, 0, {}},
        {ChipRevA, false, 0, 0, 0, {}},
        {0, true, 0, 0, 0, {}},
    };
    for (const BlockCase& c : cases) {
        TOptionSettings s;
        s.IdleLed = c.Idle;
        s.FailLed = c.Fail;
        s.BusyLed = c.Busy;
        EXPECT_EQ(ResultLedBlock(c.Rev, c.Passed, s), c.Block)
            << int(c.Rev) << (c.Passed ? " pass" : " fail") << " idle " << int(c.Idle) << " fail " << int(c.Fail)
            << " busy " << int(c.Busy);
    }
}

class ResultLed : public ::testing::Test {
protected:
    void SetUp() override
    {
        StationWorld::LoadStationFiles();
        settings.IdleLed = 1;
        settings.FailLed = 4;
        settings.BusyLed = 1;
    }
    // A record of the device at port p's letter with the run's handle open, as a run leaves
    // it. The test holds the device meanwhile, so that its command trace stays in memory.
    TPortRecord Ran(int p, uint8_t chipRev)
    {
        held.push_back(world.Dir().Open(StationWorld::Name(p)));
        TPortRecord rec(static_cast<uint8_t>(p));
        rec.ChipRev = chipRev;
        rec.Device = OpenDevice(platform::DevicePath(StationWorld::Letter(p)));
        EXPECT_FALSE(rec.Device.IsNone());
        return rec;
    }
    sim::LedState Led(const std::string& name) { return world.Dir().Open(name)->Led(); }
    std::vector<std::string> Commands(const std::string& name)
    {
        std::vector<std::string> kinds;
        for (const sim::TraceEntry& e : world.Dir().Open(name)->Trace())
            kinds.push_back(e.Kind);
        return kinds;
    }
    void ClearTrace(const std::string& name) { world.Dir().Open(name)->ClearTrace(); }

    StationWorld world{2};   // dev1 revision B at D:, dev2 revision C at E:
    std::vector<std::shared_ptr<sim::Device>> held;
    TOptionSettings settings;
};

TEST_F(ResultLed, EachRevisionShowsPassAndFail)
{
    struct Case {
        int Port;
        uint8_t Rev;
        bool Passed;
        const char* Shown;
    };
    for (const Case& c : {Case{0, ChipRevB, true, "pass"}, Case{0, ChipRevB, false, "fail (period 12)"},
                          Case{1, ChipRevC, true, "pass (idle off, busy rate 19)"},
                          Case{1, ChipRevC, false, "fail (period 12, rate 3)"}}) {
        SCOPED_TRACE(c.Shown);
        const std::string name = StationWorld::Name(c.Port);
        TPortRecord rec = Ran(c.Port, c.Rev);
        ClearTrace(name);
        EXPECT_TRUE(ProgramResultLed(rec, c.Passed, settings));
        EXPECT_TRUE(rec.Device.IsNone());
        EXPECT_EQ(Led(name).Text(), c.Shown);
        const std::vector<std::string> expected =
            c.Rev == ChipRevC ? std::vector<std::string>{"write-ram", "write-ram", "write-ram", "jump"}
                              : std::vector<std::string>{"write-ram", "write-ram", "jump"};
        EXPECT_EQ(Commands(name), expected);
    }
}

TEST_F(ResultLed, ARevisionADeviceGetsNoCommand)
{
    TPortRecord rec = Ran(1, ChipRevA);
    ClearTrace(StationWorld::Name(1));
    EXPECT_FALSE(ProgramResultLed(rec, true, settings));
    EXPECT_TRUE(rec.Device.IsNone());
    EXPECT_EQ(Commands(StationWorld::Name(1)), std::vector<std::string>{});
    EXPECT_EQ(Led(StationWorld::Name(1)).What, sim::LedState::Shows::Nothing);
}

TEST_F(ResultLed, TheFirstFailingCommandEndsTheSequence)
{
    const std::string name = StationWorld::Name(1);
    world.Dir().Open(name)->SetFaults({1, {sim::ParseFaultRule("fail write-ram from 2")}});
    TPortRecord rec = Ran(1, ChipRevC);
    ClearTrace(name);
    EXPECT_FALSE(ProgramResultLed(rec, true, settings));
    EXPECT_TRUE(rec.Device.IsNone());
    // The block went in; the first program is refused (with the command layer's retries) and
    // nothing follows it.
    const std::vector<std::string> sent = Commands(name);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "write-ram"), static_cast<long>(sent.size()));
    EXPECT_TRUE(held.back()->Trace()[0].Ok);
    EXPECT_FALSE(held.back()->Trace()[1].Ok);
    EXPECT_EQ(Led(name).What, sim::LedState::Shows::Nothing);
}

TEST_F(ResultLed, TheLedGoesToTheDeviceThatRanAndNoOther)
{
    // The device of E: is swapped for another under the same letter after its run.
    TPortRecord rec = Ran(1, ChipRevC);
    world.Dir().Unplug('E');
    world.Dir().CreateDevice(stationtest::Device("swapped", sim::Revision::C, 1, {}));
    world.Dir().Plug("swapped", 'E');
    held.push_back(world.Dir().Open("swapped"));
    EXPECT_FALSE(ProgramResultLed(rec, false, settings));
    EXPECT_TRUE(rec.Device.IsNone());
    EXPECT_EQ(Commands("swapped"), std::vector<std::string>{});
    EXPECT_EQ(Led("swapped").What, sim::LedState::Shows::Nothing);
    EXPECT_EQ(Led(StationWorld::Name(1)).What, sim::LedState::Shows::Nothing);

    // A device the window saw go away during its run gets nothing, even while it answers.
    TPortRecord lost = Ran(0, ChipRevB);
    ClearTrace(StationWorld::Name(0));
    EXPECT_FALSE(ProgramResultLed(lost, true, settings, true));
    EXPECT_TRUE(lost.Device.IsNone());
    EXPECT_EQ(Commands(StationWorld::Name(0)), std::vector<std::string>{});
}

} // namespace
