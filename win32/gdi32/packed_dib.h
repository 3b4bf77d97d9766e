#pragma once

// A packed device-independent bitmap (header, colour table or masks, bits in one block), as
// the clipboard's CF_DIB carries it. The block comes from another program: every field and
// every row is checked against the block's size before anything reads the bits.

#include "win32/base/types.h"

#include <cstddef>

namespace win32 {

struct PackedDibLayout {
    LONG width = 0;
    LONG rows = 0;
    bool topDown = false;
    WORD bitCount = 0;
    DWORD compression = 0;
    std::size_t tableEntries = 0;  // RGBQUADs after the header
    std::size_t bitsOffset = 0;  // from the start of the block
    std::size_t rowBytes = 0;
};

// False unless the header is 40 bytes and fits, width and |height| are 1 to 32767, one plane,
// 1, 4, 8, 16, 24 or 32 bits, BI_RGB or (16, 32 bits) BI_BITFIELDS with its three masks,
// biClrUsed at most 2^bits (the table is biClrUsed entries, else 2^bits up to 8 bits, else
// none), and every row lies inside the block.
bool CheckPackedDib(const void* block, std::size_t blockSize, PackedDibLayout* layout);

}  // namespace win32
