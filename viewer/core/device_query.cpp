/*
 * Reads one removable device's identity, capacity and production record, and reports each finding
 * to an IInfoView as a status line. QueryDevice opens the drive exclusively and lets THandleGuard
 * close the handle. QueryOpenDevice then sends its commands in a fixed order: chip info, inquiry,
 * the reject-marker read, READ CAPACITY, and the read of the record copy. It stops at the first
 * finding that ends the query. Only a complete record reaches ShowProductionInfo.
 * RemovableDriveList and CapacityMB serve the form and the capacity line, and share nothing with
 * the query but the drive backend.
 */
#include "viewer/core/device_query.h"

#include <cstring>

#include "device/xram.h"
#include "platform/bytes.h"
#include "platform/drives.h"
#include "platform/lasterror.h"
#include "platform/messages.h"
#include "viewer/core/device_text.h"
#include "viewer/core/info_texts.h"
#include "viewer/core/viewer_commands.h"

namespace viewer {

namespace {

// Closes the device handle however the query ends.
class THandleGuard {
public:
    // The guard closes the handle on every early return of QueryOpenDevice as well as at its end.
    explicit THandleGuard(HANDLE h) : h_(h) {}
    ~THandleGuard() { platform::Drives().Close(h_); }
    THandleGuard(const THandleGuard&) = delete;
    THandleGuard& operator=(const THandleGuard&) = delete;

private:
    HANDLE h_;
};

void QueryOpenDevice(HANDLE h, bool traditional, IInfoView& view)
{
    uint8_t chipInfo[32] = {};
    // A failed chip-info read and a mismatched identity text give the same invalid-device line.
    if (!ReadChipInfo(h, chipInfo) || std::memcmp(chipInfo, IdentityText, kIdentityTextSize) != 0) {
        view.ShowInfo(InfoInvalidDevice, "");
        return;
    }
    uint8_t inquiry[36];
    Inquiry(h, inquiry);   // asked as the device expects; its answer is not used
    uint8_t marker[xram::RejectMarkerSize];
    // A failed marker read counts as no mark, so the query goes on.
    if (ReadExternalRam(h, xram::RejectMarker, sizeof marker, marker) &&
        std::memcmp(marker, RejectMarker, sizeof RejectMarker) == 0) {
        view.ShowInfo(InfoInvalidDevice, "");
        return;
    }
    view.ShowInfo(InfoControllerDevice, "");

    uint8_t capacity[8] = {};
    if (!ReadCapacity(h, capacity)) {
        view.ShowInfo(InfoCapacityError, "");
        return;
    }
    const uint64_t mb = CapacityMB(capacity);

    uint8_t record[kProductionRecordSize];
    std::memset(record, 0xFF, sizeof record);
    static_assert(sizeof record == xram::ProductionRecordCopySize);
    // The record counts only when the read succeeded and its first-area-size field is not the
    // no-record value.
    const bool haveRecord = ReadExternalRam(h, xram::ProductionRecordCopy, sizeof record, record) &&
                            platform::GetBe16(record + kRecFirstAreaSize) != kNoProductionRecord;
    // A missing record or a 0 MB capacity ends the query with the capacity error, after the
    // controller line.
    if (!haveRecord || mb == 0) {
        view.ShowInfo(InfoCapacityError, "");
        return;
    }
    view.ShowInfo(InfoCapacity, std::to_string(mb));
    view.ShowInfo(InfoFirmwareVersion, DeviceText(FieldBytes(chipInfo, sizeof chipInfo), traditional));
    // With no tool version, the capacity and firmware lines stay, and no production lines follow.
    if (record[kRecToolVersion] == 0xFF) {
        view.ShowInfo(InfoNoToolVersion, "");
        return;
    }
    const TProductionRecord decoded = DecodeProductionRecord(record);
    view.ShowInfo(InfoToolVersion, DeviceText(decoded.ToolVersion, traditional));
    view.ShowInfo(InfoProductionTime, DeviceText(decoded.ProductionTime, traditional));
    view.ShowProductionInfo(decoded);
}

} // namespace

std::vector<std::string> RemovableDriveList()
{
    std::vector<std::string> drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (platform::Drives().DriveType(letter) == platform::DRIVE_REMOVABLE)
            drives.push_back(std::string(1, letter) + ":");
    return drives;
}

uint64_t CapacityMB(const uint8_t (&answer)[8])
{
    const uint64_t last = platform::GetBe32(answer);
    const uint64_t blockLength = platform::GetBe32(answer + 4);
    if (last == 0 || blockLength == 0)
        return 0;
    // 64-bit arithmetic holds the largest product, 2^32*(2^32-1). For example, last block 2097151
    // with 512-byte blocks gives 2097152*512/1048576 = 1024.
    return (last + 1) * blockLength / (1024 * 1024);
}

void QueryDevice(const std::string& entry, bool traditional, IInfoView& view)
{
    // The query holds the device against other programs, as a station's run does: a device
    // that a station runs gets no command from here.
    HANDLE h = platform::Drives().OpenExclusive("\\\\.\\" + entry);
    if (h.IsNone()) {
        // The last error tells a device that another program holds from every other open failure.
        ShowMessage(GetLastError() == platform::ErrorDeviceInUse ? entry + " is in use by another program."
                                                                  : std::string("CreateFile false!"));
        return;
    }
    THandleGuard guard(h);
    QueryOpenDevice(h, traditional, view);
}

} // namespace viewer
