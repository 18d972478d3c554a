// Threads of the runtime: the suspended start and the suspend count, stack
// sizes (with the default stack for sizes the system refuses, also under an
// address-space limit), the guard region and the alternate signal stack,
// failures, ExitThread, priorities read back as nice values and names read
// back from /proc.
#include "runtime/platform/threads.h"

#include "runtime/platform/clock.h"
#include "tests/support/proc_self.h"
#include "tests/support/sanitizers.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#if !defined(AT_MINSIGSTKSZ)
#define AT_MINSIGSTKSZ 51
#endif

namespace {

using testsupport::ThreadName;
using testsupport::ThreadNice;

struct Probe {
    std::atomic<bool> ran{false};
    std::atomic<uint32_t> tid{0};
};

uint32_t RecordRun(void* param) {
    auto* probe = static_cast<Probe*>(param);
    probe->tid = plat::CurrentThreadId();
    probe->ran = true;
    return 0;
}

TEST(Threads, SuspendedStartAndResumeCounts) {
    struct Row {
        bool suspended;
        bool wantId;
    };
    const Row rows[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.suspended ? "suspended" : "running") + (row.wantId ? ", id" : ", no id"));
        Probe probe;
        uint32_t id = 0;
        plat::ThreadHandle thread = plat::CreateThread(RecordRun, &probe, 0, row.suspended, row.wantId ? &id : nullptr);
        ASSERT_NE(thread, nullptr);
        if (row.wantId) {
            EXPECT_NE(id, 0u);
            EXPECT_NE(id, plat::CurrentThreadId());
        }
        if (row.suspended) {
            // The thread exists and waits before its entry.
            plat::SleepMs(30);
            EXPECT_FALSE(probe.ran.load());
            if (row.wantId) {
                EXPECT_NE(ThreadName(id), "");
            }
            EXPECT_EQ(plat::ResumeThread(thread), 1u);
        }
        plat::JoinThread(thread);
        EXPECT_TRUE(probe.ran.load());
        if (row.wantId) {
            EXPECT_EQ(probe.tid.load(), id);
        }
        EXPECT_EQ(plat::ResumeThread(thread), 0u); // nothing left to resume
        plat::CloseThread(thread);
    }
}

struct StackProbe {
    size_t stackSize = 0;
    size_t guardSize = 0;      // of the inaccessible mapping right below the stack
    bool alternateStack = false; // the thread has an alternate signal stack
    uintptr_t alternateBase = 0;
    size_t alternateSize = 0;
};

uint32_t RecordStack(void* param) {
    auto* probe = static_cast<StackProbe*>(param);
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        probe->stackSize = size;
        pthread_attr_destroy(&attributes);
    }
    const testsupport::Mapping stack = testsupport::MappingAt(__builtin_frame_address(0));
    const testsupport::Mapping guard = testsupport::MappingAt(reinterpret_cast<void*>(stack.begin - 1));
    if (guard.permissions == "---p" && guard.end == stack.begin) probe->guardSize = guard.end - guard.begin;
    stack_t alternate{};
    probe->alternateStack = sigaltstack(nullptr, &alternate) == 0 && !(alternate.ss_flags & SS_DISABLE) &&
                            alternate.ss_size >= 16384;
    if (probe->alternateStack) {
        probe->alternateBase = reinterpret_cast<uintptr_t>(alternate.ss_sp);
        probe->alternateSize = alternate.ss_size;
    }
    return 0;
}

size_t DefaultStackSize() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

