#pragma once
// Clocks, sleeping and the (empty on Linux) high-resolution timer services of
// the platform layer, in the form the game runtime uses. Any thread may call
// any of these; nothing here keeps state.
#include <cstdint>
#include <ctime>

namespace plat {

// 1601-01-01 to 1970-01-01 in 100-nanosecond units.
constexpr uint64_t UNIX_EPOCH_AS_FILETIME = 116444736000000000ull;

// The monotonic clock in nanoseconds; PerfFrequency() ticks per second.
uint64_t PerfCounter();
uint64_t PerfFrequency();
// The monotonic clock in whole milliseconds.
uint64_t TickCountMs();
// The wall clock in 100-nanosecond units since 1601-01-01 (UTC).
uint64_t SystemTimeFileTime();

// Sleeps the whole time even when signals interrupt it; any other failure of
// the system's sleep ends it early.
void SleepMs(uint32_t milliseconds);
void YieldThread();

// Waitable high-resolution timers do not exist on this platform: raising the
// timer resolution does nothing, CreateTimerWait() returns null and waiting on
// or waking a timer does nothing.
struct TimerWait;
void RaiseTimerResolution();
TimerWait* CreateTimerWait();
void WaitTimer(TimerWait* timer, int64_t dueTime);
void WakeTimer(TimerWait* timer);

// The conversions behind the functions above, for a given clock reading.
uint64_t NanosecondsOf(const timespec& monotonic);
uint64_t MillisecondsOf(const timespec& monotonic);
uint64_t FileTimeOf(const timespec& wallClock);
// The interval SleepMs(milliseconds) asks the system for.
timespec SleepInterval(uint32_t milliseconds);

} // namespace plat
