/*
 * Keeps one process-wide clock: an atomic pointer holds an installed clock, and a null one selects
 * the steady and system clocks behind SystemClock. FakeClock's members are defined here, and the
 * free functions at the end look the clock up on every call, so SetClock takes effect from the
 * next call.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {
namespace {

class SystemClock : public IClock {
public:
    void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    uint32_t TickCount() override
    {
        auto since = std::chrono::steady_clock::now().time_since_epoch();
        // Truncated to 32 bits, so this wraps after about 49 days, unlike MonotonicMs.
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }

    uint64_t MonotonicMs() override
    {
        auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }

    LocalDateTime Now() override
    {
        auto now = std::chrono::system_clock::now();
        std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm tm{};
        localtime_r(&t, &tm);
        // The millisecond field is the system time's epoch milliseconds modulo 1000.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                             tm.tm_min,         tm.tm_sec,      static_cast<int>(ms)};
    }
};

SystemClock systemClock;
std::atomic<IClock*> current{nullptr};

} // namespace

IClock& Clock()
{
    IClock* c = current.load();
    return c ? *c : systemClock;
}

void SetClock(IClock* clock) { current.store(clock); }

// A fake Sleep moves the tick and monotonic clock and counts the call; Now stays as SetNow left
// it.
void FakeClock::Sleep(uint32_t ms)
{
    sleepCalls_++;
    totalSlept_ += ms;
    tick_ += ms;
    monotonic_ += ms;
}

uint32_t FakeClock::TickCount() { return tick_.load(); }

LocalDateTime FakeClock::Now()
{
    std::lock_guard<std::mutex> lock(nowMutex_);
    return now_;
}

void FakeClock::Advance(uint32_t ms)
{
    tick_ += ms;
    monotonic_ += ms;
}

void FakeClock::SetNow(const LocalDateTime& now)
{
    std::lock_guard<std::mutex> lock(nowMutex_);
    now_ = now;
}

} // namespace platform

void Sleep(uint32_t ms) { platform::Clock().Sleep(ms); }
uint32_t GetTickCount() { return platform::Clock().TickCount(); }
platform::LocalDateTime Now() { return platform::Clock().Now(); }
uint64_t MonotonicMs() { return platform::Clock().MonotonicMs(); }
