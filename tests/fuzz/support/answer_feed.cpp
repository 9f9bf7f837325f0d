/*
 * Encodes and replays the fuzz feed, one entry per pass-through request. AnswerFeed reads each
 * entry as a control byte, an optional short count and an answer, and writes the answer into the
 * request. AnswerRecorder writes entries from another backend's results, and FeedBuilder writes
 * them by hand. Both writers and the reader share AppendAnswer, ShortCount and ShortMoved, so a
 * recorded feed is read back to the same byte counts. Reset must come before requests; handle
 * numbers keep rising across Resets.
 */
#include "tests/fuzz/support/answer_feed.h"

#include <algorithm>
#include <cstring>

#include "platform/lasterror.h"

namespace fuzzsupport {

namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorTransport = 31;
// Sense byte 7, the additional length, becomes 18 - 8 = 10.
constexpr uint8_t kSenseSize = 18;

// The length of the shortest prefix whose repetition gives the bytes (the prefix function's
// period).
size_t ShortestPeriod(const uint8_t* bytes, size_t length)
{
    // border[i] is the longest proper prefix of bytes[0..i] that is also its suffix. Length must
    // be at least 1; AppendAnswer calls this only for more than 64 bytes.
    std::vector<size_t> border(length, 0);
    for (size_t i = 1; i < length; i++) {
        size_t k = border[i - 1];
        while (k > 0 && bytes[i] != bytes[k])
            k = border[k - 1];
        if (bytes[i] == bytes[k])
            k++;
        border[i] = k;
    }
    // For "abcab" the borders are 0,0,0,1,2, giving 5 - 2 = 3: "abc" repeated and cut at 5
    // rebuilds it, even though 3 does not divide 5.
    return length - border[length - 1];
}

} // namespace

void AppendAnswer(std::vector<uint8_t>& feed, const uint8_t* bytes, size_t length)
{
    // Up to 64 bytes are stored raw; the reader takes exactly the request's length, so no count is
    // needed.
    if (length <= kFeedShortAnswer) {
        feed.insert(feed.end(), bytes, bytes + length);
        return;
    }
    size_t n = 0;
    // An all-0xFF answer is stored as n = 0, which the reader expands to 0xFF throughout.
    if (!std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0xFF; }))
        n = std::min<size_t>(ShortestPeriod(bytes, length), 0xFFFF);
    feed.push_back(static_cast<uint8_t>(n));
    feed.push_back(static_cast<uint8_t>(n >> 8));
    feed.insert(feed.end(), bytes, bytes + n);
}

uint8_t ShortCount(size_t moved, size_t length)
{
    if (length == 0)
        return 0;
    // Rounds down and caps at 255: 100 of 300 gives 85, which ShortMoved turns back into 99.
    return static_cast<uint8_t>(std::min<size_t>(moved * 256 / length, 255));
}

// With count at most 255, the result is below length whenever length is nonzero.
size_t ShortMoved(uint8_t count, size_t length) { return length * count / 256; }

// ---- AnswerFeed ---------------------------------------------------------------------------

void AnswerFeed::Reset(const uint8_t* data, size_t size)
{
    // next_ is kept, so a handle from an earlier feed still passes PassThrough's id check.
    data_ = data;
    size_ = size;
    at_ = 0;
    open_ = 0;
    requests_ = 0;
}

bool AnswerFeed::Take(uint8_t& byte)
{
    // On an exhausted feed the byte is left unchanged; callers start it at 0.
    if (at_ >= size_)
        return false;
    byte = data_[at_++];
    return true;
}

// Bit 4 ('E' - 'A') is the only drive reported.
uint32_t AnswerFeed::LogicalDrives() { return 1u << (kFeedLetter - 'A'); }

uint32_t AnswerFeed::DriveType(char letter)
{
    return letter == kFeedLetter ? platform::DRIVE_REMOVABLE : platform::DRIVE_NO_ROOT_DIR;
}

platform::DeviceHandle AnswerFeed::Open(const std::string& devicePath)
{
    if (platform::DeviceLetter(devicePath) != kFeedLetter) {
        SetLastError(kErrorFileNotFound);
        return platform::DeviceHandle::None();
    }
    open_++;
    return platform::DeviceHandle(next_++);
}

void AnswerFeed::Close(platform::DeviceHandle handle)
{
    // Any handle that is not None lowers the count; whether it came from Open is not checked.
    if (!handle.IsNone())
        open_--;
}

