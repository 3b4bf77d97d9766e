// The LISTBOX and BUTTON controls: single-selection list boxes of texts with item data, and
// push buttons. They keep their state beside the window record, by handle, until
// WM_NCDESTROY.
#include "win32/user32/controls.h"

#include <map>
#include <string>
#include <vector>

#include "win32/gdi32/fonts.h"
#include "win32/gdi32/gdi32.h"
#include "win32/user32/dialogs.h"
#include "win32/user32/input.h"
#include "win32/user32/painting.h"
#include "win32/user32/window_state.h"

namespace win32::user {

namespace {

// Fixed row height in pixels, shared by painting, hit testing and LB_GETITEMHEIGHT, which must
// agree.
constexpr int ItemHeight = 16;
constexpr int TextIndent = 3;

// The text is a copy, so the caller's string may go away after the item is added.
struct ListBoxItem {
    std::string text;
    LPARAM data = 0;
};

// The selection is an index into items, or -1 for none. Inserting and deleting must adjust it, so
// that it stays with its item.
struct ListBoxState {
    std::vector<ListBoxItem> items;
    int selection = -1;
};

struct ButtonState {
    bool pressed = false;
};

// Entries of a std::map stay in place when others are added, so a reference to one box's state
// survives the creation of another box.
std::map<HWND, ListBoxState>& ListBoxes()
{
    static std::map<HWND, ListBoxState> boxes;
    return boxes;
}

std::map<HWND, ButtonState>& Buttons()
{
    static std::map<HWND, ButtonState> buttons;
    return buttons;
}

// Sends WM_COMMAND with the control's id in the low word, the code in the high word and the
// control's handle in lParam. Id 5 with LBN_SELCHANGE (1) gives wParam 0x00010005. Without a
// parent nothing is sent.
void Notify(HWND hwnd, WORD code)
{
    const Window* window = LookupWindow(hwnd);
    if (window == nullptr || window->parent == nullptr)
        return;
    SendMessage(window->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(window->id), code),
                reinterpret_cast<LPARAM>(hwnd));
}

bool Notifies(HWND hwnd)
{
    const Window* window = LookupWindow(hwnd);
    return window != nullptr && (window->style & LBS_NOTIFY);
}

// Mouse coordinates are signed 16-bit halves: 0xFFFF means -1, a point just above the client area,
// not 65535.
short SignedHigh(LPARAM lParam)
{
    return static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lParam)));
}

short SignedLow(LPARAM lParam)
{
    return static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam)));
}

