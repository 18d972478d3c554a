// Fault handlers of the runtime for real. Every scenario runs in a child
// process (this program started again for that one test), so that a handler
// gone wrong or a fault nobody takes ends the child, not the test run:
// commit-and-resume of reserved pages (also on another thread and for SIGBUS),
// skipping an instruction, reading its registers, single steps, the chain from
// newer to older handlers to the unhandled handler to the earlier signal
// action, the seventeenth handler, faults inside handlers, signals that no
// instruction raised and breakpoints (dropped, the handlers staying), and
// stacks that overflow on the main thread, on a thread and in fibers, also by
// one frame larger than the guard region.
#include "runtime/platform/faults.h"

#include "runtime/platform/fibers.h"
#include "runtime/platform/memory.h"
#include "runtime/platform/threads.h"
#include "tests/support/proc_self.h"
#include "tests/support/sanitizers.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

// Loads from `address` with every general register but RSP holding a known
// value (RAX the address, RDX 0x2222222222222202, RCX ...01 and so on through
// R15 ...0F) and returns RDX: the loaded value, or the known value when the
// load was skipped. The load is the 3-byte instruction at
// velkor_test_load_instruction.
extern "C" __attribute__((visibility("hidden"))) uint64_t velkor_test_load_with_registers(const void* address);
extern "C" __attribute__((visibility("hidden"))) const unsigned char velkor_test_load_instruction[];
asm(R"(
    .text
    .p2align 4
    .globl velkor_test_load_with_registers
    .hidden velkor_test_load_with_registers
    .type velkor_test_load_with_registers, @function
velkor_test_load_with_registers:
    push %rbx
    push %rbp
    push %r12
    push %r13
    push %r14
    push %r15
    mov %rdi, %rax
    movabs $0x1111111111111101, %rcx
    movabs $0x2222222222222202, %rdx
    movabs $0x3333333333333303, %rbx
    movabs $0x5555555555555505, %rbp
    movabs $0x6666666666666606, %rsi
    movabs $0x7777777777777707, %rdi
    movabs $0x8888888888888808, %r8
    movabs $0x9999999999999909, %r9
    movabs $0xAAAAAAAAAAAAAA0A, %r10
    movabs $0xBBBBBBBBBBBBBB0B, %r11
    movabs $0xCCCCCCCCCCCCCC0C, %r12
    movabs $0xDDDDDDDDDDDDDD0D, %r13
    movabs $0xEEEEEEEEEEEEEE0E, %r14
    movabs $0xFFFFFFFFFFFFFF0F, %r15
    .globl velkor_test_load_instruction
    .hidden velkor_test_load_instruction
velkor_test_load_instruction:
    movq (%rax), %rdx
    mov %rdx, %rax
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rbp
    pop %rbx
    ret
    .size velkor_test_load_with_registers, .-velkor_test_load_with_registers
)");

namespace {

using plat::FaultInfo;
using plat::FaultKind;

constexpr size_t PAGE = plat::MEMORY_PAGE_SIZE;
constexpr uint64_t PRESET_RDX = 0x2222222222222202ull;

// What the handlers saw, written inside the signal handler.
struct FaultRecord {
    FaultKind kind;
    void* address;
    bool write;
    uint32_t code;
    uint64_t ip;
};
FaultRecord g_records[32];
std::atomic<int> g_recordCount{0};
uint8_t* g_area = nullptr; // a reservation of 16 pages
char g_trace[64];
std::atomic<int> g_traceLength{0};

void Record(const FaultInfo& fault) {
    const int at = g_recordCount.fetch_add(1);
    if (at < 32) g_records[at] = {fault.kind, fault.address, fault.write, fault.code, fault.InstructionPointer()};
}

// Appends `letter` to the trace and to stderr, where the parent sees it even
// when the child dies.
void Note(char letter) {
    const int at = g_traceLength.fetch_add(1);
    if (at < 63) g_trace[at] = letter;
    const ssize_t written = write(2, &letter, 1);
    (void)written;
}

bool TraceIs(const char* expected) {
    return g_traceLength.load() == int(std::strlen(expected)) && std::memcmp(g_trace, expected, std::strlen(expected)) == 0;
}

bool InArea(const void* address) {
    return address >= g_area && address < g_area + 16 * PAGE;
}

void* PageOf(const void* address) {
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~uintptr_t(PAGE - 1));
}

