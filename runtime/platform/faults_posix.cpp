// Fault handlers on Linux: one SA_SIGINFO | SA_NODEFER | SA_ONSTACK signal
// action for SIGSEGV, SIGBUS and SIGTRAP that hands the fault to the
// registered handlers, newest first, then to the unhandled handler, then to
// the action that was there before. The dispatch reads the handler table with
// atomic loads only: it takes no lock and allocates nothing, so it may run at
// any point of any thread, also nested inside itself.
//
// The action runs on the thread's alternate signal stack: a thread whose own
// stack ran into its guard region has no room left to run a handler on. Its
// size follows the kernel's signal frame, which grows with the processor's
// register state (AVX-512, AMX). Threads end and start often, so the stacks
// of ended threads are kept for the next ones (up to SPARE_FAULT_STACKS):
// mapping, protecting and unmapping one per thread cost more than the thread
// start itself.
#include "runtime/platform/faults.h"

#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

namespace plat {
namespace {

#if !defined(__x86_64__)
#error "fault handlers read the x86-64 signal context"
#endif

// Saved-register indices of an x86-64 signal context, by x86 register number.
constexpr int GREG_OF_X86[16] = {13, 14, 12, 11, 15, 10, 9, 8, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr int GREG_IP = 16;
constexpr int GREG_FLAGS = 17;
constexpr int GREG_ERROR = 19;
static_assert(GREG_IP == REG_RIP && GREG_FLAGS == REG_EFL && GREG_ERROR == REG_ERR, "x86-64 context layout");
static_assert(GREG_OF_X86[0] == REG_RAX && GREG_OF_X86[4] == REG_RSP && GREG_OF_X86[7] == REG_RDI &&
                  GREG_OF_X86[8] == REG_R8 && GREG_OF_X86[15] == REG_R15,
              "x86-64 context layout");

constexpr greg_t TRAP_FLAG = 0x100;
constexpr greg_t PAGE_FAULT_WRITE = 2;
constexpr size_t MAX_HANDLERS = 16;
#if !defined(AT_MINSIGSTKSZ)
#define AT_MINSIGSTKSZ 51 // the kernel's signal frame size (Linux 5.14 on x86); older headers lack it
#endif

constexpr size_t PAGE = 4096;
// Room for the dispatch and the handlers (built with a sanitizer's larger
// frames too).
constexpr size_t HANDLER_ROOM = size_t(64) << 10;
// Signal frames the stack holds besides: the fault's, and those of faults
// and single steps nested inside the handlers (SA_NODEFER).
constexpr size_t NESTED_FRAMES = 4;
// A signal frame where the kernel does not say how large it is (before
// 5.14): above the frame of any register state those kernels save, AVX-512
// included (about 3.5 KiB); MINSIGSTKSZ (2 KiB) predates AVX.
constexpr size_t SIGNAL_FRAME_FLOOR = size_t(8) << 10;
// Stacks of ended threads kept for the threads that start next.
constexpr size_t SPARE_FAULT_STACKS = 64;

std::atomic<FaultHandler> g_handlers[MAX_HANDLERS];
std::atomic<size_t> g_handlerCount{0};
std::mutex g_handlersMutex;
std::once_flag g_signalsInstalled;
struct sigaction g_previousSegv, g_previousBus, g_previousTrap;
std::atomic<FaultHandler> g_unhandled{nullptr};

// The size of an alternate signal stack, above its inaccessible page.
size_t FaultStackSize() {
    static const size_t size = [] {
        const size_t frame = std::max<size_t>(getauxval(AT_MINSIGSTKSZ), SIGNAL_FRAME_FLOOR);
        return (HANDLER_ROOM + NESTED_FRAMES * frame + PAGE - 1) & ~(PAGE - 1);
    }();
    return size;
}

// Mappings of stacks no thread uses (each PAGE + FaultStackSize() bytes).
std::mutex g_spareMutex;
uint8_t* g_spareStacks[SPARE_FAULT_STACKS];
size_t g_spareCount = 0; // under g_spareMutex

uint8_t* TakeSpareStack() {
    std::lock_guard<std::mutex> lock(g_spareMutex);
    return g_spareCount > 0 ? g_spareStacks[--g_spareCount] : nullptr;
}

// Keeps a stack no thread uses for the next; false when enough are kept.
bool KeepSpareStack(uint8_t* mapping) {
    std::lock_guard<std::mutex> lock(g_spareMutex);
    if (g_spareCount == SPARE_FAULT_STACKS) return false;
    g_spareStacks[g_spareCount++] = mapping;
    return true;
}

// The alternate signal stack this file gave the thread; handed on to a
// thread that starts later when the thread ends.
struct FaultStack {
    uint8_t* mapping = nullptr; // the guard page, then the stack

    ~FaultStack() {
        if (!mapping) return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK)) return;
        if (!(current.ss_flags & SS_DISABLE) && current.ss_sp == mapping + PAGE) {
            // No signal of this thread may land on it once another has it.
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            if (sigaltstack(&off, nullptr) != 0) return; // still in use: leave it mapped
        }
        if (!KeepSpareStack(mapping)) munmap(mapping, PAGE + FaultStackSize());
    }
};
thread_local FaultStack t_faultStack;

// The main thread gets its alternate stack while the program starts.
struct MainThreadFaultStack {
    MainThreadFaultStack() { EnsureFaultStack(); }
} g_mainThreadFaultStack;

greg_t* SavedRegisters(void* native) {
    return native ? static_cast<ucontext_t*>(native)->uc_mcontext.gregs : nullptr;
}

// True for a signal an instruction raised; false for one sent with kill,
// tgkill (raise, a debugger), sigqueue or a timer, whose information holds a
// sender rather than an address.
bool FromInstruction(const siginfo_t* info) { return info && info->si_code > 0; }

const struct sigaction& PreviousAction(int signal) {
    return signal == SIGSEGV ? g_previousSegv : signal == SIGBUS ? g_previousBus : g_previousTrap;
}

bool HasHandler(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Passes a fault nobody accepted to the action found at installation, when
// that action has a handler. Otherwise an access violation puts that action
// back and the thread runs the faulting instruction again under it (the
// default action ends the process by the signal; so does an ignored one, which
// the kernel does not let a repeated fault pass). Anything else, which would
// not happen again, is dropped and the action stays ours.
void Chain(int signal, siginfo_t* info, void* context, bool accessViolation) {
    const struct sigaction& previous = PreviousAction(signal);
    if (HasHandler(previous)) {
        if (previous.sa_flags & SA_SIGINFO)
            previous.sa_sigaction(signal, info, context);
        else
            previous.sa_handler(signal);
        return;
    }
    if (accessViolation) sigaction(signal, &previous, nullptr);
}

void SignalHandler(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    greg_t* registers = SavedRegisters(context);
    const bool fromInstruction = FromInstruction(info);

    FaultInfo fault;
    bool stepping = false;
    if (!fromInstruction) {
        fault.kind = FaultKind::Other;
    } else if (signal == SIGTRAP) {
        // The step asked for has happened: one request, one trap.
        stepping = registers && (registers[GREG_FLAGS] & TRAP_FLAG) != 0;
        if (stepping) registers[GREG_FLAGS] &= ~TRAP_FLAG;
        fault.kind = stepping || info->si_code == TRAP_TRACE ? FaultKind::SingleStep : FaultKind::Other;
    } else {
        fault.kind = FaultKind::AccessViolation;
        fault.address = info->si_addr;
        fault.write = registers && (registers[GREG_ERROR] & PAGE_FAULT_WRITE) != 0;
    }
    fault.code = uint32_t(signal);
    fault.native = context;

    bool handled = false;
    for (size_t slot = g_handlerCount.load(std::memory_order_acquire); slot-- > 0 && !handled;) {
        const FaultHandler handler = g_handlers[slot].load(std::memory_order_acquire);
        handled = handler && handler(fault);
    }
    if (!handled) {
        if (const FaultHandler unhandled = g_unhandled.load(std::memory_order_acquire)) handled = unhandled(fault);
    }
    if (!handled) {
        // An earlier handler sees the thread as it trapped.
        if (stepping && HasHandler(PreviousAction(signal))) registers[GREG_FLAGS] |= TRAP_FLAG;
        Chain(signal, info, context, fault.kind == FaultKind::AccessViolation);
    }
    errno = savedErrno;
}

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_sigaction = SignalHandler;
    // SA_RESTART: a stray signal does not cut a system call short.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_previousSegv);
    sigaction(SIGBUS, &action, &g_previousBus);
    sigaction(SIGTRAP, &action, &g_previousTrap);
}

} // namespace

