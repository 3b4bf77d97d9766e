// Visible regions and exposures. After every change of the windows each window's visible
// region is computed anew and compared with what the desktop showed before: what a window
// newly shows joins its update region (or, for the bare desktop, a foreign window and the
// frames, is painted at once), and what a moved window showed before and still shows is
// copied along with it.

#include "win32/desktop/framebuffer.h"
#include "win32/gdi32/gdi_objects.h"
#include "win32/user32/desktop_state.h"
#include "win32/user32/painting.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace win32::user {

namespace {

using gdi::RegionSet;

// The part of the bare desktop that showed after the last DesktopChanged, in screen coordinates.
// The next pass fills only what is not in it, and RepaintDesktop fills it whole.
RegionSet desktopVisible;
// False until the first pass, which therefore fills the entire bare desktop.
bool desktopShown = false;

RECT ScreenRect()
{
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

bool RegionOf(const RECT& rect, RegionSet* out)
{
    // An inverted rectangle collapses to an empty one: left 50 and right 40 become 50 to 50.
    return out->SetRect(rect.left, rect.top, std::max(rect.left, rect.right), std::max(rect.top, rect.bottom));
}

void Subtract(RegionSet* region, const RECT& rect)
{
    RegionSet hole;
    if (RegionOf(rect, &hole) && !hole.IsEmpty()) [[maybe_unused]]
        const bool done = region->Combine(*region, hole, gdi::kCombineDiff);
}

void Intersect(RegionSet* region, const RECT& rect)
{
    RegionSet other;
    if (RegionOf(rect, &other)) [[maybe_unused]]
        const bool done = region->Combine(*region, other, gdi::kCombineAnd);
}

bool IsVisibleWindow(const Window* window)
{
    return window != nullptr && (window->style & WS_VISIBLE) != 0;
}

// Every window, top-level ones from the top down, each followed by its children.
void CollectWindows(const std::vector<HWND>& order, std::vector<Window*>* out)
{
    // A handle that no longer resolves is skipped together with its children.
    for (HWND hwnd : order) {
        Window* window = LookupWindow(hwnd);
        if (window == nullptr)
            continue;
        out->push_back(window);
        CollectWindows(window->children, out);
    }
}

// The window's visible part: its rectangle within the desktop and its ancestors' client
// areas, less every visible window above it at each level.
void WholeVisible(const Window* window, RegionSet* out)
{
    // Cleared first, so a window that is not shown yields an empty region and not the caller's old
    // contents.
    out->Clear();
    if (!ShownOnScreen(window))
        return;
    if (!RegionOf(ScreenWindowRect(window), out))
        return;
    Intersect(out, ScreenRect());
    // Each step removes the siblings above the current node, clips to the parent's client area,
    // then repeats with the parent. A window spanning 0 to 100 under a sibling spanning 60 to 160
    // keeps 0 to 60 at that level.
    for (const Window* node = window; node != nullptr;) {
        std::vector<HWND>& siblings = SiblingList(const_cast<Window*>(node));
        for (HWND sibling : siblings) {
            // Siblings are listed from the top down, so those after the node lie beneath it and
            // hide nothing.
            if (sibling == node->handle)
                break;
            const Window* above = LookupWindow(sibling);
            if (IsVisibleWindow(above))
                Subtract(out, ScreenWindowRect(above));
        }
        const Window* parent = node->parent != nullptr ? LookupWindow(node->parent) : nullptr;
        if (parent != nullptr)
            Intersect(out, ScreenClientRect(parent));
        node = parent;
    }
}

void ClientVisible(const Window* window, const RegionSet& whole, RegionSet* out)
{
    [[maybe_unused]] const bool copied = out->CopyFrom(whole);
    Intersect(out, ScreenClientRect(window));
    // Without this style the children's area stays in the parent's client region, and the parent's
    // painting may cover them.
    if (window->style & WS_CLIPCHILDREN) {
        for (HWND child : window->children) {
            const Window* below = LookupWindow(child);
            if (IsVisibleWindow(below))
                Subtract(out, ScreenWindowRect(below));
        }
    }
}

// A fill held back until the pass has looked at every window, because the copies must read the
// screen first.
struct PendingFill {
    RegionSet region;
    COLORREF color;
};

bool EqualRects(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A window counts as inside itself, so a change covers the named window and all its descendants.
bool IsInside(const Window* window, HWND ancestor)
{
    for (const Window* node = window; node != nullptr;
         node = node->parent != nullptr ? LookupWindow(node->parent) : nullptr) {
        if (node->handle == ancestor)
            return true;
    }
    return false;
}

// What lies both on the screen and in the region: copies and fills only touch the surface.
bool OnScreen(const RegionSet& region, const desktop::Surface& screen, RegionSet* out)
{
    // False means either that the copy failed or that nothing lies on the surface; callers treat
    // both as nothing to draw.
    if (!out->CopyFrom(region))
        return false;
    Intersect(out, RECT{0, 0, screen.Width(), screen.Height()});
    return !out->IsEmpty();
}

}  // namespace

RECT ScreenWindowRect(const Window* window)
{
    // The stored rectangle is relative to the parent's client origin: with that origin at (100,
    // 50), a left edge of 10 becomes 110 on the screen.
    const POINT origin = ParentClientOrigin(window);
    const RECT& r = window->windowRect;
    return RECT{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
}

RECT ScreenClientRect(const Window* window)
{
    // The client rectangle is also kept in the parent's client coordinates, not relative to the
    // window's own corner, so the same origin applies.
    const POINT origin = ParentClientOrigin(window);
    const RECT& r = window->clientRect;
    return RECT{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
}

bool ShownOnScreen(const Window* window)
{
    // One hidden, minimized or dying ancestor is enough to hide the window. The final test only
    // matters for a null argument, for which the loop never runs.
    for (const Window* node = window; node != nullptr;
         node = node->parent != nullptr ? LookupWindow(node->parent) : nullptr) {
        if (!(node->style & WS_VISIBLE) || (node->style & WS_MINIMIZE) || node->destroying)
            return false;
    }
    return window != nullptr;
}

void FillScreenRegion(const RegionSet& region, COLORREF color)
{
    desktop::Surface& screen = desktop::Framebuffer();
    RegionSet part;
    if (screen.Empty() || !OnScreen(region, screen, &part))
        return;
    gdi::DeviceContext resolver;  // the default palette, as a display DC would use
    resolver.type = gdi::DcType::Display;
    const std::uint32_t value = gdi::ResolveColor(resolver, screen.Format(), color);
    for (const gdi::RegionBox& box : part.Boxes()) {
        // Right and bottom edges are exclusive, so a box from 10 to 14 needs four pixels. The row
        // is built once per box and written for each of its lines.
        std::vector<std::uint32_t> row(static_cast<std::size_t>(box.x2 - box.x1), value);
        for (int y = box.y1; y < box.y2; ++y)
            screen.WriteRow(box.x1, y, box.x2 - box.x1, row.data());
    }
}

// The region is in client coordinates, with (0, 0) at the client area's top left. The erase flag
// is only ever raised here, so a later call without erase does not cancel an earlier request.
void AddToUpdate(Window* window, const RegionSet& region, bool erase)
{
    if (region.IsEmpty())
        return;
    RegionSet held;
    if (!held.CopyFrom(region))
        return;
    Intersect(&held, RECT{0, 0, window->clientRect.right - window->clientRect.left,
                          window->clientRect.bottom - window->clientRect.top});
    if (held.IsEmpty())
        return;
    if (window->update.Combine(window->update, held, gdi::kCombineOr) && erase)
        window->eraseUpdate = true;
}

// Works in two phases: the loop compares each window with its stored state and queues copies and
// fills, and the screen is touched only afterwards. A null change means no particular window was
// altered, so all are compared in the ordinary way.
void DesktopChanged(const WindowChange* change)
{
    desktop::Surface& screen = desktop::Framebuffer();
    std::vector<Window*> windows;
    CollectWindows(TopLevelOrder(), &windows);

    std::vector<ScreenCopy> copies;
    std::vector<PendingFill> fills;
    const COLORREF frameColor = GetSysColor(COLOR_BTNFACE);

    for (Window* window : windows) {
        RegionSet whole, client, frame;
        WholeVisible(window, &whole);
        const RECT windowRect = ScreenWindowRect(window);
        const RECT clientRect = ScreenClientRect(window);
        // A foreign window has no client region here; its whole visible part is treated as frame
        // and filled with its own color.
        if (window->foreign) [[maybe_unused]]
            const bool copied = frame.CopyFrom(whole);
        else {
            ClientVisible(window, whole, &client);
            [[maybe_unused]] const bool copied = frame.CopyFrom(whole);
            Subtract(&frame, clientRect);
        }
        const POINT origin{clientRect.left, clientRect.top};
        const bool inChange = change != nullptr && IsInside(window, change->hwnd);
        // A change without redraw skips painting, but the new regions are still stored below, so
        // the next pass does not take them for newly exposed.
        const bool quiet = inChange && !change->redraw;
        const bool rectChanged = !window->shown || !EqualRects(windowRect, window->shownWindowRect);

        // The frame, and a foreign window as a whole, paint themselves at once.
        if (!quiet) {
            PendingFill fill{{}, window->foreign ? window->foreignColor : frameColor};
            [[maybe_unused]] const bool copied = fill.region.CopyFrom(frame);
            // A window that kept its rectangle needs only the frame parts that were uncovered; a
            // moved, resized or new one gets its visible frame filled in full.
            if (!rectChanged) [[maybe_unused]]
                const bool done = fill.region.Combine(fill.region, window->frameVisible, gdi::kCombineDiff);
            if (!fill.region.IsEmpty())
                fills.push_back(std::move(fill));
        }

        if (!window->foreign && !quiet) {
            RegionSet fresh;
            const bool moved = window->shown &&
                               (origin.x != window->shownClientOrigin.x || origin.y != window->shownClientOrigin.y);
            // Only the changed window itself is redrawn whole; its descendants go through the
            // comparisons below.
            if (inChange && change->redrawAll && window->handle == change->hwnd) {
                [[maybe_unused]] const bool copied = fresh.CopyFrom(client);
            } else if (moved) {
                // The delta is the new origin less the old. Moving from x 100 to 130 gives 30, so
                // pixels formerly shown at 100 to 200 are wanted at 130 to 230, as far as the
                // client area is visible there.
                ScreenCopy copy{{},
                                POINT{origin.x - window->shownClientOrigin.x, origin.y - window->shownClientOrigin.y}};
                // Copying can be refused only for windows inside the change; others that moved may
                // always reuse their pixels.
                const bool mayCopy = !inChange || change->copyBits;
                if (mayCopy && copy.destination.CopyFrom(window->clientVisible) &&
                    copy.destination.Offset(copy.delta.x, copy.delta.y) &&
                    copy.destination.Combine(copy.destination, client, gdi::kCombineAnd)) {
                    RegionSet sourceOnScreen;
                    // Only what the screen holds can be copied; the rest is painted anew.
                    RegionSet kept;
                    // The destination is clipped, shifted back to its source, clipped again and
                    // shifted forward. On a surface 800 wide with a delta of -100, a source of 780
                    // to 850 shrinks to 780 to 800, so only 680 to 700 is copied and 700 to 750 is
                    // left to be repainted.
                    if (OnScreen(copy.destination, screen, &kept) && kept.Offset(-copy.delta.x, -copy.delta.y) &&
                        OnScreen(kept, screen, &sourceOnScreen) && sourceOnScreen.Offset(copy.delta.x, copy.delta.y)) {
                        [[maybe_unused]] const bool swapped = copy.destination.CopyFrom(sourceOnScreen);
                    } else {
                        copy.destination.Clear();
                    }
                } else {
                    copy.destination.Clear();
                }
                [[maybe_unused]] const bool copied = fresh.CopyFrom(client);
                // Whatever could not be copied must be painted, so a cleared destination leaves
                // the whole visible client area in the update region.
                [[maybe_unused]] const bool done = fresh.Combine(fresh, copy.destination, gdi::kCombineDiff);
                if (!copy.destination.IsEmpty())
                    copies.push_back(std::move(copy));
            } else {
                [[maybe_unused]] const bool copied = fresh.CopyFrom(client);
                [[maybe_unused]] const bool done = fresh.Combine(fresh, window->clientVisible, gdi::kCombineDiff);
            }
            // Regions are compared in screen coordinates, but the update region is kept in client
            // coordinates.
            if (!fresh.IsEmpty() && fresh.Offset(-origin.x, -origin.y))
                AddToUpdate(window, fresh, true);
        }

        // The stored state is replaced only after the comparisons above have used it; it is the
        // baseline for the next pass.
        window->clientVisible = std::move(client);
        window->frameVisible = std::move(frame);
        window->shownClientOrigin = origin;
        window->shownWindowRect = windowRect;
        // Set for hidden windows too. Their stored regions are empty, so showing one later makes
        // all of its visible area count as new.
        window->shown = true;
    }

    // The bare desktop: the screen less every visible top-level window.
    RegionSet desk;
    if (RegionOf(ScreenRect(), &desk)) {
        // Children need no subtracting, since they are clipped to their parents. Minimized windows
        // fail the test and leave the desktop visible.
        for (HWND hwnd : TopLevelOrder()) {
            const Window* window = LookupWindow(hwnd);
            if (ShownOnScreen(window))
                Subtract(&desk, ScreenWindowRect(window));
        }
    }
    PendingFill deskFill{{}, GetSysColor(COLOR_BACKGROUND)};
    [[maybe_unused]] const bool copied = deskFill.region.CopyFrom(desk);
    if (desktopShown) [[maybe_unused]]
        const bool done = deskFill.region.Combine(deskFill.region, desktopVisible, gdi::kCombineDiff);
    fills.push_back(std::move(deskFill));
    desktopVisible = std::move(desk);
    desktopShown = true;

    // Copies go before fills, because a fill may cover pixels that a copy still has to read from a
    // window's old place.
    CopyScreenRegions(copies);
    for (const PendingFill& fill : fills)
        FillScreenRegion(fill.region, fill.color);
    RefreshWindowDCs();
}

void CopyScreenRegions(const std::vector<ScreenCopy>& copies)
{
    desktop::Surface& screen = desktop::Framebuffer();
    if (screen.Empty())
        return;
    // All source rows are read before any is written, since one copy's destination may overlap its
    // own source or that of another.
    std::vector<std::vector<std::uint32_t>> rows;
    for (const ScreenCopy& copy : copies) {
        for (const gdi::RegionBox& box : copy.destination.Boxes()) {
            for (int y = box.y1; y < box.y2; ++y) {
                std::vector<std::uint32_t> row(static_cast<std::size_t>(box.x2 - box.x1));
                // The source lies at the destination less the delta: with a delta of 30, column
                // 130 is read from column 100.
                screen.ReadRow(box.x1 - copy.delta.x, y - copy.delta.y, box.x2 - box.x1, row.data());
                rows.push_back(std::move(row));
            }
        }
    }
    // Rows are found by position alone, so these loops must visit copies, boxes and lines in
    // exactly the order used for reading.
    std::size_t index = 0;
    for (const ScreenCopy& copy : copies) {
        for (const gdi::RegionBox& box : copy.destination.Boxes()) {
            for (int y = box.y1; y < box.y2; ++y)
                screen.WriteRow(box.x1, y, box.x2 - box.x1, rows[index++].data());
        }
    }
}

// Fills the frames as the last DesktopChanged left them, with the current system color; no region
// is recomputed and no update region grows.
void RepaintFrames()
{
    std::vector<Window*> windows;
    CollectWindows(TopLevelOrder(), &windows);
    const COLORREF frameColor = GetSysColor(COLOR_BTNFACE);
    for (const Window* window : windows) {
        // Foreign windows are left out because their stored frame region is the entire window,
        // which has its own color.
        if (!window->foreign && window->shown)
            FillScreenRegion(window->frameVisible, frameColor);
    }
}

// Relies on the region stored by the last pass and paints nothing before the first one, when it is
// still empty.
void RepaintDesktop()
{
    FillScreenRegion(desktopVisible, GetSysColor(COLOR_BACKGROUND));
}

}  // namespace win32::user
