// BitBlt's conversions between monochrome and colour, overlapping copies, sources partly
// outside their surface, viewports, and StretchBlt's sampling.

#include "gdi_test_support.h"

#include "win32/gdi32/gdi_objects.h"
#include "win32/gdi32/regions.h"

#include <random>

namespace {

using namespace gdi_test;
using namespace win32;

// A memory DC holding a bitmap of its own.
struct MemoryBitmap {
    MemoryBitmap(int w, int h, UINT bits) : width(w), height(h)
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateBitmap(w, h, 1, bits, nullptr);
        old = SelectObject(dc, bitmap);
    }
    ~MemoryBitmap()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    std::vector<std::uint32_t> Pixels() const { return gdi::BitmapSnapshotDevice(bitmap); }
    std::uint32_t At(int x, int y) const { return Pixels()[static_cast<std::size_t>(y) * width + x]; }
    void Randomise(unsigned seed)
    {
        std::mt19937 random(seed);
        std::vector<std::uint8_t> bytes(1 << 16);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        SetBitmapBits(bitmap, static_cast<DWORD>(bytes.size()), bytes.data());
    }
    int width, height;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

class Blit : public GdiTest {};

TEST_F(Blit, MonochromeSourceTakesTheDestinationsTextAndBackgroundColours)
{
    for (PixelFormat format : {PixelFormat::Pal8, PixelFormat::Rgb565, PixelFormat::Xrgb32, PixelFormat::Mono}) {
        SCOPED_TRACE(desktop::FormatName(format));
        UseProfile(format);
        const UINT bits = static_cast<UINT>(desktop::BitsPerPixel(format));
        MemoryBitmap mono(16, 1, 1);
        MemoryBitmap colour(16, 1, bits);
        const std::uint8_t pattern[2] = {0xA5, 0x0F};
        SetBitmapBits(mono.bitmap, 2, pattern);
        const std::uint32_t text = format == PixelFormat::Mono   ? 1
                                   : format == PixelFormat::Pal8 ? 3
                                                                 : 0x1234 & desktop::SignificantMask(format);
        const std::uint32_t back = format == PixelFormat::Mono ? 0 : format == PixelFormat::Pal8 ? 251 : 0x00F0;
        // On the palette display the default palette's entries 3 and 15 are devices 3 and 251.
        SetTextColor(colour.dc, format == PixelFormat::Pal8 ? PALETTEINDEX(3) : ColorForPixel(format, text));
        SetBkColor(colour.dc, format == PixelFormat::Pal8 ? PALETTEINDEX(15) : ColorForPixel(format, back));
        ASSERT_TRUE(BitBlt(colour.dc, 0, 0, 16, 1, mono.dc, 0, 0, SRCCOPY));
        const std::vector<std::uint32_t> out = colour.Pixels();
        for (int x = 0; x < 16; ++x) {
            const bool set = (pattern[x / 8] >> (7 - x % 8)) & 1;
            EXPECT_EQ(out[static_cast<std::size_t>(x)], set ? back : text) << "x " << x;
        }
    }
}

TEST_F(Blit, MonochromeIntoMonochromeIsAPlainCopyWithTheDefaultColours)
{
    UseProfile(PixelFormat::Xrgb32);
    MemoryBitmap a(20, 2, 1), b(20, 2, 1);
    a.Randomise(1);
    ASSERT_TRUE(BitBlt(b.dc, 0, 0, 20, 2, a.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(a.Pixels(), b.Pixels());
}

TEST_F(Blit, ColourIntoMonochromeMarksTheSourceBackgroundColour)
{
    for (PixelFormat format : {PixelFormat::Pal8, PixelFormat::Rgb555, PixelFormat::Rgb24}) {
        SCOPED_TRACE(desktop::FormatName(format));
        UseProfile(format);
        MemoryBitmap colour(8, 1, static_cast<UINT>(desktop::BitsPerPixel(format)));
        MemoryBitmap mono(8, 1, 1);
        const std::uint32_t key = 7;
        for (int x = 0; x < 8; ++x)
            SetPixelV(colour.dc, x, 0, ColorForPixel(format, x % 3 == 0 ? key : key + 1 + x));
        SetBkColor(colour.dc, ColorForPixel(format, key));
        // The destination's colours do not matter in this direction.
        SetBkColor(mono.dc, RGB(0, 0, 0));
        SetTextColor(mono.dc, RGB(255, 255, 255));
        ASSERT_TRUE(BitBlt(mono.dc, 0, 0, 8, 1, colour.dc, 0, 0, SRCCOPY));
        const std::vector<std::uint32_t> out = mono.Pixels();
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(out[static_cast<std::size_t>(x)], x % 3 == 0 ? 1u : 0u) << "x " << x;
    }
}

TEST_F(Blit, OverlappingCopiesReadTheSourceBeforeWriting)
{
    struct Direction {
        int dx, dy;
    };
    const Direction directions[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {3, 2}, {-3, 2}, {3, -2}, {-3, -2}};
    for (PixelFormat format : {PixelFormat::Mono, PixelFormat::Rgb24, PixelFormat::Xrgb32}) {
        UseProfile(format);
        MemoryBitmap surface(40, 30, static_cast<UINT>(desktop::BitsPerPixel(format)));
        for (const Direction& d : directions) {
            SCOPED_TRACE(testing::Message() << desktop::FormatName(format) << " by " << d.dx << "," << d.dy);
            surface.Randomise(static_cast<unsigned>(d.dx * 31 + d.dy));
            const std::vector<std::uint32_t> before = surface.Pixels();
            const int sx = 5, sy = 6, w = 25, h = 17;
            ASSERT_TRUE(BitBlt(surface.dc, sx + d.dx, sy + d.dy, w, h, surface.dc, sx, sy, SRCCOPY));
            std::vector<std::uint32_t> expected = before;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    expected[static_cast<std::size_t>(sy + d.dy + y) * 40 + sx + d.dx + x] =
                        before[static_cast<std::size_t>(sy + y) * 40 + sx + x];
            EXPECT_EQ(surface.Pixels(), expected);
        }
    }
}

// In-place copies under a clip of several pieces, with an operation that reads the
// destination too, and rows longer than the engine's row buffers: each piece must still read
// source pixels that no other piece has written yet.
TEST_F(Blit, OverlappingCopiesThroughAClipOfManyPiecesMatchACopyFromASnapshot)
{
    struct Direction {
        int dx, dy;
    };
    const Direction directions[] = {{7, 0}, {-7, 0}, {0, 5}, {0, -5}, {9, 4}, {-9, 4}, {9, -4}, {-9, -4}};
    const int width = 600, height = 40;
    // Two bands, the lower one split, so pieces sit both beside and above each other.
    const std::vector<RECT> clip = {RECT{0, 0, 600, 18}, RECT{3, 18, 250, 40}, RECT{260, 18, 597, 40}};
    for (PixelFormat format : {PixelFormat::Mono, PixelFormat::Pal8, PixelFormat::Rgb565, PixelFormat::Xrgb32}) {
        UseProfile(format);
        MemoryBitmap surface(width, height, static_cast<UINT>(desktop::BitsPerPixel(format)));
        const std::uint32_t mask = desktop::SignificantMask(format);
        for (const DWORD rop : {SRCCOPY, SRCINVERT}) {
            for (const Direction& d : directions) {
                SCOPED_TRACE(testing::Message() << desktop::FormatName(format) << " rop " << std::hex << rop
                                                << std::dec << " by " << d.dx << "," << d.dy);
                surface.Randomise(static_cast<unsigned>(d.dx * 31 + d.dy + rop));
                const std::vector<std::uint32_t> before = surface.Pixels();
                const int sx = 11, sy = 9, w = 570, h = 24;
                gdi::LookupDC(surface.dc)->clip = gdi::ClipList{true, clip};
                ASSERT_TRUE(BitBlt(surface.dc, sx + d.dx, sy + d.dy, w, h, surface.dc, sx, sy, rop));
                gdi::LookupDC(surface.dc)->clip = gdi::ClipList{};
                std::vector<std::uint32_t> expected = before;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const int tx = sx + d.dx + x, ty = sy + d.dy + y;
                        bool inside = false;
                        for (const RECT& c : clip)
                            inside = inside || (tx >= c.left && tx < c.right && ty >= c.top && ty < c.bottom);
                        if (!inside)
                            continue;
                        const std::size_t at = static_cast<std::size_t>(ty) * width + tx;
                        const std::uint32_t s = before[static_cast<std::size_t>(sy + y) * width + sx + x];
                        expected[at] = (rop == SRCCOPY ? s : s ^ before[at]) & mask;
                    }
                ASSERT_EQ(surface.Pixels(), expected);
            }
        }
    }
}

// Every raster operation into a 1-bit destination, which the engine works 32 pixels at a
// time, against the operation pixel by pixel: odd offsets and widths in source and
// destination, both colour mappings of a 1-bit source and a colour source.
TEST_F(Blit, OneBitDestinationsMatchTheOperationPixelByPixel)
{
    UseProfile(PixelFormat::Xrgb32);
    const int width = 150, height = 5;
    MemoryBitmap source(width, height, 1), destination(width, height, 1), colour(width, height, 32);
    struct Case {
        int sx, dx, w;
    };
    const Case cases[] = {{0, 0, 150}, {0, 0, 1},   {3, 0, 31},    {0, 5, 32},   {7, 9, 33},
                          {1, 31, 64}, {30, 2, 97}, {13, 40, 110}, {64, 63, 86}, {149, 0, 1}};
    struct Colours {
        COLORREF text, background;
    };
    const Colours mappings[] = {{RGB(0, 0, 0), RGB(255, 255, 255)},
                                {RGB(255, 255, 255), RGB(0, 0, 0)},
                                {RGB(255, 255, 255), RGB(255, 255, 255)},
                                {RGB(0, 0, 0), RGB(0, 0, 0)}};
    const COLORREF colourBackground = RGB(0, 0, 0x80);
    for (int index = 0; index < 256; index += 3) {
        const auto rop = static_cast<DWORD>(index) << 16;
        const bool whitePattern = (index & 1) != 0;
        HGDIOBJ oldBrush = SelectObject(destination.dc, GetStockObject(whitePattern ? WHITE_BRUSH : BLACK_BRUSH));
        for (int from = 0; from < 5; ++from) {
            const bool colourSource = from == 4;
            MemoryBitmap& src = colourSource ? colour : source;
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << "rop " << index << " source " << from << " at " << c.sx << "->"
                                                << c.dx << " width " << c.w);
                source.Randomise(static_cast<unsigned>(index * 7 + c.sx));
                destination.Randomise(static_cast<unsigned>(index * 11 + c.dx + 1));
                colour.Randomise(static_cast<unsigned>(index + 5));
                if (colourSource) {
                    // A quarter of the colour pixels are made the source's background colour.
                    for (int y = 0; y < height; ++y)
                        for (int x = (y + index) % 4; x < width; x += 4)
                            (void)SetPixelV(colour.dc, x, y, colourBackground);
                    SetBkColor(colour.dc, colourBackground);
                } else {
                    SetTextColor(destination.dc, mappings[from].text);
                    SetBkColor(destination.dc, mappings[from].background);
                }
                const std::vector<std::uint32_t> s = src.Pixels();
                const std::vector<std::uint32_t> d = destination.Pixels();
                ASSERT_TRUE(BitBlt(destination.dc, c.dx, 1, c.w, 3, src.dc, c.sx, 2, rop));
                std::vector<std::uint32_t> expected = d;
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < c.w && c.sx + x < width && c.dx + x < width; ++x) {
                        const std::uint32_t pixel = s[static_cast<std::size_t>(2 + y) * width + c.sx + x];
                        std::uint32_t bit;
                        if (colourSource)
                            bit = pixel == 0x000080 ? 1 : 0;
                        else
                            bit = (pixel != 0 ? mappings[from].background : mappings[from].text) != 0 ? 1 : 0;
                        const std::size_t at = static_cast<std::size_t>(1 + y) * width + c.dx + x;
                        expected[at] =
                            gdi::ApplyRop3(static_cast<std::uint8_t>(index), whitePattern ? 1 : 0, bit, d[at]) & 1;
                    }
                ASSERT_EQ(destination.Pixels(), expected);
            }
        }
        SelectObject(destination.dc, oldBrush);
    }
}

