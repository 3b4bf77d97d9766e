/*
 * Keeps one clipboard for the whole program: a list of data handles by format, who has it open,
 * who owns it, and the head of the viewer chain, all in the single state that State() returns. A
 * caller opens it, empties it to become owner, hands data in or reads it, and closes it. Reading a
 * bitmap as a DIB, or the reverse, converts on request and keeps the result in the list until the
 * stored data changes. Closing after a change sends WM_DRAWCLIPBOARD to the first viewer, which
 * passes it along the chain.
 */
#include "win32/user32/clipboard.h"

#include "win32/base/errors.h"
#include "win32/gdi32/gdi32.h"
#include "win32/gdi32/packed_dib.h"
#include "win32/kernel32/global_memory.h"
#include "win32/user32/painting.h"
#include "win32/user32/window_state.h"

#include <algorithm>
#include <cstring>

namespace win32 {

namespace {

// The list holds at most one entry per format, and its data is not null: SetClipboardData refuses
// null and failed conversions are not stored.
struct ClipboardEntry {
    UINT format;
    HANDLE data;
    bool made;  // converted from another format on request
};

// The opener may be null while open is true, when the program opened the clipboard without a
// window. The owner changes only in EmptyClipboard and stays after closing.
struct ClipboardState {
    bool open = false;
    HWND opener = nullptr;
    HWND owner = nullptr;
    bool changed = false;
    std::vector<ClipboardEntry> entries;
    HWND firstViewer = nullptr;
};

// Never destroyed: what the clipboard holds outlives the program's static destructors.
ClipboardState& State()
{
    static auto* state = new ClipboardState;
    return *state;
}

// Bitmaps live in GDI's handle table, which static destruction frees: the ones the clipboard
// still holds at the program's end are deleted just before it, by this guard, made after the
// table since it is made for a bitmap that exists.
struct HeldBitmapsRelease {
    ~HeldBitmapsRelease()
    {
        // Only bitmaps are deleted here; global memory blocks stay in the list.
        for (ClipboardEntry& entry : State().entries)
            if (entry.format == CF_BITMAP) {
                (void)DeleteObject(static_cast<HGDIOBJ>(entry.data));
                entry.data = nullptr;
            }
        // Removes the entries nulled above, so that a later lookup cannot hand out a deleted
        // bitmap.
        std::erase_if(State().entries, [](const ClipboardEntry& entry) { return entry.data == nullptr; });
    }
};

void HoldBitmapsUntilTheEnd()
{
    static HeldBitmapsRelease release;
}

// The format decides the way of freeing, so an entry must be stored under the format its handle
// really has.
void FreeData(UINT format, HANDLE data)
{
    if (format == CF_BITMAP)
        (void)DeleteObject(static_cast<HGDIOBJ>(data));
    else
        (void)GlobalFree(data);
}

ClipboardEntry* FindEntry(UINT format)
{
    for (ClipboardEntry& entry : State().entries)
        if (entry.format == format)
            return &entry;
    return nullptr;
}

bool RequireOpen()
{
    if (State().open)
        return true;
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return false;
}

// The bitmap's pixels as a packed DIB of its own depth, bottom-up.
HGLOBAL DibFromBitmap(HBITMAP bitmap)
{
    BITMAP info{};
    if (GetObject(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0)
        return nullptr;
    // A depth that a DIB cannot have is widened to 32 bits.
    WORD bits = info.bmBitsPixel;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        bits = 32;
    // Up to 8 bits there is a full colour table, such as 256 * 4 = 1024 bytes at 8 bits; at 16 and
    // 32 bits there is room for the three BI_BITFIELDS masks.
    const std::size_t table = bits <= 8    ? (std::size_t{1} << bits) * sizeof(RGBQUAD)
                              : bits == 24 ? 0
                                           : 3 * sizeof(DWORD);
    // DIB rows are padded to whole DWORDs: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 = 8
    // DWORDs, so 32 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(info.bmWidth) * bits + 31) / 32 * 4;
    const std::size_t size = sizeof(BITMAPINFOHEADER) + table + rowBytes * static_cast<std::size_t>(info.bmHeight);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, size);
    if (block == nullptr)
        return nullptr;
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = info.bmWidth;
    header.biHeight = info.bmHeight;
    header.biPlanes = 1;
    header.biBitCount = bits;
    header.biCompression = (bits == 16 || bits == 32) ? BI_BITFIELDS : BI_RGB;
    // The header must be in the block before GetDIBits, which reads the wanted size and depth from
    // it.
    std::memcpy(bytes, &header, sizeof header);
    HDC dc = CreateCompatibleDC(nullptr);
    const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(info.bmHeight), bytes + sizeof header + table,
                               reinterpret_cast<BITMAPINFO*>(bytes), DIB_RGB_COLORS);
    (void)DeleteDC(dc);
    (void)GlobalUnlock(block);
    // A partial copy counts as failure, so the block is freed rather than stored.
    if (rows != info.bmHeight) {
        (void)GlobalFree(block);
        return nullptr;
    }
    return block;
}

// A bitmap of the screen's format from a packed DIB that passes its checks.
HBITMAP BitmapFromDib(HGLOBAL block)
{
    // The size bounds the layout check, since the block came from a caller and its header may
    // claim more than it holds.
    const SIZE_T size = GlobalSize(block);
    const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
    PackedDibLayout layout;
    HBITMAP bitmap = nullptr;
    if (bytes != nullptr && CheckPackedDib(bytes, size, &layout)) {
        HDC screen = GetDC(nullptr);
        bitmap = CreateDIBitmap(screen, reinterpret_cast<const BITMAPINFOHEADER*>(bytes), CBM_INIT,
                                bytes + layout.bitsOffset, reinterpret_cast<const BITMAPINFO*>(bytes), DIB_RGB_COLORS);
        (void)ReleaseDC(nullptr, screen);
    }
    if (bytes != nullptr)
        (void)GlobalUnlock(block);
    return bitmap;
}

// The formats that can be made from the stored ones.
std::vector<UINT> OfferedFormats()
{
    // Stored {CF_BITMAP, CF_TEXT} gives CF_BITMAP, CF_TEXT, CF_DIB. A conversion made later is
    // appended to the entries, so the order stays the same during an enumeration.
    std::vector<UINT> formats;
    for (const ClipboardEntry& entry : State().entries)
        formats.push_back(entry.format);
    auto offer = [&](UINT format) {
        if (std::find(formats.begin(), formats.end(), format) == formats.end())
            formats.push_back(format);
    };
    if (FindEntry(CF_BITMAP) != nullptr)
        offer(CF_DIB);
    if (FindEntry(CF_DIB) != nullptr)
        offer(CF_BITMAP);
    return formats;
}

// Kept window handles can outlive their windows, so they are checked when used instead of being
// cleared on destruction.
HWND LiveOrNull(HWND hwnd)
{
    return hwnd != nullptr && user::LookupWindow(hwnd) != nullptr ? hwnd : nullptr;
}

}  // namespace

