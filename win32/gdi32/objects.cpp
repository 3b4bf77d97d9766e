// GDI objects: handles, stock objects, selection and deletion, pens and brushes, and the
// counters tests read.

#include "win32/gdi32/gdi_handles.h"
#include "win32/gdi32/gdi_objects.h"
#include "win32/gdi32/test_hooks.h"

#include "win32/desktop/display_profile.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <cstring>
#include <new>

namespace win32::gdi {

namespace {

// Indexed by ObjectKind. RegisterObject raises a slot and RetireObject lowers it; stock objects
// are left out.
std::array<int, static_cast<std::size_t>(ObjectKind::Count)> liveCounts{};
MisuseCounts misuseCounts;
// Constant-initialised, so it is already null when counters with static storage in other files are
// constructed, whatever order those files initialise in.
CallCounter* firstCounter = nullptr;

// The downcast rests on the kind tag alone. A handle of another kind is counted as stale here,
// while one that does not resolve was already counted by LookupObject, so a miss is counted once.
template <class T>
T* LookupKind(HGDIOBJ handle, ObjectKind kind)
{
    GdiObject* object = LookupObject(handle);
    if (object == nullptr || object->kind != kind) {
        if (object != nullptr)
            ++misuseCounts.staleHandles;
        return nullptr;
    }
    return static_cast<T*>(object);
}

// Goes round RegisterObject on purpose of the counts: liveCounts does not move, and a full handle
// table leaves the object in place with a null handle instead of deleting it.
GdiObject* MakeStock(GdiObject* object)
{
    object->stock = true;
    object->handle = AllocateHandle(object);
    return object;
}

PenObject* MakeStockPen(int style, COLORREF color)
{
    auto* pen = new PenObject;
    pen->style = style;
    pen->color = color;
    return static_cast<PenObject*>(MakeStock(pen));
}

BrushObject* MakeStockBrush(UINT style, COLORREF color)
{
    auto* brush = new BrushObject;
    brush->style = style;
    brush->color = color;
    return static_cast<BrushObject*>(MakeStock(brush));
}

// Indexed directly by the platform's stock constants. Slots the constructor does not fill stay
// null: OEM_FIXED_FONT (10) is inside the array, yet StockObject gives null for it.
struct StockTable {
    std::array<GdiObject*, 17> objects{};
    StockTable()
    {
        objects[WHITE_BRUSH] = MakeStockBrush(BS_SOLID, RGB(255, 255, 255));
        objects[LTGRAY_BRUSH] = MakeStockBrush(BS_SOLID, RGB(192, 192, 192));
        objects[GRAY_BRUSH] = MakeStockBrush(BS_SOLID, RGB(128, 128, 128));
        objects[DKGRAY_BRUSH] = MakeStockBrush(BS_SOLID, RGB(64, 64, 64));
        objects[BLACK_BRUSH] = MakeStockBrush(BS_SOLID, RGB(0, 0, 0));
        objects[NULL_BRUSH] = MakeStockBrush(BS_NULL, 0);
        objects[WHITE_PEN] = MakeStockPen(PS_SOLID, RGB(255, 255, 255));
        objects[BLACK_PEN] = MakeStockPen(PS_SOLID, RGB(0, 0, 0));
        objects[NULL_PEN] = MakeStockPen(PS_NULL, 0);
        // Only logFont is filled; `instance` stays null here, so code that draws with this font
        // must be ready to map it first.
        auto* font = new FontObject;
        std::strcpy(font->logFont.lfFaceName, "System");
        font->logFont.lfHeight = 16;
        font->logFont.lfWeight = 700;
        objects[SYSTEM_FONT] = MakeStock(font);
        auto* palette = new PaletteObject;
        // The static colours lie side by side in this list but at the two ends of the system
        // palette, so index i here is not system index i throughout. The flag makes RealizePalette
        // leave this palette alone.
        palette->isDefault = true;
        for (const desktop::PaletteColor& c : desktop::StaticColors())
            palette->entries.push_back(PALETTEENTRY{c.red, c.green, c.blue, 0});
        objects[DEFAULT_PALETTE] = MakeStock(palette);
    }
};

// Built once, at the first call. The table holds raw pointers and frees nothing, so a stock
// object's address stays good for the rest of the run.
StockTable& Stock()
{
    static StockTable table;
    return table;
}

BitmapObject* MonoDefaultBitmap();

}  // namespace

// ---- Counters --------------------------------------------------------------------------

CallCounter::CallCounter(const char* functionName) : name(functionName), next(firstCounter)
{
    // New counters go to the head, so the list order is the reverse of construction. The list
    // keeps the raw address: a counter has to outlive every walk of the list.
    firstCounter = this;
}

void CallCounter::Hit()
{
    ++count;
}

// Compares the text of the names, not their addresses. 0 means either a counter that was not hit
// or a name that has no counter.
std::uint64_t CallCount(std::string_view function)
{
    for (CallCounter* c = firstCounter; c != nullptr; c = c->next)
        if (function == c->name)
            return c->count;
    return 0;
}

std::uint64_t TotalCalls()
{
    std::uint64_t total = 0;
    for (CallCounter* c = firstCounter; c != nullptr; c = c->next)
        total += c->count;
    return total;
}

// Counters at zero are left out, and sorting the pairs orders them by name, which hides the
// construction order of the list.
std::vector<std::pair<std::string, std::uint64_t>> CallCounts()
{
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    for (CallCounter* c = firstCounter; c != nullptr; c = c->next)
        if (c->count != 0)
            counts.emplace_back(c->name, c->count);
    std::sort(counts.begin(), counts.end());
    return counts;
}

// Zeroes the counts but leaves the counters linked, since a counter joins the list only in its
// constructor.
void ResetCallCounts()
{
    for (CallCounter* c = firstCounter; c != nullptr; c = c->next)
        c->count = 0;
}

// The index is not range-checked: `kind` must be below ObjectKind::Count.
int LiveObjects(ObjectKind kind)
{
    return liveCounts[static_cast<std::size_t>(kind)];
}

int LiveObjectsTotal()
{
    int total = 0;
    for (int count : liveCounts)
        total += count;
    return total;
}

// Hands out the counters themselves, so a caller can raise one in place, as DeleteObject does with
// refusedDeletes.
MisuseCounts& Misuse()
{
    return misuseCounts;
}

void ResetMisuse()
{
    misuseCounts = MisuseCounts{};
}

// ---- Handles ---------------------------------------------------------------------------

GdiObject* LookupObject(HGDIOBJ handle)
{
    if (handle == nullptr)
        return nullptr;
    GdiObject* object = ResolveHandle(handle);
    if (object == nullptr)
        ++misuseCounts.staleHandles;
    return object;
}

DeviceContext* LookupDC(HDC hdc)
{
    return LookupKind<DeviceContext>(hdc, ObjectKind::Dc);
}
BitmapObject* LookupBitmap(HBITMAP hbm)
{
    return LookupKind<BitmapObject>(hbm, ObjectKind::Bitmap);
}
PaletteObject* LookupPalette(HPALETTE hpal)
{
    return LookupKind<PaletteObject>(hpal, ObjectKind::Palette);
}
BrushObject* LookupBrush(HBRUSH hbr)
{
    return LookupKind<BrushObject>(hbr, ObjectKind::Brush);
}
PenObject* LookupPen(HPEN hpen)
{
    return LookupKind<PenObject>(hpen, ObjectKind::Pen);
}

// The object must come from new. After false the pointer dangles, so a caller returns at once
// without touching or deleting it.
bool RegisterObject(GdiObject* object)
{
    object->handle = AllocateHandle(object);
    if (object->handle == nullptr) {
        delete object;
        return false;
    }
    ++liveCounts[static_cast<std::size_t>(object->kind)];
    return true;
}

// The handle is released before the field is cleared, as the field is the only place it is read
// from. Meant for registered objects: a stock object was never counted, and retiring one would
// push its count too low.
void RetireObject(GdiObject* object)
{
    ReleaseHandle(object->handle);
    object->handle = nullptr;
    --liveCounts[static_cast<std::size_t>(object->kind)];
}

// Retiring comes first because it still reads the handle and the kind from the object. The virtual
// destructor lets the delete through the base free the derived members, such as a palette's
// entries.
void DestroyObject(GdiObject* object)
{
    RetireObject(object);
    delete object;
}

PaletteObject* DefaultPalette()
{
    return static_cast<PaletteObject*>(Stock().objects[DEFAULT_PALETTE]);
}

GdiObject* StockObject(int index)
{
    if (index < 0 || index >= static_cast<int>(Stock().objects.size()))
        return nullptr;
    return Stock().objects[static_cast<std::size_t>(index)];
}

// ---- Selection -------------------------------------------------------------------------

namespace {

// The 1 x 1 monochrome bitmap every memory DC starts with: one stock bitmap shared by all of
// them, as on the platform, so that selecting it back is always allowed.
BitmapObject* MonoDefaultBitmap()
{
    // The lambda runs once, at the first memory DC. MakeStock sets `stock`, which exempts this
    // bitmap from the selectedIn rule.
    static BitmapObject* bitmap = [] {
        auto* b = new BitmapObject;
        (void)b->surface.Allocate(PixelFormat::Mono, 1, 1);
        return static_cast<BitmapObject*>(MakeStock(b));
    }();
    return bitmap;
}

// `selections` is what DeleteObject tests. Each Retain needs one matching Drop: a missing Drop
// makes the object undeletable, an extra one lets it be deleted while a DC still points to it.
void Retain(GdiObject* object)
{
    if (object != nullptr)
        ++object->selections;
}

void Drop(GdiObject* object)
{
    if (object != nullptr)
        --object->selections;
}

}  // namespace

// For a fresh DC only: the old pointers are overwritten without a Drop. `type` must be set before
// the call, since only a memory DC gets a bitmap and a surface here; for other types the surface
// is left as it is.
void AttachDefaults(DeviceContext& dc)
{
    dc.pen = static_cast<PenObject*>(StockObject(BLACK_PEN));
    dc.brush = static_cast<BrushObject*>(StockObject(WHITE_BRUSH));
    dc.font = static_cast<FontObject*>(StockObject(SYSTEM_FONT));
    dc.palette = DefaultPalette();
    Retain(dc.pen);
    Retain(dc.brush);
    Retain(dc.font);
    Retain(dc.palette);
    if (dc.type == DcType::Memory) {
        dc.bitmap = MonoDefaultBitmap();
        Retain(dc.bitmap);
        dc.surface = &dc.bitmap->surface;
    }
}

// Gives back the selections that AttachDefaults and later selections took. With the pointers
// cleared, a second call changes nothing, because Drop ignores null. `region` is not touched.
void DetachAll(DeviceContext& dc)
{
    Drop(dc.pen);
    Drop(dc.brush);
    Drop(dc.font);
    Drop(dc.palette);
    if (dc.bitmap != nullptr) {
        Drop(dc.bitmap);
        if (!dc.bitmap->stock)
            dc.bitmap->selectedIn = nullptr;
    }
    dc.pen = nullptr;
    dc.brush = nullptr;
    dc.font = nullptr;
    dc.palette = nullptr;
    dc.bitmap = nullptr;
    dc.surface = nullptr;
}

// Replaces the DC's bitmap; false when the rules of bitmap selection refuse it.
bool SelectBitmapInto(DeviceContext& dc, BitmapObject* bitmap)
{
    if (dc.type != DcType::Memory)
        return false;
    // A bitmap held by another DC is refused. The stock bitmap passes for any number of DCs
    // because its selectedIn stays null.
    if (bitmap->selectedIn != nullptr && bitmap->selectedIn != &dc)
        return false;
    const PixelFormat display = desktop::CurrentProfile().format;
    // Monochrome goes with any display; a colour bitmap must have the format of the current
    // display, so a Pal8 bitmap is refused once the display has another colour format.
    if (bitmap->surface.Format() != PixelFormat::Mono && bitmap->surface.Format() != display)
        return false;
    // Selecting the bitmap already in place succeeds without moving the selection count.
    if (dc.bitmap == bitmap)
        return true;
    // Relies on AttachDefaults having run: a memory DC holds a bitmap from then until DetachAll,
    // so dc.bitmap is used without a null test.
    Drop(dc.bitmap);
    if (!dc.bitmap->stock)
        dc.bitmap->selectedIn = nullptr;
    dc.bitmap = bitmap;
    Retain(bitmap);
    if (!bitmap->stock)
        bitmap->selectedIn = &dc;
    // The surface is a member of the bitmap object, so this pointer has to change together with
    // dc.bitmap; otherwise drawing would still reach the old bitmap.
    dc.surface = &bitmap->surface;
    return true;
}

}  // namespace win32::gdi

