#pragma once

// The kernel objects behind HANDLE values: open files, processes and their first threads.
// CloseHandle closes any of them; each kind's functions accept only their own kind.

#include <sys/types.h>

#include "win32/base/types.h"

namespace win32::kernel {

enum class ObjectKind : int { File = 1, Process = 2, Thread = 3 };

struct KernelObject {
    ObjectKind kind;
    int fd = -1;  // File
    pid_t pid = 0;  // Process, Thread: 0 when the process was only recorded
    DWORD id = 0;  // Process, Thread
};

// Null when the table is full or memory is short (the object is then freed).
[[nodiscard]] HANDLE AddKernelObject(const KernelObject& object);

// The object of a live handle of that kind, null otherwise.
[[nodiscard]] KernelObject* FindKernelObject(HANDLE handle, ObjectKind kind);

}  // namespace win32::kernel
