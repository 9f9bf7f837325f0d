#include "platform/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "platform/clock.h"
#include "platform/runtime_folder.h"

namespace platform {

namespace {

using Key = std::pair<dev_t, ino_t>;

// The locked descriptors of one device in this process.
struct Entry {
    std::vector<int> Fds;   // by file; -1 for a file left out
    DeviceLockMode Mode = DeviceLockMode::Shared;
    long Holds = 0;
};

std::mutex& EntriesMutex()
{
    static std::mutex m;
    return m;
}

std::map<Key, Entry>& Entries()
{
    static std::map<Key, Entry> entries;
    return entries;
}

int OpenLockFile(const DeviceLockFile& file)
{
    const int flags = file.OpenFlags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = -1;
    // Two tries where the file may be made: one removed by someone else between the opens
    // costs one more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A lock file made here (a simulated device's) in a folder the station's operators
        // share is the group's, so the next operator's run can lock it too.
        if ((flags & O_CREAT) != 0) {
            while ((fd = ::open(file.Path.c_str(), flags | O_EXCL, 0600)) < 0 && errno == EINTR) {
            }
            if (fd >= 0) {
                const size_t slash = file.Path.rfind('/');
                const std::string folder =
                    slash == std::string::npos ? "." : slash == 0 ? "/" : file.Path.substr(0, slash);
                if (const int error = ShareMadeFile(fd, OperatorsGroupOf(AT_FDCWD, folder)); error != 0) {
                    ::close(fd);
                    errno = error;
                    return -1;
                }
                return fd;
            }
            if (errno != EEXIST)
                return -1;
        }
        while ((fd = ::open(file.Path.c_str(), flags & ~O_CREAT, 0600)) < 0 && errno == EINTR) {
        }
        if (fd >= 0 || errno != ENOENT || (flags & O_CREAT) == 0)
            return fd;
    }
    return fd;
}

int Flock(int fd, int operation)
{
    int rc;
    while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return rc;
}

void CloseAll(const std::vector<int>& fds)
{
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

enum class Round { Taken, SharedHolders, ExclusiveHolder, Failed };

// One try at every file in order, a later one opened only once the ones before it are locked.
// A file that another process holds ends the try: the files this try locked go back to
// `back` (unlocked, or shared again for a shared set being made exclusive), and a shared
// lock tried on that file tells whether its holder is exclusive.
Round LockRound(std::vector<int>& fds, const std::vector<DeviceLockFile>& files, int operation, int back,
                int& error)
{
    for (size_t i = 0; i < files.size(); ++i) {
        if (i == fds.size())
            fds.push_back(OpenLockFile(files[i]));
        if (fds[i] < 0)
            continue;
        if (Flock(fds[i], operation | LOCK_NB) == 0)
            continue;
        const int why = errno;
        Round result;
        if (why != EWOULDBLOCK) {
            error = why;
            result = Round::Failed;
        } else if (operation == LOCK_SH) {
            result = Round::ExclusiveHolder;   // only an exclusive lock refuses a shared one
        } else if (Flock(fds[i], LOCK_SH | LOCK_NB) != 0) {
            result = Round::ExclusiveHolder;
        } else {
            result = Round::SharedHolders;
            if (back == LOCK_UN)
                Flock(fds[i], LOCK_UN);
        }
        for (size_t j = 0; j < i; ++j)
            if (fds[j] >= 0)
                Flock(fds[j], back == LOCK_UN ? LOCK_UN : LOCK_SH | LOCK_NB);
        return result;
    }
    return Round::Taken;
}

// Tries until the files are locked, another process holds one exclusively, or `waitMs` has
// passed while others held one shared.
Round Acquire(std::vector<int>& fds, const std::vector<DeviceLockFile>& files, int operation, int back,
              uint32_t waitMs, int& error)
{
    const uint32_t start = Clock().TickCount();
    for (;;) {
        const Round round = LockRound(fds, files, operation, back, error);
        if (round != Round::SharedHolders || Clock().TickCount() - start >= waitMs)
            return round;
        Clock().Sleep(10);
    }
}

} // namespace

class DeviceLockHold {
public:
    explicit DeviceLockHold(Key key) : key_(key) {}
    ~DeviceLockHold()
    {
        std::lock_guard<std::mutex> lock(EntriesMutex());
        auto it = Entries().find(key_);
        if (it == Entries().end() || --it->second.Holds > 0)
            return;
        CloseAll(it->second.Fds);   // the kernel drops the locks with the descriptors
        Entries().erase(it);
    }
    DeviceLockHold(const DeviceLockHold&) = delete;
    DeviceLockHold& operator=(const DeviceLockHold&) = delete;

private:
    Key key_;
};

DeviceLockResult TakeDeviceLock(const std::vector<DeviceLockFile>& files, DeviceLockMode mode, uint32_t waitMs)
{
    DeviceLockResult result;
    if (files.empty()) {
        result.Error = EINVAL;
        return result;
    }
    const int first = OpenLockFile(files[0]);
    if (first < 0) {
        result.Error = errno;
        return result;
    }
    struct stat st {};
    if (::fstat(first, &st) != 0) {
        result.Error = errno;
        ::close(first);
        return result;
    }
    const Key key{st.st_dev, st.st_ino};
    const int operation = mode == DeviceLockMode::Exclusive ? LOCK_EX : LOCK_SH;

    std::lock_guard<std::mutex> lock(EntriesMutex());
    auto it = Entries().find(key);
    if (it != Entries().end()) {
        // This process holds the device already: its holders share the locks.
        ::close(first);
        Entry& entry = it->second;
        if (mode == DeviceLockMode::Exclusive && entry.Mode == DeviceLockMode::Shared) {
            const Round round = Acquire(entry.Fds, files, LOCK_EX, LOCK_SH, waitMs, result.Error);
            if (round != Round::Taken) {
                result.InUse = round != Round::Failed;
                return result;
            }
            entry.Mode = DeviceLockMode::Exclusive;
        }
        entry.Holds++;
        result.Hold = std::make_shared<DeviceLockHold>(key);
        return result;
    }
    std::vector<int> fds{first};
    const Round round = Acquire(fds, files, operation, LOCK_UN, mode == DeviceLockMode::Exclusive ? waitMs : 0,
                                result.Error);
    if (round != Round::Taken) {
        CloseAll(fds);
        result.InUse = round != Round::Failed;
        return result;
    }
    Entries()[key] = Entry{std::move(fds), mode, 1};
    result.Hold = std::make_shared<DeviceLockHold>(key);
    return result;
}

} // namespace platform
