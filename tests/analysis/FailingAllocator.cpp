/*
 * Routes every global operator new and delete through malloc and free so that each thread's
 * allocations can be counted. Constructing a Scope resets that thread's count and arms it; the
 * destructor disarms it. While armed, the allocation whose 0-based index equals failAtIndex throws
 * std::bad_alloc. All state is thread_local, so other threads are never affected.
 */
#include "FailingAllocator.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool armed = false;
thread_local std::uint64_t seen = 0;
thread_local std::uint64_t failAtIndex = failing_allocator::Scope::never;
thread_local bool didFail = false;

void* allocate (std::size_t size)
{
    if (armed)
    {
        // The count also takes in the failing call, so failAt 0 fails the first allocation and
        // leaves seen at 1.
        if (seen++ == failAtIndex)
        {
            didFail = true;
            throw std::bad_alloc();
        }
    }

    // A zero-byte request asks malloc for 1 byte, because malloc may return null for 0.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

namespace failing_allocator
{
Scope::Scope (std::uint64_t failAt)
{
    seen = 0;
    failAtIndex = failAt;
    didFail = false;
    armed = true;
}

Scope::~Scope() { armed = false; }

std::uint64_t Scope::allocations() const { return seen; }
bool Scope::failed() const { return didFail; }
} // namespace failing_allocator

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
