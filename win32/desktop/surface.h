#pragma once

// A surface is a rectangle of device pixels in one of the display's formats: the framebuffer
// and every bitmap are surfaces. Rows are stored as the platform hands them out through
// GetBitmapBits: top-down, each padded to a 16-bit boundary, so that the raw bitmap functions
// are plain copies. Only the significant bits of a pixel are ever stored (the unused byte of
// XRGB32 and the top bit of RGB555 are always 0), so every operation can work on whole bytes.

#include <cstddef>
#include <cstdint>

namespace win32::desktop {

enum class PixelFormat : std::uint8_t {
    Mono,  // 1 bit, bit 7 leftmost, 1 = white
    Pal8,  // 8 bits, an index into the system palette
    Rgb565,  // 16 bits, little-endian WORD
    Rgb555,  // 16 bits, little-endian WORD, bit 15 unused
    Rgb24,  // 3 bytes B, G, R
    Xrgb32,  // 4 bytes B, G, R, 0
};

// The largest width or height of any surface.
constexpr int kMaxSurfaceSide = 1 << 28;

[[nodiscard]] int BitsPerPixel(PixelFormat format);
// The bits of a device pixel value that carry colour.
[[nodiscard]] std::uint32_t SignificantMask(PixelFormat format);
// Bytes of one stored row: 2 * ceil(width * bits / 16), in 64 bits since widths come from
// clients.
[[nodiscard]] std::int64_t RowBytes(PixelFormat format, std::int64_t width);

// A true-colour format's channels, for conversions to and from RGB.
struct ChannelLayout {
    std::uint32_t redMask, greenMask, blueMask;
    int redShift, greenShift, blueShift;
    int redBits, greenBits, blueBits;
};
[[nodiscard]] bool IsTrueColor(PixelFormat format);
[[nodiscard]] ChannelLayout ChannelsOf(PixelFormat format);

// An 8-bit channel value widened from its top `bits` bits by repeating them, so that the
// narrowing back (value >> (8 - bits)) gives the same bits.
[[nodiscard]] std::uint8_t WidenChannel(std::uint32_t value, int bits);

class Surface {
public:
    Surface() = default;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface();

    // Allocates width x height pixels, all 0. False (the surface left empty) for sizes of
    // 0 or less or above kMaxSurfaceSide, or when the memory cannot be had.
    [[nodiscard]] bool Allocate(PixelFormat format, int width, int height);
    void Release();

    [[nodiscard]] bool Empty() const { return bits_ == nullptr; }
    [[nodiscard]] PixelFormat Format() const { return format_; }
    [[nodiscard]] int Width() const { return width_; }
    [[nodiscard]] int Height() const { return height_; }
    [[nodiscard]] std::int64_t Stride() const { return stride_; }
    [[nodiscard]] std::int64_t SizeBytes() const { return stride_ * height_; }
    [[nodiscard]] std::uint8_t* Row(int y) { return bits_ + stride_ * static_cast<std::int64_t>(y); }
    [[nodiscard]] const std::uint8_t* Row(int y) const { return bits_ + stride_ * static_cast<std::int64_t>(y); }
    [[nodiscard]] std::uint8_t* Bits() { return bits_; }
    [[nodiscard]] const std::uint8_t* Bits() const { return bits_; }

    // One pixel; the caller keeps (x, y) inside the surface.
    [[nodiscard]] std::uint32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, std::uint32_t value);

    // Unpacks count pixels of row y from x into out / packs them back (values masked to the
    // significant bits).
    void ReadRow(int x, int y, int count, std::uint32_t* out) const;
    void WriteRow(int x, int y, int count, const std::uint32_t* values);

    // Copies raw row bytes in or out (GetBitmapBits / SetBitmapBits); bytes past the
    // surface are ignored. The non-significant bits of what comes in are cleared.
    std::int64_t CopyOut(std::uint8_t* out, std::int64_t count) const;
    std::int64_t CopyIn(const std::uint8_t* in, std::int64_t count);

private:
    std::uint8_t* bits_ = nullptr;
    PixelFormat format_ = PixelFormat::Mono;
    int width_ = 0;
    int height_ = 0;
    std::int64_t stride_ = 0;
};

}  // namespace win32::desktop
