#pragma once

// Global memory: blocks named by handles, locked to reach their bytes, the form in which
// clipboard data passes between programs. A freed or forged handle fails; it never reaches
// another block.

#include "win32/base/types.h"

namespace win32 {

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GMEM_SHARE = GMEM_DDESHARE;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GMEM_INVALID_HANDLE = 0x8000;
constexpr UINT GMEM_LOCKCOUNT = 0x00FF;

// Null when memory runs out or the flags are unknown. Every block, fixed or moveable, is named
// by a handle of its own here, so GlobalLock is needed to reach the bytes either way.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Null for a stale handle or when memory runs out (the block stays as it was).
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// Null on success (a locked block is freed too), the handle itself for a stale handle.
HGLOBAL GlobalFree(HGLOBAL hMem);
LPVOID GlobalLock(HGLOBAL hMem);
// FALSE once the lock count reaches 0 (with ERROR_SUCCESS) or for a block not locked
// (ERROR_NOT_LOCKED).
BOOL GlobalUnlock(HGLOBAL hMem);
// 0 for a stale handle.
SIZE_T GlobalSize(HGLOBAL hMem);
// The lock count in the low byte; GMEM_INVALID_HANDLE for a stale handle.
UINT GlobalFlags(HGLOBAL hMem);
// The handle of the block that a GlobalLock answered; null for any other pointer.
HGLOBAL GlobalHandle(LPCVOID pMem);

}  // namespace win32
