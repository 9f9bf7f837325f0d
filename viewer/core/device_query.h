// The device query of GetMastrelInfo and its drive list, without the window: the form lists
// what RemovableDriveList gives and, on a double-click, runs QueryDevice with a view that
// writes the findings into its memo.
#pragma once
#include <string>
#include <vector>

#include "device/identity.h"
#include "engine/record/production_record.h"

namespace viewer {

// Where the query reports: the form's ShowInfo and ShowProductionInfo.
class IInfoView {
public:
    virtual ~IInfoView() = default;
    // A status line (codes 1..8, viewer/core/info_texts.h).
    virtual void ShowInfo(int code, const std::string& text) = 0;
    // The production lines of the record.
    virtual void ShowProductionInfo(const TProductionRecord& record) = 0;
};

// "A:" .. "Z:" for every drive letter whose drive is removable, in letter order (A and B
// included).
std::vector<std::string> RemovableDriveList();

// The mark at 0xB248 of a device the viewer must reject.
constexpr uint8_t RejectMarker[4] = {0x11, 0x19, 0x10, 0x10};

// Queries the device of a list entry ("E:"): opens "\\.\E:" holding it against other
// programs (a device that another program holds shows "E: is in use by another program.",
// any other failure "CreateFile false!", and the query ends), checks that it is a device of this controller, reads its
// capacity and its production record and reports each finding to the view. The handle is
// closed on every path. Texts from the device are shown through DeviceText in the language
// of `traditional`.
void QueryDevice(const std::string& entry, bool traditional, IInfoView& view);

// The capacity in MB of a READ CAPACITY(10) answer: (last block address + 1) x block length,
// in MB rounded down. 0 when the answer's last block address or block length is 0 (no
// medium answers so).
uint64_t CapacityMB(const uint8_t (&answer)[8]);

} // namespace viewer
