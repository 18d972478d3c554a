// The runtime's execution services beside what they are built on:
//   SwitchToFiber round trip      beside a bare swapcontext pair (target: at
//                                 least 10x faster)
//   CreateThread + JoinThread     beside pthread_create + pthread_join (target:
//                                 within 1.1x, a thread's alternate signal
//                                 stack included) and std::thread + join
//   commit + decommit of 1 GiB in one call each, never touched and touched,
//                                 beside the bare mprotect/madvise calls
//                                 (target: within 2x)
//   commit/decommit of 1 GiB in 4 KiB pages, beside bare mprotect/madvise
//   QueryMemory                   on short runs and on a 1 GiB run
//   one fault-to-resume round trip (fault, handler commits, resume) beside
//   the same decommit + commit without the fault
// Each pair runs in alternating turns within one benchmark, so that both
// sides meet the same load of the machine. Prints the median of each figure
// and the ratios of the medians at the end.
#include "runtime/platform/faults.h"
#include "runtime/platform/fibers.h"
#include "runtime/platform/memory.h"
#include "runtime/platform/threads.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t PAGE = plat::MEMORY_PAGE_SIZE;
constexpr size_t GIB = size_t(1) << 30;

std::map<std::string, std::vector<double>> g_samples; // nanoseconds per operation, one per turn

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double, std::nano>(Clock::now() - start).count(); }

void Record(benchmark::State& state, const std::string& name, double nanoseconds, double operations) {
    state.SetIterationTime(nanoseconds * 1e-9);
    g_samples[name].push_back(nanoseconds / operations);
}

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

// --- fibers and threads ------------------------------------------------------

constexpr int SWITCHES = 1 << 14; // round trips per turn
constexpr int TURNS = 100;

plat::FiberHandle g_mainFiber = nullptr;
plat::FiberHandle g_echoFiber = nullptr;

void Echo(void*) {
    for (;;) plat::SwitchToFiber(g_mainFiber);
}

ucontext_t g_mainContext, g_echoContext;

void EchoContext() {
    for (;;) swapcontext(&g_echoContext, &g_mainContext);
}

void BM_FiberSwitchPair(benchmark::State& state) {
    g_mainFiber = plat::CurrentThreadFiber();
    g_echoFiber = plat::CreateFiber(64 << 10, Echo, nullptr);
    std::vector<char> stack(64 << 10);
    getcontext(&g_echoContext);
    g_echoContext.uc_stack.ss_sp = stack.data();
    g_echoContext.uc_stack.ss_size = stack.size();
    g_echoContext.uc_link = nullptr;
    makecontext(&g_echoContext, EchoContext, 0);
    bool fibersFirst = true;
    for (auto _ : state) {
        double fibers = 0, contexts = 0;
        for (int side = 0; side < 2; ++side) {
            const auto start = Clock::now();
            if ((side == 0) == fibersFirst) {
                for (int i = 0; i < SWITCHES; ++i) plat::SwitchToFiber(g_echoFiber);
                fibers = Since(start);
            } else {
                for (int i = 0; i < SWITCHES; ++i) swapcontext(&g_mainContext, &g_echoContext);
                contexts = Since(start);
            }
        }
        fibersFirst = !fibersFirst;
        Record(state, "SwitchToFiber round trip", fibers, SWITCHES);
        Record(state, "swapcontext round trip", contexts, SWITCHES);
        state.SetIterationTime((fibers + contexts) * 1e-9);
    }
    plat::DeleteFiber(g_echoFiber);
}

constexpr int THREADS = 200; // threads per turn

uint32_t Nothing(void*) { return 0; }
void* NothingPosix(void*) { return nullptr; }

// The three sides take turns in a rotating order, so that none always runs
// right after another.
void BM_ThreadPair(benchmark::State& state) {
    int first = 0;
    for (auto _ : state) {
        double ours = 0, posix = 0, standard = 0;
        for (int turn = 0; turn < 3; ++turn) {
            const auto start = Clock::now();
            switch ((first + turn) % 3) {
            case 0:
                for (int i = 0; i < THREADS; ++i) {
                    plat::ThreadHandle thread = plat::CreateThread(Nothing, nullptr, 0, false, nullptr);
                    plat::JoinThread(thread);
                    plat::CloseThread(thread);
                }
                ours = Since(start);
                break;
            case 1:
                for (int i = 0; i < THREADS; ++i) {
                    pthread_t thread;
                    if (pthread_create(&thread, nullptr, NothingPosix, nullptr) == 0) pthread_join(thread, nullptr);
                }
                posix = Since(start);
                break;
            default:
                for (int i = 0; i < THREADS; ++i) {
                    std::thread thread([] {});
                    thread.join();
                }
                standard = Since(start);
                break;
            }
        }
        first = (first + 1) % 3;
        Record(state, "CreateThread+JoinThread", ours, THREADS);
        Record(state, "pthread_create+pthread_join", posix, THREADS);
        Record(state, "std::thread+join", standard, THREADS);
        state.SetIterationTime((ours + posix + standard) * 1e-9);
    }
}

