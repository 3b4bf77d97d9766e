/*
 * Moves pixel rows between a caller's buffer in X image layout and a pixmap's GDI bitmap through
 * SetDIBits and GetDIBits. BitmapBits does the work: it builds a DIB header for the rows, converts
 * a buffer to be written into the layout GDI reads, transfers, and then converts back, so that
 * either direction ends with X rows in the buffer. On Win32s the DIB is bottom-up and at most 24
 * bits deep, which is what the row flip and the pack and unpack pair are for. The put, get and
 * region entries only fix its direction and range.
 */
#include "gdi/bitmap_bits.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gdi/palettes.h"
#include "gdi/pixmaps.h"
#include "render/screen/visuals.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "win32/libraries/trace/trace_library.h"
#include "shell/display_info.h"
#include "win32/gdi32/gdi32.h"
#include "win32/user32/painting.h"
#include "windowing/pixmap.h"

using namespace win32;

namespace {

constexpr RGBQUAD StandardColors16[16] = {
    {0, 0, 0, 0},     {0, 0, 128, 0},     {0, 128, 0, 0},     {0, 128, 128, 0},   {128, 0, 0, 0}, {128, 0, 128, 0},
    {128, 128, 0, 0}, {192, 192, 192, 0}, {128, 128, 128, 0}, {0, 0, 255, 0},     {0, 255, 0, 0}, {0, 255, 255, 0},
    {255, 0, 0, 0},   {255, 0, 255, 0},   {255, 255, 0, 0},   {255, 255, 255, 0},
};

// Rows are padded to whole 32-bit words: 33 pixels of 1 bit take 8 bytes, 5 pixels of 24 bits take
// 16. The product is taken in 64 bits so that a wide row cannot overflow an int.
std::int64_t RowBytesOfBits(int width, int bitsPerPixel)
{
    return 4 * ((std::int64_t{width} * bitsPerPixel + 31) / 32);
}

// Gives -1 for a depth outside 1 to 32, which keeps the table index in range and which the callers
// refuse.
int BitsOfDepth(int depth)
{
    return depth >= 1 && depth <= 32 ? BitsPerPixelByDepth[depth] : -1;
}

// The DIB header and its colour information for the bit count.
struct DibHeader {
    // Must stay first with the colours directly behind it: BitmapBits passes the whole struct to
    // GDI as a BITMAPINFO.
    BITMAPINFOHEADER header;
    std::uint8_t colors[256 * sizeof(RGBQUAD)];
};

// Only the colour information the bit count reads is written: every plane of an XYPixmap
// image comes through here, and its two colours are 8 of the table's 1024 bytes.
void FillDibHeader(DibHeader* dib, PixmapRecord* pixmap, int width, int rows, int bitCount, bool win32s)
{
    std::memset(&dib->header, 0, sizeof dib->header);
    dib->header.biSize = sizeof(BITMAPINFOHEADER);
    dib->header.biWidth = width;
    // A negative height marks a top-down DIB, the row order of X images. Win32s gets a bottom-up
    // one, and BitmapBits flips the rows to match.
    dib->header.biHeight = win32s ? rows : -rows;
    dib->header.biPlanes = 1;
    dib->header.biBitCount = static_cast<WORD>(bitCount);
    // BI_BITFIELDS makes GDI read three colour masks behind the header, which the default case
    // below fills in. At 24 bits BI_RGB has a fixed layout and the masks go unread.
    dib->header.biCompression = bitCount == 16 || bitCount == 32 ? BI_BITFIELDS : BI_RGB;
    switch (bitCount) {
    case 1: {
        const RGBQUAD blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        std::memcpy(dib->colors, blackWhite, sizeof blackWhite);
        break;
    }
    case 4:
        std::memcpy(dib->colors, StandardColors16, sizeof StandardColors16);
        break;
    case 8:
        // DIB_PAL_COLORS reads the table as 16-bit indices into the context's palette. Entry i
        // holds i, so a pixel value goes through unchanged as its palette index.
        for (int i = 0; i < 256; ++i) {
            const WORD index = static_cast<WORD>(i);
            std::memcpy(dib->colors + 2 * i, &index, 2);
        }
        // Read as 256 RGB quads when the display has no palette.
        std::memset(dib->colors + 2 * 256, 0, sizeof dib->colors - 2 * 256);
        break;
    default: {
        std::uint32_t masks[3] = {};
        ntfbColormapMasks(pixmap->drawable.screen, &masks[0], &masks[1], &masks[2]);
        std::memcpy(dib->colors, masks, sizeof masks);
        break;
    }
    }
}

// Reverses the bytes of each of `count` 32-bit words, four at a time where the processor can
// shuffle bytes: images are swapped on the way in and back at every transfer.
#if defined(__x86_64__)
__attribute__((target("ssse3"))) std::int64_t SwapWordsWide(std::uint8_t* bytes, std::int64_t count)
{
    // Reverses the four bytes inside each word. The function returns how many words it did, a
    // multiple of four, and SwapWords finishes the rest.
    const __m128i order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(bytes + 4 * i);
        _mm_storeu_si128(at, _mm_shuffle_epi8(_mm_loadu_si128(at), order));
    }
    return i;
}

