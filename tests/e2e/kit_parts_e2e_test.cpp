// Every flash part the kit lists is one the station produces, on a simulated controller that
// takes the flash registers at their word: a part whose registers the station would set
// wrongly fails its run.
#include <gtest/gtest.h>

#include <functional>

#include "kit/des_rows.h"
#include "platform/files.h"
#include "records/flash_desc.h"
#include "tests/e2e/e2e_fixture.h"

namespace {

class KitParts : public e2etest::ProductionTest {
protected:
    void SetUp() override
    {
        LayOut();
        rows = ParseFlashDescriptions(ReadFileText(work + "/740flash.des"));
    }

    const TFlashDesc& Row(const std::string& name) const
    {
        for (const TFlashDesc& r : rows)
            if (std::string(r.Name).rfind(name, 0) == 0)
                return r;
        throw std::invalid_argument("no row " + name);
    }

    // A Scan at a quick level (erase, pattern, verify, erase, tables) of a device with one
    // chip enable of the part.
    produce::Result Scan(const std::string& name, const sim::FlashPart& part, sim::Revision rev)
    {
        Add(Device(name, rev, part, 1, {{5}}), 'E');
        produce::Result r = Run('E', 1, 3);
        dir->UnplugDevice(name);
        return r;
    }

    std::string Trace(const std::string& name) const
    {
        return ReadFileText(dir->DeviceFolder(name) + "/trace.log");
    }

    std::vector<TFlashDesc> rows;
};

TEST_F(KitParts, EveryPartTheKitListsIsProduced)
{
    ASSERT_GT(rows.size(), 2u);
    // The last row is the catch-all for flash no row knows: such a port is not usable.
    for (size_t i = 0; i + 1 < rows.size(); i++) {
        const sim::FlashPart part = kit::PartOfRow(rows[i]);
        SCOPED_TRACE(part.Name);
        const std::string name = "part" + std::to_string(i);
        const sim::Revision revs[] = {sim::Revision::A, sim::Revision::B, sim::Revision::C};
        produce::Result r = Scan(name, part, revs[i % 3]);
        EXPECT_TRUE(r.Passed) << "error " << int(r.ErrorCode);
        EXPECT_EQ(Trace(name).find("register"), std::string::npos);
    }
}

// The station sets the registers from the part's description row. A chip that differs from
// its row in what a register tells the controller is driven wrongly, and its run fails.
TEST_F(KitParts, ARegisterThatDoesNotFitTheChipFailsTheRun)
{
    struct Case {
        const char* What;
        const char* Row;
        std::function<void(sim::FlashPart&)> Change;
        const char* Register;
    };
    const Case cases[] = {
        {"a 16-bit chip in an 8-bit row", "K9F2G08U0A", [](sim::FlashPart& p) { p.BusWidth = 16; }, "FE02"},
        {"an 8-bit chip in a 16-bit row", "MT29F4G08BAX", [](sim::FlashPart& p) { p.BusWidth = 8; }, "FE02"},
        {"a mode-9 chip in a mode-6 row", "K9F2G08U0A", [](sim::FlashPart& p) { p.FlashMode = 9; }, "A460"},
        {"a mode-6 chip in a mode-9 row", "K9G4G08U0X", [](sim::FlashPart& p) { p.FlashMode = 6; }, "A460"},
        {"a slow chip in a fast row", "K9F4G08U0X", [](sim::FlashPart& p) { p.TimingCode = 0x42; }, "FE00"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string name = "dev" + std::to_string(n++);
        sim::FlashPart part = kit::PartOfRow(Row(c.Row));
        c.Change(part);
        produce::Result r = Scan(name, part, sim::Revision::C);
        EXPECT_FALSE(r.Passed);
        const std::string trace = Trace(name);
        EXPECT_NE(trace.find(std::string("register ") + c.Register), std::string::npos) << c.Register;
    }
}

} // namespace
