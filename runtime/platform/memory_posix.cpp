// Address-space reservations on Linux: PROT_NONE anonymous mappings without
// swap reservation, pages committed with mprotect and decommitted with
// madvise(MADV_DONTNEED) + mprotect, a shared section from memfd_create mapped
// as views. The commit state lives in a bitmap per reservation, one bit per
// page, changed with atomic OR/AND so that threads working on different pages
// keep each other's bits.
//
// The registry of reservations is an append-only list: writers link new
// records under g_reservationsMutex, readers (commits and decommits, which may
// run inside fault handlers, and queries) walk it with acquire loads and no
// lock. Records are never removed, so a reader never meets a freed one.
#include "runtime/platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace plat {
namespace {

constexpr size_t PAGE = MEMORY_PAGE_SIZE;
constexpr size_t BITS = 64;

struct Reservation {
    uint8_t* base = nullptr;
    size_t size = 0;
    std::atomic<uint64_t>* committed = nullptr; // bit p % 64 of word p / 64 for page p
    size_t words = 0;
    size_t pages = 0;                               // whole pages of `size`
    std::vector<std::pair<size_t, size_t>> views;   // (offset from base, size)
    std::atomic<Reservation*> next{nullptr};
};

std::mutex g_reservationsMutex;
std::atomic<Reservation*> g_firstReservation{nullptr};
Reservation* g_lastReservation = nullptr; // under g_reservationsMutex

void* MapReservation(size_t size, uintptr_t preferred) {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    if (preferred != 0) {
        void* base = mmap(reinterpret_cast<void*>(preferred), size, PROT_NONE, flags | MAP_FIXED_NOREPLACE, -1, 0);
        if (base != MAP_FAILED) return base;
    }
    void* base = mmap(nullptr, size, PROT_NONE, flags, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}

// Records a reservation; false when its bitmap cannot be allocated.
bool Register(uint8_t* base, size_t size, std::vector<std::pair<size_t, size_t>> views) {
    auto* record = new (std::nothrow) Reservation;
    if (!record) return false;
    record->base = base;
    record->size = size;
    record->pages = size / PAGE;
    record->words = (record->pages + BITS - 1) / BITS;
    record->views = std::move(views);
    if (record->words > 0) {
        // Fresh anonymous pages read as zeros and take memory only once a bit
        // in them is set: a 64 GiB reservation's 2 MiB bitmap costs nothing
        // until its pages are used.
        void* bitmap = mmap(nullptr, record->words * sizeof(uint64_t), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (bitmap == MAP_FAILED) {
            delete record;
            return false;
        }
        record->committed = static_cast<std::atomic<uint64_t>*>(bitmap);
    }

    std::lock_guard<std::mutex> lock(g_reservationsMutex);
    if (g_lastReservation)
        g_lastReservation->next.store(record, std::memory_order_release);
    else
        g_firstReservation.store(record, std::memory_order_release);
    g_lastReservation = record;
    return true;
}

// The first reservation holding `address`; no lock, safe against Register.
Reservation* FindReservation(uintptr_t address) {
    for (Reservation* r = g_firstReservation.load(std::memory_order_acquire); r;
         r = r->next.load(std::memory_order_acquire)) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(r->base);
        if (address >= base && address - base < r->size) return r;
    }
    return nullptr;
}

// The whole pages touching [address, address + size); false when the range
// wraps around the address space.
bool PageAlign(const void* address, size_t size, uintptr_t& start, uintptr_t& end) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(address);
    if (size > UINTPTR_MAX - first || first + size > UINTPTR_MAX - (PAGE - 1)) return false;
    start = first & ~uintptr_t(PAGE - 1);
    end = (first + size + PAGE - 1) & ~uintptr_t(PAGE - 1);
    return true;
}

// Sets or clears the bits of the pages of [start, end) that lie in `r`.
void MarkPages(Reservation* r, uintptr_t start, uintptr_t end, bool committed) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(r->base);
    if (!r->committed || end <= base) return;
    size_t page = start > base ? (start - base) / PAGE : 0;
    const size_t last = std::min<size_t>((end - base) / PAGE, r->pages);
    while (page < last) {
        const size_t bit = page % BITS;
        const size_t count = std::min(BITS - bit, last - page);
        const uint64_t mask = (count == BITS ? ~uint64_t(0) : ((uint64_t(1) << count) - 1)) << bit;
        if (committed)
            r->committed[page / BITS].fetch_or(mask, std::memory_order_acq_rel);
        else
            r->committed[page / BITS].fetch_and(~mask, std::memory_order_acq_rel);
        page += count;
    }
}

// Pages [first, end) of view `view`.
std::pair<size_t, size_t> ViewPages(const std::pair<size_t, size_t>& view) {
    return {(view.first + PAGE - 1) / PAGE, (view.first + view.second + PAGE - 1) / PAGE};
}

bool BitSet(const Reservation* r, size_t page) {
    if (page >= r->pages) return false;
    return (r->committed[page / BITS].load(std::memory_order_acquire) >> (page % BITS)) & 1;
}

bool IsCommitted(const Reservation* r, size_t page) {
    for (const auto& view : r->views) {
        const auto pages = ViewPages(view);
        if (page >= pages.first && page < pages.second) return true;
    }
    return BitSet(r, page);
}

