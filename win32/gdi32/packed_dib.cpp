/*
 * Decides whether a block of bytes can be read as a packed bitmap and works out where its parts
 * lie. The header fields are checked first, then the sizes derived from them are held against the
 * block size. The layout is written only after the last check, so a refused block leaves it
 * untouched.
 */
#include "win32/gdi32/packed_dib.h"

#include "win32/gdi32/gdi32.h"

#include <cstring>

namespace win32 {

bool CheckPackedDib(const void* block, std::size_t blockSize, PackedDibLayout* layout)
{
    if (block == nullptr || blockSize < sizeof(BITMAPINFOHEADER))
        return false;
    BITMAPINFOHEADER header;
    // Copied out because the block may not be aligned for the header type.
    std::memcpy(&header, block, sizeof header);
    if (header.biSize != sizeof(BITMAPINFOHEADER) || header.biPlanes != 1)
        return false;
    constexpr LONG MaximumSide = 32767;
    if (header.biWidth < 1 || header.biWidth > MaximumSide || header.biHeight == 0 || header.biHeight < -MaximumSide ||
        header.biHeight > MaximumSide)
        return false;
    const WORD bits = header.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    if (header.biCompression != BI_RGB && !(header.biCompression == BI_BITFIELDS && (bits == 16 || bits == 32)))
        return false;
    // Above 8 bits the count may name an optional table; 2^24 and 2^32 are beyond any block.
    const std::size_t most = bits <= 16 ? std::size_t{1} << bits : std::size_t{1} << 24;
    if (bits <= 16 && header.biClrUsed > most)
        return false;
    const std::size_t entries = header.biClrUsed != 0 ? header.biClrUsed : (bits <= 8 ? std::size_t{1} << bits : 0);
    const std::size_t masks = header.biCompression == BI_BITFIELDS ? 3 * sizeof(DWORD) : 0;
    // Rows are padded to whole 32-bit units: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 =
    // 8 units, 32 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(header.biWidth) * bits + 31) / 32 * 4;
    // The range check above excluded the lowest LONG, so the negation cannot overflow.
    const std::size_t rows = static_cast<std::size_t>(header.biHeight < 0 ? -header.biHeight : header.biHeight);
    // Every term is below 2^40: the sums cannot wrap in size_t.
    const std::size_t bitsOffset = sizeof(BITMAPINFOHEADER) + masks + entries * sizeof(RGBQUAD);
    // The offset is compared first so that the subtraction cannot wrap below zero.
    if (bitsOffset > blockSize || rowBytes * rows > blockSize - bitsOffset)
        return false;
    layout->width = header.biWidth;
    layout->rows = static_cast<LONG>(rows);
    layout->topDown = header.biHeight < 0;
    layout->bitCount = bits;
    layout->compression = header.biCompression;
    layout->tableEntries = entries;
    layout->bitsOffset = bitsOffset;
    layout->rowBytes = rowBytes;
    return true;
}

}  // namespace win32
