#pragma once

// String resources. The program's own table is compiled in from its resource file and
// registered as the program starts (win32/kernel32/modules.h); a module handle of null names it.

#include "win32/base/types.h"

namespace win32 {

// Copies string `uID` into the buffer, cut to cchBufferMax - 1 characters and terminated;
// answers the characters copied, 0 when the string is missing.
int LoadString(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

// Test hooks: make a string id missing (or present again), or every id present again.
void SetStringMissingForTest(UINT uID, bool missing);
void ClearMissingStringsForTest();

}  // namespace win32
