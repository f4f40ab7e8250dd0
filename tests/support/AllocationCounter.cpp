/*
 * Replaces the C allocation functions and the global operator new and delete, so heap requests a
 * thread makes are counted in thread-local tallies while a Scope is open on that thread. Each
 * replacement bumps the tally and then forwards to glibc's internal entry point. A Scope snapshots
 * the tally when built, and counts() reports the difference from that snapshot, so nested scopes
 * each see only what happened since they opened. Counting stops once the thread's last open Scope
 * is destroyed.
 */
#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

extern "C"
{
// glibc's internal allocators are called directly so the replacements below do not recurse into
// themselves.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
// Nesting depth, so closing an inner Scope leaves counting on for an outer one.
thread_local int openScopes = 0;
thread_local allocation_counter::Counts tally;

inline void noteAllocation() noexcept
{
    if (openScopes > 0)
        ++tally.allocations;
}

inline void noteFree (void* p) noexcept
{
    if (openScopes > 0 && p != nullptr)
        ++tally.frees;
}
} // namespace

namespace allocation_counter
{
Scope::Scope() : start (tally) { ++openScopes; }
Scope::~Scope() { --openScopes; }

Counts Scope::counts() const
{
    // Differences from the snapshot taken at construction: a Scope built at 3 allocations that
    // reads 7 reports 4.
    return { tally.allocations - start.allocations, tally.frees - start.frees };
}
} // namespace allocation_counter

extern "C"
{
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
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : 12; // ENOMEM
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void free (void* p)
{
    noteFree (p);
    __libc_free (p);
}
}

// operator new and delete go through malloc and free above, so each counts once.
void* operator new (std::size_t size)
{
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
