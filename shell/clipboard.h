#pragma once

// The clipboard bridge: text passes between the Windows clipboard and one property of the first
// screen's root (the bridge property, chosen by SelectionMode); a packed DIB on the clipboard
// becomes a pixmap of the server's that the property names, and a pixmap or the view goes onto
// the clipboard as a bitmap. The clipboard's data belongs to other programs: every size is
// checked, and at most MaximumBridgeText bytes of text cross either way.

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/base/types.h"

struct PixmapRecord;
struct WindowNode;

constexpr std::size_t MaximumBridgeText = std::size_t{16} << 20;

// The next window of the clipboard viewer chain, which the main window passes messages on to.
extern win32::HWND NextClipboardViewer;
// Set while pasted text is stored into the bridge property, so that the store is not copied back.
extern bool PasteInProgress;

// PRIMARY for SelectionMode 0, SECONDARY for 1, CUT_BUFFER0 to CUT_BUFFER7 for 2 to 9; any other
// mode reads as 2.
std::uint32_t SelectionAtom();

// Clipboard to X: the clipboard's text, or else its packed DIB as a new server pixmap (PIXMAP,
// format 32, its id), replaces the bridge property; the pixmap of the paste before is freed.
void PasteFromClipboard();
// X to clipboard: a STRING bridge property goes onto the clipboard, a PIXMAP one (format 32, one
// item) the pixmap it names.
void CopySelectionToClipboard();
// Nothing while PasteInProgress is set; a text above the cap after conversion is not moved.
void PutTextOnClipboard(const void* bytes, std::size_t length);
// The bridge property becomes one zero byte; the clipboard is emptied.
void ClearXSelection();
void ClearWindowsClipboard();

// A pixmap on screen 0 (depth 1 for a 1-bit DIB, else the screen's) holding the DIB's picture,
// or null when the block fails its checks (a TracePixmaps line) or no pixmap can be made.
PixmapRecord* CreatePixmapFromBitmap(const void* block, std::size_t blockSize);
// The pixmap's picture as a CF_BITMAP on the emptied clipboard.
void PutPixmapOnClipboard(PixmapRecord* pixmap);
// What the server shows (the view of the root in single-window mode, the screen in the
// multi-window modes) as a CF_BITMAP on the emptied clipboard.
void CaptureDisplay();
// The DIB branch of PasteFromClipboard, with the root it stores into.
void PasteBitmapFromClipboard(WindowNode* root);
// The pixmap of the last paste: freed while its id still names it, then forgotten.
void FreeClipboardPixmap();

// One CR before every LF; the text ends at its first NUL.
std::string LinesToCrLf(const char* bytes, std::size_t length);
// A CR followed by LF is dropped; the text ends at its first NUL or Ctrl-Z, or at length.
std::string CrLfToLines(const char* bytes, std::size_t length);
// The clipboard's CF_TEXT up to its first NUL, within its block; false when there is none or
// the clipboard cannot be opened.
bool ReadClipboardText(win32::HWND opener, std::string* text);
