// Device-independent bitmaps: SetDIBits, GetDIBits and CreateDIBitmap. Every header field is
// checked before a byte moves, since the clipboard hands in DIBs from other programs.

#include "win32/desktop/display_profile.h"
#include "win32/gdi32/bitmap.h"
#include "win32/gdi32/test_hooks.h"

#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace win32::gdi {

namespace {

// One colour's place in a pixel, as MakeChannel derives it: mask 0x07E0 gives shift 5 and 6 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

// What ParseHeader leaves of a header it accepted; the row and pixel code works from this and not
// from the header. The row count is positive, with the header's sign moved to topDown. colorTable
// is set for 8 bits and fewer and points into the caller's BITMAPINFO, so it lives no longer than
// that; above 8 bits the channels are set instead.
struct DibLayout {
    int width = 0;
    int rows = 0;
    bool topDown = false;
    int bitCount = 0;
    std::int64_t rowBytes = 0;
    std::array<Channel, 3> channels{};  // red, green, blue for 16 and 32 bits
    const std::uint8_t* colorTable = nullptr;
    int colorCount = 0;
};

// Accepts a mask that is nonzero, fits the pixel and is one unbroken run of ones; *out is written
// only on success.
bool MakeChannel(std::uint32_t mask, int bitCount, Channel* out)
{
    // The bitCount test comes before the shift because shifting a 32-bit value by 32 is undefined.
    if (mask == 0 || (bitCount < 32 && (mask >> bitCount) != 0))
        return false;
    const int shift = std::countr_zero(mask);
    const std::uint32_t shifted = mask >> shift;
    // Adding 1 to a run of ones carries past all of it: 0x3F & 0x40 is 0, while a mask with a gap
    // such as 5 leaves 5 & 6 = 4.
    if ((shifted & (shifted + 1)) != 0)  // not one run of ones
        return false;
    const int bits = std::popcount(mask);
    if (bits > 8 * 4)
        return false;
    *out = Channel{mask, shift, bits};
    return true;
}

// On false, *out may be partly filled, so callers must give up without using it. The pixel data
// itself is not looked at here.
bool ParseHeader(const BITMAPINFO* bmi, DibLayout* out)
{
    if (bmi == nullptr)
        return false;
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 124)
        return false;
    if (h.biPlanes != 1)
        return false;
    const int bits = h.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bits == 16 || bits == 32)))
        return false;
    // INT32_MIN is refused because the negation below would overflow; a negative height otherwise
    // means the top row comes first.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return false;
    out->width = h.biWidth;
    out->rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    out->topDown = h.biHeight < 0;
    out->bitCount = bits;
    // Rows are padded to whole 32-bit units: 33 columns of 1 bit give (33 + 31) / 32 * 4 = 8
    // bytes, 3 columns of 24 bits give 12. The product is taken in 64 bits, as width times depth
    // can exceed an int.
    out->rowBytes = (std::int64_t{h.biWidth} * bits + 31) / 32 * 4;
    if (out->rowBytes * out->rows > BitmapLimit())
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(bmi);
    if (bits <= 8) {
        const std::uint32_t most = 1u << bits;
        // Holds the count to what the pixel depth can address, which keeps the loops that fill
        // lookup tables by entry number in range.
        if (h.biClrUsed > most)
            return false;
        // A count of 0 means a full table, 16 entries at 4 bits. The table begins after biSize
        // bytes, so longer headers are stepped over.
        out->colorCount = h.biClrUsed != 0 ? static_cast<int>(h.biClrUsed) : static_cast<int>(most);
        out->colorTable = bytes + h.biSize;
        return true;
    }
    std::uint32_t masks[3];
    if (h.biCompression == BI_BITFIELDS) {
        // The masks directly follow the 40 basic header bytes; longer header versions have their
        // mask fields at that same offset.
        std::memcpy(masks, bytes + sizeof(BITMAPINFOHEADER), sizeof masks);
    } else if (bits == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else {
        masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    }
    if (bits == 24)
        masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    for (int i = 0; i < 3; ++i)
        if (!MakeChannel(masks[i], bits, &out->channels[static_cast<std::size_t>(i)]))
            return false;
    // Overlapping masks would make one pixel bit count for two colours, and RgbToChannels could
    // not write them independently.
    if ((masks[0] & masks[1]) != 0 || (masks[0] & masks[2]) != 0 || (masks[1] & masks[2]) != 0)
        return false;
    return true;
}

