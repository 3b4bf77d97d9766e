#pragma once

// The process heap: the platform's own memory, for the layer's libraries as for programs.

#include "win32/base/types.h"

namespace win32 {

constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

HANDLE GetProcessHeap();
// A block of dwBytes (0 gives a block too); HEAP_ZERO_MEMORY clears it. Null when memory runs
// out or the heap is not the process heap.
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// Resizes a block of this heap, moving it when need be; null when memory runs out (the block
// stays as it was) or for a null block. Grown bytes are not cleared.
LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
// A null block is freed without error.
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);

}  // namespace win32
