/*
 * Keeps a range, a position and the press in progress for each scroll bar window in one map keyed
 * by handle, and draws the bar and turns mouse input into messages to its parent. Painting,
 * hit-testing and the point helpers share one layout, worked out afresh from the client area, so
 * what is drawn and what a press meets agree. A press takes the capture, moves follow the thumb if
 * it was taken, and the release or a loss of capture ends it. User input does not change the
 * stored position: the owner answers the notifications with SetScrollPos.
 */
#include "win32/user32/scrollbars.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "win32/base/errors.h"
#include "win32/gdi32/figures.h"
#include "win32/gdi32/gdi32.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"
#include "win32/user32/painting.h"
#include "win32/user32/window_state.h"

namespace win32 {

namespace {

// The defaults are what a new bar has until SetScrollRange is called. minimum <= maximum must
// hold, since the clamps on position depend on it.
struct ScrollState {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
    // A press being held: what it sends at the release, and for the thumb where it is now.
    bool pressed = false;
    // Set when the press landed on the thumb; a press on an arrow or the shaft leaves it false,
    // and moves are then ignored.
    bool dragging = false;
    // Kept apart from position, so the thumb can follow the hand while GetScrollPos still answers
    // what the owner last set.
    int dragPosition = 0;
    int grabOffset = 0;  // from the thumb's start to where it was taken
};

// The map is allocated once and not freed, so it can still be used while other statics are
// destroyed. Its references survive insertions but not the erase of their own entry at
// WM_NCDESTROY.
std::map<HWND, ScrollState>& States()
{
    static auto* states = new std::map<HWND, ScrollState>;
    return *states;
}

// Goes by the procedure of the window's class, not the class name.
bool IsScrollBar(HWND hwnd)
{
    const user::Window* window = user::LookupWindow(hwnd);
    return window != nullptr && window->windowClass != nullptr && window->windowClass->procedure == ScrollBarProc;
}

// The gate of the four public range and position functions: anything but SB_CTL on a scroll bar
// sets the last error and gives null. Indexing the map creates a default state if there is none
// yet.
ScrollState* StateOf(HWND hwnd, int bar)
{
    if (bar != SB_CTL || !IsScrollBar(hwnd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &States()[hwnd];
}

bool Vertical(HWND hwnd)
{
    return (static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)) & SBS_VERT) != 0;
}

// The bar along its own axis: the whole length, the arrow boxes' length, the thumb's.
struct Layout {
    bool vertical;
    int length;
    int across;
    int arrow;
    int thumb;  // 0 when there is no room for a thumb
    int track;  // where the thumb's start may go, beyond the first arrow
};

// For a vertical bar 16 wide and 100 long: arrows 16, shaft 68, thumb 16, track 52. At length 40
// the shaft is 8, shorter than a thumb, so thumb and track are 0. A short bar gives each arrow
// half its length, so the two do not overlap.
Layout LayoutOf(HWND hwnd)
{
    RECT client{};
    GetClientRect(hwnd, &client);
    Layout layout{};
    layout.vertical = Vertical(hwnd);
    layout.length = layout.vertical ? client.bottom : client.right;
    layout.across = layout.vertical ? client.right : client.bottom;
    layout.arrow = std::max(0, std::min(layout.across, layout.length / 2));
    const int shaft = layout.length - 2 * layout.arrow;
    // The comparison is strict, so a bar with a thumb has a track of at least 1, which PositionAt
    // divides by.
    layout.thumb = shaft > layout.arrow ? layout.arrow : 0;
    layout.track = layout.thumb > 0 ? shaft - layout.thumb : 0;
    return layout;
}

// Maps a position to the thumb's first pixel, rounding down. With the 16 by 100 bar and range 0 to
// 100, position 50 gives 16 + 50 * 52 / 100 = 42. An empty range puts it right after the first
// arrow, and 64 bits keep the product from overflowing.
int ThumbStart(const Layout& layout, const ScrollState& state, int position)
{
    const std::int64_t span = std::int64_t{state.maximum} - state.minimum;
    if (span <= 0)
        return layout.arrow;
    return layout.arrow + static_cast<int>((std::int64_t{position} - state.minimum) * layout.track / span);
}

// The inverse of ThumbStart, but rounded to nearest: start 42 is offset 26, and (26 * 100 + 26) /
// 52 gives 50. Starts outside the track are held to its ends, so a drag past the bar yields
// minimum or maximum. With more positions than pixels some positions cannot be reached.
int PositionAt(const Layout& layout, const ScrollState& state, int thumbStart)
{
    const std::int64_t span = std::int64_t{state.maximum} - state.minimum;
    if (layout.track <= 0 || span <= 0)
        return state.minimum;
    const std::int64_t offset = std::clamp<std::int64_t>(thumbStart - layout.arrow, 0, layout.track);
    return state.minimum + static_cast<int>((offset * span + layout.track / 2) / layout.track);
}

// Turns a stretch along the axis into a client rectangle across the bar's full width, so the
// callers need not care about direction.
RECT Span(const Layout& layout, int from, int to)
{
    return layout.vertical ? RECT{0, from, layout.across, to} : RECT{from, 0, to, layout.across};
}

void Fill(HDC context, const RECT& rect, int colorIndex)
{
    const HBRUSH brush = CreateSolidBrush(GetSysColor(colorIndex));
    FillRect(context, &rect, brush);
    DeleteObject(brush);
}

// A raised box with a frame, as the arrow boxes and the thumb are drawn.
void Box(HDC context, const RECT& rect)
{
    if (rect.right - rect.left < 2 || rect.bottom - rect.top < 2)
        return;
    // Each fill covers part of the one before, so the order matters. In a 16 pixel box the frame
    // stays at pixels 0 and 15, the highlight at 1 on the left and top, the shadow at 14 on the
    // right and bottom, and the face fills 2 to 13.
    Fill(context, rect, COLOR_WINDOWFRAME);
    Fill(context, RECT{rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1}, COLOR_BTNHIGHLIGHT);
    Fill(context, RECT{rect.left + 2, rect.top + 2, rect.right - 1, rect.bottom - 1}, COLOR_BTNSHADOW);
    Fill(context, RECT{rect.left + 2, rect.top + 2, rect.right - 2, rect.bottom - 2}, COLOR_BTNFACE);
}

// A small triangle pointing away from the bar's middle.
void Arrow(HDC context, const RECT& box, bool vertical, bool towardsStart)
{
    const int cx = (box.left + box.right) / 2;
    const int cy = (box.top + box.bottom) / 2;
    // In a 16 by 16 box the size is 4; pointing up, the tip is at (8, 5) and the base runs from
    // (4, 9) to (12, 9).
    const int size = std::max(1, std::min(box.right - box.left, box.bottom - box.top) / 4);
    POINT points[3];
    if (vertical) {
        const int tip = towardsStart ? cy - size / 2 - 1 : cy + size / 2 + 1;
        const int base = towardsStart ? tip + size : tip - size;
        points[0] = POINT{cx, tip};
        points[1] = POINT{cx - size, base};
        points[2] = POINT{cx + size, base};
    } else {
        const int tip = towardsStart ? cx - size / 2 - 1 : cx + size / 2 + 1;
        const int base = towardsStart ? tip + size : tip - size;
        points[0] = POINT{tip, cy};
        points[1] = POINT{base, cy - size};
        points[2] = POINT{base, cy + size};
    }
    const HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_BTNTEXT));
    const HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
    const HGDIOBJ oldBrush = SelectObject(context, brush);
    const HGDIOBJ oldPen = SelectObject(context, pen);
    Polygon(context, points, 3);
    // The old objects go back first, because a pen or brush must not be deleted while it is
    // selected into a device context.
    SelectObject(context, oldPen);
    SelectObject(context, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
}

void Paint(HWND hwnd)
{
    PAINTSTRUCT paint{};
    const HDC context = BeginPaint(hwnd, &paint);
    if (context == nullptr)
        return;
    const Layout layout = LayoutOf(hwnd);
    const ScrollState& state = States()[hwnd];
    // The shaft colour goes over the whole bar first and the boxes on top; this full cover is what
    // lets WM_ERASEBKGND skip erasing.
    Fill(context, Span(layout, 0, layout.length), COLOR_SCROLLBAR);
    const RECT first = Span(layout, 0, layout.arrow);
    const RECT last = Span(layout, layout.length - layout.arrow, layout.length);
    Box(context, first);
    Box(context, last);
    Arrow(context, first, layout.vertical, true);
    Arrow(context, last, layout.vertical, false);
    if (layout.thumb > 0 && state.maximum > state.minimum) {
        // During a drag the thumb is drawn where the hand has it, otherwise at the stored
        // position.
        const int start = ThumbStart(layout, state, state.dragging ? state.dragPosition : state.position);
        Box(context, Span(layout, start, start + layout.thumb));
    }
    EndPaint(hwnd, &paint);
}

// SendMessage runs the parent's procedure before it returns, and the parent may destroy the bar
// there, so callers must not use their state reference afterwards. The position is cut to 16 bits:
// -5 arrives as 0xFFFB and 70000 as 4464.
void Notify(HWND hwnd, WORD code, int position)
{
    const HWND parent = GetParent(hwnd);
    if (parent == nullptr)
        return;
    const UINT message = Vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL;
    SendMessage(parent, message, MAKEWPARAM(code, static_cast<WORD>(position)), reinterpret_cast<LPARAM>(hwnd));
}

int Along(const Layout& layout, LPARAM lParam)
{
    // The coordinates are signed: with the capture held the cursor can be left of or above the
    // bar, and 0xFFF6 has to read as -10.
    const auto x = static_cast<std::int16_t>(LOWORD(static_cast<DWORD_PTR>(lParam)));
    const auto y = static_cast<std::int16_t>(HIWORD(static_cast<DWORD_PTR>(lParam)));
    return layout.vertical ? y : x;
}

void Press(HWND hwnd, LPARAM lParam)
{
    ScrollState& state = States()[hwnd];
    const Layout layout = LayoutOf(hwnd);
    const int at = Along(layout, lParam);
    state.pressed = true;
    state.dragging = false;
    // Capture brings the moves and the release here even when the cursor leaves the bar.
    SetCapture(hwnd);
    if (at < layout.arrow) {
        Notify(hwnd, SB_LINEUP, 0);
        return;
    }
    if (at >= layout.length - layout.arrow) {
        Notify(hwnd, SB_LINEDOWN, 0);
        return;
    }
    if (layout.thumb == 0 || state.maximum <= state.minimum)
        return;
    // The stored position decides what was hit. With the thumb at 42 to 57, a press at 30 pages
    // up, one at 58 pages down, and one at 45 takes the thumb with a grab offset of 3 and sends
    // nothing yet.
    const int start = ThumbStart(layout, state, state.position);
    if (at < start) {
        Notify(hwnd, SB_PAGEUP, 0);
    } else if (at >= start + layout.thumb) {
        Notify(hwnd, SB_PAGEDOWN, 0);
    } else {
        state.dragging = true;
        state.dragPosition = state.position;
        state.grabOffset = at - start;
    }
}

void Move(HWND hwnd, LPARAM lParam)
{
    auto found = States().find(hwnd);
    if (found == States().end() || !found->second.dragging)
        return;
    ScrollState& state = found->second;
    const Layout layout = LayoutOf(hwnd);
    // Taking off the grab offset keeps the thumb from jumping to the cursor. Taken at 45 with its
    // start at 42 and moved to 58, the start becomes 55 and the position 75.
    const int position = PositionAt(layout, state, Along(layout, lParam) - state.grabOffset);
    if (position != state.dragPosition)
        InvalidateRect(hwnd, nullptr, FALSE);
    // Stored before the notification, after which the state may be gone. The parent hears of a
    // move even when the position stayed the same.
    state.dragPosition = position;
    Notify(hwnd, SB_THUMBTRACK, position);
}

void Release(HWND hwnd)
{
    auto found = States().find(hwnd);
    if (found == States().end() || !found->second.pressed)
        return;
    // Copied and cleared before anything is sent: releasing the capture can bring
    // WM_CAPTURECHANGED back into this function, which then finds no press and returns, so the
    // parent is not told twice.
    const bool dragged = found->second.dragging;
    const int position = found->second.dragPosition;
    found->second.pressed = false;
    found->second.dragging = false;
    if (GetCapture() == hwnd)
        ReleaseCapture();
    if (dragged)
        Notify(hwnd, SB_THUMBPOSITION, position);
    // The parent may have destroyed the bar while handling SB_THUMBPOSITION.
    if (IsWindow(hwnd))
        Notify(hwnd, SB_ENDSCROLL, 0);
}

}  // namespace