// A 1-bit source into 32-bit pixels, which the engine expands 32 source bits at a time for
// the copy, or, and, xor and masked copy operations, against the operation pixel by pixel on the mapped
// colours: odd offsets and widths, and colour pairs that make whole runs leave the
// destination as it is.
TEST_F(Blit, OneBitSourcesIntoColourMatchTheOperationPixelByPixel)
{
    UseProfile(PixelFormat::Xrgb32);
    const int width = 150, height = 4;
    MemoryBitmap source(width, height, 1), destination(width, height, 32);
    struct Case {
        int sx, dx, w;
    };
    const Case cases[] = {{0, 0, 150}, {0, 0, 1},   {3, 0, 31},  {0, 5, 32},
                          {7, 9, 33},  {1, 31, 64}, {30, 2, 97}, {149, 0, 1}};
    const COLORREF colours[] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(0x12, 0x34, 0x56), RGB(0xF0, 0x0F, 0x80)};
    // The brush is the plane mask of the masked copy (source where the brush has 1 bits).
    HBRUSH brush = CreateSolidBrush(RGB(0xF0, 0x3C, 0x0F));
    HGDIOBJ oldBrush = SelectObject(destination.dc, brush);
    for (const DWORD rop : {SRCCOPY, SRCPAINT, SRCAND, SRCINVERT, MERGEPAINT, NOTSRCCOPY, DWORD{0xCA0749}}) {
        for (const COLORREF text : colours)
            for (const COLORREF background : colours)
                for (const Case& c : cases) {
                    SCOPED_TRACE(testing::Message()
                                 << "rop " << std::hex << rop << " text " << text << " background " << background
                                 << std::dec << " at " << c.sx << "->" << c.dx << " width " << c.w);
                    source.Randomise(static_cast<unsigned>(c.sx + text));
                    destination.Randomise(static_cast<unsigned>(c.dx + background));
                    SetTextColor(destination.dc, text);
                    SetBkColor(destination.dc, background);
                    const std::vector<std::uint32_t> s = source.Pixels();
                    const std::vector<std::uint32_t> d = destination.Pixels();
                    ASSERT_TRUE(BitBlt(destination.dc, c.dx, 1, c.w, 2, source.dc, c.sx, 2, rop));
                    auto device = [](COLORREF colour) {
                        return (std::uint32_t{GetRValue(colour)} << 16) | (std::uint32_t{GetGValue(colour)} << 8) |
                               GetBValue(colour);
                    };
                    std::vector<std::uint32_t> expected = d;
                    for (int y = 0; y < 2; ++y)
                        for (int x = 0; x < c.w && c.sx + x < width && c.dx + x < width; ++x) {
                            const bool set = s[static_cast<std::size_t>(2 + y) * width + c.sx + x] != 0;
                            const std::size_t at = static_cast<std::size_t>(1 + y) * width + c.dx + x;
                            expected[at] = gdi::ApplyRop3(static_cast<std::uint8_t>(rop >> 16), 0xF03C0F,
                                                          device(set ? background : text), d[at]) &
                                           0xFFFFFF;
                        }
                    ASSERT_EQ(destination.Pixels(), expected);
                }
    }
    SelectObject(destination.dc, oldBrush);
    DeleteObject(brush);
}

