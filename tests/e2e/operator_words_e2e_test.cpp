// What mastrel-sim says about a device where its state, not the operator's command, is the
// reason: a device whose serial number a scan took away or a cut format never wrote, and a
// device whose flash the working directory's description file describes on a line the station
// passes over. Each says what went wrong, why and what to do, on standard error.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/run_command.h"

using namespace e2etest;

namespace {

sim::FlashPart K9F1G08() { return Part("K9F1G08U0X", {0xEC, 0xF1, 0x80, 0x15}, 4, 128, 3); }

class OperatorWords : public ProductionTest {
protected:
    void SetUp() override
    {
        LayOut();
        Add(Device("one", sim::Revision::C, K9F1G08(), 1, {{3, 200}}), 'E');
    }

    // mastrel-sim serial with its standard output and its standard error apart.
    struct Said {
        int Code = -1;
        std::string Out, Err;
    };
    Said Serial(const std::string& who) const
    {
        const std::string command = std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim serial " + simPath + " " + who;
        Said said;
        testsupport::CommandRun r = testsupport::RunCommand("{ " + command + " 2>/dev/null; }");
        said.Code = r.Code;
        said.Out = r.Out;
        said.Err = testsupport::RunCommand("{ " + command + " 2>&1 >/dev/null; }").Out;
        return said;
    }

    uint64_t CommandsHeard(const std::string& name) const
    {
        uint64_t n = 0;
        for (const auto& [kind, counter] : Look(name)->CommandCounters())
            n += counter.Count;
        return n;
    }
};

bool StartsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// What serial says of a device whose flash holds no ID page, before the command that gives it one.
const std::string kNoIdPage =
    "mastrel-sim serial: one presents no serial number of the station: no format has written one that is still there "
    "(its flash holds no ID page). A scan or an erase leaves no serial number and erases the one a format wrote, as a "
    "format cut short does (by an unplug or a Stop, for one); a format that ends (Low Level Format, High Level Format "
    "or High Level Format (Fast)) writes it";

} // namespace

// A scan (or an erase) leaves no serial number and takes away the one a format wrote: serial
// says so and that a format writes it, where it said "it was never produced" of a device
// formatted six times before its scan.
TEST_F(OperatorWords, ADeviceScannedAfterItsFormatsIsSaidToHaveLostItsNumberToTheScan)
{
    ASSERT_TRUE(Run('E', 4).Passed) << output;
    const std::string number = Run('E', 4).Serial;
    Said s = Serial("E");
    EXPECT_EQ(s.Code, 0) << s.Err;
    EXPECT_EQ(s.Out, "serial: " + number + "\n");

    for (int mode : {1, 2, 0}) {   // Scan, Scan(Fast), Erase
        ASSERT_TRUE(Run('E', mode).Passed) << output;
        s = Serial("E");
        EXPECT_EQ(s.Code, 1) << mode;
        EXPECT_EQ(s.Out, "") << mode;
        EXPECT_EQ(s.Err, kNoIdPage + " (mastrel-sim produce " + simPath + " E WORKDIR --mode 4: a High Level Format).\n")
            << mode;
    }
    ASSERT_TRUE(Run('E', 3).Passed) << output;   // a Low Level Format writes one again
    EXPECT_EQ(Serial("one").Code, 0);
}

