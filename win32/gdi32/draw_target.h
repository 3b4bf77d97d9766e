#pragma once

// What the region and figure entry points share: region objects behind HRGN handles, and a
// device context made ready for scan conversion (its clip box in device coordinates and a
// span sink that paints through the clip stage with the ROP2 mix).

#include "win32/gdi32/gdi_objects.h"
#include "win32/gdi32/region_set.h"
#include "win32/gdi32/scan_span.h"

#include <cstdint>

namespace win32::gdi {

struct RegionObject : GdiObject {
    RegionObject() : GdiObject(ObjectKind::Region) {}
    RegionSet set;
};

// Null for a null, stale or other-kind handle.
[[nodiscard]] RegionObject* LookupRegion(HRGN hrgn);
// A new, empty region object with its handle; null when none can be had.
[[nodiscard]] RegionObject* NewRegion();

// The DC clip as a region (false when the DC has none).
[[nodiscard]] bool ClipAsRegion(const DeviceContext& dc, RegionSet* out);

struct DrawTarget {
    DeviceContext* dc = nullptr;
    ScanBox clip{0, 0, 0, 0};  // device coordinates: surface, DC clip and visible region bounds
    std::int64_t viewportX = 0, viewportY = 0;
};

// False for a handle that names no context that can be drawn into.
[[nodiscard]] bool PrepareDrawTarget(HDC hdc, DrawTarget* target);

// Paints each run with one device pixel value and mix.
struct PaintSink {
    DeviceContext* dc;
    std::uint32_t value;
    int rop2;
    [[nodiscard]] SpanSink Sink();
};

// The pen's and the brush's device pixels; false for the null pen or brush.
[[nodiscard]] bool PenPixel(const DeviceContext& dc, std::uint32_t* value, std::int64_t* width);
[[nodiscard]] bool BrushPixel(const DeviceContext& dc, const BrushObject* brush, std::uint32_t* value);

// Paints every pixel of a region given in device coordinates, rows limited to the target's
// clip box.
void PaintRegionSet(const DrawTarget& target, const RegionSet& region, std::uint32_t value, int rop2);

}  // namespace win32::gdi