TEST(Threads, StackSizesAndTheFallBack) {
    const size_t fallBack = DefaultStackSize();
    ASSERT_GT(fallBack, size_t(512) << 10);
    // Whether the system maps a stack larger than its memory depends on its
    // overcommit policy (vm.overcommit_memory 1 maps up to the address
    // space): such a size gives either that stack or the default one.
    enum class Gets { Asked, Default, AskedOrDefault };
    struct Row {
        size_t asked;
        Gets gets;
    };
    const Row rows[] = {
        {0, Gets::Default},
        {1, Gets::Default},   // refused
        {100, Gets::Default}, // refused
        {256 << 10, Gets::Asked},
        {fallBack * 2, Gets::Asked},
        {size_t(4) << 40, Gets::AskedOrDefault},  // more than there is memory for
        {size_t(1) << 46, Gets::AskedOrDefault},  // half the address space
        {size_t(1) << 58, Gets::Default},         // more than any address space (also with 5-level paging)
        {SIZE_MAX - 4095, Gets::Default},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asked);
        StackProbe probe;
        errno = 0;
        plat::ThreadHandle thread = plat::CreateThread(RecordStack, &probe, row.asked, false, nullptr);
        ASSERT_NE(thread, nullptr) << errno;
        plat::JoinThread(thread);
        plat::CloseThread(thread);
        switch (row.gets) {
        case Gets::Asked:
            EXPECT_GE(probe.stackSize, row.asked);
            EXPECT_LT(probe.stackSize, row.asked + (size_t(1) << 20));
            break;
        case Gets::Default: EXPECT_EQ(probe.stackSize, fallBack); break;
        case Gets::AskedOrDefault:
            EXPECT_TRUE(probe.stackSize == fallBack || probe.stackSize >= row.asked) << probe.stackSize;
            break;
        }
        EXPECT_GE(probe.guardSize, size_t(64) << 10);
        EXPECT_TRUE(probe.alternateStack);
    }
}

// The alternate signal stack holds the handlers' 64 KiB and four signal
// frames of the size this kernel asks for; a thread that ends hands its
// stack to the next one, which starts on it as a fresh stack.
TEST(Threads, AlternateSignalStacksFollowTheKernelAndAreReused) {
    if (testsupport::ADDRESS_SANITIZER)
        GTEST_SKIP() << "AddressSanitizer gives every thread an alternate signal stack of its own";
    const size_t kernelFrame = getauxval(AT_MINSIGSTKSZ);
    std::printf("the kernel's signal frame: %zu bytes\n", kernelFrame);
    std::vector<uintptr_t> bases;
    for (int i = 0; i < 8; ++i) {
        StackProbe probe;
        plat::ThreadHandle thread = plat::CreateThread(RecordStack, &probe, 0, false, nullptr);
        ASSERT_NE(thread, nullptr);
        plat::JoinThread(thread);
        plat::CloseThread(thread);
        ASSERT_TRUE(probe.alternateStack);
        EXPECT_GE(probe.alternateSize, (size_t(64) << 10) + 4 * kernelFrame);
        EXPECT_EQ(probe.alternateSize % 4096, 0u);
        // An inaccessible page below it.
        EXPECT_EQ(testsupport::MappingAt(reinterpret_cast<void*>(probe.alternateBase - 1)).permissions, "---p");
        bases.push_back(probe.alternateBase);
    }
    // One thread at a time: all but the first start on a stack an earlier
    // one ended with.
    std::sort(bases.begin(), bases.end());
    EXPECT_LE(std::unique(bases.begin(), bases.end()) - bases.begin(), 2);
}