// Puts the wide stores back as a test found them, whatever it switched them to.
struct WideStoresRestored {
    bool before;
    ~WideStoresRestored() { (void)gdi::UseWideStores(before); }
};

// Every operation of a 1-bit source into 32-bit pixels, each bit of a pixel kept, cleared, set
// or inverted by what the operation makes of the source value and the brush: the same as the
// operation worked pixel by pixel, at edge widths and odd offsets, and through a clip, with the
// processor's wide stores and with the loops every processor has. The rows start at every
// pixel of a 32-byte line, at widths whose first and last groups of eight overlap the others.
TEST_F(Blit, EveryOperationOfOneBitSourcesIntoColourMatchesThePixelByPixelOperation)
{
    const WideStoresRestored restore{gdi::UseWideStores(true)};
    UseProfile(PixelFormat::Xrgb32);
    const int width = 150, height = 4;
    MemoryBitmap source(width, height, 1), destination(width, height, 32);
    struct Case {
        int sx, dx, w;
    };
    const Case cases[] = {{0, 0, 150}, {3, 0, 7},  {0, 5, 32},   {7, 9, 33},  {30, 2, 97}, {149, 0, 1},
                          {1, 1, 8},   {2, 2, 9},  {5, 3, 12},   {0, 4, 15},  {9, 6, 16},  {4, 7, 17},
                          {11, 7, 24}, {6, 8, 40}, {13, 1, 100}, {6, 3, 100}, {0, 6, 101}, {17, 4, 146}};
    struct Colours {
        COLORREF text, background, brush;
    };
    const Colours colours[] = {{RGB(0, 0, 0), RGB(255, 255, 255), RGB(0x12, 0x34, 0x56)},
                               {RGB(0xF0, 0x0F, 0x80), RGB(0, 0, 0), RGB(255, 255, 255)},
                               {RGB(0x12, 0x34, 0x56), RGB(0xF0, 0x3C, 0x0F), RGB(0x5A, 0xA5, 0x0F)}};
    auto device = [](COLORREF colour) {
        return (std::uint32_t{GetRValue(colour)} << 16) | (std::uint32_t{GetGValue(colour)} << 8) | GetBValue(colour);
    };
    // Random bytes made once: each case lays its bitmaps from its own place in them.
    std::vector<std::uint8_t> noise(1 << 16);
    std::mt19937 random(65);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(random());
    const auto lay = [&](MemoryBitmap& bitmap, unsigned seed) {
        constexpr DWORD Bytes = 4096;  // more than either bitmap holds
        SetBitmapBits(bitmap.bitmap, Bytes, noise.data() + (seed * 97u) % (noise.size() - Bytes));
    };
    HRGN clip = CreateRectRgn(0, 0, width, height);
    HRGN hole = CreateRectRgn(40, 0, 45, height);
    (void)CombineRgn(clip, clip, hole, RGN_DIFF);
    for (int run = 0; run < 512; ++run) {
        const bool wide = run < 256;
        const int index = run & 255;
        // Operations without a source are PatBlt's.
        if ((((index >> 2) ^ index) & 0x33) == 0)
            continue;
        (void)gdi::UseWideStores(wide);
        const DWORD rop = static_cast<DWORD>(index) << 16;
        for (const Colours& c : colours) {
            HBRUSH brush = CreateSolidBrush(c.brush);
            HGDIOBJ oldBrush = SelectObject(destination.dc, brush);
            SetTextColor(destination.dc, c.text);
            SetBkColor(destination.dc, c.background);
            for (const bool clipped : {false, true}) {
                (void)SelectClipRgn(destination.dc, clipped ? clip : nullptr);
                for (const Case& at : cases) {
                    SCOPED_TRACE(testing::Message()
                                 << "rop " << std::hex << index << " text " << c.text << " brush " << c.brush
                                 << std::dec << " at " << at.sx << "->" << at.dx << " width " << at.w
                                 << (clipped ? " clipped" : "") << (wide ? "" : " without wide stores"));
                    lay(source, static_cast<unsigned>(index * 7 + at.sx));
                    lay(destination, static_cast<unsigned>(index * 13 + at.dx));
                    const std::vector<std::uint32_t> s = source.Pixels();
                    const std::vector<std::uint32_t> d = destination.Pixels();
                    ASSERT_TRUE(BitBlt(destination.dc, at.dx, 1, at.w, 2, source.dc, at.sx, 2, rop));
                    std::vector<std::uint32_t> expected = d;
                    for (int y = 0; y < 2; ++y)
                        for (int x = 0; x < at.w && at.sx + x < width && at.dx + x < width; ++x) {
                            if (clipped && at.dx + x >= 40 && at.dx + x < 45)
                                continue;
                            const bool set = s[static_cast<std::size_t>(2 + y) * width + at.sx + x] != 0;
                            const std::size_t to = static_cast<std::size_t>(1 + y) * width + at.dx + x;
                            expected[to] = gdi::ApplyRop3(static_cast<std::uint8_t>(index), device(c.brush),
                                                          device(set ? c.background : c.text), d[to]) &
                                           0xFFFFFF;
                        }
                    ASSERT_EQ(destination.Pixels(), expected);
                }
            }
            (void)SelectClipRgn(destination.dc, nullptr);
            SelectObject(destination.dc, oldBrush);
            DeleteObject(brush);
        }
    }
    DeleteObject(hole);
    DeleteObject(clip);
}

