#pragma once
// Process-wide fault handlers of the game runtime: access violations (SIGSEGV,
// SIGBUS) and single-step traps (SIGTRAP) reach the registered handlers, newest
// first, together with the registers of the faulting thread, which a handler
// may change before the thread resumes. Handlers run inside a signal handler
// on the faulting thread: they may only do what is safe there (no locks, no
// allocation), may fault again (the nested fault is delivered to them again),
// and are never removed.
#include <cstdint>

namespace plat {

enum class FaultKind { AccessViolation = 0, SingleStep = 1, Other = 2 };

struct FaultInfo {
    FaultKind kind = FaultKind::AccessViolation;
    void* address = nullptr; // the faulting address; null for SingleStep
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
// handler and then to the signal action that was in place before.
void AddFaultHandler(FaultHandler handler);
// Sets the last-resort handler; only the first call has an effect.
void SetUnhandledFaultHandler(FaultHandler handler);

} // namespace plat
