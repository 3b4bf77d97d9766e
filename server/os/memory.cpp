/*
 * Wraps the C library's heap with signed sizes, rounding and a countdown that can make one chosen
 * allocation fail. A size above 0 passes the rounding check, then the countdown, then malloc or
 * realloc. A refusal at any of these steps goes to FailedAllocation, which ends the server or
 * answers null.
 */
#include "server/os/memory.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "server/os/fatal_error.h"
#include "server/os/string_ids.h"

bool abortOnAllocFailure = false;

namespace {

int allocationsUntilFailure = 0;

// Counts down the armed failure; true for the allocation that is to fail.
bool InjectedFailure(bool mustSucceed)
{
    if (mustSucceed || allocationsUntilFailure <= 0)
        return false;
    // Armed with 2, the first call leaves 1 and goes ahead; the second reaches 0 and fails, which
    // also disarms it.
    return --allocationsUntilFailure == 0;
}

// Rounds up to 4 bytes; a size so near the maximum that rounding would overflow is refused
// like any allocation that fails.
bool RoundedSize(std::int64_t size, std::size_t& rounded)
{
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max() - 3;
    if (size > largest)
        return false;
    // A size of 5 gives 8 & ~3 = 8; 8 gives 11 & ~3 = 8.
    const std::int64_t up = (size + 3) & ~std::int64_t{3};
    if (static_cast<std::uint64_t>(up) > std::numeric_limits<std::size_t>::max())
        return false;
    rounded = static_cast<std::size_t>(up);
    return true;
}

void* FailedAllocation(bool mustSucceed)
{
    if (mustSucceed)
        FatalErrorById(StringOutOfMemory);
    return nullptr;
}

void* Allocate(std::int64_t size, bool mustSucceed)
{
    // Tested before the failure path, so even a must-succeed call gets null here instead of ending
    // the server.
    if (size <= 0)
        return nullptr;
    std::size_t rounded = 0;
    // A size refused by rounding does not use up a count.
    if (!RoundedSize(size, rounded) || InjectedFailure(mustSucceed))
        return FailedAllocation(mustSucceed);
    void* block = std::malloc(rounded);
    if (block == nullptr)
        return FailedAllocation(mustSucceed);
    return block;
}

}  // namespace

void* xalloc(std::int64_t size)
{
    return Allocate(size, abortOnAllocFailure);
}

void* xallocOrAbort(std::int64_t size)
{
    return Allocate(size, true);
}

void* xreallocate(void* block, std::int64_t size)
{
    if (size < 0)
        return nullptr;
    // Handled here because what realloc does with size 0 varies between C libraries.
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    std::size_t rounded = 0;
    if (!RoundedSize(size, rounded) || InjectedFailure(abortOnAllocFailure))
        return FailedAllocation(abortOnAllocFailure);
    void* resized = std::realloc(block, rounded);
    if (resized == nullptr)
        return FailedAllocation(abortOnAllocFailure);
    return resized;
}

void xfree(void* block)
{
    std::free(block);
}

void* xallocZeroed(std::int64_t size)
{
    void* block = xalloc(size);
    if (block != nullptr)
        std::memset(block, 0, static_cast<std::size_t>(size));
    return block;
}

void FailNthAllocation(int n)
{
    allocationsUntilFailure = n > 0 ? n : 0;
}

bool AllocationFailurePending()
{
    return allocationsUntilFailure > 0;
}