LRESULT ScrollBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // Assigned rather than looked up, so a handle value used before starts with fresh
        // defaults.
        States()[hwnd] = ScrollState{};
        return 0;
    case WM_NCDESTROY:
        States().erase(hwnd);
        return 0;
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the paint covers every pixel
    case WM_LBUTTONDOWN:
        Press(hwnd, lParam);
        return 0;
    case WM_MOUSEMOVE:
        Move(hwnd, lParam);
        return 0;
    case WM_LBUTTONUP:
        Release(hwnd);
        return 0;
    case WM_CAPTURECHANGED:
        // Capture taken away mid-press: the press ends as a release would.
        if (reinterpret_cast<HWND>(lParam) != hwnd)
            Release(hwnd);
        return 0;
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw)
{
    ScrollState* state = StateOf(hWnd, nBar);
    if (state == nullptr)
        return 0;
    const int previous = state->position;
    // Out of range positions are clamped, not refused. A drag in progress keeps its own position.
    state->position = std::clamp(nPos, state->minimum, state->maximum);
    if (bRedraw)
        InvalidateRect(hWnd, nullptr, FALSE);
    return previous;
}

int GetScrollPos(HWND hWnd, int nBar)
{
    const ScrollState* state = StateOf(hWnd, nBar);
    return state != nullptr ? state->position : 0;
}

