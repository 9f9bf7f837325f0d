/*
 * Keeps the declared drives, open handles, failure settings and every request under one mutex, so
 * a test thread can look at what another thread did. Open hands out numbered handles for declared
 * letters; PassThrough records each request, then applies in order the handle check, the FailNext
 * count and the responder.
 */
#include "tests/support/scripted_drives.h"

#include <cstring>

#include "platform/lasterror.h"

namespace testsupport {

void ScriptedDrives::AddDrive(char letter, uint32_t type)
{
    std::lock_guard<std::mutex> lock(mutex_);
    drives_[letter] = type;
}

void ScriptedDrives::RemoveDrive(char letter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    drives_.erase(letter);
}

void ScriptedDrives::SetResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void ScriptedDrives::FailNext(int n, uint32_t error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failNext_ = n;
    failError_ = error;
}

void ScriptedDrives::FailOpen(char letter, uint32_t error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failOpen_[letter] = error;
}

std::vector<RecordedRequest> ScriptedDrives::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void ScriptedDrives::ClearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

int ScriptedDrives::OpenCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

int ScriptedDrives::CloseCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
}

int ScriptedDrives::OpenHandles() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(handles_.size());
}

uint32_t ScriptedDrives::LogicalDrives()
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t mask = 0;
    for (const auto& [letter, type] : drives_)
        mask |= 1u << (letter - 'A');
    return mask;
}

uint32_t ScriptedDrives::DriveType(char letter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = drives_.find(letter);
    return it == drives_.end() ? platform::DRIVE_NO_ROOT_DIR : it->second;
}

platform::DeviceHandle ScriptedDrives::Open(const std::string& devicePath)
{
    std::lock_guard<std::mutex> lock(mutex_);
    char letter = platform::DeviceLetter(devicePath);
    auto failed = failOpen_.find(letter);
    // A letter set by FailOpen fails even where it is declared, with its own error in place of 2;
    // a failed open does not count in OpenCount.
    if (letter == 0 || drives_.count(letter) == 0 || failed != failOpen_.end()) {
        SetLastError(failed != failOpen_.end() ? failed->second : 2);
        return platform::DeviceHandle::None();
    }
    opens_++;
    // Handle ids rise from 0 and are never reused, so a closed handle stays unknown to
    // PassThrough.
    int64_t id = nextHandle_++;
    handles_[id] = letter;
    return platform::DeviceHandle(id);
}

void ScriptedDrives::Close(platform::DeviceHandle handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a handle still open counts, so closing twice or closing an unknown handle leaves
    // CloseCount as it was.
    if (handles_.erase(handle.Id()) != 0)
        closes_++;
}

char ScriptedDrives::LetterOf(platform::DeviceHandle handle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle.Id());
    return it == handles_.end() ? 0 : it->second;
}

bool ScriptedDrives::PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request)
{
    RecordedRequest rec;
    rec.Handle = handle.Id();
    rec.Cdb.assign(request.Cdb, request.Cdb + request.CdbLength);
    rec.Direction = request.Direction;
    rec.DataLength = request.DataLength;
    rec.TimeoutSeconds = request.TimeoutSeconds;
    if (request.Direction == platform::DataDirection::Out && request.Data != nullptr)
        rec.DataOut.assign(static_cast<const uint8_t*>(request.Data),
                           static_cast<const uint8_t*>(request.Data) + request.DataLength);
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before any check, so requests that fail here still show in Requests.
        requests_.push_back(rec);
        if (handles_.count(handle.Id()) == 0) {
            SetLastError(6);
            return false;
        }
        // Checked after the handle, so requests on unknown handles do not use up the count: after
        // FailNext(2), the next two requests on open handles fail.
        if (failNext_ > 0) {
            failNext_--;
            SetLastError(failError_);
            return false;
        }
        // The responder is copied under the lock and called after it is released, so it may call
        // Requests or other locking members without locking the mutex twice.
        responder = responder_;
    }
    // The whole transfer moves unless the responder says otherwise.
    request.Transferred = request.Direction == platform::DataDirection::None ? 0 : request.DataLength;
    if (!responder)
        return true;
    // The error set when a responder fails and leaves `error` as it was.
    uint32_t error = 31;
    bool ok = responder(rec, request, error);
    if (!ok)
        SetLastError(error);
    return ok;
}

std::unique_ptr<platform::IVolumeNotifier> ScriptedDrives::CreateVolumeNotifier()
{
    // No notifier: callers get nullptr, with error 120 set.
    SetLastError(120);
    return nullptr;
}

} // namespace testsupport
