/*
 * Replaces the global operator new and delete so tests can count the heap allocations made on one
 * thread while an AllocationCounter is alive. The counts are thread-local and gated by a nesting
 * depth, so allocations on other threads or outside any counter are ignored. On glibc without a
 * sanitizer, the malloc family is interposed and does the counting, and operator new leaves it to
 * malloc. Otherwise operator new counts for itself.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace
{
// The number of live counters on this thread. Nested counters keep it above zero until the
// outermost one ends.
thread_local int watching = 0;
// A running total that is never reset; each counter reports its difference from a starting
// snapshot.
thread_local int allocations = 0;

inline void noteAllocation() noexcept
{
    if (watching > 0)
        ++allocations;
}
} // namespace

// gcc announces its sanitizers with macros, clang through __has_feature
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define AMBERBOW_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define AMBERBOW_SANITIZER_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(AMBERBOW_SANITIZER_ALLOCATOR)
// Every heap allocation of the process goes through malloc and friends (operator new, FFTW's aligned
// allocator, C libraries), so they are interposed here and counted; glibc's own entry points do the work.
// Sanitizer builds bring their own allocator, and there only operator new is counted.
extern "C"
{
    // glibc's internal entry points do the real work, so the interposed functions never call
    // themselves.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }
    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }
    void* realloc (void* p, std::size_t size)
    {
        // Every realloc call counts, even one that shrinks a block or returns the same one.
        noteAllocation();
        return __libc_realloc (p, size);
    }
    // Frees are not counted; only acquisitions are.
    void free (void* p)
    {
        __libc_free (p);
    }
    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }
    int posix_memalign (void** out, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }
}
// With malloc already counting, allocate must not count again, or each operator new would count
// twice.
constexpr bool countedByMalloc = true;
#else
constexpr bool countedByMalloc = false;
#endif

namespace
{
void* allocate (std::size_t size)
{
    if (!countedByMalloc)
        noteAllocation();
    // A zero-byte request asks for one byte, so operator new still returns a distinct non-null
    // pointer.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (!countedByMalloc)
        noteAllocation();
    const auto a = (std::size_t) align;
    // Rounds the size up to a multiple of the alignment, as aligned_alloc requires: 10 bytes at 64
    // becomes 64, and 65 becomes 128.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn the bad_alloc from allocate into a null return.
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void operator delete (void* p) noexcept
{
    // Every allocation path ends in malloc or aligned_alloc, so each delete form passes the block
    // to free.
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}

namespace qm::test
{
// Takes the snapshot before raising the depth, so count starts at zero.
AllocationCounter::AllocationCounter() : startCount (allocations)
{
    ++watching;
}
AllocationCounter::~AllocationCounter()
{
    --watching;
}
int AllocationCounter::count() const noexcept
{
    return allocations - startCount;
}
bool AllocationCounter::countsCAllocations() noexcept
{
    return countedByMalloc;
}
} // namespace qm::test
