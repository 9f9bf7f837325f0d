// The header panels and the run timer's texts, without a window, and the run time measured
// on the monotonic clock across a midnight and wall-clock steps.
#include <gtest/gtest.h>

#include "console/station/status_panels.h"
#include "platform/clock.h"

namespace {

// One row: the five option settings that feed the header, and the serial and format panel texts
// they must give. The format text also serves as the trace message when the serial check fails.
struct PanelCase {
    uint8_t SerialMode, FlashTypeSel, FlashTest, TestPattern, EccBits;
    const char* SerialText;
    const char* Format;
};

TEST(StatusPanels, SerialModeAndFormatFollowTheSettings)
{
    // The rows cover each serial mode, including mode 3, which gives an empty text. They also
    // cover each flash test mode and out-of-range values. FlashTest 7 names no mode, so only the
    // flash prefix shows. TestPattern 6 and EccBits 5 add no suffix. FlashTypeSel 1 and 2 both
    // read as Downgrade.
    const PanelCase cases[] = {
        {0, 0, 4, 0, 0, "Auto Serial No.", "Normal Flash: High Level Format"},
        {1, 0, 1, 4, 1, "Increased Serial No. ", "Normal Flash: Scan (Level 5) (Ecc 1)"},
        {2, 1, 2, 1, 0, "Fixed Serial No.", "Downgrade Flash: Scan(Fast) (Random) (Ecc 0)"},
        {3, 1, 2, 2, 0, "", "Downgrade Flash: Scan(Fast) (Ecc 0)"},
        {0, 0, 2, 0, 4, "Auto Serial No.", "Normal Flash: Scan(Fast) (Level 1) (Ecc 4)"},
        {0, 0, 3, 5, 2, "Auto Serial No.", "Normal Flash: Low Level Format (Level 6) (Ecc 2)"},
        {0, 0, 3, 6, 5, "Auto Serial No.", "Normal Flash: Low Level Format"},
        {0, 0, 0, 3, 1, "Auto Serial No.", "Normal Flash: Erase"},
        {0, 2, 5, 3, 1, "Auto Serial No.", "Downgrade Flash: High Level Format(Fast)"},
        {0, 0, 7, 3, 1, "Auto Serial No.", "Normal Flash: "},
    };
    // All three function switches are off. The function panel is not checked in this test.
    const uint8_t none[3] = {0, 0, 0};
    for (const PanelCase& c : cases) {
        TOptionSettings s;
        s.SerialMode = c.SerialMode;
        s.FlashTypeSel = c.FlashTypeSel;
        s.FlashTest = c.FlashTest;
        s.TestPattern = c.TestPattern;
        s.EccBits = c.EccBits;
        // With false, the switches are listed rather than " Auto Setting". Only the serial and
        // format panels are compared here.
        const TStatusPanels panels = StatusPanelTexts(s, false, none);
        EXPECT_EQ(panels.SerialMode, c.SerialText) << c.Format;
        EXPECT_EQ(panels.Format, c.Format);
    }
}

TEST(StatusPanels, FunctionNamesTheSwitchesInForceOrAutoSettingForMixedFlash)
{
    const TOptionSettings s;
    // The three flags stand, in order, for Single Plane CacheProg, Two Plane and Two Plane
    // CacheProg, so {0, 1, 0} turns on Two Plane alone.
    const uint8_t none[3] = {0, 0, 0}, all[3] = {1, 1, 1}, twoPlane[3] = {0, 1, 0};
    EXPECT_EQ(StatusPanelTexts(s, false, none).Function, " None ");
    EXPECT_EQ(StatusPanelTexts(s, false, twoPlane).Function, " (Two Plane) ");
    // The feature texts are joined as they stand. Each text carries its own leading and trailing
    // space, so neighbours meet with two spaces.
    EXPECT_EQ(StatusPanelTexts(s, false, all).Function,
              " (Single Plane CacheProg)  (Two Plane)  (Two Plane CacheProg) ");
    // true replaces the whole list with the Auto Setting text, whatever the switches say.
    EXPECT_EQ(StatusPanelTexts(s, true, all).Function, " Auto Setting");
}

TEST(RunTimer, ElapsedTimeReadsMinutesAndSeconds)
{
    // Milliseconds are dropped, not rounded: 999 ms still reads 00:00.
    EXPECT_EQ(ElapsedTimeText(0), "00:00");
    EXPECT_EQ(ElapsedTimeText(999), "00:00");
    // 5 min 7.999 s is 307999 ms, which truncates to 5 minutes and 7 seconds.
    EXPECT_EQ(ElapsedTimeText(5 * 60000 + 7000 + 999), "05:07");
    // Minutes never roll over into hours, so 125 minutes reads 125:00. In the next case, 2^32 +
    // 1000 ms is 4294968 s, which is 71582 min 48 s.
    EXPECT_EQ(ElapsedTimeText(125 * 60000), "125:00");
    // Past the 32-bit millisecond tick's wrap (49.7 days).
    EXPECT_EQ(ElapsedTimeText(0x100000000ull + 1000), "71582:48");
}

TEST(RunTimer, TheRunTimeCountsOnTheMonotonicClockAcrossMidnightAndWallClockSteps)
{
    platform::FakeClock clock;
    // For the rest of the scope, MonotonicMs and GetTickCount read the fake clock.
    platform::ScopedClock use(clock);
    // The wall clock starts 30 s before midnight.
    clock.SetNow({2026, 3, 31, 23, 59, 30, 0});
    // This leaves 4096 ms until the 32-bit tick wraps. The start is read after this, so the first
    // 45 s advance carries the tick over the wrap.
    clock.Advance(0xFFFFF000u);   // the 32-bit tick is about to wrap
    const uint64_t start = MonotonicMs();
    clock.Advance(45000);
    // Setting the wall clock does not move the monotonic reading. The 45 s come only from Advance.
    clock.SetNow({2026, 4, 1, 0, 0, 15, 0});
    EXPECT_EQ(ElapsedTimeText(MonotonicMs() - start), "00:45");
    // The wall clock is set back an hour: the run time goes on.
    clock.SetNow({2026, 3, 31, 23, 0, 20, 0});
    // 45000 + 5000 = 50000 ms reads 00:50, even though the wall clock went back an hour.
    clock.Advance(5000);
    EXPECT_EQ(ElapsedTimeText(MonotonicMs() - start), "00:50");
    // This brings the total to exactly 3 h = 10800000 ms, which reads 180:00.
    clock.Advance(3 * 3600 * 1000 - 50000);
    EXPECT_EQ(ElapsedTimeText(MonotonicMs() - start), "180:00");
    // 0xFFFFF000 + 10845000 ms is past 2^32, so the 32-bit tick now reads low again.
    EXPECT_LT(GetTickCount(), 0xFFFFF000u);   // the tick wrapped meanwhile
}

TEST(RunTimer, SkippedPausesAreNoTimeThatPassed)
{
    platform::FakeClock real;
    // Sleeps taken through this clock return at once, without advancing the clock it wraps.
    platform::InstantPauseClock instant(real);
    const uint64_t start = instant.MonotonicMs();
    instant.Sleep(60000);
    real.Advance(2000);
    // Only the real 2000 ms advance counts as elapsed. The 60 s pause adds nothing to MonotonicMs.
    EXPECT_EQ(instant.MonotonicMs() - start, 2000u);
    // The tick, read from a fresh clock, does include the skipped pause: 60000 + 2000 = 62000.
    EXPECT_EQ(instant.TickCount(), 62000u);
}

TEST(RunTimer, ARunningPortShowsItsLiveCountsAfterItsIdentity)
{
    // 2 chip enables of 2048 blocks give the 4096 total shown after the slash.
    TPortRecord rec(0);
    rec.CeCount = 2;
    rec.BlocksPerCe = 2048;
    rec.BadBlockCount = 12;
    const std::string identity = "E DISK: KV740 V1.2C ChNum = 2, ( EC DA 10 95 )  K9F2G08        (512M)";
    struct Case {
        uint8_t Cell;
        const char* Counts;
    };
    // Cell types 0 and 3 show twice the bad block count (24). Types 1, 2 and 7 show it as it is
    // (12).
    for (const Case& c : {Case{0, " 24/4096"}, Case{1, " 12/4096"}, Case{2, " 12/4096"}, Case{3, " 24/4096"},
                          Case{7, " 12/4096"}}) {
        rec.CellType = c.Cell;
        EXPECT_EQ(RunningPortText(identity, rec), identity + c.Counts) << int(c.Cell);
    }
    // Each tick replaces the counts of the last one.
    rec.BadBlockCount = 13;
    // The text is cut after its final ")", so the previous tick's " 12/4096" is dropped before the
    // new counts are added.
    EXPECT_EQ(RunningPortText(identity + " 12/4096", rec), identity + " 13/4096");
    // A text without ")" keeps nothing of itself.
    EXPECT_EQ(RunningPortText("E DISK: V?.? ", rec), " 13/4096");
}

} // namespace
