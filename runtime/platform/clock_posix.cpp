// Clocks and sleeping on Linux: CLOCK_MONOTONIC and CLOCK_REALTIME read
// directly on every call, nanosleep resumed after signals.
#include "runtime/platform/clock.h"

#include <sched.h>

#include <cerrno>

namespace plat {
namespace {

// A failed clock_gettime goes unnoticed, and the reading stays zero.
timespec ReadClock(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now;
}

} // namespace

uint64_t NanosecondsOf(const timespec& monotonic) {
    return uint64_t(monotonic.tv_sec) * 1000000000ull + uint64_t(monotonic.tv_nsec);
}

uint64_t MillisecondsOf(const timespec& monotonic) { return NanosecondsOf(monotonic) / 1000000ull; }

// Anything below 100 ns is dropped: 1 s and 250 ns give 10000002 plus the epoch offset.
uint64_t FileTimeOf(const timespec& wallClock) {
    return uint64_t(wallClock.tv_sec) * 10000000ull + uint64_t(wallClock.tv_nsec) / 100ull +
           UNIX_EPOCH_AS_FILETIME;
}

// 1500 ms gives 1 s and 500000000 ns, which keeps the nanoseconds below one second as nanosleep
// requires.
timespec SleepInterval(uint32_t milliseconds) {
    timespec interval{};
    interval.tv_sec = time_t(milliseconds / 1000);
    interval.tv_nsec = long(milliseconds % 1000) * 1000000L;
    return interval;
}

uint64_t PerfCounter() { return NanosecondsOf(ReadClock(CLOCK_MONOTONIC)); }

// PerfCounter counts nanoseconds, so a second is 10^9 ticks.
uint64_t PerfFrequency() { return 1000000000ull; }

uint64_t TickCountMs() { return MillisecondsOf(ReadClock(CLOCK_MONOTONIC)); }

uint64_t SystemTimeFileTime() { return FileTimeOf(ReadClock(CLOCK_REALTIME)); }

void SleepMs(uint32_t milliseconds) {
    timespec left = SleepInterval(milliseconds);
    // nanosleep writes the unslept time back into left, so each retry after EINTR sleeps only the
    // remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void YieldThread() { sched_yield(); }

void RaiseTimerResolution() {}

// Callers get null, and WaitTimer and WakeTimer accept it and do nothing.
TimerWait* CreateTimerWait() { return nullptr; }

void WaitTimer(TimerWait*, int64_t) {}

void WakeTimer(TimerWait*) {}

} // namespace plat