void FillWith(HDC dc, const RECT& rect, COLORREF color)
{
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

void Text(HDC dc, int x, int y, const std::string& text)
{
    ExtTextOut(dc, x, y, 0, nullptr, text.c_str(), static_cast<UINT>(text.size()), nullptr);
}

void PaintListBox(HWND hwnd, const ListBoxState& state)
{
    // A null DC from BeginPaint leaves nothing to draw on.
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(hwnd, &paint);
    if (dc == nullptr)
        return;
    RECT client{};
    GetClientRect(hwnd, &client);
    FillWith(dc, client, GetSysColor(COLOR_WINDOW));
    HGDIOBJ font = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, TRANSPARENT);
    for (std::size_t i = 0; i < state.items.size(); ++i) {
        // Item 3 covers pixels 48 to 63. There is no scrolling, so rows that start at or below the
        // client's bottom are skipped and a partly visible last row is still drawn.
        const int top = static_cast<int>(i) * ItemHeight;
        if (top >= client.bottom)
            break;
        const bool selected = static_cast<int>(i) == state.selection;
        if (selected)
            FillWith(dc, RECT{0, top, client.right, top + ItemHeight}, GetSysColor(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        Text(dc, TextIndent, top, state.items[i].text);
    }
    // The DC gets its former font back before EndPaint.
    SelectObject(dc, font);
    EndPaint(hwnd, &paint);
}

void PaintButton(HWND hwnd, const ButtonState& state)
{
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(hwnd, &paint);
    if (dc == nullptr)
        return;
    RECT client{};
    GetClientRect(hwnd, &client);
    const Window* window = LookupWindow(hwnd);
    // The frame: one pixel, two for the default button; the face inside it.
    const int frame = window != nullptr && (window->style & 0x0F) == BS_DEFPUSHBUTTON ? 2 : 1;
    FillWith(dc, client, GetSysColor(COLOR_WINDOWFRAME));
    // The frame is what the smaller face fill leaves uncovered: a 100 by 30 client with a frame of
    // 2 has its face from (2, 2) to (98, 28).
    const RECT face{client.left + frame, client.top + frame, client.right - frame, client.bottom - frame};
    FillWith(dc, face, GetSysColor(state.pressed ? COLOR_BTNSHADOW : COLOR_BTNFACE));
    HGDIOBJ font = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const std::string text = window != nullptr ? window->text : std::string();
    SIZE extent{};
    GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    // Centres the text: 40 pixels in a width of 100 start at 30. Text wider than the button starts
    // at a negative x and is cut on both sides.
    Text(dc, (client.right - extent.cx) / 2, (client.bottom - extent.cy) / 2, text);
    SelectObject(dc, font);
    EndPaint(hwnd, &paint);
}

// Selection by mouse or keyboard goes through here and tells the parent. LB_SETCURSEL sets the
// field directly, so the program's own changes send no LBN_SELCHANGE.
void Select(HWND hwnd, ListBoxState& state, int index)
{
    if (index == state.selection)
        return;
    state.selection = index;
    InvalidateRect(hwnd, nullptr, TRUE);
    // The notification comes last because the parent's handler may do anything, even destroy the
    // list box; state must not be used after it.
    if (Notifies(hwnd))
        Notify(hwnd, LBN_SELCHANGE);
}

int IndexAt(const ListBoxState& state, LPARAM lParam)
{
    // Negative values are refused before dividing, since -5 / 16 truncates to 0 and would hit the
    // first item. A y of 35 gives item 2.
    const int y = SignedHigh(lParam);
    if (y < 0)
        return -1;
    const int index = y / ItemHeight;
    return index < static_cast<int>(state.items.size()) ? index : -1;
}

bool ValidIndex(const ListBoxState& state, WPARAM index)
{
    // WPARAM is unsigned, so an index of -1 becomes a huge number and fails as well.
    return index < state.items.size();
}

}  // namespace

LRESULT ListBoxProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCDESTROY) {
        // Erased before the lookup below, which would otherwise create the state again for a dying
        // window.
        ListBoxes().erase(hwnd);
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    // Creates an empty state on the window's first message, so no creation message is needed.
    ListBoxState& state = ListBoxes()[hwnd];
    // Taken before the switch; after a deletion the new count is therefore count - 1.
    const auto count = static_cast<LRESULT>(state.items.size());
    switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        const char* text = reinterpret_cast<const char*>(lParam);
        ListBoxItem item{text != nullptr ? text : "", 0};
        std::size_t at = state.items.size();
        // The cast to int recognises -1 however wide the caller made it; it means append, as
        // LB_ADDSTRING does.
        if (message == LB_INSERTSTRING && static_cast<int>(wParam) != -1) {
            // An index equal to the size is allowed and also appends.
            if (wParam > state.items.size())
                return LB_ERR;
            at = wParam;
        }
        state.items.insert(state.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
        // With item 2 selected, inserting at 1 moves the selection to 3. No selection (-1) stays
        // below every position.
        if (state.selection >= static_cast<int>(at))
            ++state.selection;
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(at);
    }
    case LB_DELETESTRING:
        if (!ValidIndex(state, wParam))
            return LB_ERR;
        state.items.erase(state.items.begin() + static_cast<std::ptrdiff_t>(wParam));
        // Deleting the selected item clears the selection; deleting one above it moves the index
        // up by one.
        if (state.selection == static_cast<int>(wParam))
            state.selection = -1;
        else if (state.selection > static_cast<int>(wParam))
            --state.selection;
        InvalidateRect(hwnd, nullptr, TRUE);
        return count - 1;
    case LB_RESETCONTENT:
        state.items.clear();
        state.selection = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case LB_SETCURSEL:
        // Passing -1 is the way to clear the selection, and it answers LB_ERR just as a bad index
        // does.
        if (static_cast<int>(wParam) == -1 || !ValidIndex(state, wParam)) {
            state.selection = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return LB_ERR;
        }
        state.selection = static_cast<int>(wParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return state.selection;
    case LB_GETCURSEL:
        return state.selection >= 0 ? state.selection : LB_ERR;
    case LB_GETCOUNT:
        return count;
    case LB_GETTEXT:
        if (!ValidIndex(state, wParam) || lParam == 0)
            return LB_ERR;
        // The caller's buffer holds the text: LB_GETTEXTLEN tells how long it must be.
        CopyText(state.items[wParam].text, reinterpret_cast<char*>(lParam), state.items[wParam].text.size() + 1);
        return static_cast<LRESULT>(state.items[wParam].text.size());
    case LB_GETTEXTLEN:
        return ValidIndex(state, wParam) ? static_cast<LRESULT>(state.items[wParam].text.size()) : LB_ERR;
    case LB_GETITEMDATA:
        return ValidIndex(state, wParam) ? state.items[wParam].data : LB_ERR;
    case LB_SETITEMDATA:
        if (!ValidIndex(state, wParam))
            return LB_ERR;
        // Item data is not drawn, so no repaint is asked for.
        state.items[wParam].data = lParam;
        return 0;
    case LB_GETITEMHEIGHT:
        return ItemHeight;
    case WM_LBUTTONDOWN: {
        SetFocus(hwnd);
        const int index = IndexAt(state, lParam);
        if (index >= 0)
            Select(hwnd, state, index);
        return 0;
    }
    case WM_LBUTTONDBLCLK: {
        const int index = IndexAt(state, lParam);
        if (index < 0)
            return 0;
        // The first click of the pair has usually selected the item already, in which case this
        // does nothing.
        Select(hwnd, ListBoxes()[hwnd], index);
        if (Notifies(hwnd))
            Notify(hwnd, LBN_DBLCLK);
        return 0;
    }
    case WM_KEYDOWN:
        if ((wParam == VK_UP || wParam == VK_DOWN) && count > 0) {
            // From no selection either key picks item 0. At the ends the index stays put, and
            // Select then sends nothing: with 3 items and 2 selected, VK_DOWN gives 2 again.
            int index = state.selection;
            if (wParam == VK_UP)
                index = index <= 0 ? 0 : index - 1;
            else
                index = index < 0 ? 0 : (index + 1 < count ? index + 1 : index);
            Select(hwnd, state, index);
        }
        return 0;
    case WM_PAINT:
        PaintListBox(hwnd, state);
        return 0;
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

LRESULT ButtonProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCDESTROY) {
        Buttons().erase(hwnd);
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    ButtonState& state = Buttons()[hwnd];
    switch (message) {
    case WM_LBUTTONDOWN:
    // The second press of a quick pair can arrive as a double click; treating it as a press keeps
    // that click from being lost.
    case WM_LBUTTONDBLCLK:
        state.pressed = true;
        // Capture brings the button-up message here even when the pointer has left the button.
        SetCapture(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_LBUTTONUP: {
        // A release without a press on this button is not a click.
        if (!state.pressed)
            return 0;
        state.pressed = false;
        ReleaseCapture();
        InvalidateRect(hwnd, nullptr, TRUE);
        RECT client{};
        GetClientRect(hwnd, &client);
        const int x = SignedLow(lParam);
        const int y = SignedHigh(lParam);
        // Releasing outside the client area cancels the click. The parent is told last, after the
        // button has finished with its own state.
        if (x >= client.left && x < client.right && y >= client.top && y < client.bottom)
            Notify(hwnd, BN_CLICKED);
        return 0;
    }
    case WM_KEYUP:
        // The space bar clicks on release and does not show the pressed face.
        if (wParam == VK_SPACE)
            Notify(hwnd, BN_CLICKED);
        return 0;
    case BM_CLICK:
        // Clicks at once, with no press, capture or repaint.
        Notify(hwnd, BN_CLICKED);
        return 0;
    case WM_PAINT:
        PaintButton(hwnd, state);
        return 0;
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace win32::user