// Takes the value of column x from a packed row. In the small depths the leftmost pixel sits in
// the highest bits: at 1 bit, x = 10 is byte 1 shifted right by 5; at 4 bits, x = 3 is the low
// half of byte 1. The result is below 2 to the power of bits, so at 8 bits and fewer it can index
// SetDIBits' table directly.
std::uint32_t ReadDibPixel(const std::uint8_t* row, int bits, int x)
{
    switch (bits) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (row[x >> 1] >> (x & 1 ? 0 : 4)) & 0xF;
    case 8:
        return row[x];
    case 16:
        return row[2 * x] | (row[2 * x + 1] << 8);
    case 24:
        return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    default: {
        std::uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v;
    }
    }
}

// The reverse of ReadDibPixel. The 1-bit and 4-bit cases only OR bits in, so the row must be
// zeroed beforehand, as GetDIBits does; the wider cases overwrite their bytes.
void WriteDibPixel(std::uint8_t* row, int bits, int x, std::uint32_t v)
{
    switch (bits) {
    case 1:
        if (v & 1)
            row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
        return;
    case 4:
        row[x >> 1] = static_cast<std::uint8_t>(row[x >> 1] | ((v & 0xF) << (x & 1 ? 0 : 4)));
        return;
    case 8:
        row[x] = static_cast<std::uint8_t>(v);
        return;
    case 16:
        row[2 * x] = static_cast<std::uint8_t>(v);
        row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        return;
    case 24:
        row[3 * x] = static_cast<std::uint8_t>(v);
        row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        row[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
        return;
    default:
        std::memcpy(row + 4 * x, &v, 4);
        return;
    }
}

// The colour a table entry of the DIB names, as a COLORREF the DC resolves.
COLORREF TableColor(const DibLayout& dib, UINT usage, int index)
{
    // With DIB_PAL_COLORS the table holds 16-bit palette indices rather than 4-byte colours, hence
    // the different step. Both kinds are read with memcpy, which needs no alignment of the
    // caller's table.
    if (usage == DIB_PAL_COLORS) {
        WORD entry;
        std::memcpy(&entry, dib.colorTable + 2 * index, 2);
        return PALETTEINDEX(entry);
    }
    RGBQUAD q;
    std::memcpy(&q, dib.colorTable + 4 * index, 4);
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// Splits a pixel into its three channels and brings each to 8 bits.
COLORREF ChannelsToRgb(const DibLayout& dib, std::uint32_t v)
{
    std::uint8_t c[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const Channel& ch = dib.channels[i];
        std::uint32_t value = (v & ch.mask) >> ch.shift;
        int bits = ch.bits;
        // A channel wider than 8 bits keeps its top 8: a 10-bit 0x3FF becomes 0xFF. Narrower ones
        // go to WidenChannel with their own width.
        if (bits > 8) {
            value >>= bits - 8;
            bits = 8;
        }
        c[i] = desktop::WidenChannel(value, bits);
    }
    return RGB(c[0], c[1], c[2]);
}

// The reverse of ChannelsToRgb. A narrow channel drops low bits (0xFF into 5 bits is 0x1F); a wide
// one gets zeros below (0xFF into 10 bits is 0x3FC). Bits outside the three masks stay 0.
std::uint32_t RgbToChannels(const DibLayout& dib, desktop::Rgb rgb)
{
    const std::uint8_t c[3] = {rgb.red, rgb.green, rgb.blue};
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const Channel& ch = dib.channels[i];
        const std::uint32_t value = ch.bits >= 8 ? std::uint32_t{c[i]} << (ch.bits - 8) : c[i] >> (8 - ch.bits);
        v |= (value << ch.shift) & ch.mask;
    }
    return v;
}

// True when the DIB's values are the surface's own pixels (32-bit or 16-bit bit fields with
// the surface's masks): they then pass unconverted, as the colour round trip would leave them.
bool DeviceLayout(const DibLayout& dib, PixelFormat format)
{
    // ParseHeader fills in masks for uncompressed DIBs too, so a plain 32-bit DIB matches Xrgb32
    // and a plain 16-bit one matches Rgb555; Rgb565 needs explicit bit fields.
    const auto masks = [&](std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
        return dib.channels[0].mask == red && dib.channels[1].mask == green && dib.channels[2].mask == blue;
    };
    switch (format) {
    case PixelFormat::Xrgb32:
        return dib.bitCount == 32 && masks(0xFF0000, 0x00FF00, 0x0000FF);
    case PixelFormat::Rgb565:
        return dib.bitCount == 16 && masks(0xF800, 0x07E0, 0x001F);
    case PixelFormat::Rgb555:
        return dib.bitCount == 16 && masks(0x7C00, 0x03E0, 0x001F);
    default:
        return false;
    }
}

// The memory row of image row k (0 at the top) of a DIB of `rows` rows.
const std::uint8_t* DibRow(const void* bits, const DibLayout& dib, int rows, int k)
{
    // `rows` is the number of rows in the caller's buffer, which can be less than the header's
    // height. Bottom-up with 4 rows, image row 0 is memory row 3; passing another count would
    // shift the picture.
    const int memoryRow = dib.topDown ? k : rows - 1 - k;
    return static_cast<const std::uint8_t*>(bits) + dib.rowBytes * memoryRow;
}

// RGBQUAD lists blue first, so the second entry, {0, 0, 128, 0}, is dark red. The position in the
// array is the 4-bit pixel value.
constexpr std::array<RGBQUAD, 16> kSixteenColors = {{
    {0, 0, 0, 0},
    {0, 0, 128, 0},
    {0, 128, 0, 0},
    {0, 128, 128, 0},
    {128, 0, 0, 0},
    {128, 0, 128, 0},
    {128, 128, 0, 0},
    {192, 192, 192, 0},
    {128, 128, 128, 0},
    {0, 0, 255, 0},
    {0, 255, 0, 0},
    {0, 255, 255, 0},
    {255, 0, 0, 0},
    {255, 0, 255, 0},
    {255, 255, 0, 0},
    {255, 255, 255, 0},
}};

// The colour table GetDIBits reports with RGB colours: the device's own colours.
std::vector<RGBQUAD> DeviceColorTable(const DeviceContext& dc, PixelFormat format, int bitCount, int count)
{
    std::vector<RGBQUAD> table(static_cast<std::size_t>(count), RGBQUAD{0, 0, 0, 0});
    for (int i = 0; i < count; ++i) {
        RGBQUAD& q = table[static_cast<std::size_t>(i)];
        if (bitCount == 1 || format == PixelFormat::Mono) {
            // Pixel 0 is black and 1 is white; further entries of a larger table stay black.
            const std::uint8_t v = i == 1 ? 255 : 0;
            if (i < 2)
                q = RGBQUAD{v, v, v, 0};
        } else if (bitCount == 4) {
            // In range because ParseHeader allows no more than 16 entries at 4 bits.
            q = kSixteenColors[static_cast<std::size_t>(i)];
        } else {
            // A Pal8 surface goes through PixelToRgb, so a memory DC's own palette shows in the
            // table. Other formats are given the system palette's colours, and GetDIBits then
            // matches pixels to the nearest one.
            const desktop::Rgb c = format == PixelFormat::Pal8
                                       ? PixelToRgb(dc, format, static_cast<std::uint32_t>(i))
                                       : desktop::DeviceToRgb(PixelFormat::Pal8, static_cast<std::uint32_t>(i));
            q = RGBQUAD{c.blue, c.green, c.red, 0};
        }
    }
    return table;
}

// Short rows (the planes of small images) without a call: two copies of eight bytes, which
// may overlap.
inline void CopyWholeBytes(std::uint8_t* out, const std::uint8_t* row, int count)
{
    // Two 8-byte copies cover 8 to 16 bytes: for 11 they write bytes 0-7 and 3-10. Above 16 a gap
    // would open between them, and below 8 they would reach outside the row.
    if (count < 8 || count > 16) {
        std::memcpy(out, row, static_cast<std::size_t>(count));
        return;
    }
    std::uint64_t head, tail;
    std::memcpy(&head, row, 8);
    std::memcpy(&tail, row + count - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + count - 8, &tail, 8);
}

// 1-bit rows into a 1-bit surface whose table is black then white, the commonest DIB of all
// (every plane of an XYPixmap image is one): the rows' bytes as they are, the bits past the
// last column kept, in one loop. Answers the rows copied.
int CopyMonoRows(Surface& surface, UINT start, int rows, const void* bits, const DibLayout& dib, int columns)
{
    // In 64 bits, so that a start row past the bottom gives a negative count and not a huge one:
    // height 64 with start 100 is -36, and nothing is copied.
    const std::int64_t count = std::min<std::int64_t>(rows, std::int64_t{surface.Height()} - start);
    if (count <= 0)
        return 0;
    const int whole = columns / 8;
    const int rest = columns % 8;
    // The low bits of the last byte that belong to the surface: 3 leftover columns give 0x1F, so
    // the top 3 bits come from the DIB and the other 5 are kept.
    const auto keep = static_cast<std::uint8_t>(0xFF >> rest);
    const std::int64_t stride = surface.Stride();
    std::uint8_t* out = surface.Row(static_cast<int>(start));
    for (int k = 0; k < count; ++k, out += stride) {
        // The row lookup takes `rows`, not the clipped `count`, because a bottom-up buffer is laid
        // out for all the rows the caller passed.
        const std::uint8_t* row = DibRow(bits, dib, rows, k);
        CopyWholeBytes(out, row, whole);
        if (rest != 0)
            out[whole] = static_cast<std::uint8_t>((out[whole] & keep) | (row[whole] & ~keep));
    }
    return static_cast<int>(count);
}

// Rows whose DIB values are the surface's own bytes move without unpacking each pixel: 32-bit
// pixels in the display's layout (the unused byte cleared), and 1-bit rows into a 1-bit
// surface whose two table colours are black and white in either order or the same.
bool CopyRowInPlace(Surface& surface, int y, const std::uint8_t* row, const DibLayout& dib, int columns,
                    bool deviceLayout, std::span<const std::uint32_t> lut)
{
    std::uint8_t* out = surface.Row(y);
    if (deviceLayout && dib.bitCount == 32 && surface.Format() == PixelFormat::Xrgb32) {
        int x = 0;
#if defined(__x86_64__)
        // Four pixels at a time, the unused byte cleared on the way.
        const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
        for (; x + 4 <= columns; x += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                             _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x)), keep));
