/*
 * Finds and tracks removable drives that may be devices of this controller. CompareMode chooses
 * the rule. Refresh mode scans B to Z in ascending order and identifies a device by its INQUIRY
 * vendor and product IDs. Any other mode waits 100 ms, scans Z down to C and identifies a device
 * by its chip-info text. AddNewDevices puts new paths into the first empty slot of the caller's
 * drive list. RemoveLostDevices clears slots whose path is gone. A drive that cannot be opened
 * because another program holds it counts as taken.
 */
#include "device/discovery.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/lasterror.h"
#include "platform/strings.h"

// Equal to CompareModeRefresh selects the refresh rule; every other value selects the arrival
// rule.
uint8_t CompareMode = 0;

namespace {

constexpr uint32_t ArrivalPause = 100; // ms for a new volume to settle

bool IsRemovable(char letter) { return platform::Drives().DriveType(letter) == platform::DRIVE_REMOVABLE; }

// The removable drives other than A and B, last letter first.
std::vector<std::string> RemovableDrivesDescending()
{
    std::vector<std::string> paths;
    uint32_t mask = platform::Drives().LogicalDrives();
    // Bit n of the mask is drive 'A' + n, so bit 2 is C; the loop walks from Z down.
    for (int n = 25; n >= 0; n--) {
        char letter = static_cast<char>('A' + n);
        if ((mask & (1u << n)) == 0 || letter == 'A' || letter == 'B')
            continue;
        if (IsRemovable(letter))
            paths.push_back(platform::DevicePath(letter));
    }
    return paths;
}

// The removable drives B to Z in ascending order (the REFRESH enumeration).
std::vector<std::string> RemovableDrivesAscending()
{
    std::vector<std::string> paths;
    // This scan does not consult the logical-drive mask, and it includes B.
    for (char letter = 'B'; letter <= 'Z'; letter++)
        if (IsRemovable(letter))
            paths.push_back(platform::DevicePath(letter));
    return paths;
}

int IndexOf(const TDriveList& list, const std::string& text)
{
    // The comparison ignores case, so a path with a lowercase letter still matches.
    std::string upper = UpperCase(text);
    for (size_t i = 0; i < list.size(); i++)
        if (UpperCase(list[i]) == upper)
            return static_cast<int>(i);
    return -1;
}

// Returns false when no slot is empty; the drive then stays unlisted.
bool PlaceInFirstEmpty(TDriveList& list, const std::string& path)
{
    for (std::string& entry : list)
        if (entry.empty()) {
            entry = path;
            return true;
        }
    return false;
}

// Only the device's bytes are upper-cased, so `expected` must already be upper case. Exactly n
// bytes are compared.
bool UpperEquals(const uint8_t* bytes, const char* expected, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint8_t c = bytes[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<uint8_t>(c - 'a' + 'A');
        if (c != static_cast<uint8_t>(expected[i]))
            return false;
    }
    return true;
}

bool IsProducedDevice(HANDLE h)
{
    uint8_t inquiry[36] = {};
    if (!Inquiry(h, inquiry))
        return false;
    // Standard INQUIRY data puts the vendor ID at byte 8 and the product ID at byte 16; only 4 and
    // 5 bytes of them are checked.
    return UpperEquals(inquiry + 8, ExpectedVendorId, 4) && UpperEquals(inquiry + 16, ExpectedProductId, 5);
}

bool AnswersIdentity(HANDLE h)
{
    uint8_t info[32] = {};
    if (!ReadChipInfo(h, info))
        return false;
    return std::memcmp(info, IdentityText, kIdentityTextSize) == 0;
}

} // namespace

HANDLE OpenDevice(const std::string& path) { return platform::Drives().Open(path); }

HANDLE OpenDeviceExclusive(const std::string& path) { return platform::Drives().OpenExclusive(path); }

// Meaningful only right after a failed open, because it reads the current last error.
bool DeviceInUse() { return GetLastError() == platform::ErrorDeviceInUse; }

void CloseHandle(HANDLE h)
{
    // A handle that never opened is not passed to the backend.
    if (!h.IsNone())
        platform::Drives().Close(h);
}

namespace {

enum class Support { Yes, No, InUse };

Support CheckSupported(const std::string& path)
{
    // Cleared so that a stale error cannot make a failed open look like "in use".
    SetLastError(0);
    HANDLE h = OpenDevice(path);
    if (h == INVALID_HANDLE_VALUE)
        return DeviceInUse() ? Support::InUse : Support::No;
    // A failed command counts as unsupported.
    bool supported = CompareMode == CompareModeRefresh ? IsProducedDevice(h) : AnswersIdentity(h);
    CloseHandle(h);
    return supported ? Support::Yes : Support::No;
}

// A device of this controller, or a drive that another program holds: it may be one, and it
// gets no command now; its port says it is in use until an identification finds it free.
bool TakenForAPort(const std::string& path) { return CheckSupported(path) != Support::No; }

} // namespace

bool IsSupportedDevice(const std::string& path) { return CheckSupported(path) == Support::Yes; }

// Example: major '1', minor '2', letter 'C' gives ChipRevC; minor '2' with any letter other than B
// or C gives ChipRevA.
uint8_t DecodeChipVersion(const uint8_t (&info)[32])
{
    if (info[ChipInfoVersionMajor] != '1')
        return ChipRevUnknown;
    switch (info[ChipInfoVersionMinor]) {
    case '0': return ChipRevKV738;
    case '1': return ChipRevKV739;
    case '2':
        switch (info[ChipInfoRevisionLetter]) {
        case 'B': return ChipRevB;
        case 'C': return ChipRevC;
        default: return ChipRevA;
        }
    default: return ChipRevUnknown;
    }
}

uint8_t GetChipVersion(const std::string& path)
{
    HANDLE h = OpenDevice(path);
    if (h == INVALID_HANDLE_VALUE)
        return ChipRevUnknown;
    uint8_t info[32] = {};
    uint8_t code = ReadChipInfo(h, info) ? DecodeChipVersion(info) : ChipRevUnknown;
    CloseHandle(h);
    return code;
}

bool AddNewDevices(TDriveList& driveList)
{
    bool added = false;
    // Here every drive is probed before the list is searched; the arrival branch probes only
    // drives that are not yet listed.
    if (CompareMode == CompareModeRefresh) {
        for (const std::string& path : RemovableDrivesAscending())
            if (TakenForAPort(path) && IndexOf(driveList, path) < 0)
                added |= PlaceInFirstEmpty(driveList, path);
        return added;
    }
    Sleep(ArrivalPause);
    for (const std::string& path : RemovableDrivesDescending())
        if (IndexOf(driveList, path) < 0 && TakenForAPort(path))
            added |= PlaceInFirstEmpty(driveList, path);
    return added;
}

bool RemoveLostDevices(TDriveList& driveList)
{
    std::vector<std::string> present;
    if (CompareMode == CompareModeRefresh) {
        for (const std::string& path : RemovableDrivesAscending())
            if (TakenForAPort(path))
                present.push_back(path);
    } else {
        // In arrival mode every removable drive that is still present keeps its entry, and none is
        // probed.
        present = RemovableDrivesDescending();
    }
    bool anyEmpty = false;
    for (std::string& entry : driveList) {
        if (!entry.empty() && IndexOf(present, entry) < 0)
            entry.clear();
        // The result is true when any slot is empty, including slots that were already empty.
        anyEmpty |= entry.empty();
    }
    return anyEmpty;
}
