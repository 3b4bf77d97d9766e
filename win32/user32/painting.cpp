// Window device contexts, update regions, WM_PAINT and scrolling.

#include "win32/base/clock.h"
#include "win32/base/errors.h"
#include "win32/desktop/framebuffer.h"
#include "win32/gdi32/draw_target.h"
#include "win32/gdi32/regions.h"
#include "win32/user32/desktop_state.h"
#include "win32/user32/painting.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace win32 {

namespace user {

namespace {

using gdi::RegionSet;

// A DC handed out on a window; a paint DC is also held to the update region it painted.
struct HeldDC {
    HDC hdc;
    HWND hwnd;  // null: the whole desktop
    bool painting;
    RegionSet paintArea;  // screen coordinates
    // Set by ForgetWindowDCs. The entry stays listed so the program can still release the DC, but
    // its clip is empty from then on.
    bool windowGone = false;
};

// One entry per DC from HandOut until LetGo removes it. RefreshWindowDCs walks the list to keep
// clips and origins current, and also drops entries whose DC no longer exists.
std::vector<HeldDC> heldDCs;

bool ServerIsActive(const gdi::DeviceContext&)
{
    return GetActiveWindow() != nullptr;
}

// The clip's rectangles refilled in the memory they had: a DC is handed out around every
// drawing operation on a window.
void SetClip(gdi::ClipList* clip, const RegionSet& region)
{
    // The clip is active even with no rectangles, which lets an empty region mean "draw nothing"
    // rather than "no clipping".
    clip->active = true;
    clip->rects.clear();
    for (const gdi::RegionBox& box : region.Boxes())
        clip->rects.push_back(RECT{box.x1, box.y1, box.x2, box.y2});
}

// What a DC of the window may touch now.
void SetCurrentClip(gdi::ClipList* clip, const HeldDC& held)
{
    // The flag is tested before the lookup, so a DC marked gone stays empty whatever its old
    // handle would find now.
    const Window* window = held.windowGone ? nullptr : LookupWindow(held.hwnd);
    if (window == nullptr) {
        SetClip(clip, RegionSet{});  // gone: nothing at all
        return;
    }
    if (!held.painting) {
        SetClip(clip, window->clientVisible);
        return;
    }
    // Both regions are in screen coordinates. If they can't be combined the area is emptied, so a
    // paint DC then draws nothing instead of drawing outside its update region.
    RegionSet area;
    if (!area.Combine(window->clientVisible, held.paintArea, gdi::kCombineAnd))
        area.Clear();
    SetClip(clip, area);
}

// Creates a window DC, clips it and records it in heldDCs. A non-null hwnd must name a live
// window, since the lookup below is used unchecked; callers look the window up first. The paint
// area matters only when painting is true and must already be in screen coordinates. Returns null,
// with nothing recorded, if no DC could be made.
HDC HandOut(HWND hwnd, bool painting, RegionSet paintArea)
{
    POINT origin{0, 0};
    if (hwnd != nullptr) {
        const Window* window = LookupWindow(hwnd);
        const RECT client = ScreenClientRect(window);
        origin = POINT{client.left, client.top};
    }
    HeldDC held{nullptr, hwnd, painting, std::move(paintArea), false};
    // Made without a visible region (the whole desktop), then given the window's.
    held.hdc = gdi::CreateWindowDC(origin, gdi::ClipList{}, ServerIsActive);
    if (held.hdc == nullptr)
        return nullptr;
    if (hwnd != nullptr)
        if (gdi::DeviceContext* dc = gdi::LookupDC(held.hdc))
            SetCurrentClip(&dc->visible, held);
    const HDC hdc = held.hdc;
    heldDCs.push_back(std::move(held));
    return hdc;
}

// Releases a DC found by its handle. The window must match the one it was handed out for, except
// that a null hwnd matches any entry and a DC whose window is gone is released whatever window is
// named. False means the DC is not held or belongs to another window.
bool LetGo(HWND hwnd, HDC hdc)
{
    const auto at = std::find_if(heldDCs.begin(), heldDCs.end(), [&](const HeldDC& held) { return held.hdc == hdc; });
    if (at == heldDCs.end() || (at->hwnd != hwnd && hwnd != nullptr && !at->windowGone))
        return false;
    // The DC object may already be gone; the entry is erased either way.
    if (gdi::DeviceContext* dc = gdi::LookupDC(hdc))
        gdi::ReleaseWindowDC(dc);
    heldDCs.erase(at);
    return true;
}

// Finds a window that this server may paint and invalidate for a program: null for an unknown
// handle, a foreign window or the desktop.
Window* ProgramWindow(HWND hwnd)
{
    Window* window = LookupWindow(hwnd);
    if (window == nullptr || window->foreign || window->desktop)
        return nullptr;
    return window;
}

// The client area moved to its own origin, as update regions are kept in client coordinates. A
// clientRect of (10, 20, 110, 70) gives (0, 0, 100, 50).
RECT ClientArea(const Window* window)
{
    return RECT{0, 0, window->clientRect.right - window->clientRect.left,
                window->clientRect.bottom - window->clientRect.top};
}

// A rectangle of the caller's, held to the client area first so that any values will do.
bool RegionOfRect(const RECT* rect, const Window* window, RegionSet* out)
{
    const RECT client = ClientArea(window);
    if (rect == nullptr)
        return out->SetRect(client.left, client.top, client.right, client.bottom);
    // Swapped edges are sorted before clamping. With a client width of 100, left 150 and right -20
    // become 0 and 100.
    const LONG left = std::clamp(std::min(rect->left, rect->right), client.left, client.right);
    const LONG right = std::clamp(std::max(rect->left, rect->right), client.left, client.right);
    const LONG top = std::clamp(std::min(rect->top, rect->bottom), client.top, client.bottom);
    const LONG bottom = std::clamp(std::max(rect->top, rect->bottom), client.top, client.bottom);
    return out->SetRect(left, top, right, bottom);
}

// Sends WM_ERASEBKGND through a DC held to the update region when erasing was asked for;
// answers whether the window erased.
bool EraseNow(HWND hwnd, const RegionSet& update)
{
    Window* window = LookupWindow(hwnd);
    if (window == nullptr)
        return false;
    // Cleared before the message goes out, so that if the handler causes the flag to be set again,
    // that request survives.
    window->eraseUpdate = false;
    // The update region comes in client coordinates and a held DC's paint area is in screen
    // coordinates, hence the offset.
    RegionSet area;
    if (!area.CopyFrom(update) || !area.Offset(ScreenClientRect(window).left, ScreenClientRect(window).top))
        return false;
    const HDC hdc = HandOut(hwnd, true, std::move(area));
    if (hdc == nullptr)
        return false;
    const bool erased = CallWindow(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) != 0;
    // The handler may have destroyed the window. The DC can still be released, because its entry
    // keeps the same hwnd.
    LetGo(hwnd, hdc);
    return erased;
}

bool Paintable(const Window* window)
{
    return window != nullptr && !window->foreign && !window->update.IsEmpty() && ShownOnScreen(window);
}

// Depth-first search in the given order: a window comes before its children, and its children
// before its next sibling. A window with nothing to paint, or outside the filter, is still
// searched for children that qualify, while a foreign window is skipped with its whole subtree.
Window* FirstToPaint(const std::vector<HWND>& order, HWND filter)
{
    for (HWND hwnd : order) {
        Window* window = LookupWindow(hwnd);
        if (window == nullptr || window->foreign)
            continue;
        if (Paintable(window) && MatchesWindowFilter(filter, hwnd))
            return window;
        if (Window* child = FirstToPaint(window->children, filter))
            return child;
    }
    return nullptr;
}

void InvalidateAll(bool erase)
{
    std::vector<HWND> order = TopLevelOrder();
    for (HWND hwnd : order) {
        if (Window* window = ProgramWindow(hwnd)) {
            RegionSet all;
            if (RegionOfRect(nullptr, window, &all))
                AddToUpdate(window, all, erase);
        }
    }
    RepaintDesktop();
}

}  // namespace

// Recomputes clip and origin of the held window DCs from the current window state. It has to run
// after a window moves or its visible region changes, or DCs still held would draw at the old
// place. DCs on the whole desktop are left alone.
void RefreshWindowDCs()
{
    for (HeldDC& held : heldDCs) {
        gdi::DeviceContext* dc = gdi::LookupDC(held.hdc);
        if (dc == nullptr || held.hwnd == nullptr)
            continue;
        SetCurrentClip(&dc->visible, held);
        if (const Window* window = held.windowGone ? nullptr : LookupWindow(held.hwnd)) {
            const RECT client = ScreenClientRect(window);
            dc->origin = POINT{client.left, client.top};
        }
    }
    // Erased only after the loop, which holds references into the vector.
    std::erase_if(heldDCs, [](const HeldDC& held) { return gdi::LookupDC(held.hdc) == nullptr; });
}

void ForgetWindowDCs(HWND hwnd)
{
    for (HeldDC& held : heldDCs) {
        if (held.hwnd != hwnd)
            continue;
        // The DC stays a handle the program may still release; it draws nothing any more.
        if (gdi::DeviceContext* dc = gdi::LookupDC(held.hdc))
            SetClip(&dc->visible, RegionSet{});
        // Marked rather than erased, so a later ReleaseDC still finds the entry and succeeds.
        held.windowGone = true;
    }
}

void FillDC(HDC hdc, COLORREF color)
{
    gdi::DeviceContext* dc = gdi::LookupDC(hdc);
    if (dc == nullptr || dc->surface == nullptr || dc->surface->Empty())
        return;
    desktop::Surface& surface = *dc->surface;
    // The colour is converted to the surface's pixel format once; each clip rectangle then writes
    // one prepared row repeatedly.
    const std::uint32_t value = gdi::ResolveColor(*dc, surface.Format(), color);
    gdi::ForEachClipRect(*dc, RECT{0, 0, surface.Width(), surface.Height()}, [&](const RECT& part) {
        std::vector<std::uint32_t> row(static_cast<std::size_t>(part.right - part.left), value);
        for (LONG y = part.top; y < part.bottom; ++y)
            surface.WriteRow(part.left, y, part.right - part.left, row.data());
    });
}

// Gets a plain colour from a class background, which is either a brush or a system colour index
// plus one. A background of 6 means index 5, white in the default scheme. False for brushes that
// aren't solid, and the output is then untouched.
bool ClassBackgroundColor(HBRUSH background, COLORREF* color)
{
    const std::uint32_t value = HandleValue(background);
    if (value >= 1 && value <= 25) {
        *color = GetSysColor(static_cast<int>(value) - 1);
        return true;
    }
    const gdi::BrushObject* brush = gdi::LookupBrush(background);
    if (brush == nullptr || brush->style != BS_SOLID)
        return false;
    *color = brush->color;
    return true;
}

// Makes a WM_PAINT on demand instead of taking one from a queue. The update region is not touched,
// so the same window is found again on each call until BeginPaint or a validation empties it.
bool TakePaintMessage(HWND filter, UINT minimum, UINT maximum, MSG* message)
{
    if (!InMessageRange(WM_PAINT, minimum, maximum))
        return false;
    Window* window = FirstToPaint(TopLevelOrder(), filter);
    if (window == nullptr)
        return false;
    *message = MSG{window->handle, WM_PAINT, 0, 0, GetTickCount(), POINT{0, 0}};
    return true;
}

}  // namespace user

