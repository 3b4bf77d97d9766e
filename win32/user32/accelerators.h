#pragma once

// Accelerator tables from resources: the program's own (compiled in from its resource file)
// and those of a resource module loaded from a file. TranslateAccelerator is in messages.h.

#include "win32/base/types.h"

namespace win32 {

constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FNOINVERT = 0x02;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};

// The table given by number (MAKEINTRESOURCE) of the module (null or the program's instance:
// the program's own). Loading it again answers the same handle. Null for a table that is not
// there or given by name (ERROR_RESOURCE_NAME_NOT_FOUND), or a module that is not loaded
// (ERROR_INVALID_HANDLE).
HACCEL LoadAccelerators(HINSTANCE hInstance, LPCSTR lpTableName);
// Copies up to cAccelEntries entries (all of them with a null buffer: answers the count).
int CopyAcceleratorTable(HACCEL hAccelSrc, ACCEL* lpAccelDst, int cAccelEntries);

}  // namespace win32
