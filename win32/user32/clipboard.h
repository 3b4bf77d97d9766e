#pragma once

// The clipboard and its viewer chain. One window (or, with a null window, the calling program)
// has it open at a time; the data it is given belongs to the clipboard from then on: global
// memory blocks for CF_TEXT and CF_DIB, a bitmap for CF_BITMAP. A CF_BITMAP is offered as CF_DIB
// too and a CF_DIB as CF_BITMAP, made on first request.

#include "win32/base/types.h"

#include <vector>

namespace win32 {

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_DIB = 8;

// Fails (ERROR_ACCESS_DENIED) while another window has the clipboard open.
BOOL OpenClipboard(HWND hWndNewOwner);
// After EmptyClipboard or SetClipboardData since the opening, the first viewer receives
// WM_DRAWCLIPBOARD before this returns.
BOOL CloseClipboard();
// Frees what the clipboard held; the opener becomes the owner.
BOOL EmptyClipboard();
// The clipboard takes hMem over (a global memory block, a bitmap for CF_BITMAP), freeing what
// it held in that format. Null, with the data still the caller's, when the clipboard is not
// open or hMem is null.
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
// The clipboard's own handle, valid until the clipboard changes; null when not open or absent.
HANDLE GetClipboardData(UINT uFormat);
BOOL IsClipboardFormatAvailable(UINT format);
// The formats in order, stored ones first; 0 after the last (or when not open).
UINT EnumClipboardFormats(UINT format);
int CountClipboardFormats();
HWND GetClipboardOwner();
HWND GetOpenClipboardWindow();

// The viewer chain: SetClipboardViewer makes the window the first viewer, answers the old
// first one (which the new viewer passes messages on to) and sends the new one WM_DRAWCLIPBOARD.
HWND SetClipboardViewer(HWND hWndNewViewer);
// Takes hWndRemove out of the chain: WM_CHANGECBCHAIN(hWndRemove, hWndNewNext) goes to the
// first viewer, or hWndNewNext becomes the first viewer when hWndRemove was it.
BOOL ChangeClipboardChain(HWND hWndRemove, HWND hWndNewNext);
HWND GetClipboardViewer();

// A test's view of the chain: a foreign window made a viewer passes both messages on and counts
// them.
struct ForeignViewerCounts {
    HWND hwnd;
    HWND next;
    int drawClipboard;
    int changeChain;
};
// Makes a foreign window a viewer (SetClipboardViewer on its behalf); false for any other window.
bool JoinForeignViewer(HWND hwnd);
// The chain from the first viewer on, as far as foreign viewers tell their next one.
std::vector<ForeignViewerCounts> ClipboardViewerChain();

}  // namespace win32