// A 1-bit source into the last pixels of 32-bit rows: a group of eight whose lanes run past
// the rectangle writes those back as they were, and one that would run past the surface's
// memory (the right end of its last row) takes only its own lanes. Every width up to a row,
// each ending at the row's right edge, in the last row and the one above it, from sources
// read up to the end of their rows, with and without the wide stores; the whole destination
// must be the operation's, pixel by pixel.
TEST_F(Blit, OneBitSourcesToTheEndsOfColourRowsChangeOnlyTheirPixels)
{
    const WideStoresRestored restore{gdi::UseWideStores(true)};
    UseProfile(PixelFormat::Xrgb32);
    const int width = 37, height = 3;
    const int sourceWidth = 64;
    MemoryBitmap source(sourceWidth, height, 1), destination(width, height, 32);
    auto device = [](COLORREF colour) {
        return (std::uint32_t{GetRValue(colour)} << 16) | (std::uint32_t{GetGValue(colour)} << 8) | GetBValue(colour);
    };
    const COLORREF text = RGB(0x12, 0x34, 0x56), background = RGB(0xF0, 0x3C, 0x0F),
                   brushColour = RGB(0x5A, 0xA5, 0x0F);
    HBRUSH brush = CreateSolidBrush(brushColour);
    HGDIOBJ oldBrush = SelectObject(destination.dc, brush);
    SetTextColor(destination.dc, text);
    SetBkColor(destination.dc, background);
    // Copy, or, and, xor, the masked copy, and two that go through their effect.
    const DWORD rops[] = {SRCCOPY, SRCPAINT, SRCAND, SRCINVERT, 0xCA0749, 0xB80000, 0x1B0000};
    for (const bool wide : {true, false}) {
        (void)gdi::UseWideStores(wide);
        for (const DWORD rop : rops)
            for (int w = 1; w <= width; ++w)
                for (const int y : {height - 1, height - 2}) {
                    // From the row's start, and ending at the source row's last bit.
                    for (const int sx : {0, sourceWidth - w}) {
                        SCOPED_TRACE(testing::Message()
                                     << "rop " << std::hex << rop << std::dec << " width " << w << " row " << y
                                     << " from " << sx << (wide ? "" : " without wide stores"));
                        source.Randomise(static_cast<unsigned>(w * 31 + sx));
                        destination.Randomise(static_cast<unsigned>(w * 17 + y));
                        const std::vector<std::uint32_t> s = source.Pixels();
                        const std::vector<std::uint32_t> d = destination.Pixels();
                        const int dx = width - w;
                        ASSERT_TRUE(BitBlt(destination.dc, dx, y, w, 1, source.dc, sx, y, rop));
                        std::vector<std::uint32_t> expected = d;
                        for (int x = 0; x < w; ++x) {
                            const bool set = s[static_cast<std::size_t>(y) * sourceWidth + sx + x] != 0;
                            const std::size_t to = static_cast<std::size_t>(y) * width + dx + x;
                            expected[to] = gdi::ApplyRop3(static_cast<std::uint8_t>(rop >> 16), device(brushColour),
                                                          device(set ? background : text), d[to]) &
                                           0xFFFFFF;
                        }
                        ASSERT_EQ(destination.Pixels(), expected);
                    }
                }
    }
    SelectObject(destination.dc, oldBrush);
    DeleteObject(brush);
}

