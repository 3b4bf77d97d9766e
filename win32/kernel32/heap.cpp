/*
 * Serves a single heap, named by one fixed handle, straight from the C allocator. Each call that
 * takes a heap handle checks it with IsProcessHeap before touching memory. Blocks have no header
 * of their own, so HeapReAlloc and HeapFree need the exact pointer that an allocation returned.
 */
#include "win32/kernel32/heap.h"

#include <cstdlib>

#include "win32/base/errors.h"

namespace win32 {

namespace {

// A value no handle table hands out, like the program's instance.
HANDLE const processHeap = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x00140000));

bool IsProcessHeap(HANDLE heap)
{
    if (heap == processHeap)
        return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

}  // namespace

HANDLE GetProcessHeap()
{
    return processHeap;
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes)
{
    if (!IsProcessHeap(hHeap))
        return nullptr;
    const SIZE_T size = dwBytes > 0 ? dwBytes : 1;
    void* block = (dwFlags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

LPVOID HeapReAlloc(HANDLE hHeap, DWORD, LPVOID lpMem, SIZE_T dwBytes)
{
    if (!IsProcessHeap(hHeap))
        return nullptr;
    if (lpMem == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A size of 0 becomes 1, because realloc may free the block for 0 and return null, which would
    // read as a failure here.
    void* block = std::realloc(lpMem, dwBytes > 0 ? dwBytes : 1);
    if (block == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

BOOL HeapFree(HANDLE hHeap, DWORD, LPVOID lpMem)
{
    if (!IsProcessHeap(hHeap))
        return FALSE;
    std::free(lpMem);
    return TRUE;
}

}  // namespace win32
