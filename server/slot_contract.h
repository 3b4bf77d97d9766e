#pragma once

// The contract of a table of functions filled at start-up: every slot is required (the core
// calls it without looking, so it must be filled before the first request) or optional (null
// is a valid value and every caller looks first). A table's header lists its slots in table
// order, pointer-sized, with data slots among them marked as such.

#include <cstddef>

enum class SlotNeed : unsigned char { Required, Optional, Data };

struct SlotContract {
    const char* name;
    std::size_t offset;
    SlotNeed need;
};

// Whether the contracts name `count` consecutive pointer-sized slots from `firstOffset` on,
// in table order: a table's header asserts it, so that no slot goes without a contract.
constexpr bool ContractsCoverSlots(const SlotContract* contracts, std::size_t count, std::size_t firstOffset,
                                   std::size_t slotCount)
{
    if (count != slotCount)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (contracts[i].offset != firstOffset + i * sizeof(void*))
            return false;
    return true;
}

// The name of the first required slot of the table that holds null, or null when every
// required slot is filled.
[[nodiscard]] const char* EmptyRequiredSlot(const void* table, const SlotContract* contracts, std::size_t count);

// The contract of the slot named `name`, or null.
[[nodiscard]] const SlotContract* FindSlotContract(const SlotContract* contracts, std::size_t count, const char* name);