// Eight at a time: a GetImage reply passes through here whole.
__attribute__((target("avx2"))) std::int64_t SwapWordsWider(std::uint8_t* bytes, std::int64_t count)
{
    // The AVX2 shuffle works inside each 128-bit half and cannot move bytes across, so the same 16
    // indices are given twice.
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                           4, 11, 10, 9, 8, 15, 14, 13, 12);
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        auto* at = reinterpret_cast<__m256i*>(bytes + 4 * i);
        _mm256_storeu_si256(at, _mm256_shuffle_epi8(_mm256_loadu_si256(at), order));
    }
    return i;
}

// Runs during static initialisation, when the processor data may not be set up yet, hence the
// explicit init call. SwapWordsWide may run only where this is true.
const bool HasByteShuffle = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

const bool HasWideByteShuffle = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Each stage takes what the one before left: of 15 words the first does 8, the second 4 and the
// plain loop 3. Without either processor feature the loop does them all.
void SwapWords(std::uint8_t* bytes, std::int64_t count)
{
    std::int64_t i = 0;
#if defined(__x86_64__)
    if (HasWideByteShuffle)
        i = SwapWordsWider(bytes, count);
    if (HasByteShuffle)
        i += SwapWordsWide(bytes + 4 * i, count - i);
#endif
    for (; i < count; ++i) {
        std::uint32_t pixel;
        std::memcpy(&pixel, bytes + 4 * i, 4);
        pixel = __builtin_bswap32(pixel);
        std::memcpy(bytes + 4 * i, &pixel, 4);
    }
}

}  // namespace

// Its own inverse, so BitmapBits can use it on both sides of a transfer. Pixels of other sizes
// than 16 or 32 bits are left alone.
void BitmapByteSwap(std::uint8_t* buffer, int width, int height, int depth)
{
    TraceLogF(TracePixmaps, "BitmapByteSwap: depth is <%d>, height <%d>, width <%d>\n", depth, height, width);
    const int bitsPerPixel = BitsOfDepth(depth);
    if (buffer == nullptr || width <= 0 || height <= 0 || (bitsPerPixel != 16 && bitsPerPixel != 32))
        return;
    const std::int64_t rowBytes = RowBytesOfBits(width, bitsPerPixel);
    if (bitsPerPixel == 16) {
        TraceLogF(TracePixmaps, "BitmapByteSwap: case 16 \n");
        // Goes row by row, as 16-bit rows can end in padding: 3 pixels take 6 bytes of an 8-byte
        // row, and the last 2 stay untouched.
        for (std::int64_t y = 0; y < height; ++y) {
            std::uint8_t* row = buffer + y * rowBytes;
            for (int x = 0; x < width; ++x)
                std::swap(row[2 * x], row[2 * x + 1]);
        }
        return;
    }
    TraceLogF(TracePixmaps, "BitmapByteSwap: case 32 \n");
    // Rows of 32-bit pixels have no padding: the whole image is one run of words.
    SwapWords(buffer, std::int64_t{width} * height);
}

