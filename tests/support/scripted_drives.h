// A drive backend for tests: drives are declared by letter and type, every pass-through
// request is recorded (CDB, direction, length, outgoing data) and answered by a responder
// the test supplies, or fails as the test says.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/drives.h"

namespace testsupport {

struct RecordedRequest {
    int64_t Handle = -1;
    std::vector<uint8_t> Cdb;            // CdbLength bytes
    platform::DataDirection Direction = platform::DataDirection::None;
    uint32_t DataLength = 0;
    uint32_t TimeoutSeconds = 0;
    std::vector<uint8_t> DataOut;        // the bytes sent for a data-out request
};

class ScriptedDrives : public platform::IDriveBackend {
public:
    // Answers one request: fill request.Data for data-in and return true, or return false
    // (with an error number in `error`) to fail the transport. request.Transferred holds the
    // whole length when the responder is called; a responder lowers it for a short answer.
    using Responder = std::function<bool(const RecordedRequest& rec, platform::ScsiRequest& request,
                                         uint32_t& error)>;

    void AddDrive(char letter, uint32_t type);
    void RemoveDrive(char letter);
    void SetResponder(Responder responder);
    // The next `n` requests fail with `error` before the responder is asked.
    void FailNext(int n, uint32_t error = 31);
    // Opening this letter fails with `error`.
    void FailOpen(char letter, uint32_t error = 5);

    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();
    int OpenCount() const;
    int CloseCount() const;
    // Handles opened and not closed yet.
    int OpenHandles() const;

    uint32_t LogicalDrives() override;
    uint32_t DriveType(char letter) override;
    platform::DeviceHandle Open(const std::string& devicePath) override;
    void Close(platform::DeviceHandle handle) override;
    bool PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request) override;
    std::unique_ptr<platform::IVolumeNotifier> CreateVolumeNotifier() override;

    // The letter a handle was opened for (0 when unknown).
    char LetterOf(platform::DeviceHandle handle) const;

private:
    mutable std::mutex mutex_;
    std::map<char, uint32_t> drives_;
    std::map<char, uint32_t> failOpen_;
    std::map<int64_t, char> handles_;
    int64_t nextHandle_ = 0;
    int opens_ = 0;
    int closes_ = 0;
    int failNext_ = 0;
    uint32_t failError_ = 0;
    Responder responder_;
    std::vector<RecordedRequest> requests_;
};

} // namespace testsupport
