#include "records/saved_serial_counter.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/locked_folder.h"

namespace {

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

// option.cfg's record as it is on the disk, read through the locked folder: none when there is
// no file or its record is not accepted. Raises when the file cannot be read.
std::optional<TOptionSettings> StoredRecord(const platform::TLockedFolder& folder, const std::string& name)
{
    if (!FileExists(name))
        return std::nullopt;
    const std::string bytes = ReadBoundedTextAt(folder.Fd(), name, name, kMaxDataFileBytes);
    TOptionSettings stored;
    SettingsFromBytes(stored, reinterpret_cast<const uint8_t*>(bytes.data()), std::min(bytes.size(), kOptionSettingsSize));
    if (!SettingsAccepted(stored))
        return std::nullopt;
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

void CheckOptionsFileWritable()
{
    platform::TLockedFolder folder;
    folder.Take(OptionsFolder());
    RefuseUnwritable(folder, WorkPath(kOptionFile));
}

uint32_t TakeSavedSerialNumbers(uint32_t count, uint32_t& counter, const TOptionSettings& settings, bool bus16Flash)
{
    platform::TLockedFolder folder;
    folder.Take(OptionsFolder());
    // The name as it is there now, in any letter case, under the lock.
    const std::string name = WorkPath(kOptionFile);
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
    folder.Take(OptionsFolder());
    const std::string name = WorkPath(kOptionFile);
    uint32_t written = counter;
    if (!operatorSet) {
        try {
            if (const std::optional<TOptionSettings> stored = StoredRecord(folder, name))
                written = FurtherOn(counter, stored->SerialCounter);
        } catch (const std::exception&) {
            // Nothing to keep from a file that cannot be read: the write says what is wrong.
        }
    }
    WriteRecordAt(folder, name, SavedOptions(settings, written, bus16Flash));
    counter = written;
}
