#pragma once
// Process-wide fault handlers of the game runtime: access violations (SIGSEGV,
// SIGBUS) and single-step traps (SIGTRAP) reach the registered handlers, newest
// first, together with the registers of the faulting thread, which a handler
// may change before the thread resumes. Handlers run inside a signal handler
// on the faulting thread, on that thread's alternate signal stack, so that a
// fault on an overflowed stack reaches them too: they may only do what is safe
// there (no locks, no allocation, little stack), may fault again (the nested
// fault is delivered to them again), and are never removed.
#include <cstdint>

namespace plat {

// AccessViolation: a hardware fault on an address (SIGSEGV, SIGBUS), also an
// overflowed stack running into its guard region. SingleStep: the trap after
// one instruction with the trap flag set. Other: a breakpoint (int3, a debug
// register) or a signal that no instruction raised (raise, kill, sigqueue, a
// debugger's SIGTRAP); its address is null.
enum class FaultKind { AccessViolation = 0, SingleStep = 1, Other = 2 };

struct FaultInfo {
    FaultKind kind = FaultKind::AccessViolation;
    void* address = nullptr; // the faulting address; null unless AccessViolation
    bool write = false;      // the access was a write
    uint32_t code = 0;       // the signal number
    void* native = nullptr;  // the signal's ucontext_t

    uint64_t InstructionPointer() const;
    // The thread resumes at `ip`.
    void SetInstructionPointer(uint64_t ip);
    // The saved general register of x86 number `x86Index` (RAX 0, RCX 1, RDX 2,
    // RBX 3, RSP 4, RBP 5, RSI 6, RDI 7, R8-R15 8-15); only its low four bits
    // are used.
    uint64_t Register(unsigned x86Index) const;
    // The thread traps again (a SingleStep fault) after its next instruction.
    // The trap flag is cleared again when that fault is delivered, so one
    // request gives one trap; a handler wanting to go on stepping asks anew.
    void RequestSingleStep();
};

// True: the fault is dealt with and the thread resumes.
using FaultHandler = bool (*)(FaultInfo& fault);

// Adds a handler (at most 16; later ones are ignored). Installs the signal
// handlers on first use; a fault no handler accepts goes to the unhandled
// handler and then to the signal action that was in place before, when that
// action has a handler of its own. Otherwise a hardware access violation ends
// the process by its signal (the faulting instruction runs again under the
// earlier disposition), while a breakpoint or a signal no instruction raised is
// ignored: the handlers stay installed for the faults that follow.
void AddFaultHandler(FaultHandler handler);
// Sets the last-resort handler; only the first call has an effect.
void SetUnhandledFaultHandler(FaultHandler handler);

// Gives the calling thread an alternate signal stack unless it has one, so
// that a fault on its exhausted stack can still be handled: 64 KiB for the
// handlers and room for four signal frames of the size the kernel asks for
// (AT_MINSIGSTKSZ), above an inaccessible page. When the thread ends, the
// stack goes to a thread that starts later (or is freed). Threads started by CreateThread, threads that turn
// into fibers, threads that add a handler and the main thread get one without
// asking; any other thread whose stack may overflow calls this once. False
// when no stack could be given.
bool EnsureFaultStack();

} // namespace plat
