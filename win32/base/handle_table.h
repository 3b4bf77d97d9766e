#pragma once

// Handle tables. Every kind of platform handle (windows, device contexts, GDI objects, registry
// keys, sockets, modules...) is a small integer below 2^31 handed out by one table:
//
//   bit 31      always 0, so a handle survives a trip through a LONG or an LPARAM
//   bits 26-30  the table's space (HandleSpace), so a handle of one kind is refused by another
//   bits 16-25  the slot's generation, advanced each time the slot is freed
//   bits 0-15   the slot index plus one
//
// A slot also carries a type tag, for tables that hold several object types under one handle
// kind (pens, brushes and bitmaps are all GDI objects). A lookup checks the space, the index,
// the generation and the tag, and answers null for anything else: a stale, foreign, forged or
// wrong-typed handle is a failure value, never a crash.

#include "win32/base/types.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <type_traits>
#include <vector>

namespace win32 {

enum class HandleSpace : std::uint32_t {
    Window = 1,
    DeviceContext = 2,
    GdiObject = 3,
    Menu = 4,
    Icon = 5,  // icons and cursors share a handle type
    Accelerator = 6,
    RegistryKey = 7,
    Socket = 8,
    Module = 9,
    Resource = 10,
    Memory = 11,
    File = 12,
    Process = 13,
    Lookup = 14,  // asynchronous host look-ups
    Test = 31,  // for the tables' own tests
};

constexpr std::uint32_t HandleIndexBits = 16;
constexpr std::uint32_t HandleGenerationBits = 10;
constexpr std::uint32_t HandleSpaceShift = HandleIndexBits + HandleGenerationBits;
constexpr std::uint32_t HandleIndexMask = (1u << HandleIndexBits) - 1;
constexpr std::uint32_t HandleGenerationMask = (1u << HandleGenerationBits) - 1;
constexpr std::uint32_t HandleSpaceMask = 0x1F;
constexpr std::uint32_t MaximumHandleSlots = HandleIndexMask;  // index + 1 must fit

// A tag that matches every slot, for calls that take any object of the table.
constexpr std::uint8_t AnyHandleTag = 0;

// The integer inside a handle, and a handle of a given type from one. A value that does not
// fit in 31 bits is never a valid handle, so it maps to 0 rather than being truncated into one.
template <typename Handle>
constexpr std::uint32_t HandleValue(Handle handle)
{
    static_assert(std::is_pointer_v<Handle>);
    const auto bits = reinterpret_cast<std::uintptr_t>(handle);
    return bits <= 0x7FFFFFFFu ? static_cast<std::uint32_t>(bits) : 0;
}

template <typename Handle>
Handle HandleFromValue(std::uintptr_t value)
{
    static_assert(std::is_pointer_v<Handle>);
    return reinterpret_cast<Handle>(value);
}

// The untyped table; HandleTable below gives it the handle and object types.
class HandleTableCore {
public:
    // minimumFreeBeforeReuse: freed slots wait in a queue and are reused, oldest first, only
    // while the queue holds more than this many (or the table is full), so a slot comes back
    // rarely and its generation takes long to wrap.
    HandleTableCore(HandleSpace space, std::uint32_t capacity, std::uint32_t minimumFreeBeforeReuse);

    // 0 when the table is full, the object is null or the tag is AnyHandleTag.
    [[nodiscard]] std::uint32_t Allocate(void* object, std::uint8_t tag);
    // Null unless the value names a live slot of this table whose tag matches (AnyHandleTag:
    // any tag).
    [[nodiscard]] void* Lookup(std::uint32_t value, std::uint8_t tag) const;
    // AnyHandleTag when the value is not live.
    [[nodiscard]] std::uint8_t TagOf(std::uint32_t value) const;
    // Frees the slot and answers its object; null (nothing freed) for a value that is not live
    // or whose tag does not match.
    void* Free(std::uint32_t value, std::uint8_t tag);
    // Replaces the object of a live slot; false when the value is not live.
    [[nodiscard]] bool Replace(std::uint32_t value, void* object);

    [[nodiscard]] std::size_t Count() const { return liveCount; }
    [[nodiscard]] HandleSpace Space() const { return space; }

