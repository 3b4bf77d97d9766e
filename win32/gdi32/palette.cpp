// Logical palettes and the system palette of a palette display. The identity model holds:
// a realised logical palette puts entry i at system index i, so that PALETTEINDEX(i) is
// device pixel i and the screen shows it in that entry's colour.

#include "win32/desktop/display_profile.h"
#include "win32/gdi32/gdi_objects.h"
#include "win32/gdi32/test_hooks.h"

#include <algorithm>
#include <new>

namespace win32::gdi {

namespace {

constexpr WORD kPaletteVersion = 0x300;
// Upper limit for CreatePalette only. RealizePalette stops at the size of the system palette, so
// entries past it never reach the screen.
constexpr int kMaxPaletteEntries = 1024;

bool PaletteDisplay()
{
    return desktop::CurrentProfile().format == PixelFormat::Pal8;
}

// The forced-background flag of SelectPalette overrides everything else. A display DC then always
// may, a window DC asks its callback, and memory and information DCs never may.
bool MayRealizeForeground(const DeviceContext& dc)
{
    if (dc.paletteForcedBackground)
        return false;
    if (dc.type == DcType::Display)
        return true;
    return dc.type == DcType::Window && dc.mayRealizeForeground != nullptr && dc.mayRealizeForeground(dc);
}

}  // namespace

}  // namespace win32::gdi

namespace win32 {

using namespace win32::gdi;

HPALETTE CreatePalette(const LOGPALETTE* plpal)
{
    OVX_GDI_CALL("CreatePalette");
    if (plpal == nullptr || plpal->palVersion != kPaletteVersion || plpal->palNumEntries == 0 ||
        plpal->palNumEntries > kMaxPaletteEntries)
        return nullptr;
    auto* palette = new (std::nothrow) PaletteObject;
    if (palette == nullptr)
        return nullptr;
    // The entries are copied, so the caller's LOGPALETTE can go once the call returns.
    palette->entries.assign(plpal->palPalEntry, plpal->palPalEntry + plpal->palNumEntries);
    if (!RegisterObject(palette))
        return nullptr;
    return static_cast<HPALETTE>(palette->handle);
}

UINT GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, PALETTEENTRY* pPalEntries)
{
    OVX_GDI_CALL("GetPaletteEntries");
    const PaletteObject* palette = LookupPalette(hpal);
    if (palette == nullptr)
        return 0;
    const UINT size = static_cast<UINT>(palette->entries.size());
    // A null buffer asks for the size; iStart and cEntries are then ignored.
    if (pPalEntries == nullptr)
        return size;
    if (iStart >= size)
        return 0;
    // iStart is below size here, so the subtraction cannot wrap. With 256 entries, a start of 250
    // and a count of 10, n is 6.
    const UINT n = std::min(cEntries, size - iStart);
    std::copy_n(palette->entries.begin() + iStart, n, pPalEntries);
    return n;
}

UINT SetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, const PALETTEENTRY* pPalEntries)
{
    OVX_GDI_CALL("SetPaletteEntries");
    PaletteObject* palette = LookupPalette(hpal);
    // Stock palettes are shared by every DC that starts with the defaults, so they cannot be
    // edited.
    if (palette == nullptr || palette->stock || pPalEntries == nullptr)
        return 0;
    const UINT size = static_cast<UINT>(palette->entries.size());
    if (iStart >= size)
        return 0;
    const UINT n = std::min(cEntries, size - iStart);
    std::copy_n(pPalEntries, n, palette->entries.begin() + iStart);
    // The screen changes at the next foreground realisation, which must not be skipped.
    palette->realizedSerial = 0;
    return n;
}

HPALETTE SelectPalette(HDC hdc, HPALETTE hPal, BOOL bForceBkgd)
{
    OVX_GDI_CALL("SelectPalette");
    DeviceContext* dc = LookupDC(hdc);
    PaletteObject* palette = LookupPalette(hPal);
    if (dc == nullptr || palette == nullptr)
        return nullptr;
    // Each DC holds a palette from AttachDefaults on, so `previous` is used without a null test.
    PaletteObject* previous = dc->palette;
    if (previous != palette) {
        --previous->selections;
        ++palette->selections;
        dc->palette = palette;
    }
    // Set even when the palette stays the same: selecting it again is how a DC changes between
    // foreground and background.
    dc->paletteForcedBackground = bForceBkgd != FALSE;
    return static_cast<HPALETTE>(previous->handle);
}

