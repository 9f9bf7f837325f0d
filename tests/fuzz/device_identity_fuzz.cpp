// Fuzz target: what the station reads from a device to know it, on answers from the fuzz
// feed: the identity answer (both forms of IsSupportedDevice), the chip version, and flash
// detection with every channel's flash ID matched against the kit's description table. Every
// handle is closed again, and what detection leaves in the port record obeys its rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/detect_flash.h"
#include "device/discovery.h"
#include "device/flash_params.h"
#include "sim/device.h"
#include "sim/faults.h"
#include "tests/fuzz/support/answer_feed.h"
#include "tests/fuzz/support/fuzz_support.h"
#include "tests/fuzz/support/station_setup.h"
#include "tests/support/sim_drive/direct_sim_drive.h"

namespace {

using fuzzsupport::Check;

// Byte 0 of an input: how the station asks.
constexpr uint8_t kFlagRefresh = 0x01;     // CompareMode 2: INQUIRY names the device
constexpr uint8_t kFlagForced = 0x02;      // a flash part forced in the options (row: byte 1)
constexpr uint8_t kFlagSanDisk = 0x04;     // the "SanDisk Flash" check box
constexpr int kFixShift = 4;               // bits 4..7: the fixed channel (0 none, 1..8)
constexpr size_t kHeaderBytes = 2;         // flags, forced row; the feed follows

fuzzsupport::AnswerFeed& Feed()
{
    static fuzzsupport::AnswerFeed feed;
    return feed;
}

void Setup()
{
    fuzzsupport::QuietStation();
    fuzzsupport::LoadKitFlashTable();
    fuzzsupport::InstallPlaceholderTestPrograms();
}

// The station's state for one input.
void Configure(uint8_t flags, uint8_t forcedRow, TPortRecord& rec)
{
    CompareMode = (flags & kFlagRefresh) ? CompareModeRefresh : 0;
    SanDiskFlash = (flags & kFlagSanDisk) ? 1 : 0;
    std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);
    std::memset(FlashNameSelect, ' ', sizeof FlashNameSelect);
    if (flags & kFlagForced) {
        // Any row but the catch-all, whose ID byte 0xFF would mean "not forced".
        const TFlashDesc& row = FlashTable()[forcedRow % (FlashTable().size() - 1)];
        std::memcpy(FlashIdSelect, row.Id, 4);
        FlashIdSelect[4] = FlashIdSelect[5] = 0;
        std::memcpy(FlashNameSelect, row.Name, std::min(std::strlen(row.Name), sizeof FlashNameSelect));
    }
    rec = TPortRecord(0);
    rec.Settings.FixChannel = static_cast<uint8_t>(std::min(flags >> kFixShift, 8));
}

// What the arrival handling learns of a device, asking it in its order.
struct Identity {
    TPortRecord Rec;
    bool Supported = false;
    uint8_t Revision = 0;
    int Detected = DetectNoFlash;
};

Identity Identify(uint8_t flags, uint8_t forcedRow)
{
    Identity id;
    Configure(flags, forcedRow, id.Rec);
    const std::string path = platform::DevicePath(fuzzsupport::kFeedLetter);
    id.Supported = IsSupportedDevice(path);
    CompareMode = 0;
    id.Revision = GetChipVersion(path);
    id.Rec.ChipRev = id.Revision;
    id.Rec.FamilyFlag = id.Revision == ChipRevA ? 0 : 1;
    id.Detected = DetectFlash(path, id.Rec);
    return id;
}

const TFlashDesc* RowNamed(const char* name)
{
    for (const TFlashDesc& row : FlashTable())
        if (std::strncmp(row.Name, name, sizeof row.Name) == 0)
            return &row;
    return nullptr;
}

