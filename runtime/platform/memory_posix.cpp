// Address-space reservations on Linux: PROT_NONE anonymous mappings without
// swap reservation, pages committed with mprotect and decommitted with
// mprotect(PROT_NONE) and then madvise(MADV_DONTNEED), a shared section from
// memfd_create mapped as views.
//
// The commit state of a range costs one store per whole 16 MiB chunk it
// covers and one word per 16 pages of the parts of at most two chunks it
// covers partly (its ends): at most 512 words and a store per 16 MiB, small
// beside the system call, for a range of any length. It has two levels. A
// reservation is cut into chunks of 4096 pages (16 MiB); each chunk has a word
// holding its uniform state (bit 0), whether any of its pages differs from
// that state (bit 1) and a generation (the bits above). A range that covers
// whole chunks takes the reservation's next generation and stores the same
// new word into each of them. Below the chunks, one word per 16 pages holds
// their bits (low 16 bits) and the generation of the chunk they were written
// in (high 48 bits);
// bits from an older generation are stale and the chunk's uniform state holds
// for those pages. Partial words change by compare-and-swap, so threads working
// on different pages keep each other's bits; whole words and whole chunks are
// plain stores, since nobody else works on their pages at the same time.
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
constexpr size_t WORD_PAGES = 16;
constexpr uint64_t WORD_BITS = (uint64_t(1) << WORD_PAGES) - 1;
constexpr unsigned WORD_GENERATION_SHIFT = WORD_PAGES;
constexpr size_t CHUNK_WORDS = 256;
constexpr size_t CHUNK_PAGES = CHUNK_WORDS * WORD_PAGES; // 4096 pages, 16 MiB
constexpr uint64_t CHUNK_COMMITTED = 1;                  // the chunk's uniform state
constexpr uint64_t CHUNK_DETAILED = 2;                   // some page words are of this generation
constexpr unsigned CHUNK_GENERATION_SHIFT = 2;
constexpr uint64_t GENERATION_MASK = (uint64_t(1) << (64 - WORD_GENERATION_SHIFT)) - 1; // 48 bits

