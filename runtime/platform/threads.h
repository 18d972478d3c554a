#pragma once
// Threads of the game runtime: started running or suspended, with a suspend
// count, a five-level priority mapped to the thread's nice value, and a name.
// Any thread may call; a handle is used by one thread at a time, and
// CloseThread is called once, after JoinThread, by the thread that joined.
#include <cstddef>
#include <cstdint>

namespace plat {

using ThreadEntry = uint32_t (*)(void* param);
struct PosixThread;
using ThreadHandle = PosixThread*;

enum class ThreadPriority { Lowest = 0, BelowNormal = 1, Normal = 2, AboveNormal = 3, Highest = 4 };

// Starts `entry(param)` on a new thread (held before its entry when
// `suspended`). With `threadId` not null, returns once the thread runs and its
// kernel id is stored there; without, returns as soon as the thread exists. A `stackSize` of 0, or one the system refuses
// (too small, or more than it can map), gives the default stack. Below the
// stack lies an inaccessible guard region of 64 KiB, and the thread has an
// alternate signal stack, so an overflow is a fault the fault handlers see
// (for frames built with stack-clash protection, which probe every page, and
// for any frame smaller than the guard).
// Null on failure (also of the default stack), with errno set.
ThreadHandle CreateThread(ThreadEntry entry, void* param, size_t stackSize, bool suspended,
                          uint32_t* threadId);
// Lowers the suspend count of a thread created suspended (the entry runs once
// it reaches 0); returns the count before the call.
uint32_t ResumeThread(ThreadHandle thread);
// Waits until the thread has ended; its exit code is dropped.
void JoinThread(ThreadHandle thread);
// Frees the record of a joined thread; the handle is not used afterwards.
void CloseThread(ThreadHandle thread);
// Ends the calling thread with `exitCode`.
[[noreturn]] void ExitThread(uint32_t exitCode);

// Nice value 10 - 5 x priority (0 for values outside the enumeration). Values
// below the thread's current one need privileges; without them the thread
// keeps its value.
int NiceValueOf(ThreadPriority priority);
// Waits, if need be, until the thread has started (a suspended one included).
void SetThreadPriority(ThreadHandle thread, ThreadPriority priority);
void SetCurrentThreadPriority(ThreadPriority priority);
// The kernel keeps the first 15 bytes of the name.
void SetCurrentThreadName(const char* name);
// The kernel thread id of the caller.
uint32_t CurrentThreadId();

} // namespace plat