using gdi::RegionSet;
using user::LookupWindow;
using user::Window;

HDC GetDC(HWND hWnd)
{
    // The desktop's handle and null both give a DC on the whole screen, recorded under a null
    // window. ReleaseDC maps the desktop handle to null in the same way so that the two match.
    if (hWnd == nullptr || hWnd == GetDesktopWindow())
        return user::HandOut(nullptr, false, RegionSet{});
    if (user::ProgramWindow(hWnd) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return user::HandOut(hWnd, false, RegionSet{});
}

int ReleaseDC(HWND hWnd, HDC hDC)
{
    if (hWnd == GetDesktopWindow())
        hWnd = nullptr;
    return user::LetGo(hWnd, hDC) ? 1 : 0;
}

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase)
{
    // A null window invalidates the client area of each top-level program window and repaints the
    // desktop.
    if (hWnd == nullptr) {
        user::InvalidateAll(bErase != FALSE);
        return TRUE;
    }
    Window* window = user::ProgramWindow(hWnd);
    RegionSet area;
    if (window == nullptr || !user::RegionOfRect(lpRect, window, &area)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    user::AddToUpdate(window, area, bErase != FALSE);
    return TRUE;
}

BOOL InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase)
{
    if (hRgn == nullptr)
        return InvalidateRect(hWnd, nullptr, bErase);
    Window* window = user::ProgramWindow(hWnd);
    const gdi::RegionObject* region = gdi::LookupRegion(hRgn);
    if (window == nullptr || region == nullptr)
        return FALSE;
    // Unlike a rectangle, the region is passed on without being held to the client area here;
    // BeginPaint cuts the update region to it later.
    user::AddToUpdate(window, region->set, bErase != FALSE);
    return TRUE;
}

