// Fuzz target: GetMastrelInfo's query of a device on answers from the fuzz feed (the identity
// answer, INQUIRY, the reject mark, READ CAPACITY and the production record), shown in either
// language; and the production record's decoder on the input's own bytes. The handle is
// closed on every path, and every line shown is valid UTF-8 without control characters.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/identity.h"
#include "engine/record/production_record.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "tests/fuzz/support/answer_feed.h"
#include "tests/fuzz/support/fuzz_support.h"
#include "tests/fuzz/support/station_setup.h"
#include "viewer/core/device_query.h"
#include "viewer/core/info_texts.h"

namespace {

using fuzzsupport::Check;

constexpr uint8_t kFlagTraditional = 0x01;

class LinesView : public viewer::IInfoView {
public:
    explicit LinesView(bool traditional) : traditional_(traditional) {}
    void ShowInfo(int code, const std::string& text) override
    {
        Check(code >= viewer::InfoInvalidDevice && code <= viewer::InfoNoToolVersion);
        Lines.push_back(viewer::InfoLine(traditional_, code, text));
    }
    void ShowProductionInfo(const TProductionRecord& record) override
    {
        std::vector<std::string> lines = viewer::ProductionInfoLines(traditional_, record);
        Check(lines.size() == 15);
        Lines.insert(Lines.end(), lines.begin(), lines.end());
    }
    std::vector<std::string> Lines;

private:
    bool traditional_;
};

bool Shown(const std::string& line)
{
    if (line.empty() || !platform::IsValidUtf8(line))
        return false;
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// The decoder: every field is the bytes at its offset, texts stop at their NUL and their
// field, and what it decodes encodes to a record that decodes the same.
void CheckDecoder(const uint8_t* data, size_t size)
{
    uint8_t bytes[kProductionRecordSize];
    std::memset(bytes, 0xFF, sizeof bytes);
    std::memcpy(bytes, data, std::min(size, sizeof bytes));
    const TProductionRecord r = DecodeProductionRecord(bytes);
    Check(r.FirstAreaSize == platform::GetBe16(bytes + kRecFirstAreaSize));
    Check(r.SecondAreaSize == platform::GetBe16(bytes + kRecSecondAreaSize));
    Check(r.ChipRev == bytes[kRecChipRev] && r.FormatMode == bytes[kRecFormatMode] &&
          r.TimingCode == bytes[kRecTimingCode]);
    Check(r.ToolVersion.size() <= kRecToolVersionWidth && r.ProductionTime.size() <= kRecProductionTimeWidth);
    Check(r.ToolVersion.find('\0') == std::string::npos && r.ProductionTime.find('\0') == std::string::npos);
    Check(std::memcmp(r.DynamicCodeName, bytes + kRecDynamicCodeName, kRecDynamicCodeNameWidth) == 0);
    uint8_t again[kProductionRecordSize];
    EncodeProductionRecord(r, again);
    const TProductionRecord back = DecodeProductionRecord(again);
    Check(back.FirstAreaSize == r.FirstAreaSize && back.TestLevel == r.TestLevel &&
          back.ProductionTime == r.ProductionTime.substr(0, kRecProductionTimeWidth - 1) &&
          back.ToolVersion == r.ToolVersion.substr(0, kRecToolVersionWidth - 1));
}

// Hand-made answers of a produced device: the identity answer, INQUIRY, the reject mark,
// READ CAPACITY and the record, with variations.
std::vector<uint8_t> DeviceAnswers(uint32_t lastLba, uint16_t recordSize, bool rejected, bool toolVersion)
{
    std::vector<uint8_t> info(32, 0);
    std::memcpy(info.data(), IdentityText, kIdentityTextSize);
    const char version[] = " V1.2C";
    std::memcpy(info.data() + kIdentityTextSize, version, sizeof version - 1);
    std::vector<uint8_t> inquiry(36, ' ');
    std::memcpy(inquiry.data() + 8, "TAVO    KV740", 13);
    std::vector<uint8_t> mark = rejected ? std::vector<uint8_t>(viewer::RejectMarker, viewer::RejectMarker + 4)
                                         : std::vector<uint8_t>(4, 0);
    std::vector<uint8_t> capacity(8, 0);
    platform::PutBe32(capacity.data(), lastLba);
    platform::PutBe32(capacity.data() + 4, 512);
    TProductionRecord r;
    r.FirstAreaSize = recordSize;
    if (toolVersion)
        r.ToolVersion = ToolVersionText();
    r.ChipRev = 4;
    r.CeCount = 2;
    r.CellType = 1;
    r.PageSectors = 4;
    r.FormatMode = 1;
    r.ProductionTime = "2026/01/02 03:04:05";
    uint8_t record[kProductionRecordSize];
    EncodeProductionRecord(r, record);
    fuzzsupport::FeedBuilder feed;
    feed.Answer(info).Answer(inquiry).Answer(mark).Answer(capacity).Answer(
        std::vector<uint8_t>(record, record + sizeof record));
    return feed.Feed();
}

void WriteSeeds(fuzzsupport::SeedWriter& seeds)
{
    struct Case {
        uint8_t Flags;
        uint32_t LastLba;
        uint16_t RecordSize;
        bool Rejected;
        bool ToolVersion;
    };
    const Case cases[] = {
        {0, 2097151, 1024, false, true},
        {kFlagTraditional, 2097151, 1024, false, true},
        {0, 4095, 0xFFFF, false, true},
        {kFlagTraditional, 2097151, 1024, true, true},
        {0, 2097151, 1024, false, false},
    };
    int k = 0;
    for (const Case& c : cases) {
        std::vector<uint8_t> input{c.Flags};
        std::vector<uint8_t> feed = DeviceAnswers(c.LastLba, c.RecordSize, c.Rejected, c.ToolVersion);
        input.insert(input.end(), feed.begin(), feed.end());
        seeds.Add("query" + std::to_string(k++), input);
    }
}

} // namespace

FUZZ_INITIALIZE(fuzzsupport::QuietStation, WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    CheckDecoder(data + 1, size - 1);

    static fuzzsupport::AnswerFeed feed;
    feed.Reset(data + 1, size - 1);
    platform::ScopedDriveBackend use(feed);
    const bool traditional = (data[0] & kFlagTraditional) != 0;
    LinesView view(traditional);
    viewer::QueryDevice(std::string(1, fuzzsupport::kFeedLetter) + ":", traditional, view);
    Check(feed.OpenHandles() == 0);
    for (const std::string& line : view.Lines)
        Check(Shown(line));
    return 0;
}
