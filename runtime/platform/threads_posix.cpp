// Threads on Linux through pthreads: the kernel thread id published by the
// thread itself as it starts (waited for only by whoever needs it), a suspend count held under the record's mutex,
// priorities as per-thread nice values. Every thread has a guard region of
// 64 KiB below its stack and an alternate signal stack, so that an overflow
// (by frames that probe their pages, or smaller than the guard) ends in a
// fault the fault handlers see rather than in a neighbour's memory.
#include "runtime/platform/threads.h"

#include "runtime/platform/faults.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace plat {

struct PosixThread {
    pthread_t thread{};
    ThreadEntry entry = nullptr;
    void* param = nullptr;
    pid_t tid = 0;
    std::mutex mutex;
    std::condition_variable resumed; // start hand-shake and resumption
    uint32_t suspendCount = 0;       // under `mutex`
    std::atomic<bool> started{false};
};

namespace {

// With stack-clash protection (as this project builds), a frame larger than a
// page touches each of its pages on the way down, so that no guard, however
// small, is stepped over. Code built without it (a library, a game's own
// code) moves the stack pointer by a whole frame before touching it: 64 KiB
// catches such frames up to 64 KiB; a larger one (a big array or alloca) can
// still land beyond it.
constexpr size_t STACK_GUARD_SIZE = size_t(64) << 10;

thread_local PosixThread* t_thread = nullptr;

pid_t KernelThreadId() { return pid_t(syscall(SYS_gettid)); }

void* ThreadProc(void* argument) {
    auto* record = static_cast<PosixThread*>(argument);
    t_thread = record;
    EnsureFaultStack();
    bool suspended = false;
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->tid = KernelThreadId();
        record->started.store(true);
        suspended = record->suspendCount != 0;
    }
    // Woken after the unlock, a waiter for the id does not block again on the
    // mutex.
    record->resumed.notify_all();
    if (suspended) {
        std::unique_lock<std::mutex> lock(record->mutex);
        record->resumed.wait(lock, [record] { return record->suspendCount == 0; });
    }
    const uint32_t exitCode = record->entry(record->param);
    return reinterpret_cast<void*>(uintptr_t(exitCode));
}

// The thread's kernel id, once the thread has stored it. The creator does not
// wait for the start (a round trip through the scheduler that would double
// the cost of a short thread); only a caller that needs the id does.
pid_t WaitForStart(PosixThread* record) {
    if (!record->started.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> lock(record->mutex);
        record->resumed.wait(lock, [record] { return record->started.load(); });
    }
    return record->tid;
}

void ApplyPriority(pid_t tid, ThreadPriority priority) {
    // Without the privilege to lower a nice value the thread keeps its own.
    const int result = setpriority(PRIO_PROCESS, id_t(tid), NiceValueOf(priority));
    (void)result;
}

// Starts the system thread on a stack of `stackSize` bytes (0, or a size
// below the least a thread needs: the default); the start's error code.
int StartThread(PosixThread* record, size_t stackSize) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return EAGAIN;
    if (stackSize != 0) (void)pthread_attr_setstacksize(&attributes, stackSize);
    (void)pthread_attr_setguardsize(&attributes, STACK_GUARD_SIZE);
    const int error = pthread_create(&record->thread, &attributes, ThreadProc, record);
    pthread_attr_destroy(&attributes);
    return error;
}

} // namespace

ThreadHandle CreateThread(ThreadEntry entry, void* param, size_t stackSize, bool suspended,
                          uint32_t* threadId) {
    auto* record = new PosixThread;
    record->entry = entry;
    record->param = param;
    record->suspendCount = suspended ? 1 : 0;

    int error = StartThread(record, stackSize);
    // A stack the system refuses to map (more than there is memory or address
    // space for) is no error either: the thread gets the default stack.
    if (error != 0 && stackSize != 0) error = StartThread(record, 0);
    if (error != 0) {
        delete record;
        errno = error;
        return nullptr;
    }

    if (threadId) *threadId = uint32_t(WaitForStart(record));
    return record;
}

uint32_t ResumeThread(ThreadHandle thread) {
    if (!thread) return 0;
    std::lock_guard<std::mutex> lock(thread->mutex);
    const uint32_t before = thread->suspendCount;
    if (before > 0 && --thread->suspendCount == 0) thread->resumed.notify_all();
    return before;
}

void JoinThread(ThreadHandle thread) {
    if (thread) pthread_join(thread->thread, nullptr);
}

void CloseThread(ThreadHandle thread) { delete thread; }

void ExitThread(uint32_t exitCode) { pthread_exit(reinterpret_cast<void*>(uintptr_t(exitCode))); }

int NiceValueOf(ThreadPriority priority) {
    const int level = int(priority);
    if (level < int(ThreadPriority::Lowest) || level > int(ThreadPriority::Highest)) return 0;
    return 10 - 5 * level;
}

void SetThreadPriority(ThreadHandle thread, ThreadPriority priority) {
    if (thread) ApplyPriority(WaitForStart(thread), priority);
}

void SetCurrentThreadPriority(ThreadPriority priority) { ApplyPriority(KernelThreadId(), priority); }

void SetCurrentThreadName(const char* name) {
    if (!name) return;
    char buffer[16] = {};
    std::memcpy(buffer, name, strnlen(name, sizeof buffer - 1));
    pthread_setname_np(pthread_self(), buffer);
}

uint32_t CurrentThreadId() { return uint32_t(KernelThreadId()); }

} // namespace plat
