/*
 * Stores rectangles of pixels in six formats and converts between their packed bytes and plain
 * 32-bit pixel values. Allocate sets the format and the row stride that all later access relies
 * on; single pixels, runs of a row and raw byte copies then work on that one buffer. The pixel and
 * row functions check no coordinates, so callers clip first. Each way of writing here masks or
 * clears the bits a format does not use, which lets 32-bit rows be read back by a plain copy.
 */
#include "win32/desktop/surface.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace win32::desktop {

int BitsPerPixel(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Mono:
        return 1;
    case PixelFormat::Pal8:
        return 8;
    case PixelFormat::Rgb565:
    case PixelFormat::Rgb555:
        return 16;
    case PixelFormat::Rgb24:
        return 24;
    case PixelFormat::Xrgb32:
        return 32;
    }
    return 0;
}

std::uint32_t SignificantMask(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Mono:
        return 0x1;
    case PixelFormat::Pal8:
        return 0xFF;
    case PixelFormat::Rgb565:
        return 0xFFFF;
    case PixelFormat::Rgb555:
        return 0x7FFF;
    case PixelFormat::Rgb24:
    case PixelFormat::Xrgb32:
        return 0xFFFFFF;
    }
    return 0;
}

std::int64_t RowBytes(PixelFormat format, std::int64_t width)
{
    // Rounds up to whole 16-bit words: 3 pixels of Pal8 are 24 bits, (24 + 15) / 16 = 2 words, so
    // 4 bytes. A single Mono pixel still takes 2 bytes.
    return 2 * ((width * BitsPerPixel(format) + 15) / 16);
}

bool IsTrueColor(PixelFormat format)
{
    return format != PixelFormat::Mono && format != PixelFormat::Pal8;
}

ChannelLayout ChannelsOf(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Rgb565:
        return {0xF800, 0x07E0, 0x001F, 11, 5, 0, 5, 6, 5};
    case PixelFormat::Rgb555:
        return {0x7C00, 0x03E0, 0x001F, 10, 5, 0, 5, 5, 5};
    case PixelFormat::Rgb24:
    case PixelFormat::Xrgb32:
        return {0xFF0000, 0x00FF00, 0x0000FF, 16, 8, 0, 8, 8, 8};
    default:
        // Mono and Pal8 values have no colour channels; with 0 bits each, WidenChannel gives 0 for
        // them.
        return {0, 0, 0, 0, 0, 0, 0, 0, 0};
    }
}

// The value must fit in `bits` bits, or its excess would mix into the copies. For the 5-bit value
// 10101 the loop runs twice and gives 1010110101, ten bits; dropping the lowest two leaves
// 10101101, or 0xAD. All ones always widen to 0xFF, and 0 stays 0.
std::uint8_t WidenChannel(std::uint32_t value, int bits)
{
    if (bits <= 0)
        return 0;
    if (bits >= 8)
        return static_cast<std::uint8_t>(value >> (bits - 8));
    std::uint32_t widened = 0;
    int filled = 0;
    while (filled < 8) {
        widened = (widened << bits) | value;
        filled += bits;
    }
    return static_cast<std::uint8_t>(widened >> (filled - 8));
}

Surface::~Surface()
{
    Release();
}

// May be called repeatedly, since free accepts null. The sides and stride go to 0 with the
// pointer, so SizeBytes is 0 and the raw copies do nothing on an empty surface.
void Surface::Release()
{
    std::free(bits_);
    bits_ = nullptr;
    width_ = height_ = 0;
    stride_ = 0;
}

bool Surface::Allocate(PixelFormat format, int width, int height)
{
    // The old pixels go before the checks, so a refused size leaves the surface empty even if it
    // held an image.
    Release();
    // Coordinates stay far from int's end, so that row loops and clip arithmetic cannot wrap.
    if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide)
        return false;
    const std::int64_t stride = RowBytes(format, width);
    // Cannot overflow: at the largest side a 32-bit row is 2^30 bytes, and 2^28 such rows make
    // 2^58.
    const std::int64_t size = stride * height;
    if (size <= 0 || static_cast<std::uint64_t>(size) > SIZE_MAX)
        return false;
    // Zeroed memory gives the promised 0 pixels and also meets the rule that unused bits are 0.
    // The fields are set only after this succeeds.
    bits_ = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1));
    if (bits_ == nullptr)
        return false;
    format_ = format;
    width_ = width;
    height_ = height;
    stride_ = stride;
    return true;
}

std::uint32_t Surface::Pixel(int xi, int y) const
{
    const std::uint8_t* row = Row(y);
    const auto x = static_cast<std::size_t>(xi);
    switch (format_) {
    case PixelFormat::Mono:
        // Pixel 10 is in byte 1, three places from the left, so the byte is shifted right by 7 - 2
        // = 5.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case PixelFormat::Pal8:
        return row[x];
    case PixelFormat::Rgb565:
    case PixelFormat::Rgb555:
        return row[2 * x] | (row[2 * x + 1] << 8);
    case PixelFormat::Rgb24:
        return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    case PixelFormat::Xrgb32: {
        std::uint32_t value;
        // Takes the bytes B, G, R, 0 in the host's order, which on a little-endian machine gives
        // 0x00RRGGBB.
        std::memcpy(&value, row + 4 * x, 4);
        return value;
    }
    }
    return 0;
}

