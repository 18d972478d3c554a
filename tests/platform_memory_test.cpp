// Address-space reservations of the runtime: page rounding, QueryMemory runs
// inside and outside reservations, views of one shared section, the preferred
// address, protections and failures read back from /proc/self/maps, commits
// from several threads at once (within 16-page words and across and over whole
// 16 MiB chunks), decommits racing a writer, and the resident cost of a 64 GiB
// reservation.
#include "runtime/platform/memory.h"

#include "runtime/platform/clock.h"
#include "runtime/platform/faults.h"
#include "runtime/platform/threads.h"
#include "tests/support/proc_self.h"
#include "tests/support/sanitizers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using plat::MemoryRegion;
using plat::PageState;
using testsupport::MappingAt;

constexpr size_t PAGE = plat::MEMORY_PAGE_SIZE;

struct PageRun {
    size_t firstPage;
    size_t pages;
    PageState state;
};

void ExpectRun(const uint8_t* base, const void* address, const PageRun& run) {
    const MemoryRegion region = plat::QueryMemory(address);
    EXPECT_EQ(region.base, base + run.firstPage * PAGE);
    EXPECT_EQ(region.size, run.pages * PAGE);
    EXPECT_EQ(region.state, run.state);
    EXPECT_EQ(region.readable, run.state == PageState::Committed);
}

// An address range nothing is mapped at right now.
uintptr_t FreeRange(size_t size) {
    void* probe = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return 0;
    munmap(probe, size);
    return reinterpret_cast<uintptr_t>(probe);
}