// Fills of a 1-bit surface, which the engine writes a byte at a time with the partial bytes
// merged: within one byte, across two, and long runs, at every bit offset.
TEST_F(Blit, OneBitFillsChangeExactlyTheirPixels)
{
    UseProfile(PixelFormat::Xrgb32);
    const int width = 70;
    MemoryBitmap surface(width, 2, 1);
    for (const DWORD rop : {BLACKNESS, WHITENESS})
        for (int left = 0; left < 9; ++left)
            for (const int w : {1, 2, 7, 8, 9, 15, 16, 17, 40}) {
                SCOPED_TRACE(testing::Message()
                             << "rop " << std::hex << rop << std::dec << " at " << left << " width " << w);
                surface.Randomise(static_cast<unsigned>(left * 64 + w));
                std::vector<std::uint32_t> expected = surface.Pixels();
                ASSERT_TRUE(PatBlt(surface.dc, left, 1, w, 1, rop));
                for (int x = left; x < left + w; ++x)
                    expected[static_cast<std::size_t>(width) + x] = rop == WHITENESS ? 1 : 0;
                ASSERT_EQ(surface.Pixels(), expected);
            }
}

TEST_F(Blit, SourceOutsideItsSurfaceTransfersNothingThere)
{
    UseProfile(PixelFormat::Xrgb32);
    MemoryBitmap source(10, 10, 32), target(20, 10, 32);
    PatBlt(source.dc, 0, 0, 10, 10, WHITENESS);
    target.Randomise(3);
    const std::vector<std::uint32_t> before = target.Pixels();
    // Source columns -10 to 9: the left half lies outside the source bitmap.
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 20, 10, source.dc, -10, 0, SRCCOPY));
    const std::vector<std::uint32_t> after = target.Pixels();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * 20 + x;
            ASSERT_EQ(after[i], x < 10 ? before[i] : 0xFFFFFFu) << x << "," << y;
        }
}