void Surface::SetPixel(int xi, int y, std::uint32_t value)
{
    std::uint8_t* row = Row(y);
    const auto x = static_cast<std::size_t>(xi);
    // Masking first keeps the unused bits 0 in every format. For Mono only bit 0 counts, so a
    // value of 2 stores a 0.
    value &= SignificantMask(format_);
    switch (format_) {
    case PixelFormat::Mono: {
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (x & 7));
        // Seven neighbours share the byte, so only this pixel's bit is changed.
        row[x >> 3] = static_cast<std::uint8_t>(value ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
        break;
    }
    case PixelFormat::Pal8:
        row[x] = static_cast<std::uint8_t>(value);
        break;
    case PixelFormat::Rgb565:
    case PixelFormat::Rgb555:
        row[2 * x] = static_cast<std::uint8_t>(value);
        row[2 * x + 1] = static_cast<std::uint8_t>(value >> 8);
        break;
    case PixelFormat::Rgb24:
        row[3 * x] = static_cast<std::uint8_t>(value);
        row[3 * x + 1] = static_cast<std::uint8_t>(value >> 8);
        row[3 * x + 2] = static_cast<std::uint8_t>(value >> 16);
        break;
    case PixelFormat::Xrgb32:
        std::memcpy(row + 4 * x, &value, 4);
        break;
    }
}

// The format is chosen once, outside the loops. The caller keeps x to x + count inside the row and
// gives room for count values in out.
void Surface::ReadRow(int xi, int y, int count, std::uint32_t* out) const
{
    const std::uint8_t* row = Row(y);
    const auto x = static_cast<std::size_t>(xi);
    switch (format_) {
    case PixelFormat::Pal8:
        for (int i = 0; i < count; ++i)
            out[i] = row[x + i];
        return;
    case PixelFormat::Xrgb32:
        // A plain copy is enough because the stored top byte is always 0.
        std::memcpy(out, row + 4 * x, 4 * static_cast<std::size_t>(count));
        return;
    case PixelFormat::Rgb565:
    case PixelFormat::Rgb555: {
        const std::uint8_t* in = row + 2 * x;
        for (int i = 0; i < count; ++i)
            out[i] = in[2 * i] | (std::uint32_t{in[2 * i + 1]} << 8);
        return;
    }
    case PixelFormat::Rgb24: {
        const std::uint8_t* in = row + 3 * x;
        for (int i = 0; i < count; ++i)
            out[i] = in[3 * i] | (std::uint32_t{in[3 * i + 1]} << 8) | (std::uint32_t{in[3 * i + 2]} << 16);
        return;
    }
    case PixelFormat::Mono: {
        // A byte at a time: the bits of one byte are unpacked without reloading it.
        int i = 0;
        std::size_t at = x;
        // Leading pixels up to a byte boundary. With x = 5 and count = 20 this loop takes 3, the
        // next takes two whole bytes, 16 pixels, and the last takes the 1 left over.
        while (i < count && (at & 7) != 0) {
            out[i++] = (row[at >> 3] >> (7 - (at & 7))) & 1;
            ++at;
        }
        for (; i + 8 <= count; i += 8, at += 8) {
            const std::uint32_t byte = row[at >> 3];
            for (int b = 0; b < 8; ++b)
                out[i + b] = (byte >> (7 - b)) & 1;
        }
        for (; i < count; ++i, ++at)
            out[i] = (row[at >> 3] >> (7 - (at & 7))) & 1;
        return;
    }
    }
}

