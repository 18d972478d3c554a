// Fibers on Linux. On x86-64 a switch is a small assembly routine
// (fiber_switch_x86_64.S) that saves what the calling convention says a call
// keeps (the callee-saved registers, the stack pointer, and the floating-point
// control words MXCSR and the x87 control word) and loads the same from the
// other fiber: no system call; the signal mask stays the thread's. It changes
// stacks with `ret`, so its object declares no shadow-stack support and a
// program holding it runs without one. Other architectures, and builds with
// VELKOR_FIBERS_UCONTEXT, use ucontext (whose switch keeps a shadow stack
// where the C library enables one), handing the thread's current mask on at
// each switch. Stacks are private anonymous mappings without swap
// reservation, so that a large stack costs only the pages it touches, above a
// guard region of 64 KiB. Under AddressSanitizer and ThreadSanitizer every
// switch is announced to the sanitizer, which otherwise loses track of the
// stack.
#include "runtime/platform/fibers.h"

#include "runtime/platform/faults.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__x86_64__) && !defined(VELKOR_FIBERS_UCONTEXT)
#define VELKOR_FIBERS_ASSEMBLY 1
#else
#include <signal.h>
#include <ucontext.h>
#endif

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
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(VELKOR_FIBERS_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

#if defined(VELKOR_FIBERS_ASSEMBLY)
// In fiber_switch_x86_64.S: saves the calling context on its stack, stores
// the stack pointer in `*saved` and continues the context whose stack pointer
// is `next`. The frame it leaves, from the stack pointer up: MXCSR (4 bytes),
// the x87 control word (2 bytes, then 2 unused), R15, R14, R13, R12, RBX, RBP,
// the return address.
extern "C" __attribute__((visibility("hidden"))) void velkor_fiber_switch(void** saved, void* next);
// Where a new fiber's first switch returns to: calls R13(R12) and never
// returns.
extern "C" __attribute__((visibility("hidden"))) void velkor_fiber_start();
#endif

namespace plat {

struct PosixFiber {
#if defined(VELKOR_FIBERS_ASSEMBLY)
    void* stackPointer = nullptr; // the frame velkor_fiber_switch left, while not running
#else
    ucontext_t context;
#endif
    void* stack = nullptr; // lowest usable byte; the guard region lies below it
    size_t stackSize = 0;
    FiberEntry entry = nullptr;
    void* param = nullptr;
    bool ownedByThread = false; // made by CurrentThreadFiber
    // The stack as the sanitizers are told about it (a thread's own stack for
    // a thread's record).
    const void* sanitizerStack = nullptr;
    size_t sanitizerStackSize = 0;
    void* sanitizerFiber = nullptr;
    // AddressSanitizer keeps a fake stack for each fiber that has run (for
    // the frames it moves off the real stack), freed only by the fiber's last
    // switch away. DeleteFiber resumes such a fiber once more, `ending` set,
    // and it switches back to `deleter` for good.
    bool started = false;
    bool ending = false;
    PosixFiber* deleter = nullptr;
};

namespace {

constexpr size_t PAGE = 4096;
// With stack-clash protection (as this project builds), a frame larger than a
// page touches each of its pages on the way down, so that no guard, however
// small, is stepped over. Code built without it (a library, a game's own
// code) moves the stack pointer by a whole frame before touching it: 64 KiB
// catches such frames up to 64 KiB; a larger one (a big array or alloca) can
// still land beyond it.
constexpr size_t GUARD = size_t(64) << 10;

thread_local PosixFiber* t_currentFiber = nullptr;
thread_local std::unique_ptr<PosixFiber> t_threadFiber;

PosixFiber* NewRecord() {
    auto* fiber = new PosixFiber;
#if !defined(VELKOR_FIBERS_ASSEMBLY)
    std::memset(&fiber->context, 0, sizeof fiber->context);
#endif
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

[[noreturn]] void RunFiber(PosixFiber* fiber) {
#if defined(VELKOR_FIBERS_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    fiber->started = true;
    fiber->entry(fiber->param);
    // There is no context to return to.
    std::abort();
}

#if defined(VELKOR_FIBERS_ASSEMBLY)
// Entered from velkor_fiber_start with the record in RDI.
void FiberMain(PosixFiber* fiber) { RunFiber(fiber); }

// Lays out the frame velkor_fiber_switch loads for the first run: zero
// registers but for R12 (the record) and R13 (FiberMain), the floating-point
// control words of the creating thread, and velkor_fiber_start as the return
// address, which leaves the stack pointer 16-byte aligned for its call.
void PrepareContext(PosixFiber* fiber) {
    auto* top = reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(fiber->stack) + fiber->stackSize);
    uint64_t* frame = top - 8;
    uint32_t mxcsr = 0;
    uint16_t x87Control = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(x87Control));
    frame[0] = uint64_t(mxcsr) | (uint64_t(x87Control) << 32);
    frame[1] = 0;                                            // R15
    frame[2] = 0;                                            // R14
    frame[3] = reinterpret_cast<uintptr_t>(&FiberMain);     // R13
    frame[4] = reinterpret_cast<uintptr_t>(fiber);          // R12
    frame[5] = 0;                                            // RBX
    frame[6] = 0;                                            // RBP: the end of the frame chain
    frame[7] = reinterpret_cast<uintptr_t>(&velkor_fiber_start);
    fiber->stackPointer = frame;
}
#else
void FiberMain(unsigned high, unsigned low) {
    RunFiber(reinterpret_cast<PosixFiber*>((uintptr_t(high) << 32) | uintptr_t(low)));
}

void PrepareContext(PosixFiber* fiber) {
    getcontext(&fiber->context);
    fiber->context.uc_stack.ss_sp = fiber->stack;
    fiber->context.uc_stack.ss_size = fiber->stackSize;
    fiber->context.uc_link = nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(fiber);
    makecontext(&fiber->context, reinterpret_cast<void (*)()>(FiberMain), 2, unsigned(address >> 32),
                unsigned(address & 0xFFFFFFFFu));
}
#endif

// Saves the running context into `from` and continues `to`. `forGood`: `from`
// never runs again, and the sanitizer frees what it keeps for it.
void Switch(PosixFiber* from, PosixFiber* to, bool forGood) {
    t_currentFiber = to;
#if defined(VELKOR_FIBERS_ASAN)
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(forGood ? nullptr : &fakeStack, to->sanitizerStack, to->sanitizerStackSize);
#elif defined(VELKOR_FIBERS_TSAN)
    (void)forGood;
    __tsan_switch_to_fiber(to->sanitizerFiber, 0);
#else
    (void)forGood;
#endif
#if defined(VELKOR_FIBERS_ASSEMBLY)
    velkor_fiber_switch(&from->stackPointer, to->stackPointer);
#else
    // The signal mask stays the thread's, as with the assembly switch:
    // swapcontext would install the one `to` had when it last ran.
    pthread_sigmask(SIG_BLOCK, nullptr, &to->context.uc_sigmask);
    swapcontext(&from->context, &to->context);
#endif
    // Back here once some fiber switches to `from`, maybe on another thread:
    // nothing below may use a thread-local address taken before the switch.
#if defined(VELKOR_FIBERS_ASAN)
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
    if (from->ending) {
        // Resumed by DeleteFiber only to leave for good.
        Switch(from, from->deleter, true);
        std::abort();
    }
#endif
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
    PrepareContext(fiber);
    return fiber;
}

void SwitchToFiber(FiberHandle fiber) {
    PosixFiber* from = t_currentFiber ? t_currentFiber : ThreadFiber();
    // The running context continues as it is.
    if (fiber == from) return;
    Switch(from, fiber, false);
}

void DeleteFiber(FiberHandle fiber) {
    if (!fiber || fiber->ownedByThread) return;
#if defined(VELKOR_FIBERS_ASAN)
    if (fiber->started) {
        fiber->deleter = t_currentFiber ? t_currentFiber : ThreadFiber();
        fiber->ending = true;
        Switch(fiber->deleter, fiber, false);
    }
#endif
    if (fiber->stack) {
#if defined(VELKOR_FIBERS_ASAN)
        // Whatever the fiber's frames left poisoned would stay so for the next
        // mapping at these addresses.
        __asan_unpoison_memory_region(fiber->stack, fiber->stackSize);
#endif
        munmap(static_cast<uint8_t*>(fiber->stack) - GUARD, GUARD + fiber->stackSize);
    }
#if defined(VELKOR_FIBERS_TSAN)
    if (fiber->sanitizerFiber) __tsan_destroy_fiber(fiber->sanitizerFiber);
#endif
    delete fiber;
}

} // namespace plat