TEST_F(Blit, ViewportsMoveDestinationAndSourceCoordinates)
{
    UseProfile(PixelFormat::Pal8);
    MemoryBitmap source(10, 10, 8), target(10, 10, 8);
    SetPixelV(source.dc, 6, 7, PALETTEINDEX(3));
    SetViewportOrgEx(source.dc, 4, 5, nullptr);
    POINT previous{};
    SetViewportOrgEx(target.dc, 1, 1, &previous);
    EXPECT_EQ(previous.x, 0);
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 3, 3, source.dc, 2, 2, SRCCOPY));
    // Logical (2, 2) of the source is device (6, 7); logical (0, 0) of the target is (1, 1).
    EXPECT_EQ(target.At(1, 1), 3u);
}

TEST_F(Blit, TheClipStageLimitsEveryPrimitive)
{
    UseProfile(PixelFormat::Xrgb32);
    MemoryBitmap target(10, 10, 32);
    gdi::DeviceContext* dc = gdi::LookupDC(target.dc);
    dc->clip.active = true;
    dc->clip.rects = {RECT{2, 2, 5, 4}, RECT{6, 2, 8, 4}};
    SetViewportOrgEx(target.dc, 1, 0, nullptr);  // moves the drawing, never the clip
    PatBlt(target.dc, -1, 0, 10, 10, WHITENESS);
    EXPECT_EQ(SetPixel(target.dc, 0, 0, RGB(1, 2, 3)), CLR_INVALID);
    const std::vector<std::uint32_t> out = target.Pixels();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = y >= 2 && y < 4 && ((x >= 2 && x < 5) || (x >= 6 && x < 8));
            ASSERT_EQ(out[static_cast<std::size_t>(y) * 10 + x], inside ? 0xFFFFFFu : 0u) << x << "," << y;
        }
    dc->clip = gdi::ClipList{};
}

// The clip stage walks only the bands a primitive's rows can meet: areas above, inside,
// across and below a clip of many bands (some of two boxes) paint exactly the pixels of the
// clip they cover.
TEST_F(Blit, AreasMeetExactlyTheClipBandsTheyCover)
{
    UseProfile(PixelFormat::Xrgb32);
    const int side = 40;
    MemoryBitmap target(side, side, 32);
    gdi::DeviceContext* dc = gdi::LookupDC(target.dc);
    std::vector<RECT> clip;
    for (int band = 0; band < 12; ++band) {
        const int top = 2 + 3 * band;
        if (band % 3 == 1) {
            clip.push_back(RECT{band, top, band + 5, top + 2});
            clip.push_back(RECT{band + 9, top, band + 20, top + 2});
        } else {
            clip.push_back(RECT{band, top, band + 20, top + 2});
        }
    }
    struct Case {
        int x, y, w, h;
    };
    const Case cases[] = {{0, 0, 40, 2},   {0, 0, 40, 40}, {3, 5, 30, 1},  {0, 6, 40, 1},  {5, 7, 9, 9},
                          {0, 13, 40, 20}, {2, 36, 40, 4}, {0, 37, 40, 3}, {10, 20, 1, 1}, {0, 1, 40, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        PatBlt(target.dc, 0, 0, side, side, BLACKNESS);
        dc->clip = gdi::ClipList{true, clip};
        PatBlt(target.dc, c.x, c.y, c.w, c.h, WHITENESS);
        dc->clip = gdi::ClipList{};
        const std::vector<std::uint32_t> out = target.Pixels();
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                bool clipped = false;
                for (const RECT& r : clip)
                    clipped = clipped || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
                ASSERT_EQ(out[static_cast<std::size_t>(y) * side + x], inside && clipped ? 0xFFFFFFu : 0u)
                    << x << "," << y;
            }
    }
}