TEST(Memory, CommitRoundsToWholePages) {
    struct Row {
        size_t offset;
        size_t size;
        size_t firstPage; // the committed run that results
        size_t pages;
    };
    const Row rows[] = {
        {100, 10, 0, 1},       {0, 4096, 0, 1},         {4095, 2, 0, 2},     {4096, 4096, 1, 1},
        {5000, 4096, 1, 2},    {100, 0, 0, 1},          {8191, 1, 1, 1},     {0, 3 * 4096 + 1, 0, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("offset " + std::to_string(row.offset) + " size " + std::to_string(row.size));
        uint8_t* base = plat::ReserveMemory(16 * PAGE, 0);
        ASSERT_NE(base, nullptr);
        ASSERT_TRUE(plat::CommitMemory(base + row.offset, row.size));
        if (row.firstPage > 0) ExpectRun(base, base, {0, row.firstPage, PageState::Reserved});
        ExpectRun(base, base + row.firstPage * PAGE, {row.firstPage, row.pages, PageState::Committed});
        ExpectRun(base, base + (row.firstPage + row.pages) * PAGE,
                  {row.firstPage + row.pages, 16 - row.firstPage - row.pages, PageState::Reserved});
        // Committed pages are readable, writable and start as zeros.
        for (size_t page = row.firstPage; page < row.firstPage + row.pages; ++page) {
            EXPECT_EQ(base[page * PAGE + 17], 0);
            base[page * PAGE + 17] = 0x5A;
        }
        EXPECT_EQ(MappingAt(base + row.firstPage * PAGE).permissions, "rw-p");
        EXPECT_EQ(MappingAt(base + (row.firstPage + row.pages) * PAGE).permissions, "---p");
    }
    // An empty range at a page start touches nothing.
    uint8_t* base = plat::ReserveMemory(4 * PAGE, 0);
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(plat::CommitMemory(base + PAGE, 0));
    ExpectRun(base, base, {0, 4, PageState::Reserved});
}

TEST(Memory, QueryRunsInsideAndOutsideReservations) {
    uint8_t* base = plat::ReserveMemory(16 * PAGE, 0);
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(plat::CommitMemory(base, 4 * PAGE));     // pages 0-3
    ASSERT_TRUE(plat::CommitMemory(base + 8 * PAGE, 1)); // page 8
    struct Row {
        size_t offset;
        PageRun run;
    };
    const Row rows[] = {
        {0, {0, 4, PageState::Committed}},
        {5000, {1, 3, PageState::Committed}}, // base + 4096, 12,288 bytes
        {3 * PAGE + 4095, {3, 1, PageState::Committed}},
        {4 * PAGE, {4, 4, PageState::Reserved}},
        {8 * PAGE + 1, {8, 1, PageState::Committed}},
        {9 * PAGE, {9, 7, PageState::Reserved}},
        {16 * PAGE - 1, {15, 1, PageState::Reserved}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        ExpectRun(base, base + row.offset, row.run);
    }

    // Outside every reservation: the address's own page, free.
    int local = 0;
    const uintptr_t stackAddress = reinterpret_cast<uintptr_t>(&local);
    for (const uintptr_t address : {stackAddress, uintptr_t(5000), uintptr_t(0)}) {
        SCOPED_TRACE(address);
        const MemoryRegion region = plat::QueryMemory(reinterpret_cast<void*>(address));
        EXPECT_EQ(region.base, reinterpret_cast<void*>(address & ~uintptr_t(PAGE - 1)));
        EXPECT_EQ(region.size, PAGE);
        EXPECT_EQ(region.state, PageState::Free);
        EXPECT_FALSE(region.readable);
    }
}

TEST(Memory, QueryRunsAcrossBitmapWords) {
    const size_t pages = (size_t(1) << 30) / PAGE; // 1 GiB
    uint8_t* base = plat::ReserveMemory(pages * PAGE, 0);
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(plat::CommitMemory(base + 63 * PAGE, 2 * PAGE)); // pages 63 and 64: two words
    ASSERT_TRUE(plat::CommitMemory(base + 100000 * PAGE, 1));
    ASSERT_TRUE(plat::CommitMemory(base + 128 * PAGE, 128 * PAGE)); // pages 128-255: whole words
    struct Row {
        size_t page;
        PageRun run;
    };
    const Row rows[] = {
        {0, {0, 63, PageState::Reserved}},
        {63, {63, 2, PageState::Committed}},
        {64, {64, 1, PageState::Committed}},
        {65, {65, 63, PageState::Reserved}},
        {128, {128, 128, PageState::Committed}},
        {200, {200, 56, PageState::Committed}},
        {256, {256, 100000 - 256, PageState::Reserved}},
        {100000, {100000, 1, PageState::Committed}},
        {100001, {100001, pages - 100001, PageState::Reserved}},
        {pages - 1, {pages - 1, 1, PageState::Reserved}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page);
        ExpectRun(base, base + row.page * PAGE, row.run);
    }
    ASSERT_TRUE(plat::DecommitMemory(base + 64 * PAGE, 1));
    ExpectRun(base, base + 63 * PAGE, {63, 1, PageState::Committed});
    ExpectRun(base, base + 64 * PAGE, {64, 64, PageState::Reserved});
}

// QueryMemory against a plain model of every page, after commits and
// decommits of ranges of all lengths: single pages, runs within and across
// 16-page groups, across and over whole 16 MiB chunks, and the whole
// reservation, in an order that leaves whole-chunk changes under later
// partial ones.
TEST(Memory, QueryAgreesWithAModelOfMixedRanges) {
    const size_t chunk = 4096;               // pages per 16 MiB
    const size_t pages = 3 * chunk + 100;    // the last chunk partly used
    uint8_t* base = plat::ReserveMemory(pages * PAGE, 0);
    ASSERT_NE(base, nullptr);
    std::vector<bool> model(pages, false);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&x] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x;
    };
    // Every page's state, read back run by run.
    auto check = [&](int step) {
        size_t page = 0;
        while (page < pages) {
            const MemoryRegion region = plat::QueryMemory(base + page * PAGE);
            const bool committed = model[page];
            size_t run = 1;
            while (page + run < pages && model[page + run] == committed) ++run;
            ASSERT_EQ(region.base, base + page * PAGE) << "step " << step;
            ASSERT_EQ(region.size, run * PAGE) << "step " << step << ", page " << page;
            ASSERT_EQ(region.state, committed ? PageState::Committed : PageState::Reserved) << "step " << step;
            page += run;
        }
    };
    for (int step = 0; step < 400; ++step) {
        size_t first = 0, count = 0;
        switch (next() % 7) {
        case 0: first = next() % pages, count = 1; break;
        case 1: first = next() % pages, count = 1 + next() % 40; break;
        case 2: first = next() % pages, count = 1 + next() % (2 * chunk); break;
        case 3: first = (next() % 3) * chunk, count = chunk; break;          // one whole chunk
        case 4: first = (next() % 2) * chunk, count = 2 * chunk; break;      // two whole chunks
        case 5: first = next() % chunk, count = chunk + next() % chunk; break; // a chunk's end and the next's start
        case 6: first = 0, count = pages; break;
        }
        count = std::min(count, pages - first);
        const bool commit = next() % 2 == 0;
        if (commit)
            ASSERT_TRUE(plat::CommitMemory(base + first * PAGE, count * PAGE));
        else
            ASSERT_TRUE(plat::DecommitMemory(base + first * PAGE, count * PAGE));
        for (size_t page = first; page < first + count; ++page) model[page] = commit;
        if (step % 20 == 19) {
            check(step);
            if (HasFatalFailure()) return;
        }
    }
    check(400);
}

