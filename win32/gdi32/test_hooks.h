#pragma once

// What tests can see of GDI beyond its own answers: call counts per function, live objects
// per kind, misuse that real GDI would refuse or punish, and snapshots of bitmaps.

#include "win32/gdi32/gdi_objects.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace win32::gdi {

[[nodiscard]] std::uint64_t CallCount(std::string_view function);
[[nodiscard]] std::uint64_t TotalCalls();
void ResetCallCounts();
// Every function called since the start or the last reset, by name, with its count.
[[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> CallCounts();

// Whether blits may use the processor's 32-byte stores where it has them (off: the plain
// loops every processor runs); answers the setting before.
bool UseWideStores(bool use);

// Objects alive now, stock objects not included.
[[nodiscard]] int LiveObjects(ObjectKind kind);
[[nodiscard]] int LiveObjectsTotal();

struct MisuseCounts {
    std::uint64_t selectedBitmapReads = 0;  // GetDIBits on a bitmap selected into a DC
    std::uint64_t selectedBitmapWrites = 0;  // SetDIBits on a bitmap selected into a DC
    std::uint64_t refusedDeletes = 0;  // DeleteObject of an object still selected
    std::uint64_t staleHandles = 0;  // a non-null handle that names no live object of its kind
};
[[nodiscard]] MisuseCounts& Misuse();
void ResetMisuse();

// A bitmap's pixels as device values and as RGB (PAL8 through the system palette); empty
// for a handle that is no bitmap.
[[nodiscard]] std::vector<std::uint32_t> BitmapSnapshotDevice(HBITMAP hbm);
[[nodiscard]] std::vector<std::uint8_t> BitmapSnapshotRgb(HBITMAP hbm);
// The RGB snapshot as a PNG file; false for a bad handle or a file that cannot be written.
[[nodiscard]] bool SaveBitmapPng(HBITMAP hbm, const std::string& path);

// Counts one call of the named function; the name must be a string literal.
class CallCounter {
public:
    explicit CallCounter(const char* name);
    void Hit();
    const char* name;
    std::uint64_t count = 0;
    CallCounter* next = nullptr;
};

}  // namespace win32::gdi

#define OVX_GDI_CALL(name)                                  \
    static ::win32::gdi::CallCounter ovxCallCounter_{name}; \
    ovxCallCounter_.Hit()
