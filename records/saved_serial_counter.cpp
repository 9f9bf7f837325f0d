#include "records/saved_serial_counter.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/locked_folder.h"
#include "records/rejected_options.h"

namespace {

std::atomic<uint32_t> lockWaitMs{platform::TLockedFolder::DefaultWaitMs};

// option.cfg's folder, the working directory, by its full path for the messages.
std::string OptionsFolder()
{
    const std::string dir = GetCurrentDir();
    return dir.empty() ? "." : dir;
}

// `b` is further on than `a` when it lies less than half the circle ahead of it.
uint32_t FurtherOn(uint32_t a, uint32_t b) { return static_cast<uint32_t>(b - a) < 0x80000000u ? b : a; }

void RefuseUnwritable(const platform::TLockedFolder& folder, const std::string& name)
{
    const std::string why = folder.WhyNotWritable(name);
    if (!why.empty())
        throw EFCreateError(name, why);
}

// An option.cfg that is a link (or has another hard link) is never read or written: the write
// would replace the link, and the file it shares the counter with would stay behind. Nor is a
// FIFO, a device or a socket in its place, which the write's rename would replace without a word.
void RefuseLinked(const std::string& name)
{
    const std::string why = NotOwnFileReason(name);
    if (!why.empty())
        throw EFileRefused(name, why);
}

// The working directory under the counter's lock, option.cfg checked as it stands: never a link.
// Where the lock file cannot be made because the folder takes no new file, that is said of
// option.cfg, which cannot be written there either.
void LockCounter(platform::TLockedFolder& folder, const std::string& name)
{
    folder.Open(OptionsFolder());
    RefuseLinked(name);
    try {
        folder.Lock(kCounterLockFile, lockWaitMs.load());
    } catch (const EFileRefused&) {
        throw;
    } catch (const EFCreateError&) {
        RefuseUnwritable(folder, name);
        throw;
    }
    RefuseLinked(name);
}

// option.cfg's record as it is on the disk, read through the locked folder and never through
// a link: none when there is no file. Raises ERejectedOptions for a file there that is not
// accepted (never written over), and as ReadBoundedTextNoFollowAt when it cannot be read.
std::optional<TOptionSettings> StoredRecord(const platform::TLockedFolder& folder, const std::string& name)
{
    // A folder in its place is no file to read: the write says what is wrong. A link was
    // refused before.
    if (!FileExists(name))
        return std::nullopt;
    const std::string bytes = ReadBoundedTextNoFollowAt(folder.Fd(), name, name, kMaxDataFileBytes);
    const auto* image = reinterpret_cast<const uint8_t*>(bytes.data());
    if (const std::string why = WhyOptionsRejected(image, bytes.size()); !why.empty())
        throw ERejectedOptions(why);
    TOptionSettings stored;
    SettingsFromBytes(stored, image, bytes.size());
    return stored;
}

// Writes `record` as option.cfg, through the locked folder.
void WriteRecordAt(const platform::TLockedFolder& folder, const std::string& name, const TOptionSettings& record)
{
    uint8_t image[kOptionSettingsSize];
    SettingsToBytes(record, image);
    WriteFileReplacingAt(folder.Fd(), name, name, image, sizeof image);
}

} // namespace

void SetCounterLockWait(uint32_t waitMs) { lockWaitMs = waitMs; }

void CheckOptionsFileWritable()
{
    platform::TLockedFolder folder;
    const std::string name = WorkPath(kOptionFile);
    // Under the lock the numbers are taken under: a lock file refused by name (another user's,
    // a link) is said before any command too, not after the device's identification.
    LockCounter(folder, name);
    RefuseUnwritable(folder, name);
}

uint32_t TakeSavedSerialNumbers(uint32_t count, uint32_t& counter, const TOptionSettings& settings, bool bus16Flash)
{
    platform::TLockedFolder folder;
    // The name as it is there now, in any letter case.
    const std::string name = WorkPath(kOptionFile);
    LockCounter(folder, name);
    RefuseUnwritable(folder, name);
    TOptionSettings record = SavedOptions(settings, counter, bus16Flash);
    uint32_t first = counter;
    if (const std::optional<TOptionSettings> stored = StoredRecord(folder, name)) {
        record = *stored;
        first = FurtherOn(counter, stored->SerialCounter);
    }
    record.SerialCounter = first + count;
    WriteRecordAt(folder, name, record);
    counter = first + count;
    return first;
}

void WriteOptionsKeepingCounter(const TOptionSettings& settings, uint32_t& counter, bool bus16Flash, bool operatorSet)
{
    platform::TLockedFolder folder;
    const std::string name = WorkPath(kOptionFile);
    LockCounter(folder, name);
    uint32_t written = counter;
    std::optional<TOptionSettings> stored;
    try {
        stored = StoredRecord(folder, name);
    } catch (const ERejectedOptions&) {
        throw;
    } catch (const std::exception&) {
        // Nothing to keep from a file that cannot be read: the write says what is wrong.
    }
    if (stored && !operatorSet)
        written = FurtherOn(counter, stored->SerialCounter);
    WriteRecordAt(folder, name, SavedOptions(settings, written, bus16Flash));
    counter = written;
}