void ntfbFlipRows(std::uint8_t* buffer, int width, int rows, int depth)
{
    const int bitsPerPixel = BitsOfDepth(depth);
    if (buffer == nullptr || width <= 0 || rows <= 1 || bitsPerPixel <= 0)
        return;
    const std::int64_t rowBytes = RowBytesOfBits(width, bitsPerPixel);
    auto* spare = static_cast<std::uint8_t*>(xalloc(rowBytes));
    if (spare == nullptr)
        return;
    // Swaps the outer rows inwards through one spare row: of 5 rows, 0 and 4, then 1 and 3 change
    // places and row 2 stays.
    for (std::int64_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
        std::memcpy(spare, buffer + top * rowBytes, static_cast<std::size_t>(rowBytes));
        std::memcpy(buffer + top * rowBytes, buffer + bottom * rowBytes, static_cast<std::size_t>(rowBytes));
        std::memcpy(buffer + bottom * rowBytes, spare, static_cast<std::size_t>(rowBytes));
    }
    xfree(spare);
}

// Packs in place from the first row on: rows move towards the start of the buffer, so a write
// cannot reach a source row still to be read. The fourth byte of each pixel is dropped.
void ntfbPack32To24(std::uint8_t* buffer, int width, int rows)
{
    if (buffer == nullptr || width <= 0 || rows <= 0)
        return;
    const std::int64_t wide = RowBytesOfBits(width, 32);
    const std::int64_t narrow = RowBytesOfBits(width, 24);
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::uint8_t* from = buffer + y * wide;
        std::uint8_t* to = buffer + y * narrow;
        for (std::int64_t x = 0; x < width; ++x) {
            // Moving forward never overtakes the source: the packed row is the shorter.
            const std::uint8_t b0 = from[4 * x], b1 = from[4 * x + 1], b2 = from[4 * x + 2];
            to[3 * x] = b0;
            to[3 * x + 1] = b1;
            to[3 * x + 2] = b2;
        }
        for (std::int64_t i = 3 * std::int64_t{width}; i < narrow; ++i)
            to[i] = 0;
    }
}

void ntfbUnpack24To32(std::uint8_t* buffer, int width, int rows)
{
    if (buffer == nullptr || width <= 0 || rows <= 0)
        return;
    const std::int64_t wide = RowBytesOfBits(width, 32);
    const std::int64_t narrow = RowBytesOfBits(width, 24);
    // Runs from the last pixel to the first because the rows grow: going forward, pixel 0 would
    // write bytes 0 to 3 and destroy byte 3, the start of pixel 1.
    for (std::int64_t y = rows - 1; y >= 0; --y) {
        const std::uint8_t* from = buffer + y * narrow;
        std::uint8_t* to = buffer + y * wide;
        for (std::int64_t x = width - 1; x >= 0; --x) {
            const std::uint8_t b0 = from[3 * x], b1 = from[3 * x + 1], b2 = from[3 * x + 2];
            to[4 * x] = b0;
            to[4 * x + 1] = b1;
            to[4 * x + 2] = b2;
            to[4 * x + 3] = 0;
        }
    }
}