// A format cut short by an unplug: after an Erase, a cut High Level Format leaves an ID page and
// no system area, and serial says that a format did not end and to format again, where it said
// "no system page of chip enable 0 in the window 0x000000 of the ID page". A cut that leaves no
// ID page is said as above. Unplugged, the device is named without a letter to produce it at.
// The kit's first device (two 256 MB chip enables) is cut at points of a clean format's commands.
TEST_F(OperatorWords, AFormatCutByAnUnplugIsSaidAsAFormatThatDidNotEnd)
{
    Add(Device("kit", sim::Revision::B, Part("K9F2G08U0A", {0xEC, 0xDA, 0x10, 0x95}, 4, 256, 3), 2,
               {{339, 584}, {380, 973, 993}}),
        'G');
    ASSERT_TRUE(Run('G', 4).Passed) << output;
    const uint64_t before = CommandsHeard("kit");
    ASSERT_TRUE(Run('G', 4).Passed) << output;
    const uint64_t format = CommandsHeard("kit") - before;
    const std::string head = "mastrel-sim serial: kit presents no serial number of the station: ";
    const std::string notEnded = head + "a format did not end on it (cut short by an unplug or a Stop, for one): its "
                                        "flash holds an ID page, but not the system area that carries the serial "
                                        "number (";
    const std::string noIdPage = head + kNoIdPage.substr(kNoIdPage.find("no format has written")) + ".\n";
    bool seen = false;
    for (const uint64_t percent : {50, 30, 70}) {
        ASSERT_TRUE(Run('G', 0).Passed) << output;
        SetFaults("kit", {"unplug at " + std::to_string(format * percent / 100)});
        ASSERT_FALSE(Run('G', 4).Passed) << output;
        ASSERT_FALSE(dir->DriveOfDevice("kit"));
        const Said s = Serial("kit");
        EXPECT_EQ(s.Code, 1) << percent;
        EXPECT_EQ(s.Out, "") << percent;
        if (StartsWith(s.Err, notEnded)) {
            seen = true;
            EXPECT_EQ(s.Err.substr(s.Err.size() - 20), "). Format it again.\n") << s.Err;
        } else {
            EXPECT_EQ(s.Err, noIdPage) << percent;
        }
        SetFaults("kit", {});
        dir->Plug("kit", 'G');
    }
    EXPECT_TRUE(seen) << "no cut left an ID page without its system area";
}

// A description line whose ID length was emptied makes no row, so the device's flash is
// unknown: produce names the line, as it names a line with a bad number, where it ended in
// "not ready (... UNKNOWN FLASH TYPE(128M) )" alone. A file with no line for the part says to
// add one.
TEST_F(OperatorWords, AFlashThatTheDescriptionFileDescribesOnASkippedLineNamesTheLine)
{
    const std::string row = "K9F1G08U0X        ,4,0xEC,0xF1,0x80,0x15,0x32,SLC,X08,2KB,6,Auto,OFF,128,0|ON,OFF,OFF,OFF,"
                            "OFF,OFF|ON,OFF,OFF,OFF,OFF,OFF\n";
    std::string emptied = row;
    emptied.replace(emptied.find(",4,"), 3, ",,");
    const std::string other = "K9K8G08U0X        ,4,0xEC,0xD3,0x51,0x95,0x21,SLC,X08,2KB,6,Auto,OFF,1024,0|ON,OFF,OFF,"
                              "OFF,OFF,OFF|ON,OFF,OFF,OFF,OFF,OFF\n";
    const std::string notReady = "E: not ready (ChNum = 1, ( EC F1 80 15 )  UNKNOWN FLASH TYPE(128M) ): no row of "
                                 "740flash.des describes its flash ID EC F1 80 15";
    const auto refusal = [this] {
        try {
            Run('E', 0);
            return "the run started: " + output;
        } catch (const produce::EProduce& e) {
            return std::string(e.what());
        }
    };
    // The row the station takes for a flash no row describes: the last, as in the kit's file.
    const std::string unknown = "UNKNOWN FLASH TYPE,4,0xFF,0xFF,0xFF,0xFF,0x42,SLC,X08,2KB,6,Auto,OFF,128,0|OFF,OFF,OFF,"
                                "OFF,OFF,OFF|OFF,OFF,OFF,OFF,OFF,OFF\n";
    UseFlashDes("// parts\n" + other + emptied + unknown);
    EXPECT_EQ(refusal(), notReady + ", and the station passes over line 3 (an ID byte or the ID length is empty or no "
                                    "number, or the ID length is outside 0..4): mend the line that describes this "
                                    "part, or add one");
    UseFlashDes(other + unknown);
    EXPECT_EQ(refusal(), notReady + "; add a line for its part");
    UseFlashDes(row + unknown);
    EXPECT_TRUE(Run('E', 0).Passed) << output;
}
