// Fault handlers on Linux: one SA_SIGINFO | SA_NODEFER signal action for
// SIGSEGV, SIGBUS and SIGTRAP that hands the fault to the registered handlers,
// newest first, then to the unhandled handler, then to the action that was
// there before. The dispatch reads the handler table with atomic loads only:
// it takes no lock and allocates nothing, so it may run at any point of any
// thread, also nested inside itself.
#include "runtime/platform/faults.h"

#include <signal.h>
#include <ucontext.h>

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

std::atomic<FaultHandler> g_handlers[MAX_HANDLERS];
std::atomic<size_t> g_handlerCount{0};
std::mutex g_handlersMutex;
std::once_flag g_signalsInstalled;
struct sigaction g_previousSegv, g_previousBus, g_previousTrap;
std::atomic<FaultHandler> g_unhandled{nullptr};

greg_t* SavedRegisters(void* native) {
    return native ? static_cast<ucontext_t*>(native)->uc_mcontext.gregs : nullptr;
}

// Passes a fault nobody accepted to the action found at installation. When
// that action has no handler of its own it is put back, and the thread runs
// the faulting instruction again under it (the default action ends the
// process by the signal).
void Chain(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous =
        signal == SIGSEGV ? g_previousSegv : signal == SIGBUS ? g_previousBus : g_previousTrap;
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    sigaction(signal, &previous, nullptr);
}

void SignalHandler(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    greg_t* registers = SavedRegisters(context);

    FaultInfo fault;
    bool stepping = false;
    if (signal == SIGTRAP) {
        fault.kind = FaultKind::SingleStep;
        // The step asked for has happened: one request, one trap.
        stepping = (registers[GREG_FLAGS] & TRAP_FLAG) != 0;
        registers[GREG_FLAGS] &= ~TRAP_FLAG;
    } else {
        fault.kind = FaultKind::AccessViolation;
        fault.address = info->si_addr;
        fault.write = (registers[GREG_ERROR] & PAGE_FAULT_WRITE) != 0;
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
        if (stepping) registers[GREG_FLAGS] |= TRAP_FLAG; // the earlier action sees the thread as it trapped
        Chain(signal, info, context);
    }
    errno = savedErrno;
}

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_sigaction = SignalHandler;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_previousSegv);
    sigaction(SIGBUS, &action, &g_previousBus);
    sigaction(SIGTRAP, &action, &g_previousTrap);
}

} // namespace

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
}

void SetUnhandledFaultHandler(FaultHandler handler) {
    if (!handler) return;
    std::lock_guard<std::mutex> lock(g_handlersMutex);
    FaultHandler none = nullptr;
    g_unhandled.compare_exchange_strong(none, handler, std::memory_order_acq_rel);
    std::call_once(g_signalsInstalled, InstallSignalHandlers);
}

} // namespace plat