bool EnsureFaultStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return false;
    if (!(current.ss_flags & SS_DISABLE)) return true; // the thread has one (ours, or a sanitizer's)
    FaultStack& own = t_faultStack;
    if (!own.mapping) own.mapping = TakeSpareStack();
    if (!own.mapping) {
        const size_t size = PAGE + FaultStackSize();
        void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                             -1, 0);
        if (mapping == MAP_FAILED) return false;
        if (mprotect(mapping, PAGE, PROT_NONE) != 0) {
            munmap(mapping, size);
            return false;
        }
        own.mapping = static_cast<uint8_t*>(mapping);
    }
    stack_t alternate{};
    alternate.ss_sp = own.mapping + PAGE;
    alternate.ss_size = FaultStackSize();
    return sigaltstack(&alternate, nullptr) == 0;
}

uint64_t FaultInfo::InstructionPointer() const {
    const greg_t* registers = SavedRegisters(native);
    return registers ? uint64_t(registers[GREG_IP]) : 0;
}

void FaultInfo::SetInstructionPointer(uint64_t ip) {
    if (greg_t* registers = SavedRegisters(native)) registers[GREG_IP] = greg_t(ip);
}

uint64_t FaultInfo::Register(unsigned x86Index) const {
    const greg_t* registers = SavedRegisters(native);
    return registers ? uint64_t(registers[GREG_OF_X86[x86Index & 15]]) : 0;
}

void FaultInfo::RequestSingleStep() {
    if (greg_t* registers = SavedRegisters(native)) registers[GREG_FLAGS] |= TRAP_FLAG;
}

void AddFaultHandler(FaultHandler handler) {
    if (!handler) return;
    std::lock_guard<std::mutex> lock(g_handlersMutex);
    const size_t count = g_handlerCount.load(std::memory_order_relaxed);
    if (count < MAX_HANDLERS) {
        // The slot is filled before it is counted: the signal handler never
        // sees a counted empty slot.
        g_handlers[count].store(handler, std::memory_order_release);
        g_handlerCount.store(count + 1, std::memory_order_release);
    }
    std::call_once(g_signalsInstalled, InstallSignalHandlers);
    EnsureFaultStack();
}

void SetUnhandledFaultHandler(FaultHandler handler) {
    if (!handler) return;
    std::lock_guard<std::mutex> lock(g_handlersMutex);
    FaultHandler none = nullptr;
    g_unhandled.compare_exchange_strong(none, handler, std::memory_order_acq_rel);
    std::call_once(g_signalsInstalled, InstallSignalHandlers);
    EnsureFaultStack();
}

} // namespace plat
