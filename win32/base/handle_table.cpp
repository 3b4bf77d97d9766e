/*
 * Hands out integers for objects and refuses those that are no longer current. Allocate fills a
 * slot and encodes its position, Free empties it and advances its generation, and lookups compare
 * both with the value given. The slot vector grows up to the capacity and does not shrink; emptied
 * slots queue for reuse.
 */
#include "win32/base/handle_table.h"

#include <algorithm>

namespace win32 {

HandleTableCore::HandleTableCore(HandleSpace space, std::uint32_t capacity, std::uint32_t minimumFreeBeforeReuse)
    : space(space),
      capacity(std::clamp<std::uint32_t>(capacity, 1, MaximumHandleSlots)),
      minimumFreeBeforeReuse(minimumFreeBeforeReuse)
{
}

std::uint32_t HandleTableCore::ValueOf(std::uint32_t index) const
{
    // Space 7, slot 0, generation 0 gives 0x1C000001; after one Free the same slot gives
    // 0x1C010001.
    return (static_cast<std::uint32_t>(space) & HandleSpaceMask) << HandleSpaceShift |
           (slots[index].generation & HandleGenerationMask) << HandleIndexBits | (index + 1);
}

std::uint32_t HandleTableCore::Allocate(void* object, std::uint8_t tag)
{
    if (object == nullptr || tag == AnyHandleTag)
        return 0;
    std::uint32_t index;
    const bool roomForNew = slots.size() < capacity;
    // With a minimum of 256, the 257th free slot permits reuse; a full table reuses even a single
    // one.
    if (!freeSlots.empty() && (freeSlots.size() > minimumFreeBeforeReuse || !roomForNew)) {
        index = freeSlots.front();
        freeSlots.pop_front();
    } else if (roomForNew) {
        index = static_cast<std::uint32_t>(slots.size());
        slots.emplace_back();
    } else {
        return 0;
    }
    Slot& slot = slots[index];
    slot.object = object;
    slot.tag = tag;
    ++liveCount;
    return ValueOf(index);
}

std::uint8_t HandleTableCore::TagOf(std::uint32_t value) const
{
    const Slot* slot = LiveSlot(value);
    return slot != nullptr ? slot->tag : AnyHandleTag;
}

void* HandleTableCore::Free(std::uint32_t value, std::uint8_t tag)
{
    if (Lookup(value, tag) == nullptr)
        return nullptr;
    const std::uint32_t index = (value & HandleIndexMask) - 1;
    Slot& slot = slots[index];
    void* object = slot.object;
    slot.object = nullptr;
    slot.tag = AnyHandleTag;
    // The next holder of the slot gets a new generation, so every copy of this handle that is
    // still around stays invalid.
    slot.generation = static_cast<std::uint16_t>((slot.generation + 1) & HandleGenerationMask);
    freeSlots.push_back(index);
    --liveCount;
    return object;
}

// The handle, tag and generation stay as they are. The old object is not returned, so the caller
// must fetch it first if it has to release it.
bool HandleTableCore::Replace(std::uint32_t value, void* object)
{
    if (object == nullptr || LiveSlot(value) == nullptr)
        return false;
    slots[(value & HandleIndexMask) - 1].object = object;
    return true;
}

}  // namespace win32