// Limits this process's address space to what it uses now plus `room` bytes.
bool LimitAddressSpace(size_t room) {
    const long used = testsupport::StatusKiB("VmSize");
    if (used <= 0) return false;
    const rlimit limit{size_t(used) * 1024 + room, size_t(used) * 1024 + room};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// In the child of a death test: exits with 0 when a thread asking for
// `asked` bytes of stack under an address-space limit of `room` more bytes
// runs on the default stack, with 2 + errno when none starts.
void StackUnderLimit(size_t room, size_t asked) {
    if (!LimitAddressSpace(room)) _exit(1);
    StackProbe probe;
    errno = 0;
    plat::ThreadHandle thread = plat::CreateThread(RecordStack, &probe, asked, false, nullptr);
    if (!thread) _exit(2 + errno);
    plat::JoinThread(thread);
    _exit(probe.stackSize == DefaultStackSize() ? 0 : 1);
}

TEST(ThreadsDeathTest, RefusedStackUnderAnAddressSpaceLimitGivesTheDefault) {
    if (testsupport::ADDRESS_SANITIZER || testsupport::THREAD_SANITIZER)
        GTEST_SKIP() << "the sanitizers' shadow memory needs far more address space than the limit leaves";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 512 MiB asked, 256 MiB of room: the default stack of 8 MiB fits.
    EXPECT_EXIT(StackUnderLimit(size_t(256) << 20, size_t(512) << 20), ::testing::ExitedWithCode(0), "");
}

TEST(ThreadsDeathTest, FailedStartReportsErrno) {
    if (testsupport::ADDRESS_SANITIZER || testsupport::THREAD_SANITIZER)
        GTEST_SKIP() << "the sanitizers' shadow memory needs far more address space than the limit leaves";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Not even the default stack fits in 1 MiB: no thread, errno EAGAIN.
    EXPECT_EXIT(StackUnderLimit(size_t(1) << 20, size_t(512) << 20), ::testing::ExitedWithCode(2 + EAGAIN), "");
}

struct ExitProbe {
    std::atomic<bool> beforeExit{false};
    std::atomic<bool> afterExit{false};
};

void LeaveFromDeepInside(ExitProbe* probe) {
    probe->beforeExit = true;
    plat::ExitThread(7);
}

uint32_t ExitEarly(void* param) {
    auto* probe = static_cast<ExitProbe*>(param);
    LeaveFromDeepInside(probe);
    probe->afterExit = true;
    return 0;
}

TEST(Threads, ExitThreadEndsTheThread) {
    ExitProbe probe;
    plat::ThreadHandle thread = plat::CreateThread(ExitEarly, &probe, 0, false, nullptr);
    ASSERT_NE(thread, nullptr);
    plat::JoinThread(thread);
    plat::CloseThread(thread);
    EXPECT_TRUE(probe.beforeExit.load());
    EXPECT_FALSE(probe.afterExit.load());
}

// Whether this process may lower a thread's nice value (CAP_SYS_NICE or
// RLIMIT_NICE); tried on a scratch thread.
bool MayLowerNice() {
    bool may = false;
    std::thread scratch([&] {
        const id_t tid = id_t(syscall(SYS_gettid));
        may = setpriority(PRIO_PROCESS, tid, 5) == 0 && setpriority(PRIO_PROCESS, tid, -5) == 0;
    });
    scratch.join();
    return may;
}

uint32_t Idle(void*) { return 0; }

TEST(Threads, PrioritiesAreNiceValues) {
    const bool mayLower = MayLowerNice();
    struct Row {
        plat::ThreadPriority priority;
        int nice;
    };
    const Row rows[] = {
        {plat::ThreadPriority::Lowest, 10},     {plat::ThreadPriority::BelowNormal, 5},
        {plat::ThreadPriority::Normal, 0},      {plat::ThreadPriority::AboveNormal, -5},
        {plat::ThreadPriority::Highest, -10},   {plat::ThreadPriority(7), 0},
        {plat::ThreadPriority(-1), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.priority));
        EXPECT_EQ(plat::NiceValueOf(row.priority), row.nice);
        // A suspended thread sits still while its nice value is set and read.
        uint32_t id = 0;
        plat::ThreadHandle thread = plat::CreateThread(Idle, nullptr, 0, true, &id);
        ASSERT_NE(thread, nullptr);
        plat::SetThreadPriority(thread, plat::ThreadPriority::BelowNormal);
        EXPECT_EQ(ThreadNice(id), 5);
        plat::SetThreadPriority(thread, row.priority);
        if (row.nice >= 5 || mayLower)
            EXPECT_EQ(ThreadNice(id), row.nice);
        else
            EXPECT_EQ(ThreadNice(id), 5) << "an unprivileged process keeps the nice value";
        plat::ResumeThread(thread);
        plat::JoinThread(thread);
        plat::CloseThread(thread);
    }
    if (!mayLower) std::printf("note: this process may not lower nice values; those rows checked as refused\n");
}

