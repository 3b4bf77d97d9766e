/*
 * Implements global memory as C heap blocks that callers name by handle. A handle table maps each
 * handle to its GlobalBlock, and a second map leads from the block's byte address back to the
 * handle. GlobalAlloc fills both, GlobalReAlloc changes the address entry when the bytes move, and
 * GlobalFree clears both, so the two must change together. Calls that take a handle look it up
 * through Find, which sets ERROR_INVALID_HANDLE when there is no such block.
 */
#include "win32/kernel32/global_memory.h"

#include "win32/base/errors.h"
#include "win32/base/handle_table.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

namespace win32 {

namespace {

struct GlobalBlock {
    unsigned char* bytes = nullptr;
    SIZE_T size = 0;
    UINT flags = 0;
    UINT locks = 0;
};

// Flags outside this set make GlobalAlloc fail. Of those inside, only GMEM_MOVEABLE, GMEM_ZEROINIT
// and GMEM_DDESHARE change what the functions here do.
constexpr UINT KnownFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE | 0x0100 /* GMEM_DISCARDABLE */ |
                            0x0800 /* GMEM_NOCOMPACT */ | 0x0010 /* GMEM_NODISCARD */ | 0x0080 /* GMEM_MODIFY */ |
                            0x4000 /* GMEM_NOTIFY */ | 0x0400 /* GMEM_LOWER */;

// Never destroyed: blocks the clipboard holds live until the process ends, after static
// destructors have run.
HandleTable<GlobalBlock, HGLOBAL>& Blocks()
{
    static auto* table = new HandleTable<GlobalBlock, HGLOBAL>(HandleSpace::Memory);
    return *table;
}

// The handles of locked bytes, for GlobalHandle.
std::unordered_map<const void*, HGLOBAL>& ByAddress()
{
    static auto* map = new std::unordered_map<const void*, HGLOBAL>;
    return *map;
}

GlobalBlock* Find(HGLOBAL hMem)
{
    GlobalBlock* block = Blocks().Lookup(hMem);
    if (block == nullptr)
        SetLastError(ERROR_INVALID_HANDLE);
    return block;
}

unsigned char* AllocateBytes(SIZE_T size, bool zero)
{
    // malloc(0) may return null, which GlobalAlloc would take for lack of memory, so an empty
    // block still gets one byte.
    const SIZE_T real = size > 0 ? size : 1;
    return static_cast<unsigned char*>(zero ? std::calloc(1, real) : std::malloc(real));
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    if ((uFlags & ~KnownFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* block = new (std::nothrow) GlobalBlock;
    unsigned char* bytes = block != nullptr ? AllocateBytes(dwBytes, (uFlags & GMEM_ZEROINIT) != 0) : nullptr;
    if (bytes == nullptr) {
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->bytes = bytes;
    // The size asked for, not the byte count allocated: an empty block reports 0 from GlobalSize.
    block->size = dwBytes;
    block->flags = uFlags;
    HGLOBAL handle = Blocks().Allocate(block);
    if (handle == nullptr) {
        std::free(bytes);
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ByAddress()[bytes] = handle;
    return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags)
{
    GlobalBlock* block = Find(hMem);
    if (block == nullptr)
        return nullptr;
    if (block->locks > 0 && (block->flags & GMEM_MOVEABLE) != 0 && (uFlags & GMEM_MOVEABLE) == 0) {
        // A locked moveable block may not move unless the caller allows it.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // realloc with size 0 may free the block, hence the minimum of one byte. On failure the old
    // bytes stay valid and the block still points to them.
    auto* bytes = static_cast<unsigned char*>(std::realloc(block->bytes, dwBytes > 0 ? dwBytes : 1));
    if (bytes == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only the grown part is cleared: going from 10 to 16 bytes clears bytes 10 to 15.
    if ((uFlags & GMEM_ZEROINIT) != 0 && dwBytes > block->size)
        std::memset(bytes + block->size, 0, dwBytes - block->size);
    // The old entry goes before the new one is stored. realloc may return the same address, and
    // erasing afterwards would then remove the fresh entry.
    ByAddress().erase(block->bytes);
    block->bytes = bytes;
    block->size = dwBytes;
    ByAddress()[bytes] = hMem;
    return hMem;
}

HGLOBAL GlobalFree(HGLOBAL hMem)
{
    if (hMem == nullptr)
        return nullptr;
    GlobalBlock* block = Find(hMem);
    if (block == nullptr)
        return hMem;
    (void)Blocks().Free(hMem);
    ByAddress().erase(block->bytes);
    std::free(block->bytes);
    delete block;
    return nullptr;
}

LPVOID GlobalLock(HGLOBAL hMem)
{
    GlobalBlock* block = Find(hMem);
    if (block == nullptr)
        return nullptr;
    // The count stops at 255, so that it fits the low byte in which GlobalFlags reports it.
    if (block->locks < GMEM_LOCKCOUNT)
        ++block->locks;
    return block->bytes;
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    GlobalBlock* block = Find(hMem);
    if (block == nullptr)
        return FALSE;
    if (block->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    --block->locks;
    if (block->locks == 0) {
        // FALSE is also the answer for a block that was not locked; the cleared code tells the
        // last unlock from that error.
        SetLastError(ERROR_SUCCESS);
        return FALSE;
    }
    return TRUE;
}

SIZE_T GlobalSize(HGLOBAL hMem)
{
    const GlobalBlock* block = Find(hMem);
    return block != nullptr ? block->size : 0;
}

UINT GlobalFlags(HGLOBAL hMem)
{
    const GlobalBlock* block = Find(hMem);
    if (block == nullptr)
        return GMEM_INVALID_HANDLE;
    // A GMEM_DDESHARE block locked twice gives 0x2002.
    return (block->flags & GMEM_DDESHARE) | block->locks;
}

HGLOBAL GlobalHandle(LPCVOID pMem)
{
    // Only the address of a block's first byte is a key; a pointer further into the block is not
    // found.
    const auto found = ByAddress().find(pMem);
    if (found == ByAddress().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return found->second;
}

}  // namespace win32