// Stores the same bits as SetPixel would for each value, so the two can be mixed freely on one
// row.
void Surface::WriteRow(int xi, int y, int count, const std::uint32_t* values)
{
    std::uint8_t* row = Row(y);
    const auto x = static_cast<std::size_t>(xi);
    switch (format_) {
    case PixelFormat::Pal8:
        for (int i = 0; i < count; ++i)
            row[x + i] = static_cast<std::uint8_t>(values[i]);
        return;
    case PixelFormat::Xrgb32: {
        auto* out = reinterpret_cast<std::uint8_t*>(row + 4 * x);
        for (int i = 0; i < count; ++i) {
            // Masked one by one instead of copied whole, since the caller's values may have
            // something in the top byte.
            const std::uint32_t value = values[i] & 0xFFFFFF;
            std::memcpy(out + 4 * i, &value, 4);
        }
        return;
    }
    case PixelFormat::Rgb565:
    case PixelFormat::Rgb555: {
        const std::uint32_t mask = format_ == PixelFormat::Rgb555 ? 0x7FFF : 0xFFFF;
        std::uint8_t* out = row + 2 * x;
        for (int i = 0; i < count; ++i) {
            const std::uint32_t value = values[i] & mask;
            out[2 * i] = static_cast<std::uint8_t>(value);
            out[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        }
        return;
    }
    case PixelFormat::Rgb24: {
        std::uint8_t* out = row + 3 * x;
        for (int i = 0; i < count; ++i) {
            out[3 * i] = static_cast<std::uint8_t>(values[i]);
            out[3 * i + 1] = static_cast<std::uint8_t>(values[i] >> 8);
            out[3 * i + 2] = static_cast<std::uint8_t>(values[i] >> 16);
        }
        return;
    }
    case PixelFormat::Mono: {
        // Whole bytes are packed and stored at once; only the partial bytes at either end are
        // merged with what they hold.
        int i = 0;
        std::size_t at = x;
        while (i < count && (at & 7) != 0) {
            const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (at & 7));
            row[at >> 3] = static_cast<std::uint8_t>((values[i] & 1) ? (row[at >> 3] | bit) : (row[at >> 3] & ~bit));
            ++i;
            ++at;
        }
        for (; i + 8 <= count; i += 8, at += 8) {
            std::uint32_t byte = 0;
            // The first value is shifted furthest and ends in bit 7, the leftmost pixel.
            for (int b = 0; b < 8; ++b)
                byte = (byte << 1) | (values[i + b] & 1);
            row[at >> 3] = static_cast<std::uint8_t>(byte);
        }
        for (; i < count; ++i, ++at) {
            const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (at & 7));
            row[at >> 3] = static_cast<std::uint8_t>((values[i] & 1) ? (row[at >> 3] | bit) : (row[at >> 3] & ~bit));
        }
        return;
    }
    }
}

namespace {

// Clears the top byte of each of `pixels` little-endian 32-bit pixels.
void ClearTopBytes(std::uint8_t* bytes, std::int64_t pixels)
{
    std::int64_t i = 0;
#if defined(__x86_64__)
    // In little-endian order the cleared top byte of each lane is byte 3 of its pixel, the same
    // one the plain loop below clears.
    const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
    for (; i + 4 <= pixels; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(bytes + 4 * i);
        // The unaligned load and store put no demand on where bytes begins.
        _mm_storeu_si128(at, _mm_and_si128(_mm_loadu_si128(at), keep));
    }
#endif
    // Takes up where the vector loop stopped: of 10 pixels it clears the last 2, or all of them on
    // other processors.
    for (; i < pixels; ++i)
        bytes[4 * i + 3] = 0;
}

// offset is where bytes[0] lies in the surface's raw bytes. The bytes can be treated as one run
// across rows because rows in these two formats have no padding that would shift the pattern. The
// other formats are left alone, row padding included.
void ClearUnusedBits(PixelFormat format, std::uint8_t* bytes, std::int64_t offset, std::int64_t count)
{
    // The first byte that is the unused one of its pixel, then every pixel's from there.
    if (format == PixelFormat::Xrgb32) {
        // Offset 0 gives 3, the top byte of the first pixel; offset 2 gives (3 - 2 + 4) % 4 = 1,
        // as the run then starts in mid-pixel.
        std::int64_t i = (3 - offset % 4 + 4) % 4;
        if (i == 3) {
            // Whole pixels: their top bytes are cleared sixteen bytes at a time.
            const std::int64_t pixels = count / 4;
            ClearTopBytes(bytes, pixels);
            // Now at or past count, so the loop below has nothing to do: a trailing part of a
            // pixel never includes its top byte. For 10 bytes there are 2 pixels and i becomes 11.
            i = 4 * pixels + 3;
        }
        for (; i < count; i += 4)
            bytes[i] = 0;
    } else if (format == PixelFormat::Rgb555) {
        // The high byte of each WORD is at odd offsets; 0x7F drops its bit 15.
        for (std::int64_t i = (1 - offset % 2 + 2) % 2; i < count; i += 2)
            bytes[i] &= 0x7F;
    }
}

}  // namespace

std::int64_t Surface::CopyOut(std::uint8_t* out, std::int64_t count) const
{
    // count need not be a whole number of rows; the copy may stop in mid-row, and the result tells
    // how many bytes were copied.
    const std::int64_t n = count < SizeBytes() ? count : SizeBytes();
    if (n <= 0)
        return 0;
    std::memcpy(out, bits_, static_cast<std::size_t>(n));
    return n;
}

std::int64_t Surface::CopyIn(const std::uint8_t* in, std::int64_t count)
{
    const std::int64_t n = count < SizeBytes() ? count : SizeBytes();
    if (n <= 0)
        return 0;
    std::memcpy(bits_, in, static_cast<std::size_t>(n));
    // Raw bytes may carry anything in the unused bits, so the rule is restored here, over just the
    // part that was copied. Bytes past n keep their old contents.
    ClearUnusedBits(format_, bits_, 0, n);
    return n;
}

}  // namespace win32::desktop