[[noreturn]] void ChildFails(const char* what, int line) {
    std::fprintf(stderr, "\nchild check failed (line %d): %s\n", line, what);
    std::fflush(stderr);
    _exit(1);
}
#define CHILD_CHECK(condition)                                  \
    do {                                                        \
        if (!(condition)) ChildFails(#condition, __LINE__);     \
    } while (0)

[[noreturn]] void ChildPasses() {
    std::fflush(nullptr);
    _exit(0);
}

void PrepareChild() {
    g_area = plat::ReserveMemory(16 * PAGE, 0);
    CHILD_CHECK(g_area != nullptr);
}

uint8_t Touch(const void* address) { return *static_cast<const volatile uint8_t*>(address); }

class FaultsDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// --- commit and resume -------------------------------------------------------

int g_sectionFd = -1;
uint8_t* g_section = nullptr; // two pages over a one-page file

bool CommitOnFault(FaultInfo& fault) {
    Record(fault);
    if (fault.kind != FaultKind::AccessViolation) return false;
    if (fault.code == SIGBUS && fault.address >= g_section && fault.address < g_section + 2 * PAGE)
        return ftruncate(g_sectionFd, 2 * PAGE) == 0;
    return InArea(fault.address) && plat::CommitMemory(fault.address, 1);
}

uint32_t TouchFromThread(void* address) { return Touch(address); }

void CommitAndResume() {
    PrepareChild();
    g_sectionFd = memfd_create("velkor-fault-test", MFD_CLOEXEC);
    CHILD_CHECK(g_sectionFd >= 0 && ftruncate(g_sectionFd, PAGE) == 0);
    g_section = static_cast<uint8_t*>(mmap(nullptr, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, g_sectionFd, 0));
    CHILD_CHECK(g_section != MAP_FAILED);
    plat::AddFaultHandler(CommitOnFault);

    struct Row {
        const char* what;
        uint8_t* address;
        bool write;
        bool otherThread;
        int signal;
    };
    const Row rows[] = {
        {"read of a reserved page", g_area + PAGE + 5, false, false, SIGSEGV},
        {"write to a reserved page", g_area + 2 * PAGE + 7, true, false, SIGSEGV},
        {"read on another thread", g_area + 3 * PAGE + 9, false, true, SIGSEGV},
        {"read past the end of a file", g_section + PAGE + 3, false, false, SIGBUS},
    };
    for (const Row& row : rows) {
        std::fprintf(stderr, "%s\n", row.what);
        const int before = g_recordCount.load();
        if (row.write) {
            *reinterpret_cast<volatile uint8_t*>(row.address) = 42;
            CHILD_CHECK(Touch(row.address) == 42); // the store ran when the thread resumed
        } else if (row.otherThread) {
            plat::ThreadHandle thread = plat::CreateThread(TouchFromThread, row.address, 0, false, nullptr);
            CHILD_CHECK(thread != nullptr);
            plat::JoinThread(thread);
            plat::CloseThread(thread);
        } else {
            CHILD_CHECK(Touch(row.address) == 0);
        }
        CHILD_CHECK(g_recordCount.load() == before + 1);
        const FaultRecord& seen = g_records[before];
        CHILD_CHECK(seen.kind == FaultKind::AccessViolation);
        CHILD_CHECK(seen.address == row.address);
        CHILD_CHECK(seen.write == row.write);
        CHILD_CHECK(seen.code == uint32_t(row.signal));
        if (row.signal == SIGSEGV) {
            CHILD_CHECK(plat::QueryMemory(row.address).state == plat::PageState::Committed);
            CHILD_CHECK(plat::QueryMemory(row.address).size == PAGE);
        }
    }
    ChildPasses();
}

TEST_F(FaultsDeathTest, HandlerCommitsThePageAndTheInstructionRunsAgain) {
    EXPECT_EXIT(CommitAndResume(), ::testing::ExitedWithCode(0), "");
}

// --- skipping an instruction and reading its registers -----------------------

uint64_t g_registers[20];

bool SkipLoad(FaultInfo& fault) {
    Record(fault);
    const uint64_t ip = fault.InstructionPointer();
    if (ip != reinterpret_cast<uintptr_t>(velkor_test_load_instruction)) return false;
    for (unsigned i = 0; i < 20; ++i) g_registers[i] = fault.Register(i);
    const auto* code = reinterpret_cast<const unsigned char*>(ip);
    if (code[0] != 0x48 || code[1] != 0x8B || code[2] != 0x10) return false; // movq (%rax), %rdx
    fault.SetInstructionPointer(ip + 3);
    return true;
}

void SkipAndReadRegisters() {
    PrepareChild();
    plat::AddFaultHandler(SkipLoad);
    const uint8_t* address = g_area + 5 * PAGE + 24;
    int local = 0;
    const uintptr_t stackNear = reinterpret_cast<uintptr_t>(&local);
    CHILD_CHECK(velkor_test_load_with_registers(address) == PRESET_RDX); // the load never happened
    CHILD_CHECK(g_recordCount.load() == 1);
    CHILD_CHECK(g_records[0].address == address);
    CHILD_CHECK(plat::QueryMemory(address).state == plat::PageState::Reserved);

    const uint64_t expected[16] = {
        reinterpret_cast<uintptr_t>(address), 0x1111111111111101ull, PRESET_RDX, 0x3333333333333303ull,
        0 /* RSP */, 0x5555555555555505ull, 0x6666666666666606ull, 0x7777777777777707ull,
        0x8888888888888808ull, 0x9999999999999909ull, 0xAAAAAAAAAAAAAA0Aull, 0xBBBBBBBBBBBBBB0Bull,
        0xCCCCCCCCCCCCCC0Cull, 0xDDDDDDDDDDDDDD0Dull, 0xEEEEEEEEEEEEEE0Eull, 0xFFFFFFFFFFFFFF0Full,
    };
    for (unsigned i = 0; i < 16; ++i) {
        if (i == 4) continue;
        if (g_registers[i] != expected[i]) {
            std::fprintf(stderr, "register %u: %llx\n", i, static_cast<unsigned long long>(g_registers[i]));
            ChildFails("a register differs", __LINE__);
        }
    }
    // RSP: below this frame, by the return address and six saved registers.
    CHILD_CHECK(g_registers[4] < stackNear && g_registers[4] > stackNear - 4096);
    CHILD_CHECK(g_registers[4] % 8 == 0);
    // Only the low four bits of the number count.
    CHILD_CHECK(g_registers[16] == g_registers[0] && g_registers[19] == g_registers[3]);
    ChildPasses();
}

TEST_F(FaultsDeathTest, HandlerSkipsTheInstructionAndReadsItsRegisters) {
    EXPECT_EXIT(SkipAndReadRegisters(), ::testing::ExitedWithCode(0), "");
}

// --- single steps -------------------------------------------------------------

bool g_stepAfterCommit = true;

bool CommitAndStep(FaultInfo& fault) {
    Record(fault);
    if (fault.kind == FaultKind::SingleStep) return true;
    if (!InArea(fault.address) || !plat::CommitMemory(fault.address, 1)) return false;
    if (g_stepAfterCommit) fault.RequestSingleStep();
    return true;
}

void SingleStep() {
    PrepareChild();
    plat::AddFaultHandler(CommitAndStep);
    const uint8_t* address = g_area + 6 * PAGE + 64;
    CHILD_CHECK(velkor_test_load_with_registers(address) == 0); // the load ran after the commit
    CHILD_CHECK(g_recordCount.load() == 2);
    CHILD_CHECK(g_records[0].kind == FaultKind::AccessViolation);
    CHILD_CHECK(g_records[0].ip == reinterpret_cast<uintptr_t>(velkor_test_load_instruction));
    const FaultRecord& step = g_records[1];
    CHILD_CHECK(step.kind == FaultKind::SingleStep);
    CHILD_CHECK(step.code == 5);
    CHILD_CHECK(step.address == nullptr);
    CHILD_CHECK(step.write == false);
    // The trap came after exactly one instruction: the load.
    CHILD_CHECK(step.ip == reinterpret_cast<uintptr_t>(velkor_test_load_instruction) + 3);

    // One request, one trap: later instructions run untrapped.
    uint64_t sum = 0;
    for (int i = 0; i < 1000; ++i) sum += Touch(address + i);
    CHILD_CHECK(sum == 0 && g_recordCount.load() == 2);
    // A fault without a request brings no trap.
    g_stepAfterCommit = false;
    CHILD_CHECK(Touch(g_area + 7 * PAGE) == 0);
    CHILD_CHECK(g_recordCount.load() == 3 && g_records[2].kind == FaultKind::AccessViolation);
    ChildPasses();
}

TEST_F(FaultsDeathTest, RequestSingleStepTrapsAfterTheNextInstruction) {
    EXPECT_EXIT(SingleStep(), ::testing::ExitedWithCode(0), "");
}

// --- the chain ----------------------------------------------------------------

enum class Previous { Default, Ignore, InfoHandler, PlainHandler };
enum class Unhandled { None, Declines, Accepts };

bool g_olderAccepts = false;
bool g_unhandledAccepts = false;

bool NewerDeclines(FaultInfo&) {
    Note('N');
    return false;
}

bool Older(FaultInfo& fault) {
    Note('O');
    return g_olderAccepts && plat::CommitMemory(fault.address, 1);
}

bool LastResort(FaultInfo& fault) {
    Note('U');
    return g_unhandledAccepts && plat::CommitMemory(fault.address, 1);
}

bool Intruder(FaultInfo& fault) {
    Note('X');
    return plat::CommitMemory(fault.address, 1);
}

void PreviousInfoHandler(int, siginfo_t* info, void*) {
    Note('S');
    plat::CommitMemory(info->si_addr, 1);
}

void PreviousPlainHandler(int signal) {
    Note(signal == SIGSEGV ? 'P' : '?');
    plat::CommitMemory(g_area, PAGE);
}

void Chain(Previous previous, Unhandled unhandled, bool olderAccepts, const char* expectedTrace) {
    PrepareChild();
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    switch (previous) {
    case Previous::Default: action.sa_handler = SIG_DFL; break;
    case Previous::Ignore: action.sa_handler = SIG_IGN; break;
    case Previous::InfoHandler:
        action.sa_sigaction = PreviousInfoHandler;
        action.sa_flags = SA_SIGINFO;
        break;
    case Previous::PlainHandler: action.sa_handler = PreviousPlainHandler; break;
    }
    // What was in place before (also a sanitizer's own handler) is replaced.
    CHILD_CHECK(sigaction(SIGSEGV, &action, nullptr) == 0);

    g_olderAccepts = olderAccepts;
    g_unhandledAccepts = unhandled == Unhandled::Accepts;
    plat::AddFaultHandler(Older);
    plat::AddFaultHandler(NewerDeclines);
    if (unhandled != Unhandled::None) {
        plat::SetUnhandledFaultHandler(LastResort);
        plat::SetUnhandledFaultHandler(Intruder); // the first one stays
    }
    const ssize_t written = write(2, "[", 1);
    (void)written;
    CHILD_CHECK(Touch(g_area + 100) == 0);
    CHILD_CHECK(TraceIs(expectedTrace));
    ChildPasses();
}

TEST_F(FaultsDeathTest, DecliningHandlersPassTheFaultOn) {
    struct Row {
        const char* what;
        Previous previous;
        Unhandled unhandled;
        bool olderAccepts;
        const char* trace;
    };
    const Row resumed[] = {
        {"the older handler accepts", Previous::Default, Unhandled::Accepts, true, "NO"},
        {"the unhandled handler accepts", Previous::Default, Unhandled::Accepts, false, "NOU"},
        {"an earlier SA_SIGINFO action", Previous::InfoHandler, Unhandled::Declines, false, "NOUS"},
        {"an earlier plain action", Previous::PlainHandler, Unhandled::None, false, "NOP"},
    };
    for (const Row& row : resumed) {
        SCOPED_TRACE(row.what);
        EXPECT_EXIT(Chain(row.previous, row.unhandled, row.olderAccepts, row.trace), ::testing::ExitedWithCode(0),
                    std::string("\\[") + row.trace + "$");
    }
    const Row ended[] = {
        {"no earlier action", Previous::Default, Unhandled::Declines, false, "NOU"},
        {"no earlier action, no unhandled handler", Previous::Default, Unhandled::None, false, "NO"},
        {"an ignored signal", Previous::Ignore, Unhandled::None, false, "NO"},
    };
    for (const Row& row : ended) {
        SCOPED_TRACE(row.what);
        EXPECT_EXIT(Chain(row.previous, row.unhandled, row.olderAccepts, row.trace),
                    ::testing::KilledBySignal(SIGSEGV), std::string("\\[") + row.trace + "$");
    }
}

// --- the seventeenth handler ----------------------------------------------------

template <int N>
bool Letter(FaultInfo&) {
    Note(char('a' + N));
    return false;
}

bool AcceptLast(FaultInfo& fault) {
    Note('U');
    return plat::CommitMemory(fault.address, 1);
}

template <int... N>
void AddLetters(std::integer_sequence<int, N...>) {
    (plat::AddFaultHandler(Letter<N>), ...);
}

void SeventeenHandlers() {
    PrepareChild();
    AddLetters(std::make_integer_sequence<int, 17>()); // 'a' .. 'q'
    plat::SetUnhandledFaultHandler(AcceptLast);
    CHILD_CHECK(Touch(g_area + 2 * PAGE) == 0);
    CHILD_CHECK(TraceIs("ponmlkjihgfedcbaU")); // newest first; 'q' was never added
    ChildPasses();
}

TEST_F(FaultsDeathTest, SeventeenthHandlerIsIgnored) {
    EXPECT_EXIT(SeventeenHandlers(), ::testing::ExitedWithCode(0), "ponmlkjihgfedcbaU");
}

// --- a fault inside a handler -----------------------------------------------------

std::atomic<int> g_depth{0};
int g_deepest = 0;

bool NestedFault(FaultInfo& fault) {
    if (!InArea(fault.address)) return false;
    const int depth = ++g_depth;
    if (depth > g_deepest) g_deepest = depth;
    const bool outer = PageOf(fault.address) == g_area;
    Note(outer ? 'A' : 'B');
    // The outer fault reads another reserved page: that fault is delivered to
    // this handler again, on top of the first.
    if (outer) Touch(g_area + 9 * PAGE);
    Note(outer ? 'a' : 'b');
    --g_depth;
    return plat::CommitMemory(fault.address, 1);
}

void FaultInsideHandler() {
    PrepareChild();
    plat::AddFaultHandler(NestedFault);
    CHILD_CHECK(Touch(g_area + 3) == 0);
    CHILD_CHECK(TraceIs("ABba"));
    CHILD_CHECK(g_deepest == 2);
    CHILD_CHECK(plat::QueryMemory(g_area + 9 * PAGE).state == plat::PageState::Committed);
    ChildPasses();
}

TEST_F(FaultsDeathTest, FaultInsideHandlerIsDeliveredAgain) {
    if (testsupport::THREAD_SANITIZER)
        GTEST_SKIP() << "ThreadSanitizer does not pass a fault raised inside a signal handler on to the program";
    EXPECT_EXIT(FaultInsideHandler(), ::testing::ExitedWithCode(0), "ABba");
}

// --- signals no instruction raised, and breakpoints ---------------------------

enum class Stray { Raise, QueueToThread, Breakpoint, RaiseTrap };

bool TellsStrayFromFault(FaultInfo& fault) {
    Record(fault);
    switch (fault.kind) {
    case FaultKind::Other:
        Note('o');
        return false;
    case FaultKind::AccessViolation:
        if (!InArea(fault.address) || !plat::CommitMemory(fault.address, 1)) return false;
        Note('c');
        fault.RequestSingleStep();
        return true;
    case FaultKind::SingleStep: Note('s'); return true;
    }
    return false;
}

bool DeclinesLast(FaultInfo&) {
    Note('U');
    return false;
}

void StrayPrevious(int, siginfo_t*, void*) { Note('S'); }

// A signal of `kind` nobody takes, then a fault the handler commits (asking
// for one step after it): both faults still reach the handler.
void StrayThenFault(Stray kind, bool previousHandler) {
    PrepareChild();
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (previousHandler) {
        action.sa_sigaction = StrayPrevious;
        action.sa_flags = SA_SIGINFO;
    } else {
        action.sa_handler = SIG_DFL;
    }
    for (int signal : {SIGSEGV, SIGBUS, SIGTRAP}) CHILD_CHECK(sigaction(signal, &action, nullptr) == 0);
    plat::AddFaultHandler(TellsStrayFromFault);
    plat::SetUnhandledFaultHandler(DeclinesLast);

    int signal = 0;
    switch (kind) {
    case Stray::Raise: // tgkill: SI_TKILL
        signal = SIGSEGV;
        CHILD_CHECK(raise(SIGSEGV) == 0);
        break;
    case Stray::QueueToThread: { // SI_QUEUE
        signal = SIGBUS;
        sigval value{};
        CHILD_CHECK(pthread_sigqueue(pthread_self(), SIGBUS, value) == 0);
        break;
    }
    case Stray::Breakpoint: // SI_KERNEL; the thread goes on after the int3
        signal = SIGTRAP;
        asm volatile("int3" ::: "memory");
        break;
    case Stray::RaiseTrap: // as a debugger sends it
        signal = SIGTRAP;
        CHILD_CHECK(raise(SIGTRAP) == 0);
        break;
    }
    CHILD_CHECK(g_recordCount.load() == 1);
    CHILD_CHECK(g_records[0].kind == FaultKind::Other);
    CHILD_CHECK(g_records[0].code == uint32_t(signal));
    CHILD_CHECK(g_records[0].address == nullptr && !g_records[0].write);

    // The action is still ours: a commit on demand and the step it asks for.
    const uint8_t* address = g_area + 4 * PAGE + 8;
    CHILD_CHECK(velkor_test_load_with_registers(address) == 0);
    CHILD_CHECK(g_recordCount.load() == 3);
    CHILD_CHECK(g_records[1].kind == FaultKind::AccessViolation && g_records[1].address == address);
    CHILD_CHECK(g_records[2].kind == FaultKind::SingleStep);
    CHILD_CHECK(g_records[2].ip == reinterpret_cast<uintptr_t>(velkor_test_load_instruction) + 3);
    CHILD_CHECK(TraceIs(previousHandler ? "oUScs" : "oUcs"));
    ChildPasses();
}

TEST_F(FaultsDeathTest, StraySignalsAndBreakpointsLeaveTheHandlersInPlace) {
    struct Row {
        const char* what;
        Stray kind;
    };
    const Row rows[] = {
        {"raise(SIGSEGV)", Stray::Raise},
        {"SIGBUS queued to the thread", Stray::QueueToThread},
        {"int3", Stray::Breakpoint},
        {"raise(SIGTRAP)", Stray::RaiseTrap},
    };
    for (const Row& row : rows) {
        for (bool previousHandler : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (previousHandler ? ", earlier handler" : ", default action"));
            EXPECT_EXIT(StrayThenFault(row.kind, previousHandler), ::testing::ExitedWithCode(0),
                        previousHandler ? "oUScs$" : "oUcs$");
        }
    }
}