#endif
        // Finishes what the four-pixel loop left, such as the last 2 of 10 columns; on other
        // processors it does the whole row.
        for (; x < columns; ++x) {
            std::uint32_t v;
            std::memcpy(&v, row + 4 * x, 4);
            v &= 0xFFFFFF;
            std::memcpy(out + 4 * x, &v, 4);
        }
        return true;
    }
    // False means nothing has been written and the caller must convert the row. The table is empty
    // above 8 bits, which the size test also covers.
    if (dib.bitCount != 1 || surface.Format() != PixelFormat::Mono || lut.size() < 2)
        return false;
    // The byte that eight 0 bits and eight 1 bits of the DIB turn into on the surface.
    const std::uint8_t zero = (lut[0] & 1) != 0 ? 0xFF : 0x00;
    const std::uint8_t one = (lut[1] & 1) != 0 ? 0xFF : 0x00;
    const int whole = columns / 8;
    if (zero == 0x00 && one == 0xFF) {
        CopyWholeBytes(out, row, whole);
    } else {
        // Eight bytes at a time: each byte is the row's, its inverse, or a constant.
        const std::uint64_t zeros = zero == 0xFF ? ~std::uint64_t{0} : 0;
        const std::uint64_t ones = one == 0xFF ? ~std::uint64_t{0} : 0;
        int i = 0;
        for (; i + 8 <= whole; i += 8) {
            std::uint64_t v;
            std::memcpy(&v, row + i, 8);
            // Each 1 bit selects from `ones` and each 0 bit from `zeros`. White then black has
            // zeros all set and ones clear, which leaves ~v; two white entries give all ones
            // whatever v is.
            v = (v & ones) | (~v & zeros);
            std::memcpy(out + i, &v, 8);
        }
        for (; i < whole; ++i)
            out[i] = static_cast<std::uint8_t>((row[i] & one) | (~row[i] & zero));
    }
    // The last, partly used byte: the DIB supplies the leading bits and the surface keeps its own
    // beyond the last column.
    if (const int rest = columns % 8; rest != 0) {
        const auto keep = static_cast<std::uint8_t>(0xFF >> rest);
        const auto bits = static_cast<std::uint8_t>((row[whole] & one) | (~row[whole] & zero));
        out[whole] = static_cast<std::uint8_t>((out[whole] & keep) | (bits & ~keep));
    }
    return true;
}

