// Drives and SCSI pass-through, in place of the Windows volume and storage interfaces.
//
// The station's logic depends on drive letters (candidate order, A and B skipped, port texts,
// "\\.\E:" device paths), so the layer keeps letters. A backend lists the drive letters with
// their types, opens a device path to a handle, carries SCSI pass-through requests and
// reports volume arrivals and removals. The Linux backend works on sysfs and SG_IO; the
// simulator provides another.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/eject.h"

namespace platform {

// Drive types, with the values of the platform the station was written against.
enum : uint32_t {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

// An opened device. Default-constructed it is "none"; any id >= 0 is a valid handle.
class DeviceHandle {
public:
    constexpr DeviceHandle() = default;
    constexpr explicit DeviceHandle(int64_t id) : id_(id) {}
    static constexpr DeviceHandle None() { return DeviceHandle(); }
    constexpr bool IsNone() const { return id_ < 0; }
    constexpr int64_t Id() const { return id_; }
    constexpr bool operator==(const DeviceHandle&) const = default;

private:
    int64_t id_ = -1;
};

enum class DataDirection { None, In, Out }; // In: device to host

struct ScsiRequest {
    uint8_t Cdb[16] = {};
    uint8_t CdbLength = 0;
    DataDirection Direction = DataDirection::None;
    void* Data = nullptr;        // DataLength bytes, owned by the caller
    uint32_t DataLength = 0;
    uint32_t TimeoutSeconds = 0;
    // Filled by the backend when the transport completed the request. The station does not
    // examine the status and sense; they are kept for traces and diagnostics, and for the one
    // status rule of FailedWithoutData. Transferred it does examine (ShortDataIn).
    uint8_t ScsiStatus = 0;
    uint8_t SenseLength = 0;
    uint8_t Sense[32] = {};
    uint32_t Transferred = 0;    // data bytes the device moved
};

constexpr uint8_t ScsiStatusCheckCondition = 0x02;

// A request the transport completed that still counts as a failed attempt: a data-in command
// that ended in CHECK CONDITION without moving any data. Its buffer holds nothing the device
// sent (the station would take it for the device's answer). Every other completed request
// succeeds whatever its SCSI status, as on the station's original platform.
bool FailedWithoutData(const ScsiRequest& request);

// A completed data-in request that moved fewer bytes than its length: the rest of its buffer
// holds nothing the device sent. The station counts it as a failed attempt (its retry rule),
// so a backend reports in Transferred what the device really moved.
bool ShortDataIn(const ScsiRequest& request);
// The "last error" number of such an attempt.
constexpr uint32_t ErrorShortDataIn = 4000;
// The "last error" number of an open refused because another process holds the device
// (platform/device_lock.h): the device got nothing from this one.
constexpr uint32_t ErrorDeviceInUse = 4001;

enum class VolumeEvent { Arrival, Removal };

// A source of volume arrival and removal notifications. Fd() becomes readable when events
// wait (the GUI loop watches it); Read() returns the events that arrived since the last call.
class IVolumeNotifier {
public:
    virtual ~IVolumeNotifier() = default;
    virtual int Fd() const = 0;
    virtual std::vector<VolumeEvent> Read() = 0;
};

class IDriveBackend {
public:
    virtual ~IDriveBackend() = default;
    // Bit n set: drive letter 'A' + n exists (as GetLogicalDrives).
    virtual uint32_t LogicalDrives() = 0;
    // Type of the drive with that letter (DRIVE_NO_ROOT_DIR when there is none).
    virtual uint32_t DriveType(char letter) = 0;
    // Opens a device path such as "\\.\E:" for reading and writing, for a few commands that
    // other programs may interleave with theirs (an identity test): the device's lock is taken shared, never
    // waited for. Within this process it is never exclusive. Returns None and sets the last
    // error on failure (ErrorDeviceInUse where another process runs the device).
    virtual DeviceHandle Open(const std::string& devicePath) = 0;
    // The same for a run of commands that no other process may interleave (START to the
    // port's result, COMPARE, the viewer's query): the device's lock is taken exclusively,
    // after a moment's wait for other processes' shared holds; ErrorDeviceInUse where another
    // process keeps it. Other opens of this process still share the device. A backend with no
    // other process to keep out opens as Open does.
    virtual DeviceHandle OpenExclusive(const std::string& devicePath) { return Open(devicePath); }
    virtual void Close(DeviceHandle handle) = 0;
    // Sends one request. True when the transport completed it (SCSI status and sense are not
    // judged, apart from FailedWithoutData), with Transferred set to the data bytes moved;
    // false with the last error set otherwise.
    virtual bool PassThrough(DeviceHandle handle, ScsiRequest& request) = 0;
    // Starts volume notifications; nullptr with the last error set when that fails.
    virtual std::unique_ptr<IVolumeNotifier> CreateVolumeNotifier() = 0;
    // The removal of USB devices on the drives' system; nullptr for a backend without USB
    // devices (its list cannot be read). A backend that wraps another passes it on.
    virtual IEjectService* Eject() { return nullptr; }
    // True when the devices are the simulator's models, which run the working-directory kit's
    // placeholder images; a real controller must never be sent one. A backend that wraps
    // another passes it on.
    virtual bool Simulated() { return false; }
};

// A backend that passes everything to another: a wrapper that watches or changes some of the
// traffic overrides only that.
class ForwardingDriveBackend : public IDriveBackend {
public:
    explicit ForwardingDriveBackend(IDriveBackend& inner) : inner_(inner) {}
    uint32_t LogicalDrives() override { return inner_.LogicalDrives(); }
    uint32_t DriveType(char letter) override { return inner_.DriveType(letter); }
    DeviceHandle Open(const std::string& devicePath) override { return inner_.Open(devicePath); }
    DeviceHandle OpenExclusive(const std::string& devicePath) override { return inner_.OpenExclusive(devicePath); }
    void Close(DeviceHandle handle) override { inner_.Close(handle); }
    bool PassThrough(DeviceHandle handle, ScsiRequest& request) override { return inner_.PassThrough(handle, request); }
    std::unique_ptr<IVolumeNotifier> CreateVolumeNotifier() override { return inner_.CreateVolumeNotifier(); }
    IEjectService* Eject() override { return inner_.Eject(); }
    bool Simulated() override { return inner_.Simulated(); }

protected:
    IDriveBackend& inner_;
};

// The backend in force. There is always one: a backend without drives until a program or a
// test installs another.
IDriveBackend& Drives();
// Installs a backend (nullptr: none). The caller keeps ownership.
void SetDriveBackend(IDriveBackend* backend);

class ScopedDriveBackend {
public:
    explicit ScopedDriveBackend(IDriveBackend& backend) { SetDriveBackend(&backend); }
    ~ScopedDriveBackend() { SetDriveBackend(nullptr); }
    ScopedDriveBackend(const ScopedDriveBackend&) = delete;
    ScopedDriveBackend& operator=(const ScopedDriveBackend&) = delete;
};

// "\\.\E:" for letter E.
std::string DevicePath(char letter);
// The letter of a device path "\\.\E:" (either case), or 0 when the text is not one.
char DeviceLetter(const std::string& devicePath);

} // namespace platform
