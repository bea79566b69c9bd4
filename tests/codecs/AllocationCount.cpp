/*
 * Replaces the global operator new and delete so that allocations of 1 MiB or more raise the count
 * of the innermost live TLargeAllocationCount on the calling thread. Each counter saves the
 * pointer it displaced and puts it back when it ends.
 */
#include "AllocationCount.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace brevant::test {
namespace {
thread_local long* LargeAllocations = nullptr;
}  // namespace

TLargeAllocationCount::TLargeAllocationCount() : FPrevious(LargeAllocations) { LargeAllocations = &FCount; }
TLargeAllocationCount::~TLargeAllocationCount() { LargeAllocations = FPrevious; }

}  // namespace brevant::test

namespace {
void CountAllocation(std::size_t size) {
    if (brevant::test::LargeAllocations && size >= (std::size_t{1} << 20)) ++*brevant::test::LargeAllocations;
}
}  // namespace

// The usual allocation, counted for TLargeAllocationCount.
void* operator new(std::size_t size) {
    CountAllocation(size);
    // malloc(0) may return null, so a zero-size request asks for one byte instead of throwing.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