// Copies the DC's logical palette into the system palette index for index and returns how many
// slots changed. 0 also covers a display without a palette, a DC that may not realise in the
// foreground, and a palette that is already in place.
UINT RealizePalette(HDC hdc)
{
    OVX_GDI_CALL("RealizePalette");
    DeviceContext* dc = LookupDC(hdc);
    if (dc == nullptr)
        return GDI_ERROR;
    if (!PaletteDisplay() || !MayRealizeForeground(*dc))
        return 0;
    PaletteObject* palette = dc->palette;
    desktop::SystemPalette& system = desktop::TheSystemPalette();
    // The default palette is the static colours, already in place.
    if (palette->isDefault || palette->realizedSerial == system.serial)
        return 0;
    // The range is symmetric: with SYSPAL_NOSTATIC only the first and last slots are kept, so 1 to
    // kSystemPaletteSize - 2 can be written; otherwise kStaticColorsPerEnd slots are kept at each
    // end.
    const int first = system.use == static_cast<int>(SYSPAL_NOSTATIC) ? 1 : desktop::kStaticColorsPerEnd;
    const int last = desktop::kSystemPaletteSize - 1 - first;
    UINT changed = 0;
    // A shorter palette ends the loop early, and the slots past its end keep the colours they had.
    for (int i = first; i <= last && i < static_cast<int>(palette->entries.size()); ++i) {
        const PALETTEENTRY& e = palette->entries[static_cast<std::size_t>(i)];
        desktop::PaletteColor& slot = system.entries[static_cast<std::size_t>(i)];
        if (slot.red != e.peRed || slot.green != e.peGreen || slot.blue != e.peBlue) {
            slot = desktop::PaletteColor{e.peRed, e.peGreen, e.peBlue, 0};
            ++changed;
        }
    }
    // A new serial makes the palettes realised earlier differ from it, so their next realisation
    // compares again. With nothing changed the serial stays, and they remain up to date.
    if (changed > 0)
        ++system.serial;
    // Recorded even when no slot changed, so that the next call can return early.
    palette->realizedSerial = system.serial;
    return changed;
}

BOOL UnrealizeObject(HGDIOBJ h)
{
    OVX_GDI_CALL("UnrealizeObject");
    GdiObject* object = LookupObject(h);
    if (object == nullptr)
        return FALSE;
    // Serial 0 means not realised, so the next RealizePalette goes through the entries again. A
    // brush has nothing to reset and merely gets TRUE; other kinds get FALSE.
    if (object->kind == ObjectKind::Palette)
        static_cast<PaletteObject*>(object)->realizedSerial = 0;
    return object->kind == ObjectKind::Palette || object->kind == ObjectKind::Brush;
}

UINT GetNearestPaletteIndex(HPALETTE h, COLORREF color)
{
    OVX_GDI_CALL("GetNearestPaletteIndex");
    const PaletteObject* palette = LookupPalette(h);
    if (palette == nullptr)
        return CLR_INVALID;
    // The mask drops the top byte of the COLORREF, so only red, green and blue enter the search.
    return static_cast<UINT>(NearestEntry(palette->entries, color & 0xFFFFFF));
}

UINT GetSystemPaletteEntries(HDC hdc, UINT iStart, UINT cEntries, PALETTEENTRY* pPalEntries)
{
    OVX_GDI_CALL("GetSystemPaletteEntries");
    // The DC serves only as a valid handle; the entries come from the one system palette,
    // whichever DC is given.
    if (LookupDC(hdc) == nullptr || !PaletteDisplay())
        return 0;
    if (pPalEntries == nullptr)
        return desktop::kSystemPaletteSize;
    if (iStart >= desktop::kSystemPaletteSize)
        return 0;
    const UINT n = std::min<UINT>(cEntries, desktop::kSystemPaletteSize - iStart);
    const desktop::SystemPalette& system = desktop::TheSystemPalette();
    for (UINT i = 0; i < n; ++i) {
        const desktop::PaletteColor& c = system.entries[iStart + i];
        pPalEntries[i] = PALETTEENTRY{c.red, c.green, c.blue, 0};
    }
    return n;
}

UINT SetSystemPaletteUse(HDC hdc, UINT use)
{
    OVX_GDI_CALL("SetSystemPaletteUse");
    if (LookupDC(hdc) == nullptr || !PaletteDisplay() || (use != SYSPAL_STATIC && use != SYSPAL_NOSTATIC))
        return SYSPAL_ERROR;
    desktop::SystemPalette& system = desktop::TheSystemPalette();
    const UINT previous = static_cast<UINT>(system.use);
    // Without a change the serial must stay, or every realised palette would be compared again for
    // nothing.
    if (previous == use)
        return previous;
    system.use = static_cast<int>(use);
    if (use == SYSPAL_STATIC) {
        // The static colours come back; black and white at the ends never left.
        const auto& statics = desktop::StaticColors();
        // The first half of the list goes to the low end and the second half to the high end: for
        // i = 0, entry 0 goes to slot 0 and entry kStaticColorsPerEnd to slot kSystemPaletteSize -
        // kStaticColorsPerEnd.
        for (int i = 0; i < desktop::kStaticColorsPerEnd; ++i) {
            system.entries[static_cast<std::size_t>(i)] = statics[static_cast<std::size_t>(i)];
            system.entries[static_cast<std::size_t>(desktop::kSystemPaletteSize - desktop::kStaticColorsPerEnd + i)] =
                statics[static_cast<std::size_t>(desktop::kStaticColorsPerEnd + i)];
        }
    }
    // Raised in both directions, because the range RealizePalette may write has changed: a palette
    // realised under the old use must be able to run again.
    ++system.serial;
    return previous;
}

UINT GetSystemPaletteUse(HDC hdc)
{
    OVX_GDI_CALL("GetSystemPaletteUse");
    if (LookupDC(hdc) == nullptr || !PaletteDisplay())
        return SYSPAL_ERROR;
    return static_cast<UINT>(desktop::TheSystemPalette().use);
}

}  // namespace win32
