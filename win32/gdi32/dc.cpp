// Device contexts: creation, deletion, the state every Set... function keeps, and the
// display's capabilities.

#include "win32/desktop/display_profile.h"
#include "win32/gdi32/gdi_objects.h"
#include "win32/gdi32/test_hooks.h"

#include <cctype>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace win32::gdi {

namespace {

// Window DCs are handed out and given back around every drawing operation on a window: a few
// of them are kept, with their rectangles' memory, for the next one.
constexpr std::size_t kSpareWindowDCs = 4;
// Owns at most kSpareWindowDCs retired DCs. Each has been through ReleaseWindowDC, so it holds
// default settings and empty rectangle lists.
std::vector<std::unique_ptr<DeviceContext>> spareWindowDCs;

// Only a window DC can come from the spare list; other types are allocated. Null means no memory,
// no screen surface or a failed registration, and the creating functions pass that on as a null
// handle.
DeviceContext* NewDC(DcType type)
{
    DeviceContext* dc = nullptr;
    if (type == DcType::Window && !spareWindowDCs.empty()) {
        // release() must come before pop_back(): it leaves an empty pointer in the list, so
        // removing that element does not delete the DC being reused.
        dc = spareWindowDCs.back().release();
        spareWindowDCs.pop_back();
    } else {
        dc = new (std::nothrow) DeviceContext;
    }
    if (dc == nullptr)
        return nullptr;
    dc->type = type;
    // A memory DC gets no surface here, while the other types point at the one shared framebuffer.
    // The DC is not registered yet at this point, so a plain delete is enough when there is no
    // screen.
    if (type != DcType::Memory) {
        Surface& screen = desktop::Framebuffer();
        if (screen.Empty()) {
            delete dc;
            return nullptr;
        }
        dc->surface = &screen;
    }
    if (!RegisterObject(dc))
        return nullptr;
    // Defaults are attached last, so the failure returns above have nothing to detach.
    AttachDefaults(*dc);
    return dc;
}

// Compares without regard to case, and the whole name must match: "Display" passes, "DISPLAY1"
// fails at the final test. A shorter name stops at its terminator, which differs from the expected
// letter, so nothing past its end is read.
bool NamesDisplay(LPCSTR name)
{
    if (name == nullptr)
        return false;
    const char* expected = "DISPLAY";
    for (; *expected != '\0'; ++expected, ++name)
        if (std::toupper(static_cast<unsigned char>(*name)) != *expected)
            return false;
    return *name == '\0';
}

}  // namespace

// A null mayRealizeForeground is stored like any other value. The DC goes back through
// ReleaseWindowDC, which can keep it for the next call here.
HDC CreateWindowDC(POINT origin, ClipList visible, bool (*mayRealizeForeground)(const DeviceContext&))
{
    DeviceContext* dc = NewDC(DcType::Window);
    if (dc == nullptr)
        return nullptr;
    dc->origin = origin;
    dc->visible.active = visible.active;
    // Copied into the DC's own vector rather than replacing it, so that memory kept from an
    // earlier window DC is used again.
    dc->visible.rects.assign(visible.rects.begin(), visible.rects.end());
    dc->mayRealizeForeground = mayRealizeForeground;
    return static_cast<HDC>(dc->handle);
}

// The pointer must not be used by the caller afterwards: the DC is either destroyed or waiting in
// the spare list, where NewDC may hand it out under another registration.
void ReleaseWindowDC(DeviceContext* dc)
{
    // Done first because both paths below need it: one destroys the DC, the other overwrites its
    // members.
    DetachAll(*dc);
    if (dc->type != DcType::Window || spareWindowDCs.size() >= kSpareWindowDCs) {
        DestroyObject(dc);
        return;
    }
    RetireObject(dc);
    // Every setting back to a new DC's, the rectangles' memory kept.
    std::vector<RECT> clipRects = std::move(dc->clip.rects);
    std::vector<RECT> visibleRects = std::move(dc->visible.rects);
    // Destroying and rebuilding in place resets every member, including ones added later, without
    // a list to maintain. The two vectors had to be moved out first, or their memory would be
    // freed here.
    dc->~DeviceContext();
    new (dc) DeviceContext;
    clipRects.clear();
    visibleRects.clear();
    dc->clip.rects = std::move(clipRects);
    dc->visible.rects = std::move(visibleRects);
    spareWindowDCs.emplace_back(dc);
}

}  // namespace win32::gdi

