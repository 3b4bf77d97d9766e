#pragma once

// The clipboard bridge: text passes between the Windows clipboard and one property of the first
// screen's root (the bridge property, chosen by SelectionMode). The clipboard's data belongs to
// other programs: every size is checked, and at most MaximumBridgeText bytes cross either way.

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/base/types.h"

constexpr std::size_t MaximumBridgeText = std::size_t{16} << 20;

// The next window of the clipboard viewer chain, which the main window passes messages on to.
extern win32::HWND NextClipboardViewer;
// Set while pasted text is stored into the bridge property, so that the store is not copied back.
extern bool PasteInProgress;

// PRIMARY for SelectionMode 0, SECONDARY for 1, CUT_BUFFER0 to CUT_BUFFER7 for 2 to 9; any other
// mode reads as 2.
std::uint32_t SelectionAtom();

// Clipboard to X: the clipboard's text replaces the bridge property.
void PasteFromClipboard();
// X to clipboard: a STRING bridge property goes onto the clipboard.
void CopySelectionToClipboard();
// Nothing while PasteInProgress is set; a text above the cap after conversion is not moved.
void PutTextOnClipboard(const void* bytes, std::size_t length);
// The bridge property becomes one zero byte; the clipboard is emptied.
void ClearXSelection();
void ClearWindowsClipboard();

// One CR before every LF; the text ends at its first NUL.
std::string LinesToCrLf(const char* bytes, std::size_t length);
// A CR followed by LF is dropped; the text ends at its first NUL or Ctrl-Z, or at length.
std::string CrLfToLines(const char* bytes, std::size_t length);
// The clipboard's CF_TEXT up to its first NUL, within its block; false when there is none or
// the clipboard cannot be opened.
bool ReadClipboardText(win32::HWND opener, std::string* text);
