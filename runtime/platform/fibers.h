#pragma once
// Fibers: execution contexts with stacks of their own that a thread switches
// between explicitly. A fiber runs on one thread at a time; the switching
// functions act on the calling thread.
#include <cstddef>

namespace plat {

struct PosixFiber;
using FiberHandle = PosixFiber*;
using FiberEntry = void (*)(void* param);

// The fiber the calling thread is running. The first call on a thread that has
// not switched yet turns the thread's own context into a fiber; that record
// belongs to the thread and is freed when the thread ends.
FiberHandle CurrentThreadFiber();
// A fiber that runs `entry(param)` on a stack of `stackSize` bytes (rounded up
// to whole 4096-byte pages, above an inaccessible guard region of 64 KiB, so
// that an overflow is a fault the fault handlers see: for frames built with
// stack-clash protection, which probe every page, and for any frame smaller
// than the guard) once switched to. The entry must not return: it ends by switching to another fiber, and a
// return aborts the process. Null when the stack cannot be mapped or
// `stackSize` is 0.
FiberHandle CreateFiber(size_t stackSize, FiberEntry entry, void* param);
// Saves the calling context into the current fiber and continues `fiber`.
// The caller has a current fiber (else one is made, as by CurrentThreadFiber)
// and `fiber` is not running on another thread.
void SwitchToFiber(FiberHandle fiber);
// Frees a fiber made by CreateFiber and unmaps its stack; the fiber is not
// running. Records made by CurrentThreadFiber are left to their thread.
void DeleteFiber(FiberHandle fiber);

} // namespace plat
