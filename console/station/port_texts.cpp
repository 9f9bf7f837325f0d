/*
 * Builds the texts a port shows from its drive entry, the brand, the chip revision and the record
 * a run filled. The head and chip text start every identity text. PassText picks a text by
 * ResultMode and adds block counts or the size and bin part, and FailText looks the error code up
 * in the text table.
 */
#include "console/station/port_texts.h"

#include <string>

#include "console/texts/station_texts.h"
#include "device/flash_params.h"
#include "platform/strings.h"

std::string TextHead(const std::string& driveEntry)
{
    std::string head;
    const size_t colon = driveEntry.find(':');
    if (colon != std::string::npos && colon > 0)
        head += driveEntry[colon - 1];
    return head + " " + Texts().DiskMark + " ";
}

std::string ChipText(const std::string& brand, uint8_t chipRev)
{
    const TStationTexts& t = Texts();
    // For these two brands, revisions 0 and 1 have no text of their own and fall to ChipUnknown;
    // so does any revision above 4.
    const bool customer = brand == "DN4417" || brand == "BRELK";
    if (chipRev >= 2 && chipRev <= 4)
        return brand == "DN4417" ? t.ChipDN4417[chipRev - 2] : t.ChipKV740[chipRev - 2];
    if (!customer && chipRev == 0)
        return t.ChipKV738;
    if (!customer && chipRev == 1)
        return t.ChipKV739;
    return t.ChipUnknown;
}

std::string PortInfoText(const std::string& driveEntry, const std::string& brand, TPortRecord& record, bool& ready)
{
    std::string text = TextHead(driveEntry) + ChipText(brand, record.ChipRev) + GetDeviceInfoText(record);
    ready = !Contains(text, Texts().UnknownFlashType);
    return text;
}

std::string IdentifyFailureText(const std::string& driveEntry, const std::string& brand, const TPortRecord& record)
{
    return TextHead(driveEntry) + ChipText(brand, record.ChipRev) + Texts().NoFlashInfo;
}

int ResultMode(const TPortRecord& record)
{
    // Read as signed, 0xFF becomes -1, which is out of range and counts as mode 4.
    const int mode = static_cast<int8_t>(record.Settings.FlashTest);
    return mode >= 0 && mode <= 5 ? mode : 4;
}

uint32_t ShownBadBlocks(const TPortRecord& record)
{
    const uint32_t bad = record.BadBlockCount;
    return record.CellType == 1 ? bad : bad * 2;
}

int64_t FastScanPercentage(const TPortRecord& record)
{
    if (record.RawCapacityMB == 0)
        return 0;
    // Example: 7500 of 8000 MB is 93.75, truncated to 93.
    return static_cast<int64_t>(static_cast<double>(record.DiskSizeMB) / static_cast<double>(record.RawCapacityMB) * 100.0);
}

namespace {

std::string TotalBlocksText(const TPortRecord& record)
{
    // Multiplied in 64 bits: 2 CEs of 4096 blocks give 8192.
    const uint64_t total = static_cast<uint64_t>(record.CeCount.load()) * record.BlocksPerCe.load();
    return std::to_string(total) + Texts().BadBlks + std::to_string(ShownBadBlocks(record));
}

// The size part of a format's pass text, by BinResult.
std::string FormatSizeText(const TPortRecord& record)
{
    const TStationTexts& t = Texts();
    const std::string bad = t.BadBlks + std::to_string(ShownBadBlocks(record));
    const uint8_t bin = record.BinResult;
    if (bin == 0x11)
        return t.TotalDiskSize + std::to_string(record.DiskSizeMB) + t.Megabytes + bad;
    std::string text = t.TotalFixedDiskSize + std::to_string(record.CapacityMB) + t.Megabytes + "/" +
                       std::to_string(record.DiskSizeMB) + t.Megabytes + bad;
    if (bin == 0x33)
        return text + t.BinFail;
    // The engine stores 0x20 + k for bin k (0..7); the index is bounded all the same.
    const size_t k = bin & 0x0F;
    const int32_t size = k < sizeof record.Settings.Bins / sizeof record.Settings.Bins[0] ? record.Settings.Bins[k] : 0;
    return text + t.Bin + std::to_string((bin + 1) & 0x0F) + t.BinSeparator + std::to_string(size);
}

} // namespace

std::string PassText(const TPortRecord& record)
{
    const TStationTexts& t = Texts();
    switch (ResultMode(record)) {
    case 0:
        return t.EraseComplete;
    case 1:
        return t.ScanComplete + TotalBlocksText(record);
    case 2:
        return t.FastScanComplete + std::to_string(record.DiskSizeMB) + t.Megabytes + t.BadBlks +
               std::to_string(ShownBadBlocks(record)) + t.FastScanArrow +
               std::to_string(FastScanPercentage(record)) + t.Percent;
    case 3:
        return t.LowLevelDone + FormatSizeText(record);
    case 5:
        return t.HighLevelFastDone + FormatSizeText(record);
    default:
        return t.HighLevelDone + FormatSizeText(record);
    }
}

std::string FailText(const TPortRecord& record)
{
    const TStationTexts& t = Texts();
    const uint8_t code = record.ErrorCode;
    // A code past the table or without an entry gives an empty text rather than reading out of
    // range.
    if (code >= sizeof t.ErrorTexts / sizeof t.ErrorTexts[0] || t.ErrorTexts[code] == nullptr)
        return "";
    std::string text = t.ErrorTexts[code];
    const int mode = ResultMode(record);
    // Code 0x0D in the scan modes (1 and 2) also shows the block totals.
    if (code == 0x0D && (mode == 1 || mode == 2))
        text += t.TotalBlks + TotalBlocksText(record);
    return text;
}
