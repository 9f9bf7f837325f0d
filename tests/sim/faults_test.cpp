// Fault injection: the rules, their counts, and the same seed giving the same faults and the
// same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tests/sim/support/host.h"

using namespace simtest;
using sim::DeviceConfig;
using sim::Revision;

namespace {

DeviceConfig WithFaults(std::initializer_list<const char*> rules, uint64_t seed = 1)
{
    auto cfg = DeviceConfig::Standard("dev", Revision::C, Part(), 1);
    cfg.Faults.Seed = seed;
    for (const char* r : rules)
        cfg.Faults.Rules.push_back(sim::ParseFaultRule(r));
    return cfg;
}

// Outcome of n status commands: '1' completed, '0' failed.
std::string StatusRun(sim::Device& d, int n)
{
    Host h(d);
    std::string s;
    uint8_t st = 0;
    for (int i = 0; i < n; ++i)
        s += h.Status(st) ? '1' : '0';
    return s;
}

} // namespace

TEST(SimFaults, RulesParseAndPrintBack)
{
    for (const char* text : {"fail write-page attempts 3", "fail any attempts 2 after 5", "fail jump from 4",
                             "random read-page 250", "program-fail 1 77", "erase-fail 0 3", "read-fail 2 9",
                             "read-fail 2 9 page 1200", "corrupt 0 1 page 130 bits 4", "corrupt 0 1", "hang from 10",
                             "unplug at 7", "short read-page attempts 2", "short any attempts 1 after 3"})
        EXPECT_EQ(text, sim::ParseFaultRule(text).Text());
    for (const char* bad : {"", "explode", "fail jump", "fail jump from 0", "random any 1001", "program-fail 8 1",
                            "read-fail 0 1 page 5", "corrupt 0 1 bits 0", "hang at 3", "unplug at x",
                            "erase-fail 0 1 page 128", "short read-page", "short read-page from 2",
                            "short jump attempts 1 after"})
        EXPECT_THROW(sim::ParseFaultRule(bad), std::invalid_argument) << bad;
}

TEST(SimFaults, CommandFailuresByAttemptsAndFromACall)
{
    sim::Device a(WithFaults({"fail last-result attempts 2 after 1"}));
    EXPECT_EQ("1001111", StatusRun(a, 7));
    sim::Device b(WithFaults({"fail last-result from 3"}));
    EXPECT_EQ("1100000", StatusRun(b, 7));
    // Only the named kind counts and fails.
    sim::Device c(WithFaults({"fail select-channel attempts 1"}));
    Host h(c);
    EXPECT_EQ("111", StatusRun(c, 3));
    EXPECT_FALSE(h.Select(1));
    EXPECT_EQ(31u, h.LastError());
    EXPECT_TRUE(h.Select(1));
    auto t = c.Trace();
    EXPECT_EQ("fault: injected command failure", t[3].Note);
    EXPECT_EQ(1u, c.CommandCounters()["select-channel"].Failed);
}

// A short transfer completes with GOOD status, moves the first half of the answer and leaves
// the rest of the caller's buffer as it was; commands without data in are not touched.
TEST(SimFaults, ShortTransfersMoveHalfTheAnswer)
{
    sim::Device d(WithFaults({"short chip-info attempts 1 after 1", "short select-channel attempts 5"}));
    Host h(d);
    std::array<uint8_t, 32> whole{}, part{};
    ASSERT_TRUE(h.ChipInfo(whole));
    part.fill(0xEE);
    auto r = Request({0xFF, 0x08}, platform::DataDirection::In, part.data(), 32);
    ASSERT_TRUE(h.Send(r));
    EXPECT_EQ(r.ScsiStatus, 0);
    EXPECT_EQ(r.Transferred, 16u);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 16, whole.begin()));
    EXPECT_EQ(std::count(part.begin() + 16, part.end(), 0xEE), 16);
    EXPECT_EQ(d.Trace().back().Note, "fault: short transfer, 16 of 32 bytes");
    EXPECT_EQ(d.CommandCounters()["chip-info"].BytesIn, 48u);
    // The next one is whole again.
    ASSERT_TRUE(h.ChipInfo(part));
    EXPECT_EQ(part, whole);
    // No data in: the command runs as usual.
    EXPECT_TRUE(h.Select(1));
    EXPECT_EQ(d.Trace().back().Note, "channel 1 (no flash)");
}

TEST(SimFaults, TheSameSeedGivesTheSameFaultsAndBytes)
{
    auto run = [](uint64_t seed) {
        sim::Device d(WithFaults({"random last-result 300", "corrupt 0 2 bits 5"}, seed));
        Host h(d);
        EXPECT_TRUE(SetFlashRegisters(h, d.Config()));
        std::vector<uint8_t> data(2048, 0x00);
        h.WritePage(256, data, std::vector<uint8_t>(512, 0xFF));
        std::vector<uint8_t> first, second;
        h.ReadPage(256, 4, first);
        h.ReadPage(256, 4, second);
        EXPECT_EQ(first, second); // the same bits on every read
        return std::make_pair(StatusRun(d, 40), first);
    };
    auto a = run(11), b = run(11), c = run(12);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.first, c.first);
    EXPECT_NE(a.second, c.second);
    EXPECT_NE(std::string::npos, a.first.find('0'));
    EXPECT_NE(std::string::npos, a.first.find('1'));
    int flipped = 0;
    for (size_t i = 0; i < 2048; ++i)
        flipped += __builtin_popcount(a.second[i]);
    EXPECT_EQ(5, flipped); // silent: the page read back with five bits changed
}

TEST(SimFaults, FlashFaultsAtABlock)
{
    sim::Device d(WithFaults({"program-fail 0 2", "erase-fail 0 3", "read-fail 0 4 page 520"}));
    Host h(d);
    EXPECT_TRUE(SetFlashRegisters(h, d.Config()));
    std::vector<uint8_t> data(2048, 0x12), header(512, 0xFF);
    ASSERT_TRUE(h.WritePage(2 * 128, data, header));
    EXPECT_EQ(0, h.Status());
    ASSERT_TRUE(h.WritePage(3 * 128, data, header));
    EXPECT_EQ(1, h.Status());
    ASSERT_TRUE(h.Erase(3 * 128));
    EXPECT_EQ(0, h.Status());
    EXPECT_TRUE(d.IsProgrammed(0, 3 * 128)); // a failed erase erases nothing
    ASSERT_TRUE(h.WritePage(520, data, header));
    std::vector<uint8_t> page;
    ASSERT_TRUE(h.ReadPage(520, 4, page));
    EXPECT_EQ(0, h.Status());
    EXPECT_EQ(0x12, page[0]);                 // the data as stored
    ASSERT_TRUE(h.ReadPage(521, 4, page));
    EXPECT_EQ(1, h.Status());
}

TEST(SimFaults, ADeviceThatStopsAnswering)
{
    sim::Device d(WithFaults({"hang from 3"}));
    Host h(d);
    EXPECT_EQ("1100", StatusRun(d, 4));
    EXPECT_FALSE(h.Select(0));
    EXPECT_EQ(121u, h.LastError());
    // Setting the faults anew restarts their counts.
    d.SetFaults({});
    EXPECT_TRUE(h.Select(0));
}