// The reverse for GetDIBits, the whole row written (zeros past the surface's pixels): 32-bit
// pixels in the display's layout, and a 1-bit surface into a 1-bit DIB whose table lists the
// device's two colours in pixel order.
bool CopyRowOut(const Surface& surface, int y, std::uint8_t* row, const DibLayout& dib, int columns, bool sameValues)
{
    // sameValues is the caller's word that surface pixels and DIB values agree; without it nothing
    // is written and GetDIBits converts the row.
    if (!sameValues)
        return false;
    const std::uint8_t* in = surface.Row(y);
    std::int64_t used = 0;
    if (dib.bitCount == 32 && surface.Format() == PixelFormat::Xrgb32) {
        used = 4 * std::int64_t{columns};
        std::memcpy(row, in, static_cast<std::size_t>(used));
    } else if (dib.bitCount == 1 && surface.Format() == PixelFormat::Mono) {
        const int whole = columns / 8;
        std::memcpy(row, in, static_cast<std::size_t>(whole));
        used = whole;
        if (const int rest = columns % 8; rest != 0)
            row[used++] = static_cast<std::uint8_t>(in[whole] & ~(0xFF >> rest));
    } else {
        return false;
    }
    // Clears the columns past the surface's width and the row padding, so the caller's buffer
    // holds no leftovers. `columns` is at most the DIB's width, so the length cannot be negative.
    std::memset(row + used, 0, static_cast<std::size_t>(dib.rowBytes - used));
    return true;
}

}  // namespace

}  // namespace win32::gdi