// --- commit and decommit --------------------------------------------------

uint8_t* g_gib = nullptr; // 1 GiB reservation shared by the memory benchmarks

constexpr int GIB_PAIRS = 16; // commit + decommit pairs per turn, untouched

// One CommitMemory and one DecommitMemory of 1 GiB beside the bare calls
// they make, on the same range, in alternating turns: the kernel's share of a
// call depends on where the range lies (page tables of neighbouring
// mappings), so the two sides share it, and what differs is the lookup and
// the bookkeeping. Untouched, nothing backs the pages and the kernel's work is
// small, so the bookkeeping shows; touched (every page written between the
// two, not timed), the decommit frees 1 GiB.
void BM_CommitDecommitWholeGiB(benchmark::State& state) {
    const bool touched = state.range(0) != 0;
    const std::string what = touched ? "touched" : "untouched";
    const int pairs = touched ? 1 : GIB_PAIRS;
    auto touch = [] {
        for (size_t offset = 0; offset < GIB; offset += PAGE) g_gib[offset] = 1;
    };
    bool oursFirst = true;
    for (auto _ : state) {
        double ours = 0, bare = 0;
        for (int side = 0; side < 2; ++side) {
            for (int pair = 0; pair < pairs; ++pair) {
                if ((side == 0) == oursFirst) {
                    auto start = Clock::now();
                    plat::CommitMemory(g_gib, GIB);
                    ours += Since(start);
                    if (touched) touch();
                    start = Clock::now();
                    plat::DecommitMemory(g_gib, GIB);
                    ours += Since(start);
                } else {
                    auto start = Clock::now();
                    mprotect(g_gib, GIB, PROT_READ | PROT_WRITE);
                    bare += Since(start);
                    if (touched) touch();
                    start = Clock::now();
                    madvise(g_gib, GIB, MADV_DONTNEED);
                    mprotect(g_gib, GIB, PROT_NONE);
                    bare += Since(start);
                }
            }
        }
        oursFirst = !oursFirst;
        Record(state, "commit+decommit of 1 GiB, " + what, ours, pairs);
        Record(state, "bare calls on 1 GiB, " + what, bare, pairs);
        state.SetIterationTime((ours + bare) * 1e-9);
    }
}

// Ours and the bare system calls in turns, on two ranges of 1 GiB.
void BM_CommitDecommitGiB(benchmark::State& state) {
    const size_t pages = GIB / PAGE;
    uint8_t* area = static_cast<uint8_t*>(
        mmap(nullptr, GIB, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    for (auto _ : state) {
        auto start = Clock::now();
        for (size_t page = 0; page < pages; ++page) plat::CommitMemory(g_gib + page * PAGE, PAGE);
        const double commit = Since(start);
        start = Clock::now();
        for (size_t page = 0; page < pages; ++page) mprotect(area + page * PAGE, PAGE, PROT_READ | PROT_WRITE);
        const double bareCommit = Since(start);
        start = Clock::now();
        for (size_t page = 0; page < pages; ++page) plat::DecommitMemory(g_gib + page * PAGE, PAGE);
        const double decommit = Since(start);
        start = Clock::now();
        for (size_t page = 0; page < pages; ++page) {
            madvise(area + page * PAGE, PAGE, MADV_DONTNEED);
            mprotect(area + page * PAGE, PAGE, PROT_NONE);
        }
        const double bareDecommit = Since(start);
        Record(state, "CommitMemory per 4 KiB page", commit, double(pages));
        Record(state, "DecommitMemory per 4 KiB page", decommit, double(pages));
        Record(state, "bare mprotect per 4 KiB page", bareCommit, double(pages));
        Record(state, "bare madvise+mprotect per 4 KiB page", bareDecommit, double(pages));
        state.SetIterationTime((commit + decommit + bareCommit + bareDecommit) * 1e-9);
    }
    munmap(area, GIB);
}

// --- QueryMemory ----------------------------------------------------------

constexpr int QUERIES = 1 << 16;

void BM_QueryMemoryShortRuns(benchmark::State& state) {
    // Every other page of the first 64 MiB committed: runs of one page.
    const size_t pages = (size_t(64) << 20) / PAGE;
    for (size_t page = 0; page < pages; page += 2) plat::CommitMemory(g_gib + page * PAGE, PAGE);
    uint64_t x = 88172645463325252ull;
    for (auto _ : state) {
        size_t total = 0;
        const auto start = Clock::now();
        for (int i = 0; i < QUERIES; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            total += plat::QueryMemory(g_gib + (x % pages) * PAGE).size;
        }
        Record(state, "QueryMemory, run of 1 page", Since(start), QUERIES);
        benchmark::DoNotOptimize(total);
    }
    plat::DecommitMemory(g_gib, pages * PAGE);
}

void BM_QueryMemoryGiBRun(benchmark::State& state) {
    for (auto _ : state) {
        size_t total = 0;
        const auto start = Clock::now();
        for (int i = 0; i < QUERIES / 64; ++i) total += plat::QueryMemory(g_gib).size;
        Record(state, "QueryMemory, run of 1 GiB", Since(start), QUERIES / 64);
        benchmark::DoNotOptimize(total);
    }
}

// --- fault to resume ------------------------------------------------------

constexpr int FAULTS = 2000; // per turn
uint8_t* g_faultPage = nullptr;

bool CommitOnFault(plat::FaultInfo& fault) {
    return fault.address >= g_faultPage && fault.address < g_faultPage + PAGE &&
           plat::CommitMemory(fault.address, 1);
}

// The fault round trip in turns with the same decommit and a commit made
// directly.
void BM_FaultToResume(benchmark::State& state) {
    g_faultPage = g_gib + GIB - PAGE;
    uint8_t* direct = g_gib + GIB - 2 * PAGE;
    plat::AddFaultHandler(CommitOnFault);
    volatile uint8_t* faulting = g_faultPage;
    volatile uint8_t* touched = direct;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < FAULTS; ++i) {
            plat::DecommitMemory(g_faultPage, PAGE);
            (void)*faulting; // faults; the handler commits; the load runs again
        }
        const double faults = Since(start);
        start = Clock::now();
        for (int i = 0; i < FAULTS; ++i) {
            plat::DecommitMemory(direct, PAGE);
            plat::CommitMemory(direct, PAGE);
            (void)*touched;
        }
        const double commits = Since(start);
        Record(state, "decommit + fault, commit in handler, resume", faults, FAULTS);
        Record(state, "decommit + commit, no fault", commits, FAULTS);
        state.SetIterationTime((faults + commits) * 1e-9);
    }
}