namespace win32 {

using namespace win32::gdi;

// The reference DC is only checked for validity; nothing is taken from it, and null is accepted.
// The new DC has no surface from NewDC.
HDC CreateCompatibleDC(HDC hdc)
{
    OVX_GDI_CALL("CreateCompatibleDC");
    if (hdc != nullptr) {
        const DeviceContext* reference = LookupDC(hdc);
        if (reference == nullptr)
            return nullptr;
    }
    DeviceContext* dc = NewDC(DcType::Memory);
    return dc != nullptr ? static_cast<HDC>(dc->handle) : nullptr;
}

// Either the driver or the device name may say DISPLAY; the other two arguments are ignored.
HDC CreateDC(LPCSTR lpszDriver, LPCSTR lpszDevice, LPCSTR, const void*)
{
    OVX_GDI_CALL("CreateDC");
    if (!NamesDisplay(lpszDriver) && !NamesDisplay(lpszDevice))
        return nullptr;
    DeviceContext* dc = NewDC(DcType::Display);
    return dc != nullptr ? static_cast<HDC>(dc->handle) : nullptr;
}

HDC CreateIC(LPCSTR lpszDriver, LPCSTR lpszDevice, LPCSTR, const void*)
{
    OVX_GDI_CALL("CreateIC");
    if (!NamesDisplay(lpszDriver) && !NamesDisplay(lpszDevice))
        return nullptr;
    DeviceContext* dc = NewDC(DcType::Information);
    return dc != nullptr ? static_cast<HDC>(dc->handle) : nullptr;
}

// The same detach-then-destroy order as in ReleaseWindowDC. A DC deleted here does not enter the
// spare list, whatever its type.
BOOL DeleteDC(HDC hdc)
{
    OVX_GDI_CALL("DeleteDC");
    DeviceContext* dc = LookupDC(hdc);
    if (dc == nullptr)
        return FALSE;
    DetachAll(*dc);
    DestroyObject(dc);
    return TRUE;
}

// The handle is only checked: the answers describe the current display profile, even for a memory
// DC. A bad handle and an unknown index both give 0.
int GetDeviceCaps(HDC hdc, int index)
{
    OVX_GDI_CALL("GetDeviceCaps");
    if (LookupDC(hdc) == nullptr)
        return 0;
    const desktop::DisplayProfile& profile = desktop::CurrentProfile();
    const bool palette = profile.format == PixelFormat::Pal8;
    // Pixels * 25.4 / dpi in whole numbers, scaled by 10 and rounded to nearest: 1024 pixels at 96
    // dpi give (260096 + 480) / 960 = 271.
    auto millimetres = [&](int pixels) { return (pixels * 254 + profile.dpi * 5) / (profile.dpi * 10); };
    switch (index) {
    case TECHNOLOGY:
        return DT_RASDISPLAY;
    case HORZSIZE:
        return millimetres(profile.width);
    case VERTSIZE:
        return millimetres(profile.height);
    case HORZRES:
        return profile.width;
    case VERTRES:
        return profile.height;
    case BITSPIXEL:
        return desktop::BitsPerPixel(profile.format);
    case PLANES:
        return 1;
    case NUMCOLORS:
        return profile.format == PixelFormat::Mono ? 2 : palette ? 20 : -1;
    case RASTERCAPS:
        return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | (palette ? RC_PALETTE : 0);
    case LOGPIXELSX:
    case LOGPIXELSY:
        return profile.dpi;
    case SIZEPALETTE:
        return palette ? desktop::kSystemPaletteSize : 0;
    case NUMRESERVED:
        return palette ? 2 * desktop::kStaticColorsPerEnd : 0;
    default:
        return 0;
    }
}

// Each Set... answers the previous value, which the callers restore with; the failure value
// for a bad handle or argument is the documented one (CLR_INVALID for colours, 0 otherwise).

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    OVX_GDI_CALL("SetTextColor");
    DeviceContext* dc = LookupDC(hdc);
    // The COLORREF is stored as given, a palette index included, and not as a device pixel.
    return dc != nullptr ? std::exchange(dc->textColor, color) : CLR_INVALID;
}

