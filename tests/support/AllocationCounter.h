#pragma once

namespace qm::test
{

/** Counts heap allocations made on this thread while an instance is alive (the global operator new is
    replaced in the test support library). */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    int count() const noexcept;
    /** True when C allocations (malloc and friends) are counted too; sanitizer builds count operator new only. */
    static bool countsCAllocations() noexcept;

private:
    int startCount;
};

} // namespace qm::test