// --- stack overflows ------------------------------------------------------------

enum class Overflow { MainThread, Thread, Fiber, LargeFrame };

constexpr size_t GUARD = size_t(64) << 10;
constexpr size_t NEIGHBOUR = size_t(128) << 10;
constexpr uint64_t CANARY = 0xC0C0A5A5C0C0A5A5ull;

std::atomic<uintptr_t> g_deepestFrame{0};
uintptr_t g_guardLow = 0, g_guardHigh = 0; // 0: anywhere within GUARD below the deepest frame
uint64_t* g_neighbour = nullptr;           // the mapping right below the guard region, or null

__attribute__((noinline)) uint64_t Plunge(uint64_t level) {
    volatile uint8_t frame[512];
    frame[0] = uint8_t(level);
    g_deepestFrame.store(reinterpret_cast<uintptr_t>(&frame[0]), std::memory_order_relaxed);
    if (level > (uint64_t(1) << 40)) return frame[0]; // never: the guard region comes first
    return Plunge(level + 1) + frame[0];
}

__attribute__((noinline)) uint64_t LargeFrame() {
    // Larger than the guard region: without probes on the way down its
    // lowest byte lies below the guard, in whatever is mapped there.
    volatile uint8_t frame[72 << 10];
    frame[0] = 1;
    frame[sizeof frame - 1] = 2;
    return frame[0] + frame[sizeof frame - 1];
}