void ntfbBitmapBitsDump(const char* title, const std::uint8_t* buffer, int width, int rows)
{
    if (!TrInFilter(TracePixmaps) || buffer == nullptr || width <= 0 || rows <= 0)
        return;
    constexpr std::size_t Most = 8189;
    std::string text = title;
    const std::int64_t rowBytes = RowBytesOfBits(width, 1);
    for (std::int64_t y = 0; y < rows && text.size() <= Most; ++y) {
        for (int x = 0; x < width && text.size() <= Most; ++x)
            text += (buffer[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1 ? '1' : '0';
        text += '\n';
    }
    if (text.size() > Most)
        text.resize(Most);
    text += "\n\n";
    TraceLogF(TracePixmaps, "%s", text.c_str());
}

void BitmapBits(PixmapRecord* pixmap, int width, int firstRow, int rows, std::uint8_t* buffer, int direction)
{
    if (pixmap == nullptr || buffer == nullptr || (direction != BitmapBitsWrite && direction != BitmapBitsRead))
        return;
    const int depth = pixmap->drawable.depth;
    const int bitsPerPixel = BitsOfDepth(depth);
    // Nothing to move, and a DIB of no pixels is no DIB.
    if (width <= 0 || rows <= 0 || firstRow < 0 || bitsPerPixel <= 0)
        return;
    HDC context = GetDC(DisplayInfo.mainWindow);
    if (context == nullptr)
        return;
    TraceLogF(TracePixmaps, "BitmapBits: depth=<%d>, bitsPerPixel=<%d>\n", depth, bitsPerPixel);
    const bool win32s = DisplayInfo.WindowsPlatformId == 0;
    const int bitCount = win32s && bitsPerPixel > 24 ? 24 : bitsPerPixel;
    // The palette has to be settled before the transfer, since DIB_PAL_COLORS indices are resolved
    // through the one selected in the context.
    HPALETTE previous = ntfbSetPalette(context, nullptr);
    DibHeader dib;
    FillDibHeader(&dib, pixmap, width, rows, bitCount, win32s);
    const BITMAPINFO* info = reinterpret_cast<const BITMAPINFO*>(&dib);
    // A 1-bit image carries black and white quads even on a palette display, so it needs
    // DIB_RGB_COLORS.
    const UINT usage = DisplayInfo.sizePalette != 0 && depth != 1 ? DIB_PAL_COLORS : DIB_RGB_COLORS;
    const bool packed = bitCount != bitsPerPixel;
    if (direction == BitmapBitsWrite) {
        // Swap and flip measure rows by the pixmap's depth, so both must come before packing
        // narrows the rows, and after the unpacking on the way back.
        BitmapByteSwap(buffer, width, rows, depth);
        if (win32s)
            ntfbFlipRows(buffer, width, rows, depth);
        if (packed)
            ntfbPack32To24(buffer, width, rows);
        // GDI needs the bitmap not to be selected into a device context while SetDIBits or
        // GetDIBits uses it.
        ntfbPixmapDeselectBitmap(pixmap);
        ntfbPixmapGetBitmap(pixmap);
        SetDIBits(context, pixmap->bitmap, static_cast<UINT>(firstRow), static_cast<UINT>(rows), buffer, info, usage);
        ntfbPixmapReleaseBitmap(pixmap);
    } else {
        ntfbPixmapDeselectBitmap(pixmap);
        ntfbPixmapGetBitmap(pixmap);
        GetDIBits(context, pixmap->bitmap, static_cast<UINT>(firstRow), static_cast<UINT>(rows), buffer,
                  reinterpret_cast<BITMAPINFO*>(&dib), usage);
        ntfbPixmapReleaseBitmap(pixmap);
    }
    // Back to X image rows: the written buffer as the caller gave it, the read one as asked.
    if (packed)
        ntfbUnpack24To32(buffer, width, rows);
    if (win32s)
        ntfbFlipRows(buffer, width, rows, depth);
    BitmapByteSwap(buffer, width, rows, depth);
    if (bitCount == 1)
        ntfbBitmapBitsDump(direction == BitmapBitsWrite ? "Dumping SetDIBits:\n" : "Dumping GetDIBits:\n", buffer,
                           width, rows);
    ntfbRestorePalette(context, previous);
    ReleaseDC(DisplayInfo.mainWindow, context);
}

void ntfbPutImageBits(PixmapRecord* pixmap, int width, int firstRow, int rows, std::uint8_t* buffer)
{
    BitmapBits(pixmap, width, firstRow, rows, buffer, BitmapBitsWrite);
}

void ntfbGetImageBits(PixmapRecord* pixmap, int width, int firstRow, int rows, std::uint8_t* buffer)
{
    BitmapBits(pixmap, width, firstRow, rows, buffer, BitmapBitsRead);
}

// The buffer must hold the whole pixmap, its height times the 32-bit padded row size;
// ntfbBitmapToRegion allocates just that.
void ntfbRegionBits(PixmapRecord* pixmap, std::uint8_t* buffer)
{
    if (pixmap != nullptr)
        BitmapBits(pixmap, pixmap->drawable.width, 0, pixmap->drawable.height, buffer, BitmapBitsRead);
}