namespace win32 {

using namespace win32::gdi;

// Writes DIB rows into the bitmap from surface row `start` down and returns how many were written,
// 0 on failure. Table colours are resolved once, through the DC's palette; then each row takes the
// cheapest path that fits: copied as bytes, unpacked without colour conversion, or converted pixel
// by pixel. The DC serves colour resolution only; its own surface is not drawn on.
int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi,
              UINT ColorUse)
{
    OVX_GDI_CALL("SetDIBits");
    DeviceContext* dc = LookupDC(hdc);
    BitmapObject* bitmap = LookupBitmap(hbm);
    DibLayout dib;
    if (dc == nullptr || bitmap == nullptr || lpBits == nullptr || !ParseHeader(lpbmi, &dib))
        return 0;
    if (ColorUse != DIB_RGB_COLORS && ColorUse != DIB_PAL_COLORS)
        return 0;
    // The platform forbids this while the bitmap is selected; the device layer relies on it,
    // so it is done and counted for the tests to watch.
    if (bitmap->selectedIn != nullptr)
        ++Misuse().selectedBitmapWrites;
    Surface& surface = bitmap->surface;
    const PixelFormat format = surface.Format();
    // The caller may offer more lines than the header describes; the header's height is the limit.
    // Columns are cut to the narrower of DIB and surface.
    const int rows = static_cast<int>(std::min<std::int64_t>(cLines, dib.rows));
    const int columns = std::min(dib.width, surface.Width());
    // On the stack: every plane of an XYPixmap image comes through here with its two colours.
    std::array<std::uint32_t, 256> table;
    std::span<std::uint32_t> lut;
    if (dib.bitCount <= 8) {
        // Sized by pixel depth and not by colour count, so every value a pixel can hold has an
        // entry: a 4-bit DIB with 3 colours maps values 3 to 15 to device pixel 0.
        lut = std::span(table).first(std::size_t{1} << dib.bitCount);
        std::fill(lut.begin(), lut.end(), 0u);
        for (int i = 0; i < dib.colorCount; ++i)
            lut[static_cast<std::size_t>(i)] = ResolveColor(*dc, format, TableColor(dib, ColorUse, i));
    }
    // The commonest case leaves here, before the per-row choices below. Any other pair of table
    // colours is handled by CopyRowInPlace.
    if (dib.bitCount == 1 && format == PixelFormat::Mono && (lut[0] & 1) == 0 && (lut[1] & 1) == 1)
        return CopyMonoRows(surface, start, rows, lpBits, dib, columns);
    // Only rows that are not copied in place need a row of values.
    std::vector<std::uint32_t> values;
    const bool deviceLayout = DeviceLayout(dib, format);
    int copied = 0;
    for (int k = 0; k < rows; ++k) {
        // Added in 64 bits because start is an unsigned caller value that could wrap. Rows below
        // the surface are dropped and not counted.
        const std::int64_t target = std::int64_t{start} + k;
        if (target >= surface.Height())
            break;
        const std::uint8_t* row = DibRow(lpBits, dib, rows, k);
        if (CopyRowInPlace(surface, static_cast<int>(target), row, dib, columns, deviceLayout, lut)) {
            ++copied;
            continue;
        }
        values.resize(static_cast<std::size_t>(columns));
        if (deviceLayout) {
            // The values are already device pixels, so only the bits that carry no colour are
            // masked off.
            const std::uint32_t significant = desktop::SignificantMask(format);
            for (int x = 0; x < columns; ++x)
                values[static_cast<std::size_t>(x)] = ReadDibPixel(row, dib.bitCount, x) & significant;
            surface.WriteRow(0, static_cast<int>(target), columns, values.data());
            ++copied;
            continue;
        }
        for (int x = 0; x < columns; ++x) {
            const std::uint32_t v = ReadDibPixel(row, dib.bitCount, x);
            // Small depths look up the resolved table; deeper pixels are resolved one at a time.
            values[static_cast<std::size_t>(x)] = dib.bitCount <= 8 ? lut[v]
                                                                    : ResolveColor(*dc, format, ChannelsToRgb(dib, v));
        }
        surface.WriteRow(0, static_cast<int>(target), columns, values.data());
        ++copied;
    }
    return copied;
}