BOOL ValidateRect(HWND hWnd, const RECT* lpRect)
{
    Window* window = user::ProgramWindow(hWnd);
    if (window == nullptr)
        return FALSE;
    if (lpRect == nullptr) {
        window->update.Clear();
        window->eraseUpdate = false;
        return TRUE;
    }
    RegionSet area;
    if (!user::RegionOfRect(lpRect, window, &area) || !window->update.Combine(window->update, area, gdi::kCombineDiff))
        return FALSE;
    // With nothing left to paint, a pending erase request has no area to apply to, so it is
    // dropped too.
    if (window->update.IsEmpty())
        window->eraseUpdate = false;
    return TRUE;
}

BOOL ValidateRgn(HWND hWnd, HRGN hRgn)
{
    if (hRgn == nullptr)
        return ValidateRect(hWnd, nullptr);
    Window* window = user::ProgramWindow(hWnd);
    const gdi::RegionObject* region = gdi::LookupRegion(hRgn);
    if (window == nullptr || region == nullptr ||
        !window->update.Combine(window->update, region->set, gdi::kCombineDiff))
        return FALSE;
    if (window->update.IsEmpty())
        window->eraseUpdate = false;
    return TRUE;
}

BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase)
{
    Window* window = user::ProgramWindow(hWnd);
    if (window == nullptr) {
        if (lpRect != nullptr)
            *lpRect = RECT{0, 0, 0, 0};
        return FALSE;
    }
    // Erasing runs the window procedure, which may change the update region or destroy the window.
    // A copy is therefore passed, and the window is looked up again afterwards.
    if (bErase && window->eraseUpdate && !window->update.IsEmpty()) {
        RegionSet update;
        if (update.CopyFrom(window->update))
            user::EraseNow(hWnd, update);
        if ((window = user::ProgramWindow(hWnd)) == nullptr)
            return FALSE;
    }
    const gdi::RegionBox box = window->update.Bounds();
    if (lpRect != nullptr)
        *lpRect = RECT{box.x1, box.y1, box.x2, box.y2};
    return window->update.IsEmpty() ? FALSE : TRUE;
}

