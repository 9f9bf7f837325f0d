// Test helpers of the viewer: a scripted device that answers the viewer's four commands
// from fields the test sets, a view that keeps the memo lines as the form writes them, and
// the golden record.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/record/production_record.h"
#include "tests/support/scripted_drives.h"
#include "viewer/core/device_query.h"

namespace viewertest {

// A device of this controller unless the test changes it. An empty optional makes that
// command fail at the transport.
struct FakeDevice {
    std::optional<std::array<uint8_t, 32>> ChipInfo;
    bool InquiryAnswers = true;
    std::optional<std::array<uint8_t, 128>> MarkerArea;   // 0xB248
    std::optional<std::array<uint8_t, 8>> Capacity;
    std::optional<std::array<uint8_t, 128>> Record;        // 0xA600

    // "TAVO PENDRIVE V1.2C", no marker, 1 GiB, the golden record.
    static FakeDevice Produced();
};

std::array<uint8_t, 32> ChipInfoOf(const std::string& text);
std::array<uint8_t, 8> CapacityOf(uint32_t lastBlock, uint32_t blockLength);

// The golden record: every field set to a value that shows.
TProductionRecord GoldenRecord();
std::array<uint8_t, 128> RecordBytes(const TProductionRecord& record);

// Answers the viewer's commands for the device (any other request fails).
testsupport::ScriptedDrives::Responder Answer(const FakeDevice& device);

// The memo as the form fills it.
class MemoView : public viewer::IInfoView {
public:
    explicit MemoView(bool traditional) : traditional_(traditional) {}
    void ShowInfo(int code, const std::string& text) override;
    void ShowProductionInfo(const TProductionRecord& record) override;
    std::vector<std::string> Lines;

private:
    bool traditional_;
};

} // namespace viewertest