// Fills in the colour table or zero masks of *lpbmi and copies rows out of the bitmap, returning
// the number of rows. With a null lpvBits the header parts are still filled and the rows are
// counted without being copied.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, BITMAPINFO* lpbmi, UINT usage)
{
    OVX_GDI_CALL("GetDIBits");
    DeviceContext* dc = LookupDC(hdc);
    BitmapObject* bitmap = LookupBitmap(hbm);
    if (dc == nullptr || bitmap == nullptr || lpbmi == nullptr || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS))
        return 0;
    const Surface& surface = bitmap->surface;
    const PixelFormat format = surface.Format();
    // Masks left 0 are the device's own. They are filled into a copy first, so that a header
    // that fails its checks leaves the caller's memory as it was.
    alignas(4) std::uint8_t local[sizeof(BITMAPINFOHEADER) + 3 * sizeof(DWORD)];
    const BITMAPINFO* checked = lpbmi;
    bool masksFilled = false;
    // ParseHeader accepts bit fields at 16 and 32 bits only, so a layout parsed from the local
    // copy has no colour table pointer into it.
    if (lpbmi->bmiHeader.biCompression == BI_BITFIELDS) {
        std::memcpy(local, lpbmi, sizeof local);
        std::uint32_t masks[3];
        std::memcpy(masks, local + sizeof(BITMAPINFOHEADER), sizeof masks);
        if (masks[0] == 0 && masks[1] == 0 && masks[2] == 0) {
            // A 16-bit request gets 5-6-5 masks from an Rgb565 surface and 5-5-5 from any other;
            // the remaining depths get the Xrgb32 masks.
            const bool sixteen = lpbmi->bmiHeader.biBitCount == 16;
            const desktop::ChannelLayout ch = desktop::ChannelsOf(sixteen && format == PixelFormat::Rgb565
                                                                      ? PixelFormat::Rgb565
                                                                  : sixteen ? PixelFormat::Rgb555
                                                                            : PixelFormat::Xrgb32);
            const std::uint32_t device[3] = {ch.redMask, ch.greenMask, ch.blueMask};
            std::memcpy(local + sizeof(BITMAPINFOHEADER), device, sizeof device);
            masksFilled = true;
        }
        checked = reinterpret_cast<const BITMAPINFO*>(local);
    }
    DibLayout dib;
    if (!ParseHeader(checked, &dib))
        return 0;
    // The caller's masks are changed only now that the header has been accepted.
    if (masksFilled)
        std::memcpy(reinterpret_cast<std::uint8_t*>(lpbmi) + sizeof(BITMAPINFOHEADER),
                    local + sizeof(BITMAPINFOHEADER), 3 * sizeof(DWORD));
    if (bitmap->selectedIn != nullptr)
        ++Misuse().selectedBitmapReads;

    // Pixel -> DIB value, by table for the small formats.
    std::vector<std::uint32_t> indexOfPixel;
    std::vector<RGBQUAD> rgbTable;
    if (dib.bitCount <= 8) {
        auto* table = reinterpret_cast<std::uint8_t*>(lpbmi) + lpbmi->bmiHeader.biSize;
        // The table becomes the plain run 0, 1, 2 and so on, and deviceOfIndex notes which device
        // pixel each index resolves to in this DC.
        if (usage == DIB_PAL_COLORS) {
            std::vector<std::uint32_t> deviceOfIndex(static_cast<std::size_t>(dib.colorCount));
            for (int i = 0; i < dib.colorCount; ++i) {
                const WORD w = static_cast<WORD>(i);
                std::memcpy(table + 2 * i, &w, 2);
                deviceOfIndex[static_cast<std::size_t>(i)] = ResolveColor(*dc, format, PALETTEINDEX(w));
            }
            if (format == PixelFormat::Mono || format == PixelFormat::Pal8) {
                // Inverts deviceOfIndex, one slot per possible pixel. Indices past the palette's
                // end resolve to pixel 0 as well, so the break matters: the lowest match wins and
                // pixel 0 keeps index 0. A pixel that no index reaches also reads as 0.
                indexOfPixel.assign(format == PixelFormat::Mono ? 2 : 256, 0);
                for (std::size_t p = 0; p < indexOfPixel.size(); ++p)
                    for (int i = 0; i < dib.colorCount; ++i)
                        if (deviceOfIndex[static_cast<std::size_t>(i)] == p) {
                            indexOfPixel[p] = static_cast<std::uint32_t>(i);
                            break;
                        }
            }
        } else {
            rgbTable = DeviceColorTable(*dc, format, dib.bitCount, dib.colorCount);
            std::memcpy(table, rgbTable.data(), rgbTable.size() * sizeof(RGBQUAD));
        }
    }
    std::vector<PALETTEENTRY> nearestTable;
    // The same colours in the form NearestEntry takes, in the same order, so its result is
    // directly the DIB's index.
    for (const RGBQUAD& q : rgbTable)
        nearestTable.push_back(PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    const bool deviceLayout = DeviceLayout(dib, format);
    // Converts one surface pixel to a DIB value, with the exact mappings tried before the colour
    // search: same layout, channel packing, palette index, and pixel order of the reported table.
    auto toDib = [&](std::uint32_t pixel) -> std::uint32_t {
        if (deviceLayout)
            return pixel;
        if (dib.bitCount > 8)
            return RgbToChannels(dib, PixelToRgb(*dc, format, pixel));
        if (!indexOfPixel.empty())
            return indexOfPixel[pixel];
        // The device's own table lists the device's colours in pixel order.
        if (!rgbTable.empty() && ((format == PixelFormat::Pal8 && dib.bitCount == 8) || format == PixelFormat::Mono) &&
            pixel < static_cast<std::uint32_t>(dib.colorCount))
            return pixel;
        const desktop::Rgb c = PixelToRgb(*dc, format, pixel);
        if (nearestTable.empty())
            return 0;
        // Reached, for example, when a true-colour surface is read into an 8-bit DIB; ties go to
        // the lower index.
        return static_cast<std::uint32_t>(NearestEntry(nearestTable, RGB(c.red, c.green, c.blue)));
    };

    const int rows = static_cast<int>(std::min<std::int64_t>(cLines, dib.rows));
    int copied = 0;
    const int columns = std::min(dib.width, surface.Width());
    // Only rows that need converting use it: a row copied as it is needs no allocation.
    std::vector<std::uint32_t> values;
    for (int k = 0; k < rows; ++k) {
        const std::int64_t source = std::int64_t{start} + k;
        if (source >= surface.Height())
            break;
        // Counted before the null test, so asking without a buffer gives the same number as a real
        // copy.
        ++copied;
        if (lpvBits == nullptr)
            continue;
        auto* row = const_cast<std::uint8_t*>(DibRow(lpvBits, dib, rows, k));
        // For 1 bit the values agree when the RGB table was written with both entries, black then
        // white. With palette indices rgbTable is empty, and the row goes through indexOfPixel
        // instead.
        if (CopyRowOut(surface, static_cast<int>(source), row, dib, columns,
                       deviceLayout || (format == PixelFormat::Mono && dib.bitCount == 1 && !rgbTable.empty() &&
                                        dib.colorCount >= 2)))
            continue;
        // WriteDibPixel ORs the small depths into place, and columns past the surface must read as
        // 0.
        std::memset(row, 0, static_cast<std::size_t>(dib.rowBytes));
        values.resize(static_cast<std::size_t>(columns));
        surface.ReadRow(0, static_cast<int>(source), columns, values.data());
        for (int x = 0; x < columns; ++x)
            WriteDibPixel(row, dib.bitCount, x, toDib(values[static_cast<std::size_t>(x)]));
    }
    return copied;
}

