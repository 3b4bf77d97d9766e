#pragma once

// The host chooser of "Panterel.dll" (ordinals 2 and 3): a modeless dialog box listing the
// willing display managers, one line each (name, status, address). Connect, or a double click
// on a line, answers 1 with that host's address and authentication name; Cancel 2, Quit 4,
// closing the box 5. The box destroys itself after answering; destroyed by its owner instead,
// it answers nothing.

#include <cstdint>

#include "win32/base/types.h"

// An XDMCP array of 8-bit values, as the library is handed the authentication name.
struct ChooserArray8 {
    win32::WORD length;
    const win32::BYTE* data;
};

// The answer, with the chosen host's address and authentication name for 1 (null and 0
// otherwise). The callback's result is not used.
using ChooserResultCallback = int (*)(int result, const void* address, int addressLength,
                                      const ChooserArray8* authenticationName);

// Given to ordinal 2: the library fills the first word, which ordinal 3 takes back; the
// second word is the caller's own.
struct HostChooserState {
    win32::ULONG_PTR libraryWord;
    win32::ULONG_PTR callerWord;
};

constexpr win32::WORD CreateHostChooserOrdinal = 2;
constexpr win32::WORD AddChooserHostOrdinal = 3;

// The dialog's class and controls.
constexpr const char* HostChooserTitle = "XDMCP Host Chooser";
constexpr int HostListControl = 100;
constexpr int ConnectButton = 1;  // IDOK: the default button
constexpr int CancelButton = 2;  // IDCANCEL
constexpr int QuitButton = 4;

constexpr int ChooserChosen = 1;
constexpr int ChooserCancelled = 2;
constexpr int ChooserQuit = 4;
constexpr int ChooserClosed = 5;

// Ordinal 2: the dialog, owned by `parent` (or none); null when it cannot be made.
win32::HWND CreateHostChooser(win32::HWND parent, ChooserResultCallback callback, HostChooserState* state);
// Ordinal 3: one host; the address (at most a socket address's 16 bytes are kept) and the
// authentication name are copied and given back through the callback, the texts copied into
// the line. Answers 1, or 0 for a word that names no live dialog.
int AddChooserHost(const void* address, int addressLength, const ChooserArray8* authenticationName,
                   const char* hostName, const char* status, const char* addressText, win32::ULONG_PTR libraryWord);
