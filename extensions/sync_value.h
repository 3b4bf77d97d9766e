#pragma once

// SYNC's 64-bit values: a signed high word and an unsigned low word on the wire, one signed
// 64-bit number here, so that comparisons and sums are those of the number itself. Every sum
// and difference says when it does not fit.

#include <cstdint>

using SyncValue = std::int64_t;

constexpr SyncValue MaxSyncValue = INT64_MAX;
constexpr SyncValue MinSyncValue = INT64_MIN;

inline SyncValue SyncValueOf(std::uint32_t high, std::uint32_t low)
{
    return static_cast<SyncValue>((std::uint64_t{high} << 32) | low);
}

inline std::uint32_t SyncHighWord(SyncValue value)
{
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32);
}

inline std::uint32_t SyncLowWord(SyncValue value)
{
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

// False on overflow, the result then left alone.
inline bool AddSyncValues(SyncValue a, SyncValue b, SyncValue* sum)
{
    SyncValue result = 0;
    if (__builtin_add_overflow(a, b, &result))
        return false;
    *sum = result;
    return true;
}

inline bool SubtractSyncValues(SyncValue a, SyncValue b, SyncValue* difference)
{
    SyncValue result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return false;
    *difference = result;
    return true;
}