TEST_F(Blit, WindowDCsDrawAtTheirOriginInsideClipAndVisibleRegion)
{
    UseProfile(PixelFormat::Pal8, 20, 10);
    // Visible region in screen coordinates, the DC clip in the window's own.
    HDC window = gdi::CreateWindowDC(POINT{4, 2}, gdi::ClipList{true, {RECT{4, 2, 12, 6}}}, nullptr);
    ASSERT_NE(window, nullptr);
    gdi::DeviceContext* dc = gdi::LookupDC(window);
    dc->clip = gdi::ClipList{true, {RECT{2, 0, 20, 20}}};
    PatBlt(window, 0, 0, 100, 100, WHITENESS);
    // A span in device coordinates with the XOR mix: the clip stage again.
    gdi::PaintSpan(*dc, 1, -50, 50, 0x0F, R2_XORPEN);
    const std::vector<std::uint32_t> screen = desktop::SnapshotDevice(desktop::Framebuffer());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 6 && x < 12 && y >= 2 && y < 6;
            const std::uint32_t expected = !inside ? 0 : y == 3 ? 0xF0 : 0xFF;
            ASSERT_EQ(screen[static_cast<std::size_t>(y) * 20 + x], expected) << x << "," << y;
        }
    DeleteDC(window);
}

TEST_F(Blit, FillRectCopiesItsOwnBrushWhateverTheMix)
{
    UseProfile(PixelFormat::Rgb565);
    MemoryBitmap target(8, 4, 16);
    PatBlt(target.dc, 0, 0, 8, 4, WHITENESS);
    SetROP2(target.dc, R2_XORPEN);
    SetViewportOrgEx(target.dc, 2, 1, nullptr);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    const RECT r{0, 0, 3, 2};  // device [2, 5) x [1, 3)
    EXPECT_NE(FillRect(target.dc, &r, red), 0);
    EXPECT_EQ(GetCurrentObject(target.dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH)) << "the DC's brush is untouched";
    const std::vector<std::uint32_t> out = target.Pixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(out[static_cast<std::size_t>(y) * 8 + x], inside ? 0xF800u : 0xFFFFu) << x << "," << y;
        }
    DeleteObject(red);
}

TEST_F(Blit, StretchSamplesTheCentreOfEachDestinationPixel)
{
    UseProfile(PixelFormat::Xrgb32);
    MemoryBitmap source(4, 1, 32), target(10, 1, 32);
    for (int x = 0; x < 4; ++x)
        SetPixelV(source.dc, x, 0, RGB(x + 1, 0, 0));
    ASSERT_TRUE(StretchBlt(target.dc, 0, 0, 10, 1, source.dc, 0, 0, 4, 1, SRCCOPY));
    const std::vector<std::uint32_t> out = target.Pixels();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)] >> 16, static_cast<std::uint32_t>((2 * i + 1) * 4 / 20 + 1)) << i;
    ASSERT_TRUE(StretchBlt(source.dc, 0, 0, 2, 1, target.dc, 0, 0, 10, 1, SRCCOPY));
    EXPECT_EQ(source.At(0, 0) >> 16, 2u);  // column floor(10 / 4) = 2 of the target
    EXPECT_EQ(source.At(1, 0) >> 16, 4u);  // column floor(30 / 4) = 7
}

TEST_F(Blit, ScreenSourceReadsTheFramebufferAndIgnoresItsClip)
{
    UseProfile(PixelFormat::Rgb565, 32, 16);
    HDC screen = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(screen, nullptr);
    PatBlt(screen, 0, 0, 32, 16, WHITENESS);
    gdi::LookupDC(screen)->clip = gdi::ClipList{true, {RECT{0, 0, 1, 1}}};
    MemoryBitmap copy(8, 8, 16);
    ASSERT_TRUE(BitBlt(copy.dc, 0, 0, 8, 8, screen, 10, 4, SRCCOPY));
    for (std::uint32_t v : copy.Pixels())
        ASSERT_EQ(v, 0xFFFFu);
    DeleteDC(screen);
    EXPECT_EQ(CreateIC("printer", nullptr, nullptr, nullptr), nullptr);
    HDC info = CreateIC(nullptr, "display", nullptr, nullptr);
    EXPECT_FALSE(PatBlt(info, 0, 0, 1, 1, BLACKNESS)) << "an information context draws nothing";
    DeleteDC(info);
}

