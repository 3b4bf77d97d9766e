#include "win32/gdi32/gdi_handles.h"

#include <cstdint>
#include <vector>

namespace win32::gdi {

namespace {

constexpr int kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kGenerationLimit = 1u << (31 - kIndexBits);  // keeps handles below 2^31
constexpr std::size_t kMaxSlots = kIndexMask;  // index + 1 is never 0 and fits the index bits

struct Slot {
    GdiObject* object = nullptr;
    std::uint32_t generation = 1;
};

struct HandleTable {
    std::vector<Slot> slots;
    std::vector<std::uint32_t> freeSlots;
};

HandleTable& Table()
{
    static HandleTable table;
    return table;
}

}  // namespace

HGDIOBJ AllocateHandle(GdiObject* object)
{
    HandleTable& table = Table();
    std::uint32_t index;
    if (!table.freeSlots.empty()) {
        index = table.freeSlots.back();
        table.freeSlots.pop_back();
    } else {
        if (table.slots.size() >= kMaxSlots)
            return nullptr;
        index = static_cast<std::uint32_t>(table.slots.size());
        table.slots.emplace_back();
    }
    Slot& slot = table.slots[index];
    slot.object = object;
    const std::uintptr_t value = (static_cast<std::uintptr_t>(slot.generation) << kIndexBits) | (index + 1);
    return reinterpret_cast<HGDIOBJ>(value);
}

GdiObject* ResolveHandle(HGDIOBJ handle)
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value == 0 || value >= (std::uintptr_t{1} << 31))
        return nullptr;
    const std::uint32_t index = static_cast<std::uint32_t>(value & kIndexMask);
    const std::uint32_t generation = static_cast<std::uint32_t>(value >> kIndexBits);
    HandleTable& table = Table();
    if (index == 0 || index > table.slots.size())
        return nullptr;
    const Slot& slot = table.slots[index - 1];
    if (slot.object == nullptr || slot.generation != generation)
        return nullptr;
    return slot.object;
}

void ReleaseHandle(HGDIOBJ handle)
{
    if (ResolveHandle(handle) == nullptr)
        return;
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const std::uint32_t index = static_cast<std::uint32_t>(value & kIndexMask) - 1;
    HandleTable& table = Table();
    Slot& slot = table.slots[index];
    slot.object = nullptr;
    slot.generation = slot.generation + 1 < kGenerationLimit ? slot.generation + 1 : 1;
    table.freeSlots.push_back(index);
}

}  // namespace win32::gdi