// The first page of [from, limit) whose bit differs from `committed`, else limit.
size_t FirstOtherBit(const Reservation* r, size_t from, size_t limit, bool committed) {
    for (size_t page = from; page < limit;) {
        uint64_t word = r->committed[page / BITS].load(std::memory_order_acquire);
        if (committed) word = ~word;
        word &= ~uint64_t(0) << (page % BITS);
        if (word) {
            const size_t found = page / BITS * BITS + size_t(__builtin_ctzll(word));
            return found < limit ? found : limit;
        }
        page = (page / BITS + 1) * BITS;
    }
    return limit;
}

// The first page from `from` on (up to the last whole page) whose state is not
// `committed`; r->pages when there is none.
size_t FirstOtherState(const Reservation* r, size_t from, bool committed) {
    size_t page = from;
    while (page < r->pages) {
        bool inView = false;
        size_t viewEnd = page;
        size_t nextView = r->pages;
        for (const auto& view : r->views) {
            const auto pages = ViewPages(view);
            if (page >= pages.first && page < pages.second) {
                inView = true;
                viewEnd = std::max(viewEnd, pages.second);
            } else if (pages.first > page) {
                nextView = std::min(nextView, pages.first);
            }
        }
        if (inView) {
            if (!committed) return page;
            page = viewEnd;
            continue;
        }
        const size_t found = FirstOtherBit(r, page, nextView, committed);
        if (found < nextView) return found;
        page = nextView;
    }
    return r->pages;
}

int NativeAccess(PageAccess access) {
    switch (access) {
    case PageAccess::ReadOnly: return PROT_READ;
    case PageAccess::ReadWrite: return PROT_READ | PROT_WRITE;
    default: return PROT_NONE;
    }
}

} // namespace

uint8_t* ReserveMemory(size_t size, uintptr_t preferred) {
    void* base = MapReservation(size, preferred);
    if (!base) return nullptr;
    if (!Register(static_cast<uint8_t*>(base), size, {})) {
        munmap(base, size);
        return nullptr;
    }
    return static_cast<uint8_t*>(base);
}

uint8_t* ReserveMemoryWithViews(size_t size, uintptr_t preferred, size_t sectionSize,
                                const size_t* viewOffsets, size_t viewCount) {
    // A view is mapped over the reservation with MAP_FIXED: one reaching past
    // its end would replace whatever is mapped there.
    if (viewCount > 0 && !viewOffsets) return nullptr;
    for (size_t i = 0; i < viewCount; ++i) {
        if (viewOffsets[i] > size || sectionSize > size - viewOffsets[i]) return nullptr;
    }
    std::vector<std::pair<size_t, size_t>> views;
    views.reserve(viewCount);

    const int section = memfd_create("velkorrecomp-physical", MFD_CLOEXEC);
    if (section < 0) return nullptr;
    if (ftruncate(section, off_t(sectionSize)) != 0) {
        close(section);
        return nullptr;
    }
    auto* base = static_cast<uint8_t*>(MapReservation(size, preferred));
    bool viewsMapped = true;
    for (size_t i = 0; base && i < viewCount; ++i) {
        void* view = mmap(base + viewOffsets[i], sectionSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                          section, 0);
        if (view == MAP_FAILED) {
            viewsMapped = false;
            break;
        }
        views.emplace_back(viewOffsets[i], sectionSize);
    }
    close(section); // the views keep the section's memory

    if (base && viewsMapped && Register(base, size, std::move(views))) return base;
    if (base) munmap(base, size);
    return nullptr;
}

bool CommitMemory(void* address, size_t size) {
    uintptr_t start = 0, end = 0;
    if (!PageAlign(address, size, start, end)) return false;
    if (mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ | PROT_WRITE) != 0) return false;
    if (Reservation* r = FindReservation(start)) MarkPages(r, start, end, true);
    return true;
}

bool DecommitMemory(void* address, size_t size) {
    uintptr_t start = 0, end = 0;
    if (!PageAlign(address, size, start, end)) return false;
    const int dropped = madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    (void)dropped; // the protection change below decides
    if (mprotect(reinterpret_cast<void*>(start), end - start, PROT_NONE) != 0) return false;
    if (Reservation* r = FindReservation(start)) MarkPages(r, start, end, false);
    return true;
}

bool ProtectMemory(void* address, size_t size, PageAccess access) {
    uintptr_t start = 0, end = 0;
    if (!PageAlign(address, size, start, end)) return false;
    return mprotect(reinterpret_cast<void*>(start), end - start, NativeAccess(access)) == 0;
}

MemoryRegion QueryMemory(const void* address) {
    MemoryRegion region;
    const uintptr_t where = reinterpret_cast<uintptr_t>(address);
    const Reservation* r = FindReservation(where);
    if (!r) {
        region.base = reinterpret_cast<void*>(where & ~uintptr_t(PAGE - 1));
        region.size = PAGE;
        return region;
    }
    const size_t page = (where - reinterpret_cast<uintptr_t>(r->base)) / PAGE;
    const bool committed = IsCommitted(r, page);
    const size_t end = std::max(FirstOtherState(r, page + 1, committed), page + 1);
    region.base = r->base + page * PAGE;
    region.size = (end - page) * PAGE;
    region.state = committed ? PageState::Committed : PageState::Reserved;
    region.readable = committed;
    return region;
}

} // namespace plat
