// The lock a program takes on a device for the commands it sends, so that two programs never
// drive one device at once (two stations, a station and the viewer, a station and the
// simulator's produce): each would interleave its vendor commands with the other's, two
// formats on one flash.
//
// It is a BSD lock (flock) on the device's files: on a real disk the node the commands go
// through and the whole-disk node, as systemd's block-device locking asks of programs that
// write a whole disk (udev and desktop automounters then leave the disk alone while it is
// formatted). A run of commands (START to the port's result, COMPARE, the viewer's query)
// takes it exclusively; an identity test takes it shared and without waiting, so a device
// that another program runs gets no command at all from this one. An exclusive lock waits
// a moment for shared holders (another program's identity test, udev's probe), never for
// another exclusive holder.
//
// The lock is between processes. Within one process every holder of a device shares one set
// of locked descriptors (the station identifies drives while its own workers run them): the
// first holder takes the locks, the last one's release drops them, and a shared set is
// turned exclusive in place when a run asks for it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class DeviceLockMode { Shared, Exclusive };

// How long an exclusive lock waits for other processes' shared locks before the device
// counts as in use.
constexpr uint32_t DeviceLockWaitMs = 2000;

// A file of the device to lock. The first file of a device must open: it names the device
// within the process. A later one that does not open (missing, or not open to this user) is
// left out, so the first one's lock stands alone.
struct DeviceLockFile {
    std::string Path;
    int OpenFlags = 0;   // O_RDONLY or O_RDWR, with O_CREAT and O_NOFOLLOW where wanted (a file
                         // made in a folder the station's operators share is the group's)
};

// This process's hold on a device: the locks stay while any hold of the device lives.
class DeviceLockHold;

struct DeviceLockResult {
    std::shared_ptr<DeviceLockHold> Hold;   // set when taken
    bool InUse = false;                     // another process holds the device
    int Error = 0;                          // errno of a first file that did not open
};

// Takes this process's hold on the device. Shared: refused at once (InUse) when another
// process holds the device exclusively. Exclusive: refused at once when another process holds
// it exclusively, after `waitMs` (the replaceable clock's time) while others hold it shared.
// A later file is opened only when the files before it are locked, so a device that another
// program holds is not even opened through its disk node (whose open the kernel answers with
// a media check).
DeviceLockResult TakeDeviceLock(const std::vector<DeviceLockFile>& files, DeviceLockMode mode,
                                uint32_t waitMs = DeviceLockWaitMs);

} // namespace platform
