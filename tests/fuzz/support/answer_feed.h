// A drive backend whose one drive (E:, removable) answers every request from a byte feed,
// so that the station's real device code runs on answers the fuzzer chooses. Each request
// takes from the feed:
//   one control byte    0xE0..0xFF: the transport fails (last error 31); a feed that has
//                       run out fails every request the same way.
//                       otherwise bit 4 set: the request completes with CHECK CONDITION
//                       (sense key = the low four bits) and no data;
//                       else it completes with GOOD status and, for data-in, an answer;
//                       with bit 5 set a short one:
//   the short count     (bit 5 only) one byte m: the request moves length x m / 256 bytes,
//                       always fewer than its length; the rest of its buffer keeps what it
//                       held. The answer below is of the bytes moved;
//   the answer          up to 64 bytes: that many bytes (0 once the feed runs out);
//                       longer: a 16-bit little-endian count n, then n bytes (no more than
//                       the request or the feed holds), repeated to the request's length
//                       (0xFF throughout when n is 0).
// AnswerRecorder writes the same encoding from another backend's answers, so a run on the
// simulator becomes a seed that replays it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drives.h"

namespace fuzzsupport {

constexpr char kFeedLetter = 'E';
constexpr uint8_t kFeedTransportFails = 0xE0;
constexpr uint8_t kFeedCheckCondition = 0x10;
constexpr uint8_t kFeedShort = 0x20;
constexpr uint32_t kFeedShortAnswer = 64;

class AnswerFeed : public platform::IDriveBackend {
public:
    // A new feed; handles of the previous one are forgotten.
    void Reset(const uint8_t* data, size_t size);
    // Handles opened and not closed since the last Reset.
    int OpenHandles() const { return open_; }
    // Requests answered since the last Reset.
    uint32_t Requests() const { return requests_; }
    // Feed bytes not taken yet.
    size_t Unread() const { return size_ - at_; }

    uint32_t LogicalDrives() override;
    uint32_t DriveType(char letter) override;
    platform::DeviceHandle Open(const std::string& devicePath) override;
    void Close(platform::DeviceHandle handle) override;
    bool PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request) override;
    std::unique_ptr<platform::IVolumeNotifier> CreateVolumeNotifier() override;

private:
    bool Take(uint8_t& byte);

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
    int open_ = 0;
    int64_t next_ = 0;
    uint32_t requests_ = 0;
};

// Passes every request to `inner` (its drive E) and records the answers as a feed.
class AnswerRecorder : public platform::ForwardingDriveBackend {
public:
    explicit AnswerRecorder(platform::IDriveBackend& inner) : ForwardingDriveBackend(inner) {}
    const std::vector<uint8_t>& Feed() const { return feed_; }
    void Clear() { feed_.clear(); }

    bool PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request) override;
    std::unique_ptr<platform::IVolumeNotifier> CreateVolumeNotifier() override { return nullptr; }

private:
    std::vector<uint8_t> feed_;
};

// Builds a feed by hand: one call per request.
class FeedBuilder {
public:
    FeedBuilder& Answer(const std::vector<uint8_t>& bytes);   // GOOD, with these data-in bytes
    FeedBuilder& Done();                                      // GOOD, no data
    FeedBuilder& Fail();                                      // the transport fails
    FeedBuilder& CheckCondition(uint8_t senseKey);
    // GOOD, with `moved` of a request of `length` data-in bytes: length x m / 256 with the
    // largest m that does not pass `moved` (so `moved` itself when length divides into it).
    FeedBuilder& ShortAnswer(const std::vector<uint8_t>& moved, size_t length);
    const std::vector<uint8_t>& Feed() const { return feed_; }

private:
    std::vector<uint8_t> feed_;
};

// The answer encoding of `bytes` for a request of bytes.size() data-in bytes.
void AppendAnswer(std::vector<uint8_t>& feed, const uint8_t* bytes, size_t length);
// The short count byte for `moved` of `length` bytes (moved < length) and the bytes it moves.
uint8_t ShortCount(size_t moved, size_t length);
size_t ShortMoved(uint8_t count, size_t length);

} // namespace fuzzsupport
