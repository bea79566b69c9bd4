#pragma once
// Counts the large allocations a piece of code makes through operator new
// (the test program replaces it), on the thread that counts.

namespace brevant::test {

// While it lives, allocations of 1 MiB or more on this thread are counted.
class TLargeAllocationCount {
public:
    TLargeAllocationCount();
    ~TLargeAllocationCount();
    TLargeAllocationCount(const TLargeAllocationCount&) = delete;
    TLargeAllocationCount& operator=(const TLargeAllocationCount&) = delete;
    long Count() const { return FCount; }

private:
    long FCount = 0;
    long* FPrevious;
};

}  // namespace brevant::test