struct SelfPriority {
    plat::ThreadPriority priority;
    int nice = 99;
};

uint32_t SetOwnPriority(void* param) {
    auto* self = static_cast<SelfPriority*>(param);
    plat::SetCurrentThreadPriority(self->priority);
    self->nice = ThreadNice(plat::CurrentThreadId());
    return 0;
}

// A thread started without asking for its id may be given a priority at once:
// the call waits for the thread to start rather than setting another's.
TEST(Threads, PriorityRightAfterTheStartWithoutAnId) {
    for (const bool suspended : {true, false}) {
        SCOPED_TRACE(suspended ? "suspended" : "running");
        SelfPriority seen{plat::ThreadPriority::Normal};
        const int callerNice = ThreadNice(plat::CurrentThreadId());
        std::atomic<bool> go{false};
        struct Start {
            SelfPriority* seen;
            std::atomic<bool>* go;
        } start{&seen, &go};
        plat::ThreadHandle thread = plat::CreateThread(
            [](void* param) -> uint32_t {
                auto* s = static_cast<Start*>(param);
                while (!s->go->load()) plat::SleepMs(1);
                s->seen->nice = ThreadNice(plat::CurrentThreadId());
                return 0;
            },
            &start, 0, suspended, nullptr);
        ASSERT_NE(thread, nullptr);
        plat::SetThreadPriority(thread, plat::ThreadPriority::Lowest);
        go = true;
        if (suspended) {
            EXPECT_EQ(plat::ResumeThread(thread), 1u);
        }
        plat::JoinThread(thread);
        plat::CloseThread(thread);
        EXPECT_EQ(seen.nice, std::max(callerNice, 10));
        EXPECT_EQ(ThreadNice(plat::CurrentThreadId()), callerNice) << "the caller keeps its own nice value";
    }
}

TEST(Threads, CurrentThreadPriority) {
    for (const auto priority : {plat::ThreadPriority::Lowest, plat::ThreadPriority::BelowNormal}) {
        SelfPriority self{priority};
        plat::ThreadHandle thread = plat::CreateThread(SetOwnPriority, &self, 0, false, nullptr);
        ASSERT_NE(thread, nullptr);
        plat::JoinThread(thread);
        plat::CloseThread(thread);
        EXPECT_EQ(self.nice, plat::NiceValueOf(priority));
    }
}

struct Naming {
    const char* name;
    std::string seen;
};

uint32_t NameSelf(void* param) {
    auto* naming = static_cast<Naming*>(param);
    plat::SetCurrentThreadName("before");
    plat::SetCurrentThreadName(naming->name);
    naming->seen = ThreadName(plat::CurrentThreadId());
    return 0;
}

TEST(Threads, NamesKeepFifteenCharacters) {
    struct Row {
        const char* name;
        const char* seen;
    };
    const Row rows[] = {
        {"worker", "worker"},
        {"exactly-15-char", "exactly-15-char"},
        {"twenty-characters-xx", "twenty-characte"},
        {"", ""},
        {nullptr, "before"}, // no name: the thread keeps its own
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name ? row.name : "(null)");
        Naming naming{row.name, {}};
        plat::ThreadHandle thread = plat::CreateThread(NameSelf, &naming, 0, false, nullptr);
        ASSERT_NE(thread, nullptr);
        plat::JoinThread(thread);
        plat::CloseThread(thread);
        EXPECT_EQ(naming.seen, row.seen);
    }
}

TEST(Threads, CurrentThreadIdIsTheKernelId) {
    EXPECT_EQ(plat::CurrentThreadId(), uint32_t(getpid())); // the test runs on the main thread
    uint32_t id = 0;
    Probe probe;
    plat::ThreadHandle thread = plat::CreateThread(RecordRun, &probe, 0, false, &id);
    ASSERT_NE(thread, nullptr);
    plat::JoinThread(thread);
    plat::CloseThread(thread);
    EXPECT_EQ(probe.tid.load(), id);
}

} // namespace