bool OverflowAt(const FaultInfo& fault) {
    if (fault.kind != FaultKind::AccessViolation) return false;
    const auto address = reinterpret_cast<uintptr_t>(fault.address);
    if (g_guardHigh != 0) return address >= g_guardLow && address < g_guardHigh;
    const uintptr_t deepest = g_deepestFrame.load(std::memory_order_relaxed);
    return address < deepest && address >= deepest - GUARD;
}

bool NeighbourIntact() {
    if (!g_neighbour) return true;
    for (size_t i = 0; i < NEIGHBOUR / sizeof(uint64_t); ++i)
        if (g_neighbour[i] != CANARY) return false;
    return true;
}

bool SeesOverflow(FaultInfo& fault) {
    Note(OverflowAt(fault) ? 'N' : 'n');
    return false;
}

bool LastSeesOverflow(FaultInfo& fault) {
    Note(OverflowAt(fault) ? 'G' : 'g');
    Note(NeighbourIntact() ? 'C' : 'c');
    return false;
}

uint32_t PlungeOnThread(void*) {
    // The guard region lies right below the mapping of this stack.
    const testsupport::Mapping stack = testsupport::MappingAt(__builtin_frame_address(0));
    g_guardLow = stack.begin - GUARD;
    g_guardHigh = stack.begin;
    Note('[');
    return uint32_t(Plunge(0));
}