    // Live values in slot order; the visitor may free the visited handle.
    template <typename Visitor>
    void ForEachValue(Visitor&& visit) const
    {
        for (std::uint32_t index = 0; index < slots.size(); ++index) {
            if (slots[index].object != nullptr)
                visit(ValueOf(index));
        }
    }

private:
    struct Slot {
        void* object = nullptr;
        std::uint16_t generation = 0;
        std::uint8_t tag = AnyHandleTag;
    };

    [[nodiscard]] std::uint32_t ValueOf(std::uint32_t index) const;
    [[nodiscard]] const Slot* LiveSlot(std::uint32_t value) const;

    HandleSpace space;
    std::uint32_t capacity;
    std::uint32_t minimumFreeBeforeReuse;
    std::vector<Slot> slots;
    std::deque<std::uint32_t> freeSlots;
    std::size_t liveCount = 0;
};

// Inline: every call of the platform looks up one handle or more.
inline const HandleTableCore::Slot* HandleTableCore::LiveSlot(std::uint32_t value) const
{
    if (value == 0 || value > 0x7FFFFFFFu)
        return nullptr;
    if ((value >> HandleSpaceShift & HandleSpaceMask) != static_cast<std::uint32_t>(space))
        return nullptr;
    const std::uint32_t indexPlusOne = value & HandleIndexMask;
    if (indexPlusOne == 0 || indexPlusOne > slots.size())
        return nullptr;
    const Slot& slot = slots[indexPlusOne - 1];
    if (slot.object == nullptr || (value >> HandleIndexBits & HandleGenerationMask) != slot.generation)
        return nullptr;
    return &slot;
}

inline void* HandleTableCore::Lookup(std::uint32_t value, std::uint8_t tag) const
{
    const Slot* slot = LiveSlot(value);
    if (slot == nullptr || (tag != AnyHandleTag && slot->tag != tag))
        return nullptr;
    return slot->object;
}

// A table of Object records named by handles of type Handle. The table does not own the
// objects: freeing a handle answers its object, which the caller releases.
template <typename Object, typename Handle>
class HandleTable {
    static_assert(std::is_pointer_v<Handle>);

public:
    explicit HandleTable(HandleSpace space, std::uint32_t capacity = MaximumHandleSlots,
                         std::uint32_t minimumFreeBeforeReuse = 256)
        : core(space, capacity, minimumFreeBeforeReuse)
    {
    }

    // Null when the table is full.
    [[nodiscard]] Handle Allocate(Object* object, std::uint8_t tag = 1)
    {
        return HandleFromValue<Handle>(core.Allocate(object, tag));
    }
    [[nodiscard]] Object* Lookup(Handle handle, std::uint8_t tag = AnyHandleTag) const
    {
        return static_cast<Object*>(core.Lookup(HandleValue(handle), tag));
    }
    // For handles that arrive as integers (an LPARAM, a LONG in a record).
    [[nodiscard]] Object* LookupValue(std::uintptr_t value, std::uint8_t tag = AnyHandleTag) const
    {
        return value <= 0x7FFFFFFFu ? static_cast<Object*>(core.Lookup(static_cast<std::uint32_t>(value), tag))
                                    : nullptr;
    }
    [[nodiscard]] bool IsLive(Handle handle) const { return Lookup(handle) != nullptr; }
    [[nodiscard]] std::uint8_t TagOf(Handle handle) const { return core.TagOf(HandleValue(handle)); }
    Object* Free(Handle handle, std::uint8_t tag = AnyHandleTag)
    {
        return static_cast<Object*>(core.Free(HandleValue(handle), tag));
    }
    [[nodiscard]] bool Replace(Handle handle, Object* object) { return core.Replace(HandleValue(handle), object); }
    [[nodiscard]] std::size_t Count() const { return core.Count(); }

    template <typename Visitor>
    void ForEach(Visitor&& visit) const
    {
        core.ForEachValue([&](std::uint32_t value) {
            visit(HandleFromValue<Handle>(value), static_cast<Object*>(core.Lookup(value, AnyHandleTag)));
        });
    }

private:
    HandleTableCore core;
};

}  // namespace win32
