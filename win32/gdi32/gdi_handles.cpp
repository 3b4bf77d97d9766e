#include "win32/gdi32/gdi_handles.h"

#include "win32/base/handle_table.h"
#include "win32/gdi32/gdi_objects.h"

namespace win32::gdi {

namespace {

// Device contexts have a handle space of their own; the other objects share one, told apart
// by their kind as the slot's tag. Inline: every call of the platform resolves a handle.
[[gnu::always_inline]] inline HandleTable<GdiObject, HGDIOBJ>& ContextTable()
{
    static HandleTable<GdiObject, HGDIOBJ> table(HandleSpace::DeviceContext);
    return table;
}

[[gnu::always_inline]] inline HandleTable<GdiObject, HGDIOBJ>& ObjectTable()
{
    static HandleTable<GdiObject, HGDIOBJ> table(HandleSpace::GdiObject);
    return table;
}

HandleTable<GdiObject, HGDIOBJ>& TableFor(ObjectKind kind)
{
    return kind == ObjectKind::Dc ? ContextTable() : ObjectTable();
}

std::uint8_t TagFor(ObjectKind kind)
{
    return static_cast<std::uint8_t>(static_cast<int>(kind) + 1);
}

}  // namespace

HGDIOBJ AllocateHandle(GdiObject* object)
{
    return TableFor(object->kind).Allocate(object, TagFor(object->kind));
}

GdiObject* ResolveHandle(HGDIOBJ handle)
{
    // The handle's space names the one table that may hold it; any other is refused there.
    const std::uint32_t space = HandleValue(handle) >> HandleSpaceShift & HandleSpaceMask;
    if (space == static_cast<std::uint32_t>(HandleSpace::DeviceContext))
        return ContextTable().Lookup(handle);
    return ObjectTable().Lookup(handle);
}

void ReleaseHandle(HGDIOBJ handle)
{
    if (GdiObject* object = ResolveHandle(handle))
        (void)TableFor(object->kind).Free(handle);
}

}  // namespace win32::gdi