int GetUpdateRgn(HWND hWnd, HRGN hRgn, BOOL bErase)
{
    Window* window = user::ProgramWindow(hWnd);
    gdi::RegionObject* region = gdi::LookupRegion(hRgn);
    if (window == nullptr || region == nullptr)
        return ERROR;
    if (bErase && window->eraseUpdate && !window->update.IsEmpty()) {
        RegionSet update;
        if (update.CopyFrom(window->update))
            user::EraseNow(hWnd, update);
        // The handler may have deleted the region object as well as the window, so both pointers
        // are fetched again.
        if ((window = user::ProgramWindow(hWnd)) == nullptr || (region = gdi::LookupRegion(hRgn)) == nullptr)
            return ERROR;
    }
    if (!region->set.CopyFrom(window->update))
        return ERROR;
    return region->set.Type();
}

// Sends WM_PAINT straight to the window procedure, ahead of whatever is queued. Having nothing to
// paint still counts as success; FALSE means only that the window is unknown.
BOOL UpdateWindow(HWND hWnd)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr)
        return FALSE;
    if (user::Paintable(window))
        user::CallWindow(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}

// Takes over the update region, erases if asked, and returns a DC clipped to that region. The DC
// stays held until EndPaint releases it.
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    Window* window = user::ProgramWindow(hWnd);
    if (window == nullptr || lpPaint == nullptr)
        return nullptr;
    std::memset(lpPaint, 0, sizeof *lpPaint);
    // The region and erase flag are taken before any message is sent, so an invalidation made
    // while erasing or painting collects in a fresh region and brings another WM_PAINT.
    RegionSet update = std::move(window->update);
    window->update.Clear();
    const bool erase = window->eraseUpdate;
    window->eraseUpdate = false;
    RegionSet clipped;
    if (clipped.CopyFrom(update)) {
        const RECT area = user::ClientArea(window);
        RegionSet client;
        if (client.SetRect(area.left, area.top, area.right, area.bottom)) [[maybe_unused]]
            const bool done = clipped.Combine(clipped, client, gdi::kCombineAnd);
    }
    // rcPaint is read while the region is still in client coordinates; the offset to screen
    // coordinates for the DC comes later.
    const gdi::RegionBox box = clipped.Bounds();
    lpPaint->rcPaint = RECT{box.x1, box.y1, box.x2, box.y2};
    // fErase tells the program that it must erase the background itself: TRUE when an erase was
    // due but WM_ERASEBKGND did not do it.
    if (erase && !clipped.IsEmpty())
        lpPaint->fErase = user::EraseNow(hWnd, clipped) ? FALSE : TRUE;
    // The erase handler may have destroyed the window, so it is looked up again, and its screen
    // position is read only now.
    if ((window = user::ProgramWindow(hWnd)) == nullptr)
        return nullptr;
    const RECT client = user::ScreenClientRect(window);
    if (!clipped.Offset(client.left, client.top))
        clipped.Clear();
    lpPaint->hdc = user::HandOut(hWnd, true, std::move(clipped));
    return lpPaint->hdc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint)
{
    if (lpPaint == nullptr)
        return FALSE;
    user::LetGo(hWnd, lpPaint->hdc);
    return TRUE;
}

