// Fault handlers of the runtime for real. Every scenario runs in a child
// process (this program started again for that one test), so that a handler
// gone wrong or a fault nobody takes ends the child, not the test run:
// commit-and-resume of reserved pages (also on another thread and for SIGBUS),
// skipping an instruction, reading its registers, single steps, the chain from
// newer to older handlers to the unhandled handler to the earlier signal
// action, the seventeenth handler and faults inside handlers.
#include "runtime/platform/faults.h"

#include "runtime/platform/memory.h"
#include "runtime/platform/threads.h"
#include "tests/support/sanitizers.h"

#include <gtest/gtest.h>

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

} // namespace