BOOL SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw)
{
    ScrollState* state = StateOf(hWnd, nBar);
    if (state == nullptr)
        return FALSE;
    const int low = std::min(nMinPos, nMaxPos);
    const int high = std::max(nMinPos, nMaxPos);
    // Subtracted in 64 bits, as the extremes of int would overflow. 0 to 32767 is accepted, 0 to
    // 32768 is refused with the old range left in place.
    if (std::int64_t{high} - low > 0x7FFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    state->minimum = low;
    state->maximum = high;
    state->position = std::clamp(state->position, low, high);
    if (bRedraw)
        InvalidateRect(hWnd, nullptr, FALSE);
    return TRUE;
}

BOOL GetScrollRange(HWND hWnd, int nBar, int* lpMinPos, int* lpMaxPos)
{
    const ScrollState* state = StateOf(hWnd, nBar);
    if (state == nullptr || lpMinPos == nullptr || lpMaxPos == nullptr)
        return FALSE;
    *lpMinPos = state->minimum;
    *lpMaxPos = state->maximum;
    return TRUE;
}

namespace user {

// Uses the stored position, as Press does, so a press at the point hits the part asked for. For
// the 16 by 100 bar at position 50 the points along the axis are 8 and 91 for the arrows, 29 and
// 71 for the shaft, and 50 for the thumb.
bool ScrollBarPartPoint(HWND bar, ScrollBarPart part, POINT* point)
{
    if (!IsScrollBar(bar))
        return false;
    const Layout layout = LayoutOf(bar);
    const ScrollState& state = States()[bar];
    if (layout.arrow <= 0)
        return false;
    const bool thumbShown = layout.thumb > 0 && state.maximum > state.minimum;
    const int start = ThumbStart(layout, state, state.position);
    int along = 0;
    switch (part) {
    case ScrollBarPart::LineUp:
        along = layout.arrow / 2;
        break;
    case ScrollBarPart::LineDown:
        along = layout.length - 1 - layout.arrow / 2;
        break;
    case ScrollBarPart::PageUp:
        // A thumb resting against the arrow leaves no shaft on this side to press.
        if (!thumbShown || start <= layout.arrow)
            return false;
        along = (layout.arrow + start) / 2;
        break;
    case ScrollBarPart::PageDown:
        if (!thumbShown || start + layout.thumb >= layout.length - layout.arrow)
            return false;
        along = (start + layout.thumb + layout.length - layout.arrow) / 2;
        break;
    case ScrollBarPart::Thumb:
        if (!thumbShown)
            return false;
        along = start + layout.thumb / 2;
        break;
    }
    *point = layout.vertical ? POINT{layout.across / 2, along} : POINT{along, layout.across / 2};
    return true;
}

bool ScrollBarThumbPointFor(HWND bar, int position, POINT* point)
{
    if (!IsScrollBar(bar))
        return false;
    const Layout layout = LayoutOf(bar);
    const ScrollState& state = States()[bar];
    if (layout.thumb <= 0 || state.maximum <= state.minimum)
        return false;
    const int wanted = std::clamp(position, state.minimum, state.maximum);
    // The start whose position comes closest: the mapping rounds, so look on both sides.
    int best = ThumbStart(layout, state, wanted);
    // With a track of 30 and range 0 to 100, position 3 first maps to the first arrow's end, which
    // reads back as 0; one pixel further reads back as 3 and wins. On a tie the earlier choice
    // stays.
    for (int start = std::max(layout.arrow, best - 2); start <= std::min(layout.arrow + layout.track, best + 2);
         ++start) {
        if (std::abs(PositionAt(layout, state, start) - wanted) < std::abs(PositionAt(layout, state, best) - wanted))
            best = start;
    }
    // The middle matches the Thumb part's point: a drag begun there has a grab offset of thumb /
    // 2, so moving here puts the thumb's start exactly at best.
    const int along = best + layout.thumb / 2;
    *point = layout.vertical ? POINT{layout.across / 2, along} : POINT{along, layout.across / 2};
    return true;
}

}  // namespace user

}  // namespace win32