// Makes a bitmap in the format CompatibleFormat gives for hdc, not in the header's depth, and with
// CBM_INIT fills it through SetDIBits. Size comes from pbmih, while pbmi describes the pixels.
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
                       const BITMAPINFO* pbmi, UINT iUsage)
{
    OVX_GDI_CALL("CreateDIBitmap");
    PixelFormat format;
    // Zero sizes are refused here because NewBitmap would turn them into a 1 x 1 bitmap, and
    // INT32_MIN because it cannot be negated.
    if (pbmih == nullptr || pbmih->biSize < sizeof(BITMAPINFOHEADER) || pbmih->biWidth <= 0 || pbmih->biHeight == 0 ||
        pbmih->biHeight == INT32_MIN || !CompatibleFormat(hdc, &format))
        return nullptr;
    const int rows = pbmih->biHeight < 0 ? -pbmih->biHeight : pbmih->biHeight;
    HBITMAP hbm = NewBitmap(format, pbmih->biWidth, rows);
    // Without CBM_INIT the bitmap is returned with its all-0 pixels, and pjBits and pbmi are not
    // looked at.
    if (hbm == nullptr || (flInit & CBM_INIT) == 0)
        return hbm;
    // Copying starts at row 0, so 0 rows means SetDIBits refused its input. The bitmap is then
    // deleted, as the caller gets no handle to free it with.
    if (pjBits == nullptr || SetDIBits(hdc, hbm, 0, static_cast<UINT>(rows), pjBits, pbmi, iUsage) == 0) {
        (void)DeleteObject(hbm);
        return nullptr;
    }
    return hbm;
}

}  // namespace win32