namespace win32 {

using namespace win32::gdi;

HGDIOBJ GetStockObject(int index)
{
    OVX_GDI_CALL("GetStockObject");
    GdiObject* object = StockObject(index);
    return object != nullptr ? object->handle : nullptr;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h)
{
    OVX_GDI_CALL("SelectObject");
    DeviceContext* dc = LookupDC(hdc);
    // Both handles are looked up before either is tested, so a call with two stale handles counts
    // two misses.
    GdiObject* object = LookupObject(h);
    if (dc == nullptr || object == nullptr)
        return nullptr;
    // Works on the DC's own pointer by reference, for the three kinds that need no further rule.
    // The cast is right only because the switch below pairs each object kind with its slot.
    // Selecting the current object again returns its own handle and leaves the count alone.
    auto swap = [&](auto*& slot) -> HGDIOBJ {
        using T = std::remove_reference_t<decltype(*slot)>;
        HGDIOBJ previous = slot->handle;
        if (slot != object) {
            --slot->selections;
            slot = static_cast<T*>(object);
            ++slot->selections;
        }
        return previous;
    };
    switch (object->kind) {
    case ObjectKind::Pen:
        return swap(dc->pen);
    case ObjectKind::Brush:
        return swap(dc->brush);
    case ObjectKind::Font:
        return swap(dc->font);
    case ObjectKind::Bitmap: {
        // Read before the switch, because SelectBitmapInto overwrites dc->bitmap. It is null for a
        // DC that has no bitmap.
        HGDIOBJ previous = dc->bitmap != nullptr ? dc->bitmap->handle : nullptr;
        if (!gdi::SelectBitmapInto(*dc, static_cast<BitmapObject*>(object)))
            return nullptr;
        return previous;
    }
    default:
        // Palettes go through SelectPalette, regions through the region code.
        return nullptr;
    }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    OVX_GDI_CALL("GetCurrentObject");
    DeviceContext* dc = LookupDC(hdc);
    if (dc == nullptr)
        return nullptr;
    GdiObject* object = nullptr;
    switch (type) {
    case OBJ_PEN:
        object = dc->pen;
        break;
    case OBJ_BRUSH:
        object = dc->brush;
        break;
    case OBJ_FONT:
        object = dc->font;
        break;
    case OBJ_PAL:
        object = dc->palette;
        break;
    // Only memory DCs hold a bitmap, so for the other types the answer is null.
    case OBJ_BITMAP:
        object = dc->bitmap;
        break;
    default:
        break;
    }
    return object != nullptr ? object->handle : nullptr;
}

BOOL DeleteObject(HGDIOBJ ho)
{
    OVX_GDI_CALL("DeleteObject");
    GdiObject* object = LookupObject(ho);
    // A DC is not deleted through this call, whatever its state.
    if (object == nullptr || object->kind == ObjectKind::Dc)
        return FALSE;
    // Reports success but keeps the object: a stock handle goes on working after it is "deleted".
    if (object->stock)
        return TRUE;
    // DCs hold raw pointers to what they have selected, so freeing the object now would leave them
    // dangling. The caller must select something else first.
    if (object->selections > 0) {
        ++Misuse().refusedDeletes;
        return FALSE;
    }
    DestroyObject(object);
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ h)
{
    OVX_GDI_CALL("GetObjectType");
    GdiObject* object = LookupObject(h);
    if (object == nullptr)
        return 0;
    switch (object->kind) {
    case ObjectKind::Dc:
        // Display, information and window DCs all answer OBJ_DC.
        return static_cast<DeviceContext*>(object)->type == DcType::Memory ? OBJ_MEMDC : OBJ_DC;
    case ObjectKind::Bitmap:
        return OBJ_BITMAP;
    case ObjectKind::Pen:
        return OBJ_PEN;
    case ObjectKind::Brush:
        return OBJ_BRUSH;
    case ObjectKind::Palette:
        return OBJ_PAL;
    case ObjectKind::Font:
        return OBJ_FONT;
    case ObjectKind::Region:
        return OBJ_REGION;
    case ObjectKind::Count:
        break;
    }
    return 0;
}

int GetObject(HGDIOBJ h, int c, LPVOID pv)
{
    OVX_GDI_CALL("GetObject");
    GdiObject* object = LookupObject(h);
    if (object == nullptr || c < 0)
        return 0;
    // Copies at most c bytes: a 16-byte LOGPEN asked for with c = 4 yields just the style and
    // returns 4. A null buffer asks for the full size, whatever c is. Negative c was turned away
    // above, so the cast to size_t cannot grow it.
    auto answer = [&](const auto& value) -> int {
        constexpr int size = static_cast<int>(sizeof value);
        if (pv == nullptr)
            return size;
        const int n = c < size ? c : size;
        std::memcpy(pv, &value, static_cast<std::size_t>(n));
        return n;
    };
    switch (object->kind) {
    case ObjectKind::Bitmap: {
        const Surface& s = static_cast<BitmapObject*>(object)->surface;
        // The bits pointer is null: the caller learns the shape of the bitmap but gets no access
        // to its pixels.
        BITMAP bm{0,          s.Width(),
                  s.Height(), static_cast<LONG>(s.Stride()),
                  1,          static_cast<WORD>(desktop::BitsPerPixel(s.Format())),
                  nullptr};
        return answer(bm);
    }
    case ObjectKind::Pen: {
        const auto* pen = static_cast<PenObject*>(object);
        // LOGPEN carries the width in the x of a POINT; y is set to 0.
        LOGPEN lp{static_cast<UINT>(pen->style), POINT{pen->width, 0}, pen->color};
        return answer(lp);
    }
    case ObjectKind::Brush: {
        const auto* brush = static_cast<BrushObject*>(object);
        LOGBRUSH lb{brush->style, brush->color, 0};
        return answer(lb);
    }
    case ObjectKind::Palette: {
        // A palette answers with its number of entries as a WORD, not with the entries.
        // CreatePalette's limit of 1024 keeps the cast from losing anything.
        const WORD count = static_cast<WORD>(static_cast<PaletteObject*>(object)->entries.size());
        return answer(count);
    }
    case ObjectKind::Font:
        return answer(static_cast<FontObject*>(object)->logFont);
    default:
        return 0;
    }
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    OVX_GDI_CALL("CreatePen");
    if (style != PS_SOLID && style != PS_NULL)
        return nullptr;
    auto* pen = new (std::nothrow) PenObject;
    if (pen == nullptr)
        return nullptr;
    pen->style = style;
    // A negative width is stored as 0, so -3 and 0 make the same pen.
    pen->width = width < 0 ? 0 : width;
    pen->color = color;
    // On failure RegisterObject has already deleted the pen, so there is nothing to free here.
    if (!RegisterObject(pen))
        return nullptr;
    return static_cast<HPEN>(pen->handle);
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    OVX_GDI_CALL("CreateSolidBrush");
    auto* brush = new (std::nothrow) BrushObject;
    if (brush == nullptr)
        return nullptr;
    // The style needs no assignment: BrushObject starts as BS_SOLID.
    brush->color = color;
    if (!RegisterObject(brush))
        return nullptr;
    return static_cast<HBRUSH>(brush->handle);
}

}  // namespace win32