void CheckDetection(const TPortRecord& rec, int detected, uint8_t flags)
{
    Check(detected == DetectNoFlash || detected == DetectSameIds || detected == DetectMixedIds);
    if (detected == DetectNoFlash)
        return;
    const uint8_t n = rec.CeCount;
    Check(n >= 1 && n <= 8 && rec.DetectedCeCount == n);
    for (int i = 0; i < 8; i++)
        Check(i < n ? rec.CeList[i] < 8 && (i == 0 || rec.CeList[i] > rec.CeList[i - 1]) : rec.CeList[i] == 0xFF);
    const int fixed = flags >> kFixShift;
    if (fixed >= 1 && fixed <= 8)
        Check(n == 1 && rec.CeList[0] == fixed - 1);
    // A forced part replaces every ID read; an ID that could not be read stays FF.
    static const uint8_t kUnread[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (flags & kFlagForced)
        Check(std::memcmp(rec.FlashId, FlashIdSelect, 6) == 0 || std::memcmp(rec.FlashId, kUnread, 6) == 0);

    // The flash is one of the table's rows, its page size in sectors.
    const TFlashDesc* row = RowNamed(rec.Flash.Name);
    Check(row != nullptr);
    Check(rec.Flash.PageSize == 2 * row->PageSize && PageSectors == rec.Flash.PageSize);
    Check(rec.Flash.CeSizeMB == row->CeSizeMB || IsFlashIdGroupA(rec.FlashId) || IsFlashIdGroupB(rec.FlashId));
    Check(rec.CellType == row->CellType);
    const uint8_t timing = GetTimingClass(rec);
    Check(timing == 4 || timing == 8 || timing == 12);
    TPortRecord copy = rec;
    Check(GetDeviceInfoText(copy).rfind("ChNum = " + std::to_string(n) + ", ( ", 0) == 0);
    Check(copy.RawCapacityMB == uint64_t(n) * uint64_t(std::max(rec.Flash.CeSizeMB, 0)));
}

// Seeds: devices of each revision with one, two and four channels of a few parts, asked in
// each way, recorded from the simulator; one whose first answers come back short (each is
// asked again).
void WriteSeeds(fuzzsupport::SeedWriter& seeds)
{
    struct Case {
        sim::Revision Rev;
        int Row;
        int Channels;
        uint8_t Flags;
        std::vector<const char*> Faults;
    };
    const Case cases[] = {
        {sim::Revision::C, 1, 2, 0, {}},
        {sim::Revision::B, 4, 1, kFlagRefresh, {}},
        {sim::Revision::A, 0, 4, 0, {}},
        {sim::Revision::C, 6, 2, 2 << kFixShift, {}},
        {sim::Revision::B, 18, 2, kFlagSanDisk, {}},
        {sim::Revision::C, 14, 1, kFlagForced, {}},
        {sim::Revision::C, 1, 2, 0, {"short chip-info attempts 1", "short read-flash-id attempts 2 after 1"}},
    };
    int k = 0;
    for (const Case& c : cases) {
        const TFlashDesc& row = FlashTable()[c.Row % FlashTable().size()];
        sim::DeviceConfig config = sim::DeviceConfig::Standard("seed", c.Rev, sim::PartFromFlashDesc(row), c.Channels);
        for (const char* rule : c.Faults)
            config.Faults.Rules.push_back(sim::ParseFaultRule(rule));
        sim::Device device(config);
        testsupport::DirectSimDrive drive(device, fuzzsupport::kFeedLetter);
        fuzzsupport::AnswerRecorder recorder(drive);
        platform::SetDriveBackend(&recorder);
        const Identity recorded = Identify(c.Flags, static_cast<uint8_t>(c.Row));
        std::vector<uint8_t> input{c.Flags, static_cast<uint8_t>(c.Row)};
        input.insert(input.end(), recorder.Feed().begin(), recorder.Feed().end());
        // The seed replays the session it recorded.
        fuzzsupport::AnswerFeed feed;
        feed.Reset(input.data() + kHeaderBytes, input.size() - kHeaderBytes);
        platform::SetDriveBackend(&feed);
        const Identity replayed = Identify(c.Flags, static_cast<uint8_t>(c.Row));
        platform::SetDriveBackend(nullptr);
        if (replayed.Supported != recorded.Supported || replayed.Revision != recorded.Revision ||
            replayed.Detected != recorded.Detected ||
            std::memcmp(replayed.Rec.CeList, recorded.Rec.CeList, sizeof recorded.Rec.CeList) != 0 ||
            feed.Unread() != 0 || recorded.Detected == DetectNoFlash) {
            std::fprintf(stderr, "device seed %d does not replay a detection\n", k);
            std::exit(1);
        }
        seeds.Add("device" + std::to_string(k++), input);
    }
}

} // namespace

FUZZ_INITIALIZE(Setup, WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderBytes)
        return 0;
    fuzzsupport::AnswerFeed& feed = Feed();
    feed.Reset(data + kHeaderBytes, size - kHeaderBytes);
    platform::ScopedDriveBackend use(feed);
    const Identity id = Identify(data[0], data[1]);
    Check(feed.OpenHandles() == 0);
    Check(id.Revision <= ChipRevUnknown);
    CheckDetection(id.Rec, id.Detected, data[0]);
    return 0;
}
