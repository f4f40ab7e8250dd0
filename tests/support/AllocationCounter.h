#pragma once

// Counts heap allocations and frees made by the calling thread while a scope
// is open. The test binary that links AllocationCounter.cpp replaces the
// global operator new/delete and malloc/free, so containers, the framework's
// heap blocks and plain malloc are all seen.

#include <cstdint>

namespace allocation_counter
{
struct Counts
{
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
};

/** Counts what the current thread allocates and frees while it lives. */
class Scope
{
public:
    Scope();
    ~Scope();

    Counts counts() const;

private:
    Counts start;
};
} // namespace allocation_counter