COLORREF GetTextColor(HDC hdc)
{
    OVX_GDI_CALL("GetTextColor");
    DeviceContext* dc = LookupDC(hdc);
    return dc != nullptr ? dc->textColor : CLR_INVALID;
}

COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    OVX_GDI_CALL("SetBkColor");
    DeviceContext* dc = LookupDC(hdc);
    return dc != nullptr ? std::exchange(dc->bkColor, color) : CLR_INVALID;
}

COLORREF GetBkColor(HDC hdc)
{
    OVX_GDI_CALL("GetBkColor");
    DeviceContext* dc = LookupDC(hdc);
    return dc != nullptr ? dc->bkColor : CLR_INVALID;
}

int SetBkMode(HDC hdc, int mode)
{
    OVX_GDI_CALL("SetBkMode");
    DeviceContext* dc = LookupDC(hdc);
    // A rejected mode leaves the DC as it was. The 0 cannot be mistaken for a previous mode, since
    // both accepted values are nonzero.
    if (dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    return std::exchange(dc->bkMode, mode);
}

int GetBkMode(HDC hdc)
{
    OVX_GDI_CALL("GetBkMode");
    DeviceContext* dc = LookupDC(hdc);
    return dc != nullptr ? dc->bkMode : 0;
}

int SetROP2(HDC hdc, int rop2)
{
    OVX_GDI_CALL("SetROP2");
    DeviceContext* dc = LookupDC(hdc);
    if (dc == nullptr || rop2 < R2_BLACK || rop2 > R2_WHITE)
        return 0;
    return std::exchange(dc->rop2, rop2);
}

int GetROP2(HDC hdc)
{
    OVX_GDI_CALL("GetROP2");
    DeviceContext* dc = LookupDC(hdc);
    return dc != nullptr ? dc->rop2 : 0;
}

int SetPolyFillMode(HDC hdc, int mode)
{
    OVX_GDI_CALL("SetPolyFillMode");
    DeviceContext* dc = LookupDC(hdc);
    if (dc == nullptr || (mode != ALTERNATE && mode != WINDING))
        return 0;
    return std::exchange(dc->polyFillMode, mode);
}

int GetPolyFillMode(HDC hdc)
{
    OVX_GDI_CALL("GetPolyFillMode");
    DeviceContext* dc = LookupDC(hdc);
    return dc != nullptr ? dc->polyFillMode : 0;
}

UINT SetTextAlign(HDC hdc, UINT align)
{
    OVX_GDI_CALL("SetTextAlign");
    DeviceContext* dc = LookupDC(hdc);
    // Failure is GDI_ERROR here because 0 is a valid alignment (left, top, no position update).
    return dc != nullptr ? std::exchange(dc->textAlign, align) : GDI_ERROR;
}

UINT GetTextAlign(HDC hdc)
{
    OVX_GDI_CALL("GetTextAlign");
    DeviceContext* dc = LookupDC(hdc);
    return dc != nullptr ? dc->textAlign : GDI_ERROR;
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lpPoint)
{
    OVX_GDI_CALL("SetViewportOrgEx");
    DeviceContext* dc = LookupDC(hdc);
    if (dc == nullptr)
        return FALSE;
    // The old origin is written out before the new one is stored; a caller that does not want it
    // passes null.
    if (lpPoint != nullptr)
        *lpPoint = dc->viewport;
    dc->viewport = POINT{x, y};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, LPPOINT lpPoint)
{
    OVX_GDI_CALL("GetViewportOrgEx");
    DeviceContext* dc = LookupDC(hdc);
    // Unlike in SetViewportOrgEx, a null point is a failure, as there is nowhere to put the
    // answer.
    if (dc == nullptr || lpPoint == nullptr)
        return FALSE;
    *lpPoint = dc->viewport;
    return TRUE;
}

}  // namespace win32