// Scrolls the whole client area by copying screen pixels; a scroll or clip rectangle is refused
// with ERROR. The uncovered part is returned as a region type and, on request, as a region and a
// bounding rectangle in client coordinates.
int ScrollWindowEx(HWND hWnd, int dx, int dy, const RECT* prcScroll, const RECT* prcClip, HRGN hrgnUpdate,
                   LPRECT prcUpdate, UINT flags)
{
    Window* window = user::ProgramWindow(hWnd);
    gdi::RegionObject* target = hrgnUpdate != nullptr ? gdi::LookupRegion(hrgnUpdate) : nullptr;
    if (window == nullptr || prcScroll != nullptr || prcClip != nullptr ||
        (hrgnUpdate != nullptr && target == nullptr))
        return ERROR;
    // The visible region less the children, which stay where they are.
    RegionSet source;
    if (!source.CopyFrom(window->clientVisible))
        return ERROR;
    for (HWND child : window->children) {
        const Window* below = LookupWindow(child);
        if (below != nullptr && (below->style & WS_VISIBLE)) {
            const RECT r = user::ScreenWindowRect(below);
            RegionSet hole;
            if (hole.SetRect(r.left, r.top, std::max(r.left, r.right), std::max(r.top, r.bottom))) [[maybe_unused]]
                const bool done = source.Combine(source, hole, gdi::kCombineDiff);
        }
    }
    desktop::Surface& screen = desktop::Framebuffer();
    // The places that receive copied pixels: the source shifted, then cut back to the source. For
    // rows 0 to 80 and dy of -10, the shifted rows are -10 to 70 and the cut leaves 0 to 70, so
    // rows 70 to 80 become the fresh strip.
    RegionSet moved;
    if (!moved.CopyFrom(source) || !moved.Offset(dx, dy) || !moved.Combine(moved, source, gdi::kCombineAnd))
        return ERROR;
    RegionSet bounds;
    // Without a screen surface nothing can be copied, so moved is emptied and the whole source
    // counts as fresh.
    if (!screen.Empty() && bounds.SetRect(0, 0, screen.Width(), screen.Height())) [[maybe_unused]]
        const bool done = moved.Combine(moved, bounds, gdi::kCombineAnd);
    else
        moved.Clear();

    {
        std::vector<user::ScreenCopy> copies(1);
        [[maybe_unused]] const bool copied = copies[0].destination.CopyFrom(moved);
        copies[0].delta = POINT{dx, dy};
        user::CopyScreenRegions(copies);
    }

    const RECT client = user::ScreenClientRect(window);
    RegionSet fresh;
    if (!fresh.Combine(source, moved, gdi::kCombineDiff) || !fresh.Offset(-client.left, -client.top))
        return ERROR;
    // Areas still waiting to be painted travel with their pixels: rows 20 to 30 become 10 to 20
    // for dy of -10. This must precede adding the fresh strip, which is already in its final
    // place.
    if (!window->update.IsEmpty()) {
        RegionSet area;
        const RECT clientArea = user::ClientArea(window);
        if (window->update.Offset(dx, dy) &&
            area.SetRect(clientArea.left, clientArea.top, clientArea.right, clientArea.bottom)) [[maybe_unused]]
            const bool done = window->update.Combine(window->update, area, gdi::kCombineAnd);
    }
    // Without SW_INVALIDATE the fresh area is only reported, and painting it is left to the
    // caller.
    if (flags & SW_INVALIDATE)
        user::AddToUpdate(window, fresh, (flags & SW_ERASE) != 0);
    if (target != nullptr && !target->set.CopyFrom(fresh))
        return ERROR;
    if (prcUpdate != nullptr) {
        const gdi::RegionBox box = fresh.Bounds();
        *prcUpdate = RECT{box.x1, box.y1, box.x2, box.y2};
    }
    user::RefreshWindowDCs();
    return fresh.Type();
}