void Ratio(const char* ours, const char* theirs) {
    if (!g_samples.count(ours) || !g_samples.count(theirs)) return;
    std::printf("  %-46s / %-40s %8.3fx\n", ours, theirs, Median(g_samples[ours]) / Median(g_samples[theirs]));
}

// How many times faster ours is than the reference.
void Speedup(const char* ours, const char* theirs) {
    if (!g_samples.count(ours) || !g_samples.count(theirs)) return;
    std::printf("  %-46s is %.1fx faster than %s\n", ours, Median(g_samples[theirs]) / Median(g_samples[ours]), theirs);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_gib = plat::ReserveMemory(GIB, 0);
    if (!g_gib) {
        std::fprintf(stderr, "cannot reserve 1 GiB\n");
        return 1;
    }
    const int runs = 5;
    benchmark::RegisterBenchmark("SwitchToFiber_and_swapcontext", BM_FiberSwitchPair)->Iterations(TURNS)->UseManualTime();
    benchmark::RegisterBenchmark("CreateThread_and_pthread_and_std_thread", BM_ThreadPair)->Iterations(30)->UseManualTime();
    benchmark::RegisterBenchmark("CommitDecommit_Whole1GiB_and_bare", BM_CommitDecommitWholeGiB)->Arg(0)->Iterations(200)->UseManualTime();
    benchmark::RegisterBenchmark("CommitDecommit_Whole1GiB_and_bare", BM_CommitDecommitWholeGiB)->Arg(1)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CommitDecommit_1GiBInPages_and_bare", BM_CommitDecommitGiB)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("QueryMemory_ShortRuns", BM_QueryMemoryShortRuns)->Iterations(runs)->UseManualTime();
    benchmark::RegisterBenchmark("QueryMemory_1GiBRun", BM_QueryMemoryGiBRun)->Iterations(runs)->UseManualTime();
    benchmark::RegisterBenchmark("FaultToResume_and_DecommitCommit", BM_FaultToResume)->Iterations(30)->UseManualTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nMedians of the turns, nanoseconds per operation:\n");
    for (const auto& [name, samples] : g_samples) std::printf("  %-46s %14.1f\n", name.c_str(), Median(samples));
    std::printf("\nRatios of the medians (ours / reference; below 1 is faster):\n");
    Ratio("SwitchToFiber round trip", "swapcontext round trip");
    Ratio("CreateThread+JoinThread", "pthread_create+pthread_join");
    Ratio("CreateThread+JoinThread", "std::thread+join");
    Ratio("CommitMemory per 4 KiB page", "bare mprotect per 4 KiB page");
    Ratio("DecommitMemory per 4 KiB page", "bare madvise+mprotect per 4 KiB page");
    Ratio("commit+decommit of 1 GiB, untouched", "bare calls on 1 GiB, untouched");
    Ratio("commit+decommit of 1 GiB, touched", "bare calls on 1 GiB, touched");
    Ratio("decommit + fault, commit in handler, resume", "decommit + commit, no fault");
    std::printf("\n");
    Speedup("SwitchToFiber round trip", "swapcontext round trip");
    return 0;
}
