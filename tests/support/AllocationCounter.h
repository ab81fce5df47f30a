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

private:
    int startCount;
};

} // namespace qm::test
