// Time as the station sees it: a pause, a millisecond tick and the local date and time.
// Everything goes through one replaceable clock so that tests pay no real time for retry
// pauses and program waits.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform {

struct LocalDateTime {
    int Year = 0;        // e.g. 2026
    int Month = 0;       // 1..12
    int Day = 0;         // 1..31
    int Hour = 0;        // 0..23
    int Minute = 0;      // 0..59
    int Second = 0;      // 0..59
    int Millisecond = 0; // 0..999
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual void Sleep(uint32_t ms) = 0;
    virtual uint32_t TickCount() = 0;   // milliseconds, wraps like the Windows tick
    virtual LocalDateTime Now() = 0;
    // Milliseconds of the monotonic clock, for durations shown to the operator: never steps
    // with the wall clock, does not wrap. A clock without its own gives its tick, which wraps
    // after 49 days.
    virtual uint64_t MonotonicMs() { return TickCount(); }
};

// The clock in force; the system clock unless a test installed another.
IClock& Clock();
// Installs a clock (nullptr restores the system clock). The caller keeps ownership.
void SetClock(IClock* clock);

// A clock for tests: Sleep costs no real time, it only moves the tick forward.
class FakeClock : public IClock {
public:
    void Sleep(uint32_t ms) override;
    uint32_t TickCount() override;
    LocalDateTime Now() override;
    uint64_t MonotonicMs() override { return monotonic_.load(); }

    // Moves the tick and the monotonic clock forward; the wall clock stays (SetNow moves it).
    void Advance(uint32_t ms);
    void SetNow(const LocalDateTime& now);
    uint64_t TotalSlept() const { return totalSlept_.load(); }
    uint32_t SleepCalls() const { return sleepCalls_.load(); }

private:
    std::atomic<uint32_t> tick_{0};
    std::atomic<uint64_t> monotonic_{0};
    std::atomic<uint64_t> totalSlept_{0};
    std::atomic<uint32_t> sleepCalls_{0};
    std::mutex nowMutex_;
    LocalDateTime now_{2026, 1, 2, 3, 4, 5, 0};
};

// The clock of a station that drives simulated devices only: pauses take no time (the tick
// moves on by what was asked), the date and time stay real (the production record and the
// serial numbers carry them). Real devices always keep their pauses.
class InstantPauseClock : public IClock {
public:
    explicit InstantPauseClock(IClock& real) : real_(real) {}
    void Sleep(uint32_t ms) override { skipped_ += ms; }
    uint32_t TickCount() override { return real_.TickCount() + skipped_.load(); }
    LocalDateTime Now() override { return real_.Now(); }
    // Durations the operator sees are real ones: skipped pauses (summed over every thread)
    // are no time that passed.
    uint64_t MonotonicMs() override { return real_.MonotonicMs(); }

private:
    IClock& real_;
    std::atomic<uint32_t> skipped_{0};
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(IClock& clock) { SetClock(&clock); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace platform

// The station's names for the clock services.
void Sleep(uint32_t ms);
uint32_t GetTickCount();
platform::LocalDateTime Now();
// The monotonic milliseconds (platform::IClock::MonotonicMs) of the clock in force.
uint64_t MonotonicMs();
