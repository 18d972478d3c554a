// Fibers on Linux through ucontext. Stacks are private anonymous mappings
// without swap reservation, so that a large stack costs only the pages it
// touches. Under AddressSanitizer and ThreadSanitizer every switch is
// announced to the sanitizer, which otherwise loses track of the stack.
#include "runtime/platform/fibers.h"

#include "runtime/platform/faults.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define VELKOR_FIBERS_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define VELKOR_FIBERS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKOR_FIBERS_ASAN 1
#elif __has_feature(thread_sanitizer)
#define VELKOR_FIBERS_TSAN 1
#endif
#endif

#if defined(VELKOR_FIBERS_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(VELKOR_FIBERS_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace plat {

struct PosixFiber {
    ucontext_t context;
    void* stack = nullptr; // lowest usable byte; the guard page lies below it
    size_t stackSize = 0;
    FiberEntry entry = nullptr;
    void* param = nullptr;
    bool ownedByThread = false; // made by CurrentThreadFiber
    // The stack as the sanitizers are told about it (a thread's own stack for
    // a thread's record).
    const void* sanitizerStack = nullptr;
    size_t sanitizerStackSize = 0;
    void* sanitizerFiber = nullptr;
};

namespace {

constexpr size_t PAGE = 4096;
// Larger than any frame a compiler lets touch the stack unprobed.
constexpr size_t GUARD = size_t(64) << 10;

thread_local PosixFiber* t_currentFiber = nullptr;
thread_local std::unique_ptr<PosixFiber> t_threadFiber;

PosixFiber* NewRecord() {
    auto* fiber = new PosixFiber;
    std::memset(&fiber->context, 0, sizeof fiber->context);
    return fiber;
}

PosixFiber* ThreadFiber() {
    if (!t_threadFiber) {
        t_threadFiber.reset(NewRecord());
        t_threadFiber->ownedByThread = true;
        // Its fibers' overflows are handled on this thread.
        EnsureFaultStack();
#if defined(VELKOR_FIBERS_ASAN)
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* bottom = nullptr;
            size_t size = 0;
            pthread_attr_getstack(&attributes, &bottom, &size);
            t_threadFiber->sanitizerStack = bottom;
            t_threadFiber->sanitizerStackSize = size;
            pthread_attr_destroy(&attributes);
        }
#elif defined(VELKOR_FIBERS_TSAN)
        t_threadFiber->sanitizerFiber = __tsan_get_current_fiber();
#endif
    }
    return t_threadFiber.get();
}

void FiberMain(unsigned high, unsigned low) {
#if defined(VELKOR_FIBERS_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    auto* fiber = reinterpret_cast<PosixFiber*>((uintptr_t(high) << 32) | uintptr_t(low));
    fiber->entry(fiber->param);
    // There is no context to return to.
    std::abort();
}

} // namespace

FiberHandle CurrentThreadFiber() {
    if (!t_currentFiber) t_currentFiber = ThreadFiber();
    return t_currentFiber;
}

FiberHandle CreateFiber(size_t stackSize, FiberEntry entry, void* param) {
    if (stackSize == 0 || stackSize > SIZE_MAX - GUARD - PAGE) return nullptr;
    stackSize = (stackSize + PAGE - 1) & ~(PAGE - 1);
    void* mapping = mmap(nullptr, GUARD + stackSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    if (mprotect(mapping, GUARD, PROT_NONE) != 0) {
        munmap(mapping, GUARD + stackSize);
        return nullptr;
    }

    PosixFiber* fiber = NewRecord();
    fiber->stack = static_cast<uint8_t*>(mapping) + GUARD;
    fiber->stackSize = stackSize;
    fiber->entry = entry;
    fiber->param = param;
    fiber->sanitizerStack = fiber->stack;
    fiber->sanitizerStackSize = stackSize;
#if defined(VELKOR_FIBERS_TSAN)
    fiber->sanitizerFiber = __tsan_create_fiber(0);
#endif

    getcontext(&fiber->context);
    fiber->context.uc_stack.ss_sp = fiber->stack;
    fiber->context.uc_stack.ss_size = stackSize;
    fiber->context.uc_link = nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(fiber);
    makecontext(&fiber->context, reinterpret_cast<void (*)()>(FiberMain), 2, unsigned(address >> 32),
                unsigned(address & 0xFFFFFFFFu));
    return fiber;
}

void SwitchToFiber(FiberHandle fiber) {
    PosixFiber* from = t_currentFiber ? t_currentFiber : ThreadFiber();
    t_currentFiber = fiber;
#if defined(VELKOR_FIBERS_ASAN)
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, fiber->sanitizerStack, fiber->sanitizerStackSize);
#elif defined(VELKOR_FIBERS_TSAN)
    __tsan_switch_to_fiber(fiber->sanitizerFiber, 0);
#endif
    swapcontext(&from->context, &fiber->context);
#if defined(VELKOR_FIBERS_ASAN)
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
}

void DeleteFiber(FiberHandle fiber) {
    if (!fiber || fiber->ownedByThread) return;
    if (fiber->stack) munmap(static_cast<uint8_t*>(fiber->stack) - GUARD, GUARD + fiber->stackSize);
#if defined(VELKOR_FIBERS_TSAN)
    if (fiber->sanitizerFiber) __tsan_destroy_fiber(fiber->sanitizerFiber);
#endif
    delete fiber;
}

} // namespace plat
