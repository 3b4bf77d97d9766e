#pragma once

// A small table of live objects addressed by handle values that carry a generation, so that a
// stale handle (its slot freed and reused) is told apart from the current one and answers the
// documented failure value instead of reaching another object.
// FIXME: the kernel objects, keys and modules keep their own tables here until the platform
// base offers its typed handle tables; the handle values already have the same shape.

#include <cstdint>
#include <vector>

namespace win32::kernel {

template <typename Object>
class SlotTable {
public:
    // A handle value is (generation << 12 | slot + 1) << 2: never 0, never all ones, a multiple
    // of four as kernel handles are, and small enough for a LONG.
    static constexpr std::uint32_t MaximumSlots = 4095;

    [[nodiscard]] std::uintptr_t Add(Object* object)
    {
        std::size_t index = 0;
        while (index < slots.size() && slots[index].object != nullptr)
            ++index;
        if (index == slots.size()) {
            if (slots.size() >= MaximumSlots)
                return 0;
            slots.push_back({});
        }
        Slot& slot = slots[index];
        slot.generation = slot.generation % 0x7FFFF + 1;
        slot.object = object;
        return Encode(index, slot.generation);
    }

    // The object of a live handle, null for a stale, foreign or null one.
    [[nodiscard]] Object* Find(std::uintptr_t value) const
    {
        const Slot* slot = SlotOf(value);
        return slot ? slot->object : nullptr;
    }

    // Frees the slot and answers its object, null when the handle was not live.
    Object* Remove(std::uintptr_t value)
    {
        Slot* slot = const_cast<Slot*>(SlotOf(value));
        if (slot == nullptr)
            return nullptr;
        Object* object = slot->object;
        slot->object = nullptr;
        return object;
    }

    template <typename Visit>
    void ForEach(Visit visit) const
    {
        for (std::size_t index = 0; index < slots.size(); ++index)
            if (slots[index].object != nullptr)
                visit(Encode(index, slots[index].generation), slots[index].object);
    }

private:
    struct Slot {
        std::uint32_t generation = 0;
        Object* object = nullptr;
    };

    static std::uintptr_t Encode(std::size_t index, std::uint32_t generation)
    {
        return (static_cast<std::uintptr_t>(generation) << 12 | (index + 1)) << 2;
    }

    const Slot* SlotOf(std::uintptr_t value) const
    {
        if (value == 0 || (value & 3) != 0 || value > 0x7FFFFFFF)
            return nullptr;
        const std::uintptr_t index = ((value >> 2) & 0xFFF) - 1;
        const std::uint32_t generation = static_cast<std::uint32_t>(value >> 14);
        if (index >= slots.size() || slots[index].object == nullptr || slots[index].generation != generation)
            return nullptr;
        return &slots[index];
    }

    std::vector<Slot> slots;
};

}  // namespace win32::kernel
