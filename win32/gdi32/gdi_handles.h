#pragma once

// GDI handles, from the platform base's tables: small integers below 2^31 (they survive a LONG
// and an LPARAM) naming a slot and its generation, so a handle of a deleted object never finds
// the object that later takes its slot.

#include "win32/base/types.h"

namespace win32::gdi {

struct GdiObject;

// Null when the table is full.
[[nodiscard]] HGDIOBJ AllocateHandle(GdiObject* object);
// Null for null, stale and never-issued handles.
[[nodiscard]] GdiObject* ResolveHandle(HGDIOBJ handle);
void ReleaseHandle(HGDIOBJ handle);

}  // namespace win32::gdi
