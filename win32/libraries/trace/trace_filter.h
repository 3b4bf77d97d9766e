#pragma once

// Which trace categories are wanted. Text categories are 0x1000000N, traffic categories
// 0x8000000N; each has a slot in a small table, and anything else has one shared slot.
//
// The filter text is a comma list, read left to right, starting from nothing:
//   a category by name (general, client-traffic, ...) or in hex (10000009, 0x10000009),
//   "text" (every text category), "traffic" (every traffic category), "all", "none";
//   "-item" removes what "item" would add.

#include <array>
#include <cstdint>
#include <string>

struct TraceFilter {
    std::array<bool, 16> text{};
    std::array<bool, 16> traffic{};
    bool others = false;
};

// The wanted-ness of one category: a table look-up.
[[nodiscard]] bool TraceFilterAccepts(const TraceFilter& filter, std::uint32_t category);

// Parses a filter text; on failure answers false and names the item it could not read.
[[nodiscard]] bool ParseTraceFilter(const char* text, TraceFilter& filter, std::string& badItem);

// The filter when none is given: every text category.
[[nodiscard]] TraceFilter DefaultTraceFilter();

// The category's name in filter syntax, or null for a category without one.
[[nodiscard]] const char* TraceCategoryName(std::uint32_t category);