bool AnswerFeed::PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request)
{
    // Counted before any check, so failed requests count too.
    requests_++;
    if (handle.IsNone() || handle.Id() >= next_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    uint8_t control = 0;
    // A missing control byte fails the same way as 0xE0..0xFF.
    if (!Take(control) || control >= kFeedTransportFails) {
        SetLastError(kErrorTransport);
        return false;
    }
    request.ScsiStatus = 0;
    request.SenseLength = 0;
    // Status 2 with fixed-format sense (0x70), the key in byte 2, and no data phase.
    if (control & kFeedCheckCondition) {
        request.ScsiStatus = 2;
        request.SenseLength = kSenseSize;
        std::memset(request.Sense, 0, sizeof request.Sense);
        request.Sense[0] = 0x70;
        request.Sense[2] = control & 0x0F;
        request.Sense[7] = kSenseSize - 8;
        return true;
    }
    request.Transferred = request.Direction == platform::DataDirection::None ? 0 : request.DataLength;
    // Data-out and empty requests take no answer bytes from the feed.
    if (request.Direction != platform::DataDirection::In || request.Data == nullptr || request.DataLength == 0)
        return true;
    auto* out = static_cast<uint8_t*>(request.Data);
    size_t length = request.DataLength;
    if (control & kFeedShort) {
        uint8_t count = 0;
        // A missing count byte stays 0, so nothing moves.
        Take(count);
        length = ShortMoved(count, length);
        request.Transferred = static_cast<uint32_t>(length);
        // Zero bytes moved takes no answer, matching the writers, which skip AppendAnswer when
        // moved is 0.
        if (length == 0)
            return true;
    }
    // Whole copies rather than byte loops: a run answers thousands of requests per input.
    if (length <= kFeedShortAnswer) {
        // A feed that runs short leaves the rest of the buffer zero-filled.
        const size_t n = std::min(length, size_ - at_);
        std::memcpy(out, data_ + at_, n);
        std::memset(out + n, 0, length - n);
        at_ += n;
        return true;
    }
    uint8_t lo = 0, hi = 0;
    Take(lo);
    Take(hi);
    // Count 4 on a 512-byte request copies 4 bytes; then copies of 4, 8, …, 256 fill the buffer.
    const size_t n = std::min({size_t(lo) | size_t(hi) << 8, length, size_ - at_});
    if (n == 0) {
        std::memset(out, 0xFF, length);
        return true;
    }
    std::memcpy(out, data_ + at_, n);
    at_ += n;
    // The prefix repeated: each copy doubles what is there.
    for (size_t filled = n; filled < length; filled *= 2)
        std::memcpy(out + filled, out, std::min(filled, length - filled));
    return true;
}

std::unique_ptr<platform::IVolumeNotifier> AnswerFeed::CreateVolumeNotifier() { return nullptr; }

// ---- AnswerRecorder -------------------------------------------------------------------------

bool AnswerRecorder::PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request)
{
    // 0xFF replays as a transport failure.
    if (!inner_.PassThrough(handle, request)) {
        feed_.push_back(0xFF);
        return false;
    }
    if (request.ScsiStatus == 2) {
        // Without at least three sense bytes, the key is recorded as 0.
        const uint8_t key = request.SenseLength > 2 ? request.Sense[2] & 0x0F : 0;
        feed_.push_back(kFeedCheckCondition | key);
        return true;
    }
    const bool dataIn =
        request.Direction == platform::DataDirection::In && request.Data != nullptr && request.DataLength > 0;
    // A short transfer keeps only ShortMoved bytes: 100 of 300 becomes count 85, which replays 99
    // bytes.
    if (dataIn && request.Transferred < request.DataLength) {
        const uint8_t count = ShortCount(request.Transferred, request.DataLength);
        feed_.push_back(kFeedShort);
        feed_.push_back(count);
        const size_t moved = ShortMoved(count, request.DataLength);
        if (moved > 0)
            AppendAnswer(feed_, static_cast<const uint8_t*>(request.Data), moved);
        return true;
    }
    // 0x00 means GOOD with a full transfer; only data-in requests add an answer.
    feed_.push_back(0x00);
    if (dataIn)
        AppendAnswer(feed_, static_cast<const uint8_t*>(request.Data), request.DataLength);
    return true;
}

// ---- FeedBuilder ----------------------------------------------------------------------------

FeedBuilder& FeedBuilder::Answer(const std::vector<uint8_t>& bytes)
{
    feed_.push_back(0x00);
    AppendAnswer(feed_, bytes.data(), bytes.size());
    return *this;
}

FeedBuilder& FeedBuilder::ShortAnswer(const std::vector<uint8_t>& moved, size_t length)
{
    // moved.size() should be below length; otherwise the count caps at 255.
    const uint8_t count = ShortCount(moved.size(), length);
    feed_.push_back(kFeedShort);
    feed_.push_back(count);
    const size_t n = ShortMoved(count, length);
    if (n > 0)
        AppendAnswer(feed_, moved.data(), n);
    return *this;
}

FeedBuilder& FeedBuilder::Done()
{
    feed_.push_back(0x00);
    return *this;
}

FeedBuilder& FeedBuilder::Fail()
{
    feed_.push_back(0xFF);
    return *this;
}

FeedBuilder& FeedBuilder::CheckCondition(uint8_t senseKey)
{
    feed_.push_back(kFeedCheckCondition | (senseKey & 0x0F));
    return *this;
}

} // namespace fuzzsupport