struct Reservation {
    uint8_t* base = nullptr;
    size_t size = 0;
    size_t pages = 0;                             // pages touching [base, base + size)
    std::atomic<uint64_t>* chunks = nullptr;      // one word per CHUNK_PAGES pages
    std::atomic<uint64_t>* words = nullptr;       // one word per WORD_PAGES pages
    size_t tableBytes = 0;                        // of the mapping holding both
    std::atomic<uint64_t> generation{0};          // of the latest change of whole chunks
    std::vector<std::pair<size_t, size_t>> views; // (offset from base, size)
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

// Records a reservation; false when its state table cannot be mapped.
bool Register(uint8_t* base, size_t size, std::vector<std::pair<size_t, size_t>> views) {
    auto* record = new (std::nothrow) Reservation;
    if (!record) return false;
    record->base = base;
    record->size = size;
    record->pages = size / PAGE + (size % PAGE != 0);
    record->views = std::move(views);
    if (record->pages > 0) {
        // Fresh anonymous pages read as zeros (chunk and words of generation
        // 0, nothing committed) and take memory only once written: the table
        // of a 64 GiB reservation (8 MiB) costs nothing until its pages are
        // used. Unlike a reservation it counts against the commit limit, so
        // the kernel never merges it with committed pages of a reservation
        // beside it (and splits them again at the next decommit).
        const size_t chunkCount = (record->pages + CHUNK_PAGES - 1) / CHUNK_PAGES;
        const size_t wordCount = chunkCount * CHUNK_WORDS;
        record->tableBytes = (chunkCount + wordCount) * sizeof(uint64_t);
        void* table = mmap(nullptr, record->tableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        if (table == MAP_FAILED) {
            delete record;
            return false;
        }
        record->chunks = static_cast<std::atomic<uint64_t>*>(table);
        record->words = record->chunks + chunkCount;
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

// The reservation whose pages hold all of [start, end) (page aligned); null
// when the range reaches outside every reservation or across two.
Reservation* ReservationHolding(uintptr_t start, uintptr_t end) {
    Reservation* r = FindReservation(start);
    if (!r) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(r->base);
    return end - base <= r->pages * PAGE ? r : nullptr;
}

uint64_t Generation(uint64_t chunk) { return (chunk >> CHUNK_GENERATION_SHIFT) & GENERATION_MASK; }

// The bits of the 16 pages of word `word` in a chunk whose word is `chunk`.
uint64_t WordBits(const Reservation* r, size_t word, uint64_t chunk) {
    const uint64_t uniform = (chunk & CHUNK_COMMITTED) ? WORD_BITS : 0;
    if (!(chunk & CHUNK_DETAILED)) return uniform;
    const uint64_t value = r->words[word].load(std::memory_order_acquire);
    return (value >> WORD_GENERATION_SHIFT) == Generation(chunk) ? value & WORD_BITS : uniform;
}

// Sets the pages [first, end) of chunk `c` to `committed`, the range being
// less than the whole chunk.
void MarkInChunk(Reservation* r, size_t c, size_t first, size_t end, bool committed) {
    std::atomic<uint64_t>& chunkWord = r->chunks[c];
    uint64_t chunk = chunkWord.load(std::memory_order_acquire);
    if (!(chunk & CHUNK_DETAILED)) {
        if (((chunk & CHUNK_COMMITTED) != 0) == committed) return; // all of the chunk is so already
        // Before any word is written: a reader that sees a word of this
        // generation sees the chunk as detailed too.
        chunk = chunkWord.fetch_or(CHUNK_DETAILED, std::memory_order_acq_rel) | CHUNK_DETAILED;
    }
    const uint64_t tag = Generation(chunk) << WORD_GENERATION_SHIFT;
    const uint64_t uniform = (chunk & CHUNK_COMMITTED) ? WORD_BITS : 0;
    for (size_t page = first; page < end;) {
        const size_t word = page / WORD_PAGES;
        const size_t from = page % WORD_PAGES;
        const size_t to = std::min(WORD_PAGES, from + (end - page));
        const uint64_t mask = (WORD_BITS >> (WORD_PAGES - (to - from))) << from;
        std::atomic<uint64_t>& slot = r->words[word];
        if (mask == WORD_BITS) {
            slot.store(tag | (committed ? WORD_BITS : 0), std::memory_order_release);
        } else {
            uint64_t value = slot.load(std::memory_order_acquire);
            for (;;) {
                const uint64_t bits = (value & ~WORD_BITS) == tag ? value & WORD_BITS : uniform;
                const uint64_t wanted = tag | (committed ? bits | mask : bits & ~mask);
                if (value == wanted ||
                    slot.compare_exchange_weak(value, wanted, std::memory_order_acq_rel, std::memory_order_acquire))
                    break;
            }
        }
        page += to - from;
    }
}

// Sets the state of the pages of [start, end), which lie in `r`.
void MarkPages(Reservation* r, uintptr_t start, uintptr_t end, bool committed) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(r->base);
    const size_t first = (start - base) / PAGE;
    const size_t last = (end - base) / PAGE;
    if (first >= last) return;
    // The chunks the range covers whole (the last one counts as whole when
    // the range reaches the reservation's end).
    size_t wholeFirst = (first + CHUNK_PAGES - 1) / CHUNK_PAGES;
    size_t wholeEnd = last == r->pages ? (last + CHUNK_PAGES - 1) / CHUNK_PAGES : last / CHUNK_PAGES;
    if (wholeFirst >= wholeEnd) wholeFirst = wholeEnd = first / CHUNK_PAGES + 1; // none
    const size_t headEnd = std::min(last, wholeFirst * CHUNK_PAGES);
    if (first < headEnd) MarkInChunk(r, first / CHUNK_PAGES, first, headEnd, committed);
    if (wholeFirst < wholeEnd) {
        // A new generation, uniform, every page word of these chunks stale.
        const uint64_t generation = r->generation.fetch_add(1, std::memory_order_relaxed) + 1;
        const uint64_t chunk = (generation << CHUNK_GENERATION_SHIFT) | (committed ? CHUNK_COMMITTED : 0);
        for (size_t c = wholeFirst; c < wholeEnd; ++c) r->chunks[c].store(chunk, std::memory_order_release);
    }
    const size_t tailFirst = std::max(first, std::min(last, wholeEnd * CHUNK_PAGES));
    if (tailFirst < last && tailFirst >= headEnd) MarkInChunk(r, tailFirst / CHUNK_PAGES, tailFirst, last, committed);
}

// Pages [first, end) of view `view`.
std::pair<size_t, size_t> ViewPages(const std::pair<size_t, size_t>& view) {
    return {(view.first + PAGE - 1) / PAGE, (view.first + view.second + PAGE - 1) / PAGE};
}

bool PageCommitted(const Reservation* r, size_t page) {
    if (page >= r->pages) return false;
    const uint64_t chunk = r->chunks[page / CHUNK_PAGES].load(std::memory_order_acquire);
    return (WordBits(r, page / WORD_PAGES, chunk) >> (page % WORD_PAGES)) & 1;
}

bool IsCommitted(const Reservation* r, size_t page) {
    for (const auto& view : r->views) {
        const auto pages = ViewPages(view);
        if (page >= pages.first && page < pages.second) return true;
    }
    return PageCommitted(r, page);
}

// The first page of [from, limit) whose state differs from `committed`, else
// limit; a uniform chunk is passed over in one step.
size_t FirstOtherBit(const Reservation* r, size_t from, size_t limit, bool committed) {
    size_t page = from;
    while (page < limit) {
        const size_t c = page / CHUNK_PAGES;
        const size_t chunkEnd = std::min({(c + 1) * CHUNK_PAGES, r->pages, limit});
        const uint64_t chunk = r->chunks[c].load(std::memory_order_acquire);
        if (!(chunk & CHUNK_DETAILED)) {
            if (((chunk & CHUNK_COMMITTED) != 0) != committed) return page;
            page = chunkEnd;
            continue;
        }
        // Page bits that differ from `committed`: those of words of this
        // generation, or the chunk's uniform state for stale words.
        const uint64_t tag = Generation(chunk) << WORD_GENERATION_SHIFT;
        const uint64_t wanted = committed ? WORD_BITS : 0;
        const uint64_t staleDiffering = ((chunk & CHUNK_COMMITTED) ? WORD_BITS : 0) ^ wanted;
        size_t word = page / WORD_PAGES;
        uint64_t inRange = WORD_BITS << (page % WORD_PAGES);
        const size_t wordEnd = (chunkEnd + WORD_PAGES - 1) / WORD_PAGES;
        for (; word < wordEnd; ++word, inRange = WORD_BITS) {
            const uint64_t value = r->words[word].load(std::memory_order_acquire);
            const uint64_t differing = ((value & ~WORD_BITS) == tag ? (value ^ wanted) & WORD_BITS : staleDiffering) & inRange;
            if (differing) return std::min(word * WORD_PAGES + size_t(__builtin_ctzll(differing)), limit);
        }
        page = chunkEnd;
    }
    return limit;
}

// The first page from `from` on (up to the reservation's last page) whose
// state is not `committed`; r->pages when there is none.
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

// Drops the contents of [start, end), inaccessible pages of `r`, so that they
// read as zeros once committed again (view pages keep the section's). The
// system refuses to drop locked pages (mlock, mlockall): those are replaced
// by fresh reserved pages instead, unless a view lies in the range.
void DropContents(const Reservation* r, uintptr_t start, uintptr_t end) {
    void* const address = reinterpret_cast<void*>(start);
    if (madvise(address, end - start, MADV_DONTNEED) == 0) return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(r->base);
    for (const auto& view : r->views) {
        if (start < base + view.first + view.second && base + view.first < end) return;
    }
    const void* fresh = mmap(address, end - start, PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    (void)fresh; // refused only for want of memory for the kernel's own records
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
    Reservation* r = ReservationHolding(start, end);
    if (!r) return false;
    if (start == end) return true;
    if (mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ | PROT_WRITE) != 0) return false;
    MarkPages(r, start, end, true);
    return true;
}

bool DecommitMemory(void* address, size_t size) {
    uintptr_t start = 0, end = 0;
    if (!PageAlign(address, size, start, end)) return false;
    Reservation* r = ReservationHolding(start, end);
    if (!r) return false;
    if (start == end) return true;
    // Inaccessible first: a thread still writing to these pages faults from
    // here on instead of bringing a page back, with its data, between the two
    // calls; and a refused change leaves the contents as they were.
    if (mprotect(reinterpret_cast<void*>(start), end - start, PROT_NONE) != 0) return false;
    DropContents(r, start, end);
    MarkPages(r, start, end, false);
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
