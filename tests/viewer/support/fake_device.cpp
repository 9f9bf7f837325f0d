/*
 * Builds the byte images a scripted device returns and turns a FakeDevice into a responder: each
 * request's command block is matched against the viewer's four commands, and a match copies that
 * field's bytes into the request. MemoView gathers the lines the viewer's text functions make, so
 * tests can compare them with the form's memo.
 */
#include "tests/viewer/support/fake_device.h"

#include <cstring>

#include "platform/bytes.h"
#include "viewer/core/info_texts.h"

namespace viewertest {

std::array<uint8_t, 32> ChipInfoOf(const std::string& text)
{
    std::array<uint8_t, 32> a{};
    // Text longer than 32 bytes is cut at 32 with no terminator; shorter text is padded with
    // zeros.
    std::memcpy(a.data(), text.data(), text.size() < 32 ? text.size() : 32);
    return a;
}

std::array<uint8_t, 8> CapacityOf(uint32_t lastBlock, uint32_t blockLength)
{
    std::array<uint8_t, 8> a{};
    // Last block address, then block length, both big-endian; Produced passes 2097151 and 512,
    // that is 2097152 blocks of 512 bytes, 1 GiB.
    platform::PutBe32(a.data(), lastBlock);
    platform::PutBe32(a.data() + 4, blockLength);
    return a;
}

TProductionRecord GoldenRecord()
{
    TProductionRecord r;
    r.FirstAreaSize = 1024;
    r.SecondAreaSize = 0xFFFF;
    r.ToolVersion = "3.35a 2009/07/22 1428";
    r.ChipRev = 4;
    r.CeCount = 2;
    r.BusWidth = 0;
    r.CellType = 1;
    r.PageSectors = 8;
    r.FlashForm = 0;
    r.TestLevel = 3;
    r.EccBits = 4;
    r.CacheProg = 1;
    r.TwoPlane = 0;
    r.TwoPlaneCacheProg = 1;
    r.FormatMode = 3;
    r.TimingCode = 8;
    // Zeroed first, so the bytes after the 12 copied characters are zero.
    std::memset(r.DynamicCodeName, 0, sizeof r.DynamicCodeName);
    std::memcpy(r.DynamicCodeName, "KV740C_DYN8K", 12);
    r.ProductionTime = "2026/01/02 03:04:05";
    return r;
}

std::array<uint8_t, 128> RecordBytes(const TProductionRecord& record)
{
    uint8_t bytes[kProductionRecordSize];
    EncodeProductionRecord(record, bytes);
    std::array<uint8_t, 128> a;
    std::memcpy(a.data(), bytes, a.size());
    return a;
}

FakeDevice FakeDevice::Produced()
{
    FakeDevice d;
    d.ChipInfo = ChipInfoOf("TAVO PENDRIVE V1.2C");
    d.MarkerArea = std::array<uint8_t, 128>{};
    d.Capacity = CapacityOf(2097151, 512);
    d.Record = RecordBytes(GoldenRecord());
    return d;
}

testsupport::ScriptedDrives::Responder Answer(const FakeDevice& device)
{
    // The device is captured by value, so the responder does not depend on the FakeDevice
    // outliving it.
    return [device](const testsupport::RecordedRequest& rec, platform::ScsiRequest& request, uint32_t& error) {
        auto give = [&](const uint8_t* bytes, size_t n) {
            // An answer is given only for a data-in request of exactly the field's length; any
            // other shape fails the command.
            if (request.Direction != platform::DataDirection::In || request.DataLength != n)
                return false;
            std::memcpy(request.Data, bytes, n);
            return true;
        };
        // Set before any check, so every failing return carries this error.
        error = 1167;
        const std::vector<uint8_t>& cdb = rec.Cdb;
        if (cdb.size() == 2 && cdb[0] == 0xFF && cdb[1] == 0x08)
            return device.ChipInfo && give(device.ChipInfo->data(), 32);
        if (cdb == std::vector<uint8_t>{0x12, 0, 0, 0, 0x24, 0}) {
            uint8_t inquiry[36] = {0, 0x80};
            return device.InquiryAnswers && give(inquiry, 36);
        }
        if (cdb.size() == 5 && cdb[0] == 0xFF && cdb[1] == 0x0D && cdb[4] == 128) {
            // The RAM address sits big-endian in command bytes 2 and 3, and byte 4 must ask for
            // 128 bytes.
            const uint16_t address = platform::GetBe16(&cdb[2]);
            if (address == 0xB248)
                return device.MarkerArea && give(device.MarkerArea->data(), 128);
            if (address == 0xA600)
                return device.Record && give(device.Record->data(), 128);
            return false;
        }
        if (cdb == std::vector<uint8_t>{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0})
            return device.Capacity && give(device.Capacity->data(), 8);
        return false;
    };
}

void MemoView::ShowInfo(int code, const std::string& text)
{
    std::string line = viewer::InfoLine(traditional_, code, text);
    // A line that InfoLine makes empty is dropped, so such codes leave the memo as it was.
    if (!line.empty())
        Lines.push_back(line);
}

void MemoView::ShowProductionInfo(const TProductionRecord& record)
{
    for (const std::string& line : viewer::ProductionInfoLines(traditional_, record))
        Lines.push_back(line);
}

} // namespace viewertest