// ---- System colours --------------------------------------------------------------------

namespace {

// Valid indices are 0 to 24. ClassBackgroundColor accepts values 1 to 25 to match, so the two
// limits must change together.
constexpr int SystemColorCount = 25;

// The classic scheme.
COLORREF systemColors[SystemColorCount] = {
    RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128), RGB(192, 192, 192),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(192, 192, 192), RGB(0, 0, 0),       RGB(255, 255, 225),
};

}  // namespace

DWORD GetSysColor(int nIndex)
{
    // An index out of range gives 0, which is also the value of black, so the result alone can't
    // reveal a bad index.
    if (nIndex < 0 || nIndex >= SystemColorCount)
        return 0;
    return systemColors[nIndex];
}

BOOL SetSysColors(int cElements, const INT* lpaElements, const COLORREF* lpaRgbValues)
{
    if (cElements < 0 || (cElements > 0 && (lpaElements == nullptr || lpaRgbValues == nullptr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // All indices are checked before the first colour is written, so one bad index leaves the
    // whole scheme unchanged.
    for (int index = 0; index < cElements; ++index) {
        if (lpaElements[index] < 0 || lpaElements[index] >= SystemColorCount) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    // The mask keeps the three colour bytes and drops the top one: 0x02C0C0C0 is stored as
    // 0x00C0C0C0. If an index is repeated, its last value wins.
    for (int index = 0; index < cElements; ++index)
        systemColors[lpaElements[index]] = lpaRgbValues[index] & 0x00FFFFFF;
    // Handlers of WM_SYSCOLORCHANGE may create or destroy windows, so the loop runs over its own
    // copy of the order and looks each handle up just before the call.
    for (HWND hwnd : std::vector<HWND>(user::TopLevelOrder())) {
        const Window* window = LookupWindow(hwnd);
        if (window != nullptr && !window->foreign)
            user::CallWindow(hwnd, WM_SYSCOLORCHANGE, 0, 0);
    }
    user::RepaintFrames();
    user::RepaintDesktop();
    return TRUE;
}

}  // namespace win32