plat::FiberHandle g_mainFiber = nullptr;
uintptr_t g_fiberFrame = 0; // a frame near the top of the fiber's stack

void PlungeInFiber(void*) {
    g_fiberFrame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    plat::SwitchToFiber(g_mainFiber); // back once the guard region is known
    Note('[');
    Plunge(0);
    for (;;) plat::SwitchToFiber(g_mainFiber);
}

void LargeFrameInFiber(void*) {
    g_fiberFrame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    plat::SwitchToFiber(g_mainFiber); // back once the guard region and the neighbour are in place
    Note('[');
    LargeFrame();
    Note(']'); // the frame jumped the guard region
    for (;;) plat::SwitchToFiber(g_mainFiber);
}

void OverflowStack(Overflow where) {
    // The default action, not a sanitizer's, once the handlers decline.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    CHILD_CHECK(sigaction(SIGSEGV, &action, nullptr) == 0);
    plat::AddFaultHandler(SeesOverflow);
    plat::SetUnhandledFaultHandler(LastSeesOverflow);

    switch (where) {
    case Overflow::MainThread:
        Note('[');
        Plunge(0);
        break;
    case Overflow::Thread: {
        plat::ThreadHandle thread = plat::CreateThread(PlungeOnThread, nullptr, 256 << 10, false, nullptr);
        CHILD_CHECK(thread != nullptr);
        plat::JoinThread(thread);
        break;
    }
    case Overflow::Fiber:
    case Overflow::LargeFrame: {
        g_mainFiber = plat::CurrentThreadFiber();
        const size_t size = where == Overflow::Fiber ? size_t(64) << 10 : PAGE;
        plat::FiberHandle fiber = nullptr;
        // For the large frame, something of ours right below the guard region,
        // as another fiber's stack would be. Small gaps between mappings take
        // the first stacks; the ones made later lie one below the other.
        for (int attempt = 0; attempt < 64 && (!fiber || (where == Overflow::LargeFrame && !g_neighbour)); ++attempt) {
            fiber = plat::CreateFiber(size, where == Overflow::Fiber ? PlungeInFiber : LargeFrameInFiber, nullptr);
            CHILD_CHECK(fiber != nullptr);
            plat::SwitchToFiber(fiber); // the fiber notes where its stack is and comes back
            const testsupport::Mapping stack = testsupport::MappingAt(reinterpret_cast<void*>(g_fiberFrame));
            CHILD_CHECK(stack.permissions == "rw-p" && stack.end - stack.begin == size);
            g_guardLow = stack.begin - GUARD;
            g_guardHigh = stack.begin;
            // The whole guard region is inaccessible.
            const testsupport::Mapping guard = testsupport::MappingAt(reinterpret_cast<void*>(g_guardLow));
            CHILD_CHECK(guard.permissions == "---p" && guard.end == stack.begin);
            if (where != Overflow::LargeFrame) break;
            void* below = mmap(reinterpret_cast<void*>(g_guardLow - NEIGHBOUR), NEIGHBOUR, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (below == reinterpret_cast<void*>(g_guardLow - NEIGHBOUR)) {
                g_neighbour = static_cast<uint64_t*>(below);
                for (size_t i = 0; i < NEIGHBOUR / sizeof(uint64_t); ++i) g_neighbour[i] = CANARY;
            } else if (below != MAP_FAILED) {
                munmap(below, NEIGHBOUR);
            }
        }
        CHILD_CHECK(where != Overflow::LargeFrame || g_neighbour != nullptr);
        plat::SwitchToFiber(fiber);
        break;
    }
    }
    ChildFails(NeighbourIntact() ? "no fault" : "no fault, and the neighbouring memory is overwritten", __LINE__);
}

TEST_F(FaultsDeathTest, StackOverflowReachesTheHandlersAndEndsTheProcess) {
    struct Row {
        const char* what;
        Overflow where;
    };
    const Row rows[] = {
        {"main thread", Overflow::MainThread},
        {"thread of CreateThread", Overflow::Thread},
        {"fiber", Overflow::Fiber},
        {"72 KiB frame on a 4 KiB fiber stack", Overflow::LargeFrame},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The fault lies in the guard region; every handler sees it, then the
        // process ends by it.
        EXPECT_EXIT(OverflowStack(row.where), ::testing::KilledBySignal(SIGSEGV), "\\[NGC$");
    }
}

} // namespace
