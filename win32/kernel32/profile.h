#pragma once

// INI profiles: "[section]" lines and "key=value" lines, names compared without regard to
// case and kept as written. A bare file name lies in the Windows directory (paths.h).

#include "win32/base/types.h"

namespace win32 {

// Copies the value (surrounding quotes dropped) or the default, cut to nSize - 1 characters, and
// answers the characters copied. A null lpKeyName lists the section's key names, a null
// lpAppName the section names, each followed by a terminator and the list by one more; a list
// cut short answers nSize - 2.
DWORD GetPrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                              DWORD nSize, LPCSTR lpFileName);

// The leading signed decimal of the value (0 when it has none); the default when the key is
// missing.
UINT GetPrivateProfileInt(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);

// Sets the key; a null lpString deletes the key, a null lpKeyName the whole section. Other
// lines, comments included, stay as they were; the file is replaced through a rename.
BOOL WritePrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);

}  // namespace win32
