/*
 * Checks drive discovery: revision decoding, the identity checks in normal and refresh
 * CompareMode, AddNewDevices filling a 16-slot TDriveList, RemoveLostDevices and OpenDevice. Each
 * test builds drives on a FakeController over scripted drives with a fake clock, so open counts,
 * the drive letters asked and the time slept can be checked. In normal mode the chip-info identity
 * text decides support; in refresh mode only INQUIRY vendor and product strings do.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "device/discovery.h"
#include "platform/clock.h"
#include "tests/device/access_fake_controller.h"
#include "tests/support/param_names.h"

namespace {

using accesstest::FakeController;
using accesstest::FakeDevice;
using accesstest::SetChipInfo;
using accesstest::SetInquiry;

// Builds the device path for a drive letter, the form in which list slots hold drives.
std::string Path(char letter) { return platform::DevicePath(letter); }

class DiscoveryTest : public ::testing::Test {
protected:
    // CompareMode is global, so without this reset a refresh test would leak into the next test.
    void TearDown() override { CompareMode = 0; }

    // Sixteen empty slots, the list size at which AddNewDevices reports the list full.
    TDriveList EmptyList() { return TDriveList(16); }

    platform::FakeClock clock;
    platform::ScopedClock scopedClock{clock};
    testsupport::ScriptedDrives drives;
    platform::ScopedDriveBackend scopedDrives{drives};
    // Declared after drives because it is built from that reference.
    FakeController controller{drives};
};

struct RevisionCase {
    char Major, Minor, Letter;
    uint8_t Code;
};
void PrintTo(const RevisionCase& c, std::ostream* os) { *os << int(c.Major) << "," << int(c.Minor) << "," << int(c.Letter); }

class DecodeChipVersionTest : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(DecodeChipVersionTest, DecodesBytes15_17_18)
{
    FakeDevice dev;
    SetChipInfo(dev, GetParam().Major, GetParam().Minor, GetParam().Letter);
    EXPECT_EQ(DecodeChipVersion(dev.ChipInfo), GetParam().Code);
}

// Digits '1','0' give 0 whatever the letter. Digits '1','2' give 2 for 'A', a blank or a lowercase
// 'b', 3 for 'B' and 4 for 'C'. Every other digit pair gives 5.
INSTANTIATE_TEST_SUITE_P(Table, DecodeChipVersionTest, ::testing::Values(
    RevisionCase{'1', '0', 'C', 0}, RevisionCase{'1', '0', 'x', 0}, RevisionCase{'1', '1', 'B', 1},
    RevisionCase{'1', '2', 'A', 2}, RevisionCase{'1', '2', ' ', 2}, RevisionCase{'1', '2', 'b', 2},
    RevisionCase{'1', '2', 'B', 3}, RevisionCase{'1', '2', 'C', 4}, RevisionCase{'1', '3', 'C', 5},
    RevisionCase{'2', '2', 'C', 5}, RevisionCase{'0', '0', 0, 5}, RevisionCase{'1', 0, 0, 5}),
    [](const ::testing::TestParamInfo<RevisionCase>& info) {
        const RevisionCase& c = info.param;
        return testsupport::SpelledName(std::string{c.Major, c.Minor, c.Letter});
    });

TEST_F(DiscoveryTest, GetChipVersionReadsTheRevisionAndClosesItsHandle)
{
    SetChipInfo(controller.Add('E'), '1', '2', 'B');
    EXPECT_EQ(GetChipVersion(Path('E')), ChipRevB);
    EXPECT_EQ(drives.OpenHandles(), 0);
    // Unopenable drive and a drive that does not answer.
    EXPECT_EQ(GetChipVersion(Path('G')), ChipRevUnknown);
    // The drive opens but gives no answer, and the open-handle count still returns to 0.
    drives.FailNext(3);
    EXPECT_EQ(GetChipVersion(Path('E')), ChipRevUnknown);
    EXPECT_EQ(drives.OpenHandles(), 0);
}

TEST_F(DiscoveryTest, NormalIdentityIsTheExactIdentityText)
{
    controller.Add('E');
    SetChipInfo(controller.Add('F'), '1', '2', 'C', "TAVO PENDRIVe");
    SetChipInfo(controller.Add('G'), '1', '3', 'C');
    drives.AddDrive('H', platform::DRIVE_REMOVABLE); // answers nothing
    // E has the default chip info; G's revision digits decode as unknown, but its identity text
    // passes.
    EXPECT_TRUE(IsSupportedDevice(Path('E')));
    EXPECT_FALSE(IsSupportedDevice(Path('F')));
    EXPECT_TRUE(IsSupportedDevice(Path('G')));   // identity holds; the revision is GetChipVersion's
    EXPECT_FALSE(IsSupportedDevice(Path('H')));
    EXPECT_FALSE(IsSupportedDevice(Path('K')));  // not openable
    EXPECT_EQ(drives.OpenHandles(), 0);
}

struct InquiryCase {
    const char* Vendor;
    const char* Product;
    bool Accepted;
};
void PrintTo(const InquiryCase& c, std::ostream* os) { *os << c.Vendor << "/" << c.Product; }

class RefreshIdentityTest : public DiscoveryTest, public ::testing::WithParamInterface<InquiryCase> {};

// Only INQUIRY (opcode 0x12) is sent. Vendor and product must begin with the expected prefixes,
// compared without regard to case, so longer strings pass, but a leading extra letter or a changed
// character fails.
TEST_P(RefreshIdentityTest, AcceptsTavoKV740InAnyCase)
{
    FakeDevice& dev = controller.Add('E');
    SetInquiry(dev, GetParam().Vendor, GetParam().Product);
    SetChipInfo(dev, '1', '2', 'C', "SOMETHING ELS"); // REFRESH does not ask for the identity text
    CompareMode = CompareModeRefresh;
    EXPECT_EQ(IsSupportedDevice(Path('E')), GetParam().Accepted);
    for (const auto& r : drives.Requests())
        EXPECT_EQ(r.Cdb[0], 0x12);
}

INSTANTIATE_TEST_SUITE_P(Inquiry, RefreshIdentityTest, ::testing::Values(
    InquiryCase{"TAVO", "KV740", true}, InquiryCase{"tavo", "kv740", true},
    InquiryCase{"TaVo", "Kv740 Flash Disk", true}, InquiryCase{"TAVOLINE", "KV7400", true},
    InquiryCase{"TAV0", "KV740", false}, InquiryCase{"ATAVO", "KV740", false},
    InquiryCase{"TAVO", "KV741", false}, InquiryCase{"OTHER", "DISK", false}), testsupport::PrintedName());

TEST_F(DiscoveryTest, AFailedInquiryIsNoProducedDevice)
{
    controller.Add('E');
    CompareMode = CompareModeRefresh;
    drives.FailNext(3);
    EXPECT_FALSE(IsSupportedDevice(Path('E')));
}

// Letters are scanned downward and each arrival fills the first empty slot, so F lands in slot 0
// and E in slot 1; the clock records a pause of 100 in total.
TEST_F(DiscoveryTest, DrivesArrivingTogetherAreTakenInDescendingLetterOrder)
{
    controller.Add('E');
    controller.Add('F');
    TDriveList list = EmptyList();
    EXPECT_TRUE(AddNewDevices(list));
    EXPECT_EQ(list[0], Path('F'));
    EXPECT_EQ(list[1], Path('E'));
    EXPECT_EQ(list[2], "");
    EXPECT_EQ(clock.TotalSlept(), 100u);
    EXPECT_EQ(drives.OpenHandles(), 0);
    EXPECT_EQ(controller.DrivesAsked(), "FE");
}

// A and B are skipped, as are fixed and CD-ROM drives. H fills slot 1 because slots 0 and 2 are
// taken. Only H and G are opened, and a second call finds nothing new and returns false.
TEST_F(DiscoveryTest, OnlyNewRemovableSupportedDrivesOtherThanAAndBAreTaken)
{
    controller.Add('A');
    controller.Add('B');
    controller.Add('C', platform::DRIVE_FIXED);
    controller.Add('D', platform::DRIVE_CDROM);
    SetChipInfo(controller.Add('G'), '1', '2', 'C', "OTHER DEVICE!");
    controller.Add('H');
    controller.Add('J');
    TDriveList list = EmptyList();
    list[0] = "\\\\.\\j:"; // already present (compared without regard to case)
    list[2] = Path('X');
    EXPECT_TRUE(AddNewDevices(list));
    EXPECT_EQ(list[1], Path('H'));
    EXPECT_EQ(list[0], "\\\\.\\j:");
    EXPECT_EQ(list[3], "");
    // Newness is tested before identity: the present drive J is not asked again.
    EXPECT_EQ(controller.DrivesAsked(), "HG");
    EXPECT_EQ(drives.OpenCount(), 2);
    EXPECT_FALSE(AddNewDevices(list));
}

// With all 16 slots taken, the arrival is dropped, false is returned and no slot is overwritten.
TEST_F(DiscoveryTest, AFullPortListDropsTheNewcomer)
{
    TDriveList list = EmptyList();
    for (int i = 0; i < 16; i++)
        list[i] = "\\\\.\\Q" + std::to_string(i);
    controller.Add('E');
    EXPECT_FALSE(AddNewDevices(list));
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(list[i], "\\\\.\\Q" + std::to_string(i));
    // Once a slot is emptied the next arrival handling takes it.
    list[7] = "";
    EXPECT_TRUE(AddNewDevices(list));
    EXPECT_EQ(list[7], Path('E'));
}

// Revision code 5 does not keep the drive out of the list; only GetChipVersion reports it as
// unknown.
TEST_F(DiscoveryTest, RevisionDigits1And3AreTakenWithCode5)
{
    SetChipInfo(controller.Add('E'), '1', '3', 'C');
    TDriveList list = EmptyList();
    EXPECT_TRUE(AddNewDevices(list));
    EXPECT_EQ(list[0], Path('E'));
    EXPECT_EQ(GetChipVersion(list[0]), ChipRevUnknown);
}

// Refresh walks B to Z upward and takes B, which normal mode skips. It rejects F by inquiry and
// leaves the already listed G in slot 5 without adding it again.
TEST_F(DiscoveryTest, RefreshTakesBToZAscendingIdentityFirst)
{
    controller.Add('A');
    controller.Add('B');
    controller.Add('E');
    SetInquiry(controller.Add('F'), "OTHER", "DISK");
    controller.Add('G');
    CompareMode = CompareModeRefresh;
    TDriveList list = EmptyList();
    list[5] = Path('G');
    EXPECT_TRUE(AddNewDevices(list));
    EXPECT_EQ(list[0], Path('B'));
    EXPECT_EQ(list[1], Path('E'));
    EXPECT_EQ(list[2], "");
    EXPECT_EQ(list[5], Path('G'));
    EXPECT_EQ(clock.TotalSlept(), 0u); // no settling pause
    // Identity first: every removable drive B..Z is asked, G although already present.
    EXPECT_EQ(controller.DrivesAsked(), "BEFG");
}

// Once F is gone, every slot naming F is emptied, and so is the slot for G, which never existed;
// the lowercase e path still matches the present E.
TEST_F(DiscoveryTest, RemoveLostDevicesEmptiesTheSlotsOfVanishedDrives)
{
    controller.Add('E');
    controller.Add('F');
    TDriveList list = EmptyList();
    ASSERT_TRUE(AddNewDevices(list));
    list.assign(16, "");
    list[0] = Path('F');
    list[1] = "\\\\.\\e:";
    list[2] = Path('G');
    for (int i = 3; i < 16; i++)
        list[i] = Path('F');
    drives.RemoveDrive('F');
    EXPECT_TRUE(RemoveLostDevices(list));
    EXPECT_EQ(list[0], "");
    EXPECT_EQ(list[1], "\\\\.\\e:");
    EXPECT_EQ(list[2], "");
    EXPECT_EQ(list[15], "");
}

// The result tells whether any slot is empty afterwards: true with one slot filled, false when all
// 16 hold the present E.
TEST_F(DiscoveryTest, RemoveLostDevicesAnswersWhetherASlotIsEmpty)
{
    controller.Add('E');
    TDriveList list = EmptyList();
    list[0] = Path('E');
    EXPECT_TRUE(RemoveLostDevices(list)); // empty slots and nothing vanished
    EXPECT_EQ(list[0], Path('E'));
    list.assign(16, Path('E'));
    EXPECT_FALSE(RemoveLostDevices(list));
    EXPECT_EQ(drives.OpenCount(), 0); // the normal form asks no identity
}

// In refresh mode a present drive that fails the inquiry check is removed as well.
TEST_F(DiscoveryTest, RefreshRemovalKeepsOnlyProducedDevices)
{
    controller.Add('E');
    SetInquiry(controller.Add('F'), "OTHER", "DISK");
    CompareMode = CompareModeRefresh;
    TDriveList list(16, Path('E'));
    list[3] = Path('F');
    EXPECT_TRUE(RemoveLostDevices(list));
    EXPECT_EQ(list[3], "");
    EXPECT_EQ(list[4], Path('E'));
}

// A failed open yields INVALID_HANDLE_VALUE, and CloseHandle on that value is not counted as a
// close.
TEST_F(DiscoveryTest, OpenDeviceGivesTheInvalidHandleForAnUnopenableDrive)
{
    controller.Add('E');
    drives.FailOpen('E', 5);
    EXPECT_EQ(OpenDevice(Path('E')), INVALID_HANDLE_VALUE);
    HANDLE none = INVALID_HANDLE_VALUE;
    CloseHandle(none); // closing none is harmless
    EXPECT_EQ(drives.CloseCount(), 0);
}

} // namespace
