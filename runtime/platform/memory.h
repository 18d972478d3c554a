#pragma once
// Address-space reservations of the game runtime: large ranges whose 4096-byte
// pages are committed (read-write, zero until written) and decommitted one by
// one, optionally with one shared memory section visible at several offsets.
// Any thread may call; commits and decommits of different pages of one
// reservation may run at the same time, also from fault handlers.
#include <cstddef>
#include <cstdint>

namespace plat {

constexpr size_t MEMORY_PAGE_SIZE = 4096;

enum class PageAccess { None = 0, ReadOnly = 1, ReadWrite = 2 };
enum class PageState { Free = 0, Reserved = 1, Committed = 2 };

struct MemoryRegion {
    void* base = nullptr;
    size_t size = 0;
    PageState state = PageState::Free;
    bool readable = false;
};

// Reserves `size` bytes of inaccessible address space, at `preferred` when that
// range is free (an existing mapping there is never replaced), else wherever
// the system puts it. Returns the base (not necessarily `preferred`), null on
// failure. Reservations last until the process ends.
uint8_t* ReserveMemory(size_t size, uintptr_t preferred);
// As ReserveMemory, with one shared section of `sectionSize` bytes mapped
// read-write at each of base + viewOffsets[i]; a write through one view shows
// through all. Views lie inside the reservation at page-aligned offsets; null
// (with nothing left mapped) when any cannot be made.
uint8_t* ReserveMemoryWithViews(size_t size, uintptr_t preferred, size_t sectionSize,
                                const size_t* viewOffsets, size_t viewCount);

// These act on the whole pages touching [address, address + size). Commits
// and decommits refuse a range that is not wholly inside one reservation
// (false, nothing changed); all three return false when the system refuses
// the protection change, the pages' states and contents then being
// unchanged. The bookkeeping of a commit or decommit grows with the number of
// 16 MiB chunks the range covers (one store each) and touches at most 512
// words besides, so that it stays small beside the system call at any length.
// A decommit makes the pages inaccessible before it drops their contents: a
// thread still writing to them faults rather than leaving data behind, and
// the pages read as zeros once committed again (view pages keep the shared
// section's contents).
bool CommitMemory(void* address, size_t size);   // read-write, committed
bool DecommitMemory(void* address, size_t size); // inaccessible, contents dropped, reserved
bool ProtectMemory(void* address, size_t size, PageAccess access); // state unchanged

// The run of pages with the same state as the page of `address`, from that page
// to the end of the run (or of the reservation). Outside every reservation:
// that page alone, Free. View pages always count as committed, and pages
// protected with ProtectMemory keep their committed state.
MemoryRegion QueryMemory(const void* address);

} // namespace plat