BOOL OpenClipboard(HWND hWndNewOwner)
{
    ClipboardState& state = State();
    if (hWndNewOwner != nullptr && user::LookupWindow(hWndNewOwner) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The same window may open again, and so may a null opener after a null one; there is no
    // count, so one CloseClipboard ends it.
    if (state.open && state.opener != hWndNewOwner) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Reset only on a fresh opening: opening again must not lose a change already made.
    if (!state.open)
        state.changed = false;
    state.open = true;
    state.opener = hWndNewOwner;
    return TRUE;
}

BOOL CloseClipboard()
{
    ClipboardState& state = State();
    if (!RequireOpen())
        return FALSE;
    // Closed before the message goes out, so that a viewer can open the clipboard while handling
    // WM_DRAWCLIPBOARD.
    state.open = false;
    state.opener = nullptr;
    if (state.changed) {
        state.changed = false;
        if (HWND viewer = LiveOrNull(state.firstViewer); viewer != nullptr)
            (void)SendMessage(viewer, WM_DRAWCLIPBOARD, 0, 0);
    }
    return TRUE;
}

BOOL EmptyClipboard()
{
    ClipboardState& state = State();
    if (!RequireOpen())
        return FALSE;
    // Freed after the list is cleared, so that nothing reaches a half-freed entry.
    const std::vector<ClipboardEntry> old = std::move(state.entries);
    // A moved-from vector has no promised contents, so it is cleared explicitly.
    state.entries.clear();
    for (const ClipboardEntry& entry : old)
        FreeData(entry.format, entry.data);
    // Null when the clipboard was opened without a window.
    state.owner = state.opener;
    state.changed = true;
    return TRUE;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem)
{
    ClipboardState& state = State();
    if (!RequireOpen())
        return nullptr;
    if (hMem == nullptr || uFormat == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The handle is checked by the kind its format needs before anything is dropped, so a refused
    // call leaves the clipboard as it was.
    const bool valid = uFormat == CF_BITMAP ? GetObjectType(static_cast<HGDIOBJ>(hMem)) == OBJ_BITMAP
                                            : GlobalFlags(hMem) != GMEM_INVALID_HANDLE;
    if (!valid) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Conversions made from the old data no longer hold.
    std::vector<ClipboardEntry> dropped;
    std::erase_if(state.entries, [&](const ClipboardEntry& entry) {
        const bool drop = entry.format == uFormat || entry.made;
        // Setting a handle that the clipboard already holds must not free it, since it goes back
        // into the list below.
        if (drop && entry.data != hMem)
            dropped.push_back(entry);
        return drop;
    });
    if (uFormat == CF_BITMAP)
        HoldBitmapsUntilTheEnd();
    state.entries.push_back(ClipboardEntry{uFormat, hMem, false});
    for (const ClipboardEntry& entry : dropped)
        FreeData(entry.format, entry.data);
    state.changed = true;
    return hMem;
}

HANDLE GetClipboardData(UINT uFormat)
{
    if (!RequireOpen())
        return nullptr;
    // Finds earlier conversions too, so a second request for a made format returns the same
    // handle.
    if (const ClipboardEntry* entry = FindEntry(uFormat); entry != nullptr)
        return entry->data;
    HANDLE made = nullptr;
    if (uFormat == CF_DIB) {
        if (const ClipboardEntry* bitmap = FindEntry(CF_BITMAP); bitmap != nullptr)
            made = DibFromBitmap(static_cast<HBITMAP>(bitmap->data));
    } else if (uFormat == CF_BITMAP) {
        if (const ClipboardEntry* dib = FindEntry(CF_DIB); dib != nullptr)
            made = BitmapFromDib(dib->data);
    }
    if (made != nullptr) {
        if (uFormat == CF_BITMAP)
            HoldBitmapsUntilTheEnd();
        // Marked as made, so the next SetClipboardData drops it. The changed flag stays as it is:
        // reading must not notify the viewers.
        State().entries.push_back(ClipboardEntry{uFormat, made, true});
    }
    return made;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    // Works without opening the clipboard and without converting anything.
    const std::vector<UINT> formats = OfferedFormats();
    return std::find(formats.begin(), formats.end(), format) != formats.end() ? TRUE : FALSE;
}

UINT EnumClipboardFormats(UINT format)
{
    if (!RequireOpen())
        return 0;
    const std::vector<UINT> formats = OfferedFormats();
    // Zero is also the answer when the clipboard is not open; the cleared error code lets the
    // caller tell the end of the list from that.
    SetLastError(ERROR_SUCCESS);
    if (format == 0)
        return formats.empty() ? 0 : formats.front();
    // With only a CF_BITMAP stored, 0 gives CF_BITMAP, CF_BITMAP gives CF_DIB and CF_DIB gives 0.
    // A format not in the list ends the enumeration as well.
    const auto at = std::find(formats.begin(), formats.end(), format);
    return at == formats.end() || at + 1 == formats.end() ? 0 : *(at + 1);
}

int CountClipboardFormats()
{
    return static_cast<int>(OfferedFormats().size());
}

HWND GetClipboardOwner()
{
    return LiveOrNull(State().owner);
}

HWND GetOpenClipboardWindow()
{
    return State().open ? LiveOrNull(State().opener) : nullptr;
}

HWND SetClipboardViewer(HWND hWndNewViewer)
{
    if (user::LookupWindow(hWndNewViewer) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    ClipboardState& state = State();
    // Read before the head is replaced: the new viewer needs it as its next link.
    HWND old = LiveOrNull(state.firstViewer);
    state.firstViewer = hWndNewViewer;
    (void)SendMessage(hWndNewViewer, WM_DRAWCLIPBOARD, 0, 0);
    return old;
}

BOOL ChangeClipboardChain(HWND hWndRemove, HWND hWndNewNext)
{
    ClipboardState& state = State();
    if (hWndRemove == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // In a chain A, B, C, removing A just makes B the head. Removing B sends the message to A,
    // which must link itself to C.
    if (state.firstViewer == hWndRemove) {
        state.firstViewer = hWndNewNext;
        return TRUE;
    }
    if (HWND first = LiveOrNull(state.firstViewer); first != nullptr)
        (void)SendMessage(first, WM_CHANGECBCHAIN, reinterpret_cast<WPARAM>(hWndRemove),
                          reinterpret_cast<LPARAM>(hWndNewNext));
    return TRUE;
}

HWND GetClipboardViewer()
{
    return LiveOrNull(State().firstViewer);
}

bool JoinForeignViewer(HWND hwnd)
{
    user::Window* window = user::LookupWindow(hwnd);
    if (window == nullptr || !window->foreign || window->clipboardViewer)
        return false;
    // Set before joining, so the window already counts as a viewer when SetClipboardViewer sends
    // it WM_DRAWCLIPBOARD.
    window->clipboardViewer = true;
    window->nextViewer = SetClipboardViewer(hwnd);
    return true;
}

std::vector<ForeignViewerCounts> ClipboardViewerChain()
{
    std::vector<ForeignViewerCounts> chain;
    HWND hwnd = GetClipboardViewer();
    // A chain that loops back on itself is listed once round.
    while (hwnd != nullptr && chain.size() < 64) {
        const user::Window* window = user::LookupWindow(hwnd);
        if (window == nullptr)
            break;
        // Other windows keep their next link to themselves, so such a viewer is listed with a null
        // next and zero counts and ends the walk.
        const bool foreignViewer = window->foreign && window->clipboardViewer;
        chain.push_back(ForeignViewerCounts{hwnd, foreignViewer ? window->nextViewer : nullptr,
                                            foreignViewer ? window->drawClipboardCount : 0,
                                            foreignViewer ? window->changeChainCount : 0});
        if (!foreignViewer)
            break;
        hwnd = window->nextViewer;
    }
    return chain;
}

namespace user {

// Treats every message other than WM_DRAWCLIPBOARD as WM_CHANGECBCHAIN, so the caller must pass
// only these two.
LRESULT ForeignViewerMessage(Window* window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DRAWCLIPBOARD) {
        ++window->drawClipboardCount;
        if (HWND next = LiveOrNull(window->nextViewer); next != nullptr)
            (void)SendMessage(next, message, wParam, lParam);
        return 0;
    }
    ++window->changeChainCount;
    // The viewer just before the removed window takes over the new link and stops the message; the
    // others pass it on.
    if (reinterpret_cast<HWND>(wParam) == window->nextViewer)
        window->nextViewer = reinterpret_cast<HWND>(lParam);
    else if (HWND next = LiveOrNull(window->nextViewer); next != nullptr)
        (void)SendMessage(next, message, wParam, lParam);
    return 0;
}

}  // namespace user

}  // namespace win32
