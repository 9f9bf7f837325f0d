// Producing the same device again and again, as a line does with returns: every mode, run
// five times on one simulated device, leaves the bad-block count and the capacity of its first
// run when no block fails. The kit's two small devices (revisions B and C, two 256 MB chips of
// 2 KB pages), with and without a CD-ROM image.
#include <gtest/gtest.h>

#include <sstream>

#include "kit/layout.h"
#include "tests/e2e/e2e_fixture.h"

using namespace e2etest;

namespace {

struct Case {
    const char* Name;
    char Letter;   // the kit's dev1 (revision B) is D:, dev2 (revision C) E:
    bool Image;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

class Reproduction : public ProductionTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        LayOut();
        kit::KitOptions options;
        options.FlashDes = work + "/740flash.des";
        options.Devices = 2;
        std::ostringstream log;
        kit::MakeDefaultDevices(simPath, options, log);
    }
};

struct Figures {
    uint32_t BadBlocks = 0;
    uint32_t DiskSizeMB = 0;
    bool operator==(const Figures& o) const { return BadBlocks == o.BadBlocks && DiskSizeMB == o.DiskSizeMB; }
};
void PrintTo(const Figures& f, std::ostream* os) { *os << f.BadBlocks << " bad blocks, " << f.DiskSizeMB << " MB"; }

TEST_P(Reproduction, EveryModeKeepsTheFiguresOfItsFirstRun)
{
    const Case& c = GetParam();
    if (c.Image)
        MakeIsoImage(work + "/image.iso", 1200000, 7);
    UseSettings([&](TOptionSettings& s) {
        s.CdromAutorun = c.Image ? 1 : 0;
        SetFieldText(s.CdromFile, "image.iso");
    });
    // A one-step test level keeps the scans short; it does not change what the tables hold.
    constexpr int kLevel = 3;
    auto run = [&](int mode) {
        const produce::Result r = Run(c.Letter, {mode, kLevel});
        EXPECT_TRUE(r.Passed) << output;
        return Figures{r.BadBlockCount, r.DiskSizeMB};
    };
    Figures firstScan;
    for (int mode : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        const Figures first = run(mode);
        if (mode == 1)
            firstScan = first;
        for (int again = 2; again <= 5; again++)
            EXPECT_EQ(run(mode), first) << "run " << again;
    }
    // After every format, a scan finds the blocks of the first scan: the blocks that held only
    // the station's own tables are good again.
    EXPECT_EQ(run(1), firstScan);
}

INSTANTIATE_TEST_SUITE_P(Kit, Reproduction,
                         ::testing::Values(Case{"RevB", 'D', false}, Case{"RevBImage", 'D', true},
                                           Case{"RevC", 'E', false}, Case{"RevCImage", 'E', true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.Name); });

} // namespace
