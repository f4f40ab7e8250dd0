#pragma once

// Makes a chosen heap allocation of the calling thread fail. The test binary
// that links FailingAllocator.cpp replaces the global operator new; other
// threads and unarmed stretches allocate as usual.

#include <cstdint>

namespace failing_allocator
{
/** While it lives, counts the calling thread's allocations through operator
    new and throws std::bad_alloc from the one with index `failAt` (0-based).
    Without `failAt` it only counts. */
class Scope
{
public:
    static constexpr std::uint64_t never = ~std::uint64_t { 0 };

    explicit Scope (std::uint64_t failAt = never);
    ~Scope();

    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

    /** Allocations seen so far, the failed one included. */
    std::uint64_t allocations() const;
    bool failed() const;
};
} // namespace failing_allocator