// Commits and decommits reaching outside one reservation change nothing:
// neither the pages of the reservation nor the memory beside it.
TEST(Memory, RangesOutsideOneReservationAreRefused) {
    // Two reservations side by side with a mapping of ours after them, at the
    // bottom of a large free range (the records' own small mappings go to the
    // top of the highest free gap, away from them).
    const uintptr_t free = FreeRange(size_t(64) << 20);
    ASSERT_NE(free, 0u);
    uint8_t* first = plat::ReserveMemory(4 * PAGE, free);
    uint8_t* second = plat::ReserveMemory(4 * PAGE, free + 4 * PAGE);
    auto* after = static_cast<uint8_t*>(mmap(reinterpret_cast<void*>(free + 8 * PAGE), 4 * PAGE,
                                             PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
    if (first != reinterpret_cast<uint8_t*>(free) || second != first + 4 * PAGE ||
        after != first + 8 * PAGE)
        GTEST_SKIP() << "the free range was taken meanwhile";
    std::memset(after, 0x5A, 4 * PAGE);
    ASSERT_TRUE(plat::CommitMemory(second + 2 * PAGE, 2 * PAGE));
    std::memset(second + 2 * PAGE, 0x33, 2 * PAGE);
    std::vector<uint8_t> heap(64 * 1024, 0x77);
    int local = 0x1234;

    struct Row {
        const char* what;
        void* address;
        size_t size;
    };
    const Row rows[] = {
        {"a heap block", heap.data(), heap.size()},
        {"a stack variable", &local, sizeof local},
        {"the end of a reservation and the mapping after it", second + 3 * PAGE, 2 * PAGE},
        {"one byte past the end", second + 4 * PAGE - 1, 2},
        {"two reservations side by side", first + 3 * PAGE, 2 * PAGE},
        {"the page before a reservation", first - PAGE, 2 * PAGE},
        {"a mapping that is no reservation", after, PAGE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(plat::DecommitMemory(row.address, row.size));
        EXPECT_FALSE(plat::CommitMemory(row.address, row.size));
    }
    // Nothing was zeroed, made inaccessible or marked.
    EXPECT_EQ(heap.front(), 0x77);
    EXPECT_EQ(heap.back(), 0x77);
    EXPECT_EQ(local, 0x1234);
    for (size_t i = 0; i < 4 * PAGE; ++i)
        ASSERT_EQ(after[i], 0x5A) << i;
    for (size_t i = 0; i < 2 * PAGE; ++i)
        ASSERT_EQ(second[2 * PAGE + i], 0x33) << i;
    ExpectRun(first, first, {0, 4, PageState::Reserved});
    ExpectRun(second, second, {0, 2, PageState::Reserved});
    ExpectRun(second, second + 2 * PAGE, {2, 2, PageState::Committed});
    EXPECT_EQ(MappingAt(first + 3 * PAGE).permissions, "---p");
    EXPECT_EQ(MappingAt(after).permissions, "rw-p");
    // Ranges wholly inside one of them still work, up to its last byte.
    EXPECT_TRUE(plat::CommitMemory(first + 3 * PAGE, PAGE));
    EXPECT_TRUE(plat::DecommitMemory(second + 3 * PAGE + PAGE - 1, 1));
    ExpectRun(first, first + 3 * PAGE, {3, 1, PageState::Committed});
    ExpectRun(second, second + 2 * PAGE, {2, 1, PageState::Committed});
    munmap(after, 4 * PAGE);
}

TEST(Memory, DecommitDropsContentsAndAccess) {
    uint8_t* base = plat::ReserveMemory(4 * PAGE, 0);
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(plat::CommitMemory(base, 4 * PAGE));
    std::memset(base, 0xAB, 4 * PAGE);
    ASSERT_TRUE(plat::DecommitMemory(base + PAGE + 10, 2 * PAGE)); // pages 1-3
    ExpectRun(base, base, {0, 1, PageState::Committed});
    ExpectRun(base, base + PAGE, {1, 3, PageState::Reserved});
    EXPECT_EQ(MappingAt(base + PAGE).permissions, "---p");
    ASSERT_TRUE(plat::CommitMemory(base + PAGE, PAGE));
    EXPECT_EQ(base[0], 0xAB);        // kept
    EXPECT_EQ(base[PAGE + 5], 0x00); // committed again: zeros
}

// Stores `value` at `address`; the store is the 3-byte instruction at
// velkor_test_store_instruction, which a fault handler may skip by resuming
// at velkor_test_store_done.
extern "C" __attribute__((visibility("hidden"))) void velkor_test_store(volatile uint8_t* address, uint8_t value);
extern "C" __attribute__((visibility("hidden"))) const unsigned char velkor_test_store_instruction[];
extern "C" __attribute__((visibility("hidden"))) const unsigned char velkor_test_store_done[];
asm(R"(
    .text
    .p2align 4
    .globl velkor_test_store
    .hidden velkor_test_store
    .type velkor_test_store, @function
velkor_test_store:
    .globl velkor_test_store_instruction
    .hidden velkor_test_store_instruction
velkor_test_store_instruction:
    movb %sil, (%rdi)
    .globl velkor_test_store_done
    .hidden velkor_test_store_done
velkor_test_store_done:
    ret
    .size velkor_test_store, .-velkor_test_store
)");

std::atomic<uint64_t> g_skippedStores{0};

// A store of velkor_test_store that faults is skipped.
bool SkipStore(plat::FaultInfo& fault) {
    if (fault.kind != plat::FaultKind::AccessViolation ||
        fault.InstructionPointer() != reinterpret_cast<uintptr_t>(velkor_test_store_instruction))
        return false;
    g_skippedStores.fetch_add(1, std::memory_order_relaxed);
    fault.SetInstructionPointer(reinterpret_cast<uintptr_t>(velkor_test_store_done));
    return true;
}

// A thread writing to a page while another thread decommits it: once the
// writer has stopped, the page committed again holds zeros, whichever of the
// decommit's steps the writes met.
struct DecommitRace {
    uint8_t* page = nullptr;
    std::atomic<bool> open{false}; // the writer writes while this is set
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> attempts{0}; // the writer's rounds, with or without a store
};

uint32_t WriteWhileOpen(void* param) {
    auto& race = *static_cast<DecommitRace*>(param);
    while (!race.stop.load(std::memory_order_acquire)) {
        if (race.open.load(std::memory_order_acquire)) velkor_test_store(race.page + 100, 0x5A);
        race.attempts.fetch_add(1, std::memory_order_acq_rel);
    }
    return 0;
}

// Waits until the writer has begun `rounds` more rounds after this call.
void AwaitWriter(const DecommitRace& race, uint64_t rounds) {
    const uint64_t from = race.attempts.load(std::memory_order_acquire);
    while (race.attempts.load(std::memory_order_acquire) < from + rounds) plat::YieldThread();
}

TEST(Memory, DecommitRacingAWriterLeavesZeros) {
    plat::AddFaultHandler(SkipStore);
    DecommitRace race;
    race.page = plat::ReserveMemory(PAGE, 0);
    ASSERT_NE(race.page, nullptr);
    ASSERT_TRUE(plat::CommitMemory(race.page, PAGE));
    plat::ThreadHandle writer = plat::CreateThread(WriteWhileOpen, &race, 0, false, nullptr);
    ASSERT_NE(writer, nullptr);
    // Bounded by rounds and by time; neither decides the outcome, which is
    // the same however the two threads are scheduled.
    const uint64_t deadline = plat::TickCountMs() + 2000;
    int rounds = 0;
    int dirty = 0;
    for (; rounds < 20000 && plat::TickCountMs() < deadline; ++rounds) {
        race.open.store(true, std::memory_order_release);
        AwaitWriter(race, 1);
        const bool decommitted = plat::DecommitMemory(race.page, PAGE);
        race.open.store(false, std::memory_order_release);
        // The round running now may have seen `open` still set; the one
        // after it has not.
        AwaitWriter(race, 2);
        const bool committed = plat::CommitMemory(race.page, PAGE);
        if (!decommitted || !committed) {
            ADD_FAILURE() << "round " << rounds;
            break;
        }
        if (race.page[100] != 0) ++dirty;
    }
    race.stop = true;
    plat::JoinThread(writer);
    plat::CloseThread(writer);
    std::printf("%d rounds, %llu stores met an inaccessible page, %d pages came back with data\n", rounds,
                static_cast<unsigned long long>(g_skippedStores.load()), dirty);
    EXPECT_EQ(dirty, 0);
}

// A decommit the system refuses (here: the reservation's first page was
// unmapped behind its back) leaves the contents, the access and the state.
TEST(Memory, RefusedDecommitKeepsTheContents) {
    uint8_t* base = plat::ReserveMemory(4 * PAGE, 0);
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(plat::CommitMemory(base, 4 * PAGE));
    std::memset(base, 0xAB, 4 * PAGE);
    ASSERT_EQ(munmap(base, PAGE), 0);
    EXPECT_FALSE(plat::DecommitMemory(base, 4 * PAGE));
    for (size_t i = PAGE; i < 4 * PAGE; ++i)
        ASSERT_EQ(base[i], 0xAB) << i;
    EXPECT_EQ(MappingAt(base + PAGE).permissions, "rw-p");
    ExpectRun(base, base + PAGE, {1, 3, PageState::Committed});
}

// Locked pages (mlock), whose contents the system refuses to drop, still read
// as zeros once decommitted and committed again.
TEST(Memory, DecommittedLockedPagesComeBackAsZeros) {
    uint8_t* base = plat::ReserveMemory(4 * PAGE, 0);
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(plat::CommitMemory(base, 4 * PAGE));
    std::memset(base, 0xAB, 4 * PAGE);
    ASSERT_EQ(mlock(base + PAGE, 2 * PAGE), 0) << std::strerror(errno);
    ASSERT_TRUE(plat::DecommitMemory(base + PAGE, 2 * PAGE));
    EXPECT_EQ(MappingAt(base + PAGE).permissions, "---p");
    ExpectRun(base, base + PAGE, {1, 2, PageState::Reserved});
    ASSERT_TRUE(plat::CommitMemory(base, 4 * PAGE));
    for (size_t i = PAGE; i < 3 * PAGE; ++i)
        ASSERT_EQ(base[i], 0) << i;
    EXPECT_EQ(base[0], 0xAB);
    EXPECT_EQ(base[3 * PAGE], 0xAB);
    munlock(base, 4 * PAGE);
}

TEST(Memory, ProtectChangesAccessNotState) {
    struct Row {
        plat::PageAccess access;
        const char* permissions;
    };
    const Row rows[] = {
        {plat::PageAccess::None, "---p"},
        {plat::PageAccess::ReadOnly, "r--p"},
        {plat::PageAccess::ReadWrite, "rw-p"},
        {plat::PageAccess(9), "---p"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.access));
        uint8_t* base = plat::ReserveMemory(4 * PAGE, 0);
        ASSERT_NE(base, nullptr);
        ASSERT_TRUE(plat::CommitMemory(base, 2 * PAGE));
        ASSERT_TRUE(plat::ProtectMemory(base + 10, 10, row.access));
        EXPECT_EQ(MappingAt(base).permissions, row.permissions);
        EXPECT_EQ(MappingAt(base + PAGE).permissions, "rw-p");
        ExpectRun(base, base, {0, 2, PageState::Committed});
        // Protecting a reserved page does not commit it.
        ASSERT_TRUE(plat::ProtectMemory(base + 3 * PAGE, PAGE, row.access));
        ExpectRun(base, base + 2 * PAGE, {2, 2, PageState::Reserved});
    }
}

TEST(Memory, RefusedProtectionChangesLeaveTheState) {
    uint8_t* base = plat::ReserveMemory(4 * PAGE, FreeRange(8 * PAGE));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(plat::CommitMemory(base + 2 * PAGE, PAGE));
    // Each range reaches past the reservation's end onto unmapped pages (when
    // something else was mapped right after it, the row is not meaningful).
    if (testsupport::AnyMappingIn(reinterpret_cast<uintptr_t>(base) + 4 * PAGE,
                                  reinterpret_cast<uintptr_t>(base) + 5 * PAGE))
        GTEST_SKIP() << "the page after the reservation is mapped";
    EXPECT_FALSE(plat::CommitMemory(base + 3 * PAGE, 2 * PAGE));
    EXPECT_FALSE(plat::DecommitMemory(base + 2 * PAGE, 3 * PAGE));
    EXPECT_FALSE(plat::ProtectMemory(base + 3 * PAGE, 2 * PAGE, plat::PageAccess::ReadWrite));
    ExpectRun(base, base + 2 * PAGE, {2, 1, PageState::Committed});
    ExpectRun(base, base + 3 * PAGE, {3, 1, PageState::Reserved});
    // A range wrapping around the address space.
    EXPECT_FALSE(plat::CommitMemory(base, SIZE_MAX));
    EXPECT_FALSE(plat::ProtectMemory(base, SIZE_MAX - 100, plat::PageAccess::None));
}

TEST(Memory, PreferredAddressNeverReplacesAMapping) {
    // Free: the reservation lands there.
    const uintptr_t free = FreeRange(16 * PAGE);
    ASSERT_NE(free, 0u);
    EXPECT_EQ(plat::ReserveMemory(16 * PAGE, free), reinterpret_cast<uint8_t*>(free));

    // Taken: the existing mapping keeps its contents and access, and the
    // reservation goes elsewhere.
    auto* taken = static_cast<uint8_t*>(
        mmap(nullptr, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(taken, MAP_FAILED);
    std::memcpy(taken, "keep me", 8);
    const size_t offsets[] = {0};
    uint8_t* const results[] = {
        plat::ReserveMemory(16 * PAGE, reinterpret_cast<uintptr_t>(taken)),
        plat::ReserveMemory(16 * PAGE, reinterpret_cast<uintptr_t>(taken + PAGE)), // overlapping
        plat::ReserveMemoryWithViews(16 * PAGE, reinterpret_cast<uintptr_t>(taken), PAGE, offsets, 1),
    };
    for (uint8_t* base : results) {
        ASSERT_NE(base, nullptr);
        EXPECT_TRUE(base + 16 * PAGE <= taken || base >= taken + 2 * PAGE);
    }
    EXPECT_STREQ(reinterpret_cast<char*>(taken), "keep me");
    EXPECT_EQ(MappingAt(taken).permissions, "rw-p");
    taken[PAGE] = 1;
    munmap(taken, 2 * PAGE);
}

// Mappings and open descriptors of the section file.
int SectionMappings() {
    int count = 0;
    for (const auto& mapping : testsupport::ReadMappings())
        if (mapping.name.find("memfd:velkorrecomp-physical") != std::string::npos) ++count;
    return count;
}

int SectionDescriptors() {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    while (dirent* entry = readdir(fds)) {
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::strstr(target, "memfd:velkorrecomp-physical"))
            ++count;
    }
    closedir(fds);
    return count;
}

TEST(Memory, ViewsShareTheirBytes) {
    const size_t offsets[] = {0, 4 * PAGE, 10 * PAGE};
    const int mappingsBefore = SectionMappings();
    uint8_t* base = plat::ReserveMemoryWithViews(16 * PAGE, 0, 2 * PAGE, offsets, 3);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(SectionMappings(), mappingsBefore + 3);
    EXPECT_EQ(SectionDescriptors(), 0); // closed once mapped

    base[offsets[0] + 8] = 0x42;
    EXPECT_EQ(base[offsets[1] + 8], 0x42);
    EXPECT_EQ(base[offsets[2] + 8], 0x42);
    base[offsets[2] + PAGE + 1] = 0x17;
    EXPECT_EQ(base[offsets[0] + PAGE + 1], 0x17);

    struct Row {
        size_t page;
        PageRun run;
    };
    const Row rows[] = {
        {0, {0, 2, PageState::Committed}},  {1, {1, 1, PageState::Committed}},
        {2, {2, 2, PageState::Reserved}},   {4, {4, 2, PageState::Committed}},
        {6, {6, 4, PageState::Reserved}},   {10, {10, 2, PageState::Committed}},
        {12, {12, 4, PageState::Reserved}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page);
        ExpectRun(base, base + row.page * PAGE, row.run);
    }
    // A committed page next to a view joins its run.
    ASSERT_TRUE(plat::CommitMemory(base + 6 * PAGE, PAGE));
    ExpectRun(base, base + 4 * PAGE, {4, 3, PageState::Committed});
    // A view decommitted and committed again still shows the section.
    ASSERT_TRUE(plat::DecommitMemory(base + offsets[1], PAGE));
    ExpectRun(base, base + 4 * PAGE, {4, 3, PageState::Committed});
    ASSERT_TRUE(plat::CommitMemory(base + offsets[1], PAGE));
    EXPECT_EQ(base[offsets[1] + 8], 0x42);

    // No views: a plain reservation.
    uint8_t* plain = plat::ReserveMemoryWithViews(8 * PAGE, 0, PAGE, nullptr, 0);
    ASSERT_NE(plain, nullptr);
    ExpectRun(plain, plain, {0, 8, PageState::Reserved});
}

TEST(Memory, FailedViewReservationsLeaveNothingMapped) {
    const size_t size = 16 * PAGE;
    struct Row {
        const char* what;
        size_t sectionSize;
        std::vector<size_t> offsets;
        bool nullOffsets;
        size_t reserve;
    };
    const Row rows[] = {
        {"view offset inside a page", PAGE, {100}, false, size},
        {"second view fails", PAGE, {0, 3 * PAGE + 8}, false, size},
        {"view past the end", 2 * PAGE, {15 * PAGE}, false, size},
        {"view offset past the end", PAGE, {20 * PAGE}, false, size},
        {"empty section", 0, {0}, false, size},
        {"no offsets", PAGE, {}, true, size},
        {"empty reservation", PAGE, {}, false, 0},
        {"section size no file can have", SIZE_MAX, {}, false, size},
    };
    const int mappingsBefore = SectionMappings();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const uintptr_t preferred = FreeRange(size);
        ASSERT_NE(preferred, 0u);
        uint8_t* base = plat::ReserveMemoryWithViews(row.reserve, preferred, row.sectionSize,
                                                     row.nullOffsets ? nullptr : row.offsets.data(),
                                                     row.nullOffsets ? 1 : row.offsets.size());
        EXPECT_EQ(base, nullptr);
        EXPECT_FALSE(testsupport::AnyMappingIn(preferred, preferred + size));
        EXPECT_EQ(SectionMappings(), mappingsBefore);
        EXPECT_EQ(SectionDescriptors(), 0);
    }
    EXPECT_EQ(plat::ReserveMemory(0, 0), nullptr);
    EXPECT_EQ(plat::ReserveMemory(size_t(1) << 62, 0), nullptr); // more than the address space
}

// Four threads commit and decommit their own pages while a fifth adds
// reservations. The reservation spans whole 16 MiB chunks (the second level of
// the commit state): two shared chunks, made uniform again before each round,
// in whose first 256 pages the workers own every fourth page (so that they
// share each 16-page word and race to turn a uniform chunk into a detailed
// one), then one chunk per worker, committed and decommitted whole and in
// part (new generations while the others change words), the last one with
// 100 pages more up to the reservation's end.
constexpr size_t WORKERS = 4;
constexpr int ROUNDS = 20;
constexpr size_t CHUNK = 4096; // pages per 16 MiB
constexpr size_t SHARED_CHUNKS = 2;
constexpr size_t SHARED_WINDOW = 256; // pages the workers share at each shared chunk's start
constexpr size_t TAIL = 100;
constexpr size_t HOLE_FIRST = 100, HOLE_END = 300; // decommitted inside each worker's chunk

struct RoundBarrier {
    std::atomic<size_t> arrived{0};
    std::atomic<size_t> generation{0};

    void Wait(size_t count) {
        const size_t generationNow = generation.load(std::memory_order_acquire);
        if (arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            arrived.store(0, std::memory_order_relaxed);
            generation.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        while (generation.load(std::memory_order_acquire) == generationNow) plat::YieldThread();
    }
};

struct SharedReservation {
    uint8_t* base = nullptr;
    size_t pages = 0;
    RoundBarrier barrier;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
};

struct Worker {
    SharedReservation* shared = nullptr;
    size_t index = 0;
};

bool InSharedWindow(size_t page) { return page < SHARED_CHUNKS * CHUNK && page % CHUNK < SHARED_WINDOW; }

// Shared pages a worker leaves committed: every other one of its own.
bool KeptCommitted(size_t page) { return InSharedWindow(page) && (page / WORKERS) % 2 == 0; }

// The pages of worker `index`'s own chunk: [first, end).
size_t OwnFirst(size_t index) { return (SHARED_CHUNKS + index) * CHUNK; }
size_t OwnEnd(size_t index, size_t pages) { return index + 1 == WORKERS ? pages : OwnFirst(index) + CHUNK; }

// The state every page is left in.
bool EndsCommitted(size_t page, size_t pages) {
    if (page < SHARED_CHUNKS * CHUNK) return KeptCommitted(page);
    const size_t index = std::min((page - SHARED_CHUNKS * CHUNK) / CHUNK, WORKERS - 1);
    const size_t offset = page - OwnFirst(index);
    return page < OwnEnd(index, pages) && (offset < HOLE_FIRST || offset >= HOLE_END);
}

uint32_t CommitOwnPages(void* param) {
    auto& worker = *static_cast<Worker*>(param);
    SharedReservation& shared = *worker.shared;
    auto expect = [&shared](size_t page, PageState state) {
        if (plat::QueryMemory(shared.base + page * PAGE).state != state) shared.failures++;
    };
    const size_t ownFirst = OwnFirst(worker.index);
    const size_t ownEnd = OwnEnd(worker.index, shared.pages);
    for (int round = 0; round < ROUNDS; ++round) {
        const bool last = round + 1 == ROUNDS;
        shared.barrier.Wait(WORKERS);
        // The shared chunks uniform again, in one step.
        if (worker.index == 0 && !plat::DecommitMemory(shared.base, SHARED_CHUNKS * CHUNK * PAGE)) shared.failures++;
        shared.barrier.Wait(WORKERS);

        for (size_t chunk = 0; chunk < SHARED_CHUNKS; ++chunk) {
            for (size_t offset = worker.index; offset < SHARED_WINDOW; offset += WORKERS) {
                const size_t page = chunk * CHUNK + offset;
                uint8_t* address = shared.base + page * PAGE;
                if (!plat::CommitMemory(address, PAGE)) shared.failures++;
                expect(page, PageState::Committed);
                address[worker.index] = uint8_t(round);
                if (!last || !KeptCommitted(page)) {
                    if (!plat::DecommitMemory(address, PAGE)) shared.failures++;
                    expect(page, PageState::Reserved);
                }
            }
        }

        // The worker's own chunk: whole, then with a hole, then whole again.
        uint8_t* own = shared.base + ownFirst * PAGE;
        if (!plat::CommitMemory(own, (ownEnd - ownFirst) * PAGE)) shared.failures++;
        expect(ownFirst, PageState::Committed);
        expect(ownEnd - 1, PageState::Committed);
        own[HOLE_FIRST * PAGE] = uint8_t(round);
        if (!plat::DecommitMemory(own + HOLE_FIRST * PAGE, (HOLE_END - HOLE_FIRST) * PAGE)) shared.failures++;
        expect(ownFirst + HOLE_FIRST, PageState::Reserved);
        expect(ownFirst + HOLE_FIRST - 1, PageState::Committed);
        expect(ownFirst + HOLE_END, PageState::Committed);
        if (!last) {
            if (!plat::DecommitMemory(own, (ownEnd - ownFirst) * PAGE)) shared.failures++;
            expect(ownFirst, PageState::Reserved);
            expect(ownEnd - 1, PageState::Reserved);
        }
    }
    return 0;
}

uint32_t AddReservations(void* param) {
    auto& shared = *static_cast<SharedReservation*>(param);
    while (!shared.stop.load()) {
        uint8_t* more = plat::ReserveMemory(PAGE * 4, 0);
        if (!more || !plat::CommitMemory(more, PAGE)) shared.failures++;
    }
    return 0;
}

TEST(Memory, ThreadsKeepEachOthersBits) {
    SharedReservation shared;
    shared.pages = (SHARED_CHUNKS + WORKERS) * CHUNK + TAIL;
    shared.base = plat::ReserveMemory(shared.pages * PAGE, 0);
    ASSERT_NE(shared.base, nullptr);
    plat::ThreadHandle registrar = plat::CreateThread(AddReservations, &shared, 0, false, nullptr);
    ASSERT_NE(registrar, nullptr);
    Worker workers[WORKERS];
    plat::ThreadHandle threads[WORKERS];
    for (size_t i = 0; i < WORKERS; ++i) {
        workers[i] = {&shared, i};
        threads[i] = plat::CreateThread(CommitOwnPages, &workers[i], 0, true, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    for (plat::ThreadHandle thread : threads) plat::ResumeThread(thread);
    for (plat::ThreadHandle thread : threads) {
        plat::JoinThread(thread);
        plat::CloseThread(thread);
    }
    shared.stop = true;
    plat::JoinThread(registrar);
    plat::CloseThread(registrar);

    EXPECT_EQ(shared.failures.load(), 0);
    for (size_t page = 0; page < shared.pages;) {
        const bool committed = EndsCommitted(page, shared.pages);
        size_t run = 1;
        while (page + run < shared.pages && EndsCommitted(page + run, shared.pages) == committed) ++run;
        ExpectRun(shared.base, shared.base + page * PAGE,
                  {page, run, committed ? PageState::Committed : PageState::Reserved});
        if (HasFailure()) break;
        page += run;
    }
    for (size_t page = 0; page < SHARED_CHUNKS * CHUNK; ++page) {
        if (KeptCommitted(page)) {
            ASSERT_EQ(shared.base[page * PAGE + page % WORKERS], uint8_t(ROUNDS - 1)) << page;
        }
    }
}

TEST(Memory, LargeReservationCostsNothingUntilTouched) {
    if (testsupport::THREAD_SANITIZER)
        GTEST_SKIP() << "ThreadSanitizer's shadow of touched memory stays resident after a decommit";
    const size_t size = size_t(64) << 30;
    const size_t touched = size_t(16) << 20;
    const long before = testsupport::StatusKiB("VmRSS");
    ASSERT_GT(before, 0);
    uint8_t* base = plat::ReserveMemory(size, 0);
    ASSERT_NE(base, nullptr);
    const long reserved = testsupport::StatusKiB("VmRSS");
    // The middle of the range, so that a whole bitmap page is involved.
    uint8_t* middle = base + size / 2;
    ASSERT_TRUE(plat::CommitMemory(middle, touched));
    const long committed = testsupport::StatusKiB("VmRSS");
    for (size_t offset = 0; offset < touched; offset += PAGE) middle[offset] = 1;
    const long used = testsupport::StatusKiB("VmRSS");
    ASSERT_TRUE(plat::DecommitMemory(middle, touched));
    const long released = testsupport::StatusKiB("VmRSS");

    std::printf("resident KiB: before %ld, reserved 64 GiB %ld, committed 16 MiB %ld, touched %ld, decommitted %ld\n",
                before, reserved, committed, used, released);
    EXPECT_LT(reserved - before, 1024);
    EXPECT_LT(committed - before, 1024);
    EXPECT_GE(used - committed, long(touched >> 10) - 1024);
    EXPECT_LT(released - before, 1024);
    ExpectRun(base, middle, {size / 2 / PAGE, size / 2 / PAGE, PageState::Reserved});
}

} // namespace
