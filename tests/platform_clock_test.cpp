// The runtime's clocks and SleepMs: the conversions of clock readings, the
// live clocks against the system's, and sleeps that signals interrupt.
#include "runtime/platform/clock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Row one of WallClockAsFileTime pins this to the file time of the Unix epoch.
constexpr uint64_t EPOCH = plat::UNIX_EPOCH_AS_FILETIME;

// Nanoseconds are seconds * 1e9 plus tv_nsec. Milliseconds truncate, so 999999 ns is 0 ms and
// 1.999999999 s is 1999.
TEST(Clocks, MonotonicReadingsInNanosecondsAndMilliseconds) {
    struct Row {
        timespec reading;
        uint64_t nanoseconds;
        uint64_t milliseconds;
    };
    const Row rows[] = {
        {{0, 0}, 0, 0},
        {{2, 500000000}, 2500000000ull, 2500},
        {{0, 999999}, 999999, 0},
        {{1, 999999999}, 1999999999ull, 1999},
        {{86400 * 365, 1000000}, 31536000001000000ull, 31536000001ull},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.reading.tv_sec) + " s " + std::to_string(row.reading.tv_nsec) + " ns");
        EXPECT_EQ(plat::NanosecondsOf(row.reading), row.nanoseconds);
        EXPECT_EQ(plat::MillisecondsOf(row.reading), row.milliseconds);
    }
}

// File time counts 100 ns units from EPOCH, so 99 ns is 0 units and 123456789 ns is 1234567 units.
// Negative seconds fall below EPOCH, and -11644473600 s lands exactly on 0.
TEST(Clocks, WallClockAsFileTime) {
    struct Row {
        timespec reading;
        uint64_t fileTime;
    };
    const Row rows[] = {
        {{0, 0}, 116444736000000000ull},                   // the Unix epoch
        {{0, 99}, EPOCH},                                  // below one 100 ns unit
        {{0, 100}, EPOCH + 1},
        {{1, 0}, EPOCH + 10000000},
        {{1700000000, 123456789}, EPOCH + 17000000000000000ull + 1234567},
        {{-1, 0}, EPOCH - 10000000},                       // before 1970
        {{-11644473600, 0}, 0},                            // 1601-01-01
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.reading.tv_sec) + " s " + std::to_string(row.reading.tv_nsec) + " ns");
        EXPECT_EQ(plat::FileTimeOf(row.reading), row.fileTime);
    }
}

// Whole seconds and the remainder in nanoseconds: 1500 ms is 1 s and 500000000 ns, and the largest
// uint32 value splits without overflow.
TEST(Clocks, SleepIntervals) {
    struct Row {
        uint32_t milliseconds;
        time_t seconds;
        long nanoseconds;
    };
    const Row rows[] = {
        {0, 0, 0}, {1, 0, 1000000}, {999, 0, 999000000}, {1000, 1, 0}, {1500, 1, 500000000},
        {4294967295u, 4294967, 295000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.milliseconds);
        const timespec interval = plat::SleepInterval(row.milliseconds);
        EXPECT_EQ(interval.tv_sec, row.seconds);
        EXPECT_EQ(interval.tv_nsec, row.nanoseconds);
    }
}

// With a frequency of 1e9, PerfCounter counts nanoseconds. Bracketing it and TickCountMs between
// two CLOCK_MONOTONIC readings shows they read that clock.
TEST(Clocks, LiveClocksFollowTheSystemClocks) {
    EXPECT_EQ(plat::PerfFrequency(), 1000000000u);
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const uint64_t counter = plat::PerfCounter();
    const uint64_t ticks = plat::TickCountMs();
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_LE(plat::NanosecondsOf(before), counter);
    EXPECT_LE(counter, plat::NanosecondsOf(after));
    EXPECT_LE(plat::MillisecondsOf(before), ticks);
    EXPECT_LE(ticks, plat::MillisecondsOf(after));

    clock_gettime(CLOCK_REALTIME, &before);
    const uint64_t fileTime = plat::SystemTimeFileTime();
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_LE(plat::FileTimeOf(before), fileTime);
    EXPECT_LE(fileTime, plat::FileTimeOf(after));

    // A thousand readings in a row never go backwards.
    uint64_t last = plat::PerfCounter();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = plat::PerfCounter();
        ASSERT_GE(now, last);
        last = now;
    }
    // CreateTimerWait gives null, and the other timer calls accept a null timer and return.
    EXPECT_EQ(plat::CreateTimerWait(), nullptr);
    plat::RaiseTimerResolution();
    plat::WaitTimer(nullptr, 1000);
    plat::WakeTimer(nullptr);
    plat::YieldThread();
}

// Incremented from the signal handler, hence atomic.
std::atomic<int> g_interruptions{0};

void CountInterruption(int) { g_interruptions.fetch_add(1); }

// SleepMs goes on sleeping for the time left after each signal. Were it to
// start over, the last signal's time plus the whole sleep would pass; were it
// to stop, less than the sleep would.
TEST(SleepMs, SleepsOnAfterSignals) {
    // The old action is kept and restored once all the rows have run.
    struct sigaction action {}, previous{};
    action.sa_handler = CountInterruption; // no SA_RESTART: nanosleep returns EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    struct Row {
        uint32_t sleepMs;
        std::vector<int> signalsAtMs;
    };
    // No signal, one at 400 ms of a 600 ms sleep, and three spread through one.
    const Row rows[] = {{300, {}}, {600, {400}}, {600, {150, 300, 450}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sleepMs);
        g_interruptions = 0;
        // The signals go to this thread, the one blocked in SleepMs, not to the signaller.
        const pthread_t sleeper = pthread_self();
        const auto start = std::chrono::steady_clock::now();
        // When the last signal really went out: a busy machine may send it
        // late, and a sleep that starts over would last that long and more.
        std::atomic<long long> lastSentMs{0};
        std::thread signaller([&] {
            for (int at : row.signalsAtMs) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(at));
                lastSentMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start).count();
                pthread_kill(sleeper, SIGUSR1);
            }
        });
        plat::SleepMs(row.sleepMs);
        const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start).count();
        signaller.join();
        // Each signal reached the handler exactly once.
        EXPECT_EQ(g_interruptions.load(), int(row.signalsAtMs.size()));
        // Not shorter than asked, so no signal cut the sleep short.
        EXPECT_GE(slept, row.sleepMs);
        if (!row.signalsAtMs.empty()) {
            // A restart after a signal at 400 ms would end near 1000 ms; resuming with the time
            // left ends near 600 ms, under 400 + 600.
            EXPECT_LT(slept, lastSentMs.load() + row.sleepMs);
        }
    }
    sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