// A 1-bit image painted at once must light the pixels that one span per run of its 1 bits
// lights: same clip, same mix, each pixel once.
TEST_F(Blit, BitsPaintTheSpansOfTheirRunsThroughTheClip)
{
    struct Image {
        int width, height;
    };
    struct Place {
        int left, top;
    };
    const Image images[] = {{1, 1}, {6, 13}, {7, 3}, {8, 5}, {9, 4}, {17, 6}, {33, 9}, {64, 2}, {65, 3}, {75, 2}};
    const Place places[] = {{0, 0}, {3, 2}, {-5, -2}, {30, 20}, {-40, 1}, {2, -30}, {76, 1}, {5, 77}, {-70, 5}};
    const std::vector<RECT> clips[] = {
        {},
        {RECT{0, 0, 80, 80}},
        {RECT{2, 1, 9, 4}, RECT{12, 1, 30, 4}, RECT{0, 4, 5, 11}, RECT{6, 11, 7, 12}, RECT{3, 12, 80, 80}},
        {RECT{-100, -100, 100, 3}},
        {RECT{90, 90, 100, 100}},
    };
    const int mixes[] = {R2_COPYPEN, R2_XORPEN, R2_NOT, R2_MERGEPEN, R2_MASKNOTPEN, R2_BLACK, R2_WHITE, R2_NOP};
    constexpr int side = 80;
    std::mt19937 random(65);
    for (PixelFormat format : {PixelFormat::Xrgb32, PixelFormat::Pal8, PixelFormat::Rgb565, PixelFormat::Mono}) {
        UseProfile(format);
        const UINT depth = static_cast<UINT>(desktop::BitsPerPixel(format));
        MemoryBitmap plain(side, side, depth);
        MemoryBitmap atOnce(side, side, depth);
        gdi::DeviceContext* plainDc = gdi::LookupDC(plain.dc);
        gdi::DeviceContext* atOnceDc = gdi::LookupDC(atOnce.dc);
        const std::uint32_t value = 0x5A3C96u & desktop::SignificantMask(format);
        // Both start alike and stay alike while the cases pass: each case draws over the last.
        plain.Randomise(7);
        atOnce.Randomise(7);
        for (const Image& image : images) {
            const int pitch = (image.width + 7) / 8 + 1;  // a spare byte that must not be read as ink
            std::vector<std::uint8_t> bits(static_cast<std::size_t>(pitch) * image.height);
            for (auto& b : bits)
                b = static_cast<std::uint8_t>(random());
            for (const Place& place : places)
                for (std::size_t c = 0; c < std::size(clips); ++c)
                    for (int mix : mixes) {
                        SCOPED_TRACE(testing::Message()
                                     << desktop::FormatName(format) << " " << image.width << "x" << image.height
                                     << " at " << place.left << "," << place.top << " clip " << c << " mix " << mix);
                        plainDc->clip = gdi::ClipList{!clips[c].empty(), clips[c]};
                        atOnceDc->clip = plainDc->clip;
                        for (int row = 0; row < image.height; ++row) {
                            const std::uint8_t* line = bits.data() + static_cast<std::size_t>(row) * pitch;
                            for (int x = 0; x < image.width;) {
                                if (((line[x / 8] >> (7 - x % 8)) & 1) == 0) {
                                    ++x;
                                    continue;
                                }
                                const int start = x;
                                while (x < image.width && ((line[x / 8] >> (7 - x % 8)) & 1) != 0)
                                    ++x;
                                gdi::PaintSpan(*plainDc, place.top + row, place.left + start, place.left + x, value,
                                               mix);
                            }
                        }
                        gdi::PaintBits(*atOnceDc, place.left, place.top, image.width, image.height, bits.data(), pitch,
                                       value, mix);
                        plainDc->clip = gdi::ClipList{};
                        atOnceDc->clip = gdi::ClipList{};
                        ASSERT_EQ(atOnce.Pixels(), plain.Pixels());
                    }
        }
    }
}

TEST_F(Blit, BitsOnAWindowDCKeepToItsVisibleRegion)
{
    UseProfile(PixelFormat::Pal8, 20, 10);
    HDC window = gdi::CreateWindowDC(POINT{4, 2}, gdi::ClipList{true, {RECT{4, 2, 12, 6}}}, nullptr);
    ASSERT_NE(window, nullptr);
    gdi::DeviceContext* dc = gdi::LookupDC(window);
    dc->clip = gdi::ClipList{true, {RECT{2, 0, 20, 20}}};
    PatBlt(window, 0, 0, 100, 100, WHITENESS);
    // Every bit lit: the image covers device (-1, -1) to (15, 7), surface (3, 1) to (19, 9); what
    // shows is the visible region within the clip (device x from 2, surface x from 6).
    const std::vector<std::uint8_t> bits(2 * 8, 0xFF);
    gdi::PaintBits(*dc, -1, -1, 16, 8, bits.data(), 2, 0x0F, R2_XORPEN);
    const std::vector<std::uint32_t> screen = desktop::SnapshotDevice(desktop::Framebuffer());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool shown = x >= 6 && x < 12 && y >= 2 && y < 6;
            const std::uint32_t expected = shown ? 0xF0 : 0;
            ASSERT_EQ(screen[static_cast<std::size_t>(y) * 20 + x], expected) << x << "," << y;
        }
    DeleteDC(window);
}

}  // namespace
