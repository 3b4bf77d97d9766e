#pragma once

// The registry: four roots of keys with typed values, names compared without regard to case
// and kept as written. XSERVER_REGISTRY names the file that holds it in the REGEDIT4 text
// (unset: memory only). The file is read again whenever it changed, so an edit by hand or by
// another process counts at the next call; every change is applied to the file's current
// content under a lock and saved through a rename. A file that cannot be parsed stops the
// process with its name and line and is never written over. A fresh store (memory only, or a
// file not written yet) holds what a new NT installation has that the server reads: the
// Winlogon value "Shell" = "explorer.exe" under HKEY_LOCAL_MACHINE.

#include "win32/base/types.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"

namespace win32 {

using LSTATUS = LONG;
using REGSAM = DWORD;
using PHKEY = HKEY*;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000)));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001)));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002)));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000003)));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0x00000000;
constexpr DWORD REG_OPTION_VOLATILE = 0x00000001;
constexpr DWORD REG_CREATED_NEW_KEY = 0x00000001;
constexpr DWORD REG_OPENED_EXISTING_KEY = 0x00000002;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

LSTATUS RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                       LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, DWORD* lpdwDisposition);
LSTATUS RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// A null lpData asks only the size; a short buffer gives ERROR_MORE_DATA and the size.
LSTATUS RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                        DWORD* lpcbData);
// REG_SZ data is stored with its terminator (one is added when the data lacks it).
LSTATUS RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LSTATUS RegCloseKey(HKEY hKey);
// Refused with ERROR_ACCESS_DENIED while the key has subkeys.
LSTATUS RegDeleteKey(HKEY hKey, LPCSTR lpSubKey);
LSTATUS RegQueryInfoKey(HKEY hKey, LPSTR lpClass, DWORD* lpcchClass, DWORD* lpReserved, DWORD* lpcSubKeys,
                        DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues, DWORD* lpcbMaxValueNameLen,
                        DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);

// Layer addition: uses the store file at the path (null: memory only, emptied) in place of
// the one XSERVER_REGISTRY named, as a launcher or a test chooses; open keys stay valid. The
// file is read at once; an unparsable one stops the process.
void RegistryUseStore(LPCSTR path);

}  // namespace win32
