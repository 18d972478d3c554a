// Fibers of the runtime for real: a million switches between two fibers and
// the thread's own with stacks, registers and floating-point control words
// (x87 and SSE rounding, SSE flush-to-zero) intact, deep recursion near the
// end of a 64 KiB stack, stacks returned by DeleteFiber, fibers on several
// threads and moving between threads, and the abort of an entry that returns.
#include "runtime/platform/fibers.h"

#include "runtime/platform/threads.h"
#include "tests/support/proc_self.h"
#include "tests/support/sanitizers.h"

#include <gtest/gtest.h>

#include <fenv.h>
#include <pthread.h>
#include <signal.h>
#include <xmmintrin.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VELKOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKOR_TEST_ASAN 1
#endif
#endif
#if defined(VELKOR_TEST_ASAN)
#include <sanitizer/asan_interface.h>
// Frames move to AddressSanitizer's fake stacks, one per fiber, as clang's
// builds do by default: the switches must tell it which fake stack is whose
// and when one is no longer needed.
extern "C" __attribute__((used)) const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }
extern "C" int __asan_option_detect_stack_use_after_return; // the option as the run has it
#endif

namespace {

using testsupport::Mapping;
using testsupport::MappingAt;

using testsupport::ADDRESS_SANITIZER;
using testsupport::THREAD_SANITIZER;

constexpr uintptr_t GUARD = uintptr_t(64) << 10; // below every fiber stack

// Three contexts pass control round: main -> a -> b -> main. Each keeps values
// of its own in callee-saved registers, on its stack, in its floating-point
// rounding mode (x87 control word and MXCSR) and in MXCSR's flush-to-zero
// bit, and checks them after every switch.
struct Ring {
    plat::FiberHandle main = nullptr;
    plat::FiberHandle a = nullptr;
    plat::FiberHandle b = nullptr;
    uint64_t rounds = 0;
    uint64_t switches = 0;
    uint64_t damaged = 0; // checks that failed
    const void* frameA = nullptr;
    const void* frameB = nullptr;
};

// One turn of `self` per round: check, then pass control to `next`.
void Turn(Ring& ring, uint64_t seed, int rounding, plat::FiberHandle next, uint64_t rounds) {
    uint64_t stack[64];
    for (uint64_t i = 0; i < 64; ++i) stack[i] = seed * 0x9E3779B97F4A7C15ull + i;
    fesetround(rounding);
    const bool flushToZero = seed & 1;
    _MM_SET_FLUSH_ZERO_MODE(flushToZero ? _MM_FLUSH_ZERO_ON : _MM_FLUSH_ZERO_OFF);
    const unsigned control = _mm_getcsr() & ~0x3Fu; // without the sticky exception flags
    register uint64_t rbx asm("rbx") = seed ^ 0xB0;
    register uint64_t r12 asm("r12") = seed ^ 0x12;
    register uint64_t r13 asm("r13") = seed ^ 0x13;
    register uint64_t r14 asm("r14") = seed ^ 0x14;
    register uint64_t r15 asm("r15") = seed ^ 0x15;
    for (uint64_t round = 0; round < rounds; ++round) {
        asm volatile("" : "+r"(rbx), "+r"(r12), "+r"(r13), "+r"(r14), "+r"(r15)::"memory");
        ++ring.switches;
        plat::SwitchToFiber(next);
        asm volatile("" : "+r"(rbx), "+r"(r12), "+r"(r13), "+r"(r14), "+r"(r15)::"memory");
        if (rbx != (seed ^ 0xB0) || r12 != (seed ^ 0x12) || r13 != (seed ^ 0x13) || r14 != (seed ^ 0x14) ||
            r15 != (seed ^ 0x15))
            ++ring.damaged;
        if (fegetround() != rounding) ++ring.damaged; // the x87 control word
        if ((_mm_getcsr() & ~0x3Fu) != control) ++ring.damaged;
        const uint64_t i = round & 63;
        if (stack[i] != seed * 0x9E3779B97F4A7C15ull + i) ++ring.damaged;
    }
}

void RingA(void* param) {
    auto& ring = *static_cast<Ring*>(param);
    ring.frameA = __builtin_frame_address(0);
    Turn(ring, 0xA, FE_UPWARD, ring.b, ring.rounds);
    for (;;) plat::SwitchToFiber(ring.main);
}

void RingB(void* param) {
    auto& ring = *static_cast<Ring*>(param);
    ring.frameB = __builtin_frame_address(0);
    Turn(ring, 0xB, FE_DOWNWARD, ring.main, ring.rounds);
    for (;;) plat::SwitchToFiber(ring.main);
}

// Runs `rounds` rounds on the calling thread; the number of failed checks.
uint64_t RunRing(uint64_t rounds, uint64_t* switches = nullptr) {
    Ring ring;
    ring.rounds = rounds;
    ring.main = plat::CurrentThreadFiber();
    ring.a = plat::CreateFiber(64 << 10, RingA, &ring);
    ring.b = plat::CreateFiber(64 << 10, RingB, &ring);
    if (!ring.a || !ring.b) return ~uint64_t(0);
    const int rounding = fegetround();
    const unsigned csr = _mm_getcsr();
    Turn(ring, 0xC, FE_TOWARDZERO, ring.a, rounds);
    fesetround(rounding);
    _mm_setcsr(csr);
    // Each fiber ran on a stack of its own.
    const Mapping stackA = MappingAt(ring.frameA);
    const Mapping stackB = MappingAt(ring.frameB);
    if (stackA.end - stackA.begin != (64 << 10) || stackB.end - stackB.begin != (64 << 10) ||
        stackA.begin == stackB.begin)
        ++ring.damaged;
    plat::DeleteFiber(ring.a);
    plat::DeleteFiber(ring.b);
    if (switches) *switches = ring.switches;
    return ring.damaged;
}

TEST(Fibers, MillionSwitchesKeepStacksAndRegisters) {
    uint64_t switches = 0;
    EXPECT_EQ(RunRing(333334, &switches), 0u);
    EXPECT_GE(switches, 1000000u);
    EXPECT_EQ(plat::CurrentThreadFiber(), plat::CurrentThreadFiber());
}

uint32_t RingOnThread(void* param) {
    *static_cast<uint64_t*>(param) = RunRing(20000);
    return 0;
}

TEST(Fibers, EachThreadHasItsOwnFibers) {
    uint64_t damaged[3] = {1, 1, 1};
    plat::ThreadHandle threads[3];
    for (int i = 0; i < 3; ++i) {
        threads[i] = plat::CreateThread(RingOnThread, &damaged[i], 0, false, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    for (int i = 0; i < 3; ++i) {
        plat::JoinThread(threads[i]);
        plat::CloseThread(threads[i]);
        EXPECT_EQ(damaged[i], 0u) << "thread " << i;
    }
}

// A fiber handed from one thread to another: it goes back to whichever fiber
// `back` names.
struct Travel {
    plat::FiberHandle fiber = nullptr;
    std::atomic<plat::FiberHandle> back{nullptr};
    uint32_t threads[2] = {};
    uint64_t canary = 0;
};

void Traveller(void* param) {
    auto& travel = *static_cast<Travel*>(param);
    const uint64_t canary = 0x7EA7EA7EA7EA7EA7ull;
    for (int leg = 0; leg < 2; ++leg) {
        travel.threads[leg] = plat::CurrentThreadId();
        travel.canary = canary;
        plat::SwitchToFiber(travel.back.load());
    }
    for (;;) plat::SwitchToFiber(travel.back.load());
}

uint32_t RunTravellerLeg(void* param) {
    auto& travel = *static_cast<Travel*>(param);
    travel.back = plat::CurrentThreadFiber();
    plat::SwitchToFiber(travel.fiber);
    return 0;
}

TEST(Fibers, FiberContinuesOnAnotherThread) {
    Travel travel;
    travel.fiber = plat::CreateFiber(128 << 10, Traveller, &travel);
    ASSERT_NE(travel.fiber, nullptr);
    uint32_t ids[2] = {};
    for (int leg = 0; leg < 2; ++leg) {
        plat::ThreadHandle thread = plat::CreateThread(RunTravellerLeg, &travel, 0, false, &ids[leg]);
        ASSERT_NE(thread, nullptr);
        plat::JoinThread(thread);
        plat::CloseThread(thread);
    }
    EXPECT_EQ(travel.threads[0], ids[0]);
    EXPECT_EQ(travel.threads[1], ids[1]);
    EXPECT_EQ(travel.canary, 0x7EA7EA7EA7EA7EA7ull);
    plat::DeleteFiber(travel.fiber);
}

// Recursion until less than `margin` bytes of the fiber's stack are left.
struct Dive {
    plat::FiberHandle main = nullptr;
    uintptr_t stackBottom = 0;
    uintptr_t stackTop = 0;
    size_t margin = 0;
    size_t deepest = 0; // bytes of stack in use at the deepest frame
    int depth = 0;
    bool intact = true;
};

__attribute__((noinline)) uint64_t Descend(Dive& dive, int level) {
    volatile uint8_t frame[256];
    for (size_t i = 0; i < sizeof frame; ++i) frame[i] = uint8_t(level + i);
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    uint64_t sum = 0;
    if (here - dive.stackBottom > dive.margin) {
        sum = Descend(dive, level + 1);
    } else {
        dive.depth = level;
        dive.deepest = dive.stackTop - here;
    }
    for (size_t i = 0; i < sizeof frame; ++i) {
        if (frame[i] != uint8_t(level + i)) dive.intact = false;
        sum += frame[i];
    }
    return sum;
}

void DiveEntry(void* param) {
    auto& dive = *static_cast<Dive*>(param);
    const Mapping stack = MappingAt(__builtin_frame_address(0));
    dive.stackBottom = stack.begin;
    dive.stackTop = stack.end;
    const uint64_t sum = Descend(dive, 0);
    if (sum == 0) dive.intact = false;
    for (;;) plat::SwitchToFiber(dive.main);
}

TEST(Fibers, RecursionNearTheEndOfA64KiBStack) {
    Dive dive;
    dive.main = plat::CurrentThreadFiber();
    // Sanitizer instrumentation makes frames larger and calls deeper.
    dive.margin = ADDRESS_SANITIZER ? 8192 : 2048;
    plat::FiberHandle fiber = plat::CreateFiber(64 << 10, DiveEntry, &dive);
    ASSERT_NE(fiber, nullptr);
    plat::SwitchToFiber(fiber);
    EXPECT_EQ(dive.stackTop - dive.stackBottom, uintptr_t(64 << 10));
    EXPECT_TRUE(dive.intact);
    EXPECT_GT(dive.depth, 10);
    EXPECT_GE(dive.deepest, size_t(64 << 10) - dive.margin - 1024) << "frames used " << dive.deepest << " bytes";
    // Below the stack lies an inaccessible guard region of 64 KiB.
    const Mapping guard = MappingAt(reinterpret_cast<void*>(dive.stackBottom - 1));
    EXPECT_EQ(guard.permissions, "---p");
    EXPECT_EQ(guard.end, dive.stackBottom);
    EXPECT_EQ(guard.end - guard.begin, GUARD);
    plat::DeleteFiber(fiber);
}

void Bottomless(void* param);
__attribute__((noinline)) uint64_t Fall(uint64_t level) {
    volatile uint8_t frame[512];
    frame[0] = uint8_t(level);
    if (level > (uint64_t(1) << 40)) return frame[0]; // never: the guard region comes first
    return Fall(level + 1) + frame[0];
}
void Bottomless(void*) {
    const volatile uint64_t result = Fall(0);
    (void)result;
}

TEST(FibersDeathTest, OverflowMeetsTheGuardRegion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto overflow = [] {
        plat::CurrentThreadFiber();
        plat::FiberHandle fiber = plat::CreateFiber(64 << 10, Bottomless, nullptr);
        plat::SwitchToFiber(fiber);
    };
    // A sanitizer reports the overflow itself and exits (1 or 66).
    if (ADDRESS_SANITIZER || THREAD_SANITIZER)
        EXPECT_EXIT(overflow(), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
                    "stack-overflow");
    else
        EXPECT_EXIT(overflow(), ::testing::KilledBySignal(SIGSEGV), "");
}

void Unused(void*) {}

bool IsOld(const std::vector<Mapping>& before, const Mapping& mapping) {
    for (const Mapping& old : before)
        if (old.begin == mapping.begin && old.end == mapping.end) return true;
    return false;
}

TEST(Fibers, StackSizesAndDeleteReturnsTheStack) {
    struct Row {
        size_t asked;
        size_t mapped; // 0: CreateFiber fails
    };
    const Row rows[] = {
        {0, 0}, {1, 4096}, {4097, 8192}, {64 << 10, 64 << 10}, {1 << 20, 1 << 20},
        {size_t(1) << 62, 0}, // more address space than exists
        {SIZE_MAX, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asked);
        const std::vector<Mapping> before = testsupport::ReadMappings();
        plat::FiberHandle fiber = plat::CreateFiber(row.asked, Unused, nullptr);
        if (row.mapped == 0) {
            EXPECT_EQ(fiber, nullptr);
            continue;
        }
        ASSERT_NE(fiber, nullptr);
        // The stack is a new mapping of its own, with an inaccessible guard
        // region below it, until the fiber is deleted.
        Mapping stack;
        for (const Mapping& mapping : testsupport::ReadMappings()) {
            if (mapping.permissions != "rw-p" || mapping.end - mapping.begin != row.mapped) continue;
            if (IsOld(before, mapping)) continue;
            const Mapping below = MappingAt(reinterpret_cast<void*>(mapping.begin - 1));
            if (below.permissions == "---p" && below.end == mapping.begin && below.begin == mapping.begin - GUARD)
                stack = mapping;
        }
        ASSERT_NE(stack.begin, 0u);
        plat::DeleteFiber(fiber);
        EXPECT_FALSE(testsupport::AnyMappingIn(stack.begin - GUARD, stack.end));
    }
}

// The signal mask is the thread's, as the kernel keeps it: a switch neither
// saves nor restores it.
struct MaskProbe {
    plat::FiberHandle main = nullptr;
    bool blockedInFiberAfterReturn = true;
};

bool Usr2Blocked() {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGUSR2) == 1;
}

void BlockUsr2(void* param) {
    auto& probe = *static_cast<MaskProbe*>(param);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
    plat::SwitchToFiber(probe.main);
    probe.blockedInFiberAfterReturn = Usr2Blocked();
    for (;;) plat::SwitchToFiber(probe.main);
}

TEST(Fibers, SignalMaskStaysWithTheThread) {
    MaskProbe probe;
    probe.main = plat::CurrentThreadFiber();
    ASSERT_FALSE(Usr2Blocked());
    plat::FiberHandle fiber = plat::CreateFiber(64 << 10, BlockUsr2, &probe);
    ASSERT_NE(fiber, nullptr);
    plat::SwitchToFiber(fiber);
    EXPECT_TRUE(Usr2Blocked()); // blocked by the fiber, on this thread
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_UNBLOCK, &usr2, nullptr);
    plat::SwitchToFiber(fiber);
    EXPECT_FALSE(probe.blockedInFiberAfterReturn); // unblocked here, so for the fiber too
    plat::DeleteFiber(fiber);
}

void ReturnAtOnce(void*) {}

TEST(FibersDeathTest, EntryReturningAbortsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat::CurrentThreadFiber();
            plat::SwitchToFiber(plat::CreateFiber(64 << 10, ReturnAtOnce, nullptr));
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

// What a fiber's first frame sees of its stack.
struct FirstFrame {
    plat::FiberHandle main = nullptr;
    uintptr_t frame = 0;        // the entry's frame address
    uintptr_t alignedLocal = 0; // a 16-byte aligned local's address
    uintptr_t calleeFrame = 0;
};

__attribute__((noinline)) void RecordCallee(FirstFrame& first) {
    first.calleeFrame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

void RecordFirstFrame(void* param) {
    auto& first = *static_cast<FirstFrame*>(param);
    alignas(16) volatile uint8_t local[16] = {};
    local[0] = 1;
    first.frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    first.alignedLocal = reinterpret_cast<uintptr_t>(&local[0]);
    RecordCallee(first);
    for (;;) plat::SwitchToFiber(first.main);
}

// The entry is called as the calling convention asks: with the stack pointer
// 16-byte aligned at the call, which code the compiler makes relies on (a
// 16-byte aligned local, SSE stores to the stack), whatever the stack's size.
TEST(Fibers, FirstFrameIsSixteenByteAligned) {
    for (const size_t stackSize : {size_t(4096), size_t(64) << 10, size_t(100000), size_t(1) << 20}) {
        SCOPED_TRACE(stackSize);
        FirstFrame first;
        first.main = plat::CurrentThreadFiber();
        plat::FiberHandle fiber = plat::CreateFiber(stackSize, RecordFirstFrame, &first);
        ASSERT_NE(fiber, nullptr);
        plat::SwitchToFiber(fiber);
        EXPECT_EQ(first.frame % 16, 0u);
        EXPECT_EQ(first.alignedLocal % 16, 0u);
        EXPECT_EQ(first.calleeFrame % 16, 0u);
        EXPECT_LT(first.calleeFrame, first.frame);
        plat::DeleteFiber(fiber);
    }
}

// A fiber that runs a frame with a local whose address escapes (under
// AddressSanitizer such frames live on the fiber's fake stack), then ends.
struct Brief {
    plat::FiberHandle main = nullptr;
    bool fakeStack = false; // the fiber had a fake stack
    uint64_t sum = 0;
};

__attribute__((noinline)) void UseEscapingLocal(Brief& brief) {
    uint64_t values[64];
    for (uint64_t i = 0; i < 64; ++i) values[i] = i;
    volatile uint64_t* escaped = values;
    brief.sum += escaped[63];
#if defined(VELKOR_TEST_ASAN)
    brief.fakeStack = brief.fakeStack || __asan_get_current_fake_stack() != nullptr;
#endif
}

void BriefEntry(void* param) {
    auto& brief = *static_cast<Brief*>(param);
    UseEscapingLocal(brief);
    plat::SwitchToFiber(brief.main);
    UseEscapingLocal(brief);
    for (;;) plat::SwitchToFiber(brief.main);
}

// Fibers made, run and deleted by the thousand leave the process's address
// space as it was: their stacks, records and whatever a sanitizer kept for
// them are returned (AddressSanitizer's fake stacks, about 1 MiB each, once
// stayed behind for every deleted fiber).
TEST(Fibers, DeletedFibersLeaveNothingBehind) {
    constexpr int FIBERS = 2000;
    Brief brief;
    brief.main = plat::CurrentThreadFiber();
    auto runOne = [&brief] {
        plat::FiberHandle fiber = plat::CreateFiber(64 << 10, BriefEntry, &brief);
        if (!fiber) return false;
        plat::SwitchToFiber(fiber);
        plat::SwitchToFiber(fiber);
        plat::DeleteFiber(fiber);
        return true;
    };
    // The first ones settle what the process keeps anyway (allocator pools).
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(runOne());
    const long before = testsupport::StatusKiB("VmSize");
    ASSERT_GT(before, 0);
    for (int i = 0; i < FIBERS; ++i) ASSERT_TRUE(runOne()) << i;
    const long after = testsupport::StatusKiB("VmSize");
    std::printf("address space: %ld KiB before, %ld KiB after %d fibers%s\n", before, after, FIBERS,
                brief.fakeStack ? " with fake stacks" : "");
    EXPECT_EQ(brief.sum, uint64_t(63) * 2 * (FIBERS + 50));
    // A fiber's stack alone is 128 KiB with its guard region: what stays
    // behind is far less than one stack per fiber.
    EXPECT_LT(after - before, long(32) << 10);
#if defined(VELKOR_TEST_ASAN)
    EXPECT_TRUE(brief.fakeStack || !__asan_option_detect_stack_use_after_return);
#endif
}

TEST(Fibers, ThreadFiberIsNotDeleted) {
    plat::FiberHandle self = plat::CurrentThreadFiber();
    plat::DeleteFiber(self); // left to the thread
    EXPECT_EQ(plat::CurrentThreadFiber(), self);
    plat::DeleteFiber(nullptr);
}

} // namespace
