/*
 * Keeps pixels as plain 32-bit numbers in row order, so that a test can compute an expected
 * picture with Function and compare it with what the device layer drew. PixmapUnderTest passes
 * such numbers through Encode on the way into a pixmap and through Decode on the way out. TestGC
 * validates its GC against its drawable after a change, ready for drawing. It keeps only a pointer
 * to the drawable, so the pixmap must outlive it. MainWindow sets the global
 * DisplayInfo.mainWindow, so only one should exist at a time.
 */
#pragma once

// Shared by the figure tests: pixmaps of the device layer filled with one pixel and read back
// through BitmapBits, GCs of the device layer, and the 16 GC functions as a model.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gdi/bitmap_bits.h"
#include "gdi/pixmaps.h"
#include "shell/display_info.h"
#include "win32/gdi32/gdi32.h"
#include "win32/user32/messages.h"
#include "win32/user32/painting.h"
#include "win32/user32/windows.h"
#include "render/screen/visuals.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace figure_test {

// The explicit cast allows computed coordinates inside braces, where an int would be refused as
// narrowing. Values must fit in 16 bits.
inline std::int16_t S(int value)
{
    return static_cast<std::int16_t>(value);
}

// The number is its own truth table: 8 stands for both bits clear, 4 for destination only, 2 for
// source only and 1 for both set. Xor is thus 4 + 2 = 6. The result fills 32 bits, so the caller
// must cut it to the depth.
inline std::uint32_t Function(int function, std::uint32_t source, std::uint32_t destination)
{
    switch (function) {
    case 0:
        return 0;
    case 1:
        return source & destination;
    case 2:
        return source & ~destination;
    case 3:
        return source;
    case 4:
        return ~source & destination;
    case 5:
        return destination;
    case 6:
        return source ^ destination;
    case 7:
        return source | destination;
    case 8:
        return ~(source | destination);
    case 9:
        return ~(source ^ destination);
    case 10:
        return ~destination;
    case 11:
        return source | ~destination;
    case 12:
        return ~source;
    case 13:
        return ~source | destination;
    case 14:
        return ~(source & destination);
    default:
        return 0xFFFFFFFFu;
    }
}

// X image rows of a depth (ZPixmap, 32-bit padded, most significant first) as pixel values.
inline int BitsPerPixel(int depth)
{
    return BitsPerPixelByDepth[depth];
}

inline std::vector<std::uint8_t> Encode(const std::vector<std::uint32_t>& pixels, int width, int height, int depth)
{
    const int bpp = BitsPerPixel(depth);
    // Rows are rounded up to whole 32-bit units: 33 pixels of 1 bit take 8 bytes, and 3 pixels of
    // 8 bits take 4.
    const int rowBytes = (width * bpp + 31) / 32 * 4;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y * width + x)];
            std::uint8_t* row = bytes.data() + static_cast<std::size_t>(y) * rowBytes;
            if (bpp == 1) {
                // Only the lowest bit counts, and the leftmost pixel is the highest bit of its
                // byte. Pixel 10 is 0x20 in byte 1. The bytes start at zero, so clear pixels need
                // no write.
                if (p & 1)
                    row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            } else {
                const int n = bpp / 8;
                // The highest byte goes first, so 0x1234 at 16 bits becomes 0x12, 0x34 on a host
                // of either byte order.
                for (int i = 0; i < n; ++i)
                    row[x * n + i] = static_cast<std::uint8_t>(p >> (8 * (n - 1 - i)));
            }
        }
    return bytes;
}

inline std::vector<std::uint32_t> Decode(const std::vector<std::uint8_t>& bytes, int width, int height, int depth)
{
    const int bpp = BitsPerPixel(depth);
    const int rowBytes = (width * bpp + 31) / 32 * 4;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* row = bytes.data() + static_cast<std::size_t>(y) * rowBytes;
            std::uint32_t p = 0;
            if (bpp == 1) {
                p = (row[x / 8] >> (7 - x % 8)) & 1;
            } else {
                const int n = bpp / 8;
                for (int i = 0; i < n; ++i)
                    p = (p << 8) | row[x * n + i];
            }
            // Bits above the depth are dropped, such as the unused byte of a 24-bit pixel stored
            // in 32. Depth 32 stands apart because shifting a 32-bit 1 by 32 is undefined.
            pixels[static_cast<std::size_t>(y * width + x)] = p & (depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1);
        }
    return pixels;
}

// A device pixmap filled with one pixel.
struct PixmapUnderTest {
    PixmapUnderTest(ScreenRecord* screen, int w, int h, int d, std::uint32_t fill) : width(w), height(h), depth(d)
    {
        pixmap = ntfbCreatePixmap(screen, w, h, d);
        // A constructor cannot use the ASSERT forms, which return a value-less failure from the
        // function.
        EXPECT_NE(pixmap, nullptr);
        Write(std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, fill));
    }
    ~PixmapUnderTest()
    {
        if (pixmap != nullptr)
            (void)ntfbDestroyPixmap(pixmap);
    }
    // A copy would destroy the same pixmap a second time.
    PixmapUnderTest(const PixmapUnderTest&) = delete;
    PixmapUnderTest& operator=(const PixmapUnderTest&) = delete;

    void Write(const std::vector<std::uint32_t>& pixels)
    {
        std::vector<std::uint8_t> bytes = Encode(pixels, width, height, depth);
        ntfbPutImageBits(pixmap, width, 0, height, bytes.data());
    }
    std::vector<std::uint32_t> Read() const
    {
        // The buffer is sized by the device layer's own row length, while Decode steps by the
        // formula above; the two must agree for the rows to line up.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ImageRowBytes(width, depth)) * height, 0);
        ntfbGetImageBits(pixmap, width, 0, height, bytes.data());
        return Decode(bytes, width, height, depth);
    }
    PixmapRecord* pixmap = nullptr;
    int width, height, depth;
};

// A GC of the device layer for one drawable.
struct TestGC {
    explicit TestGC(DrawableHeader* d) : drawable(d)
    {
        int error = 0;
        gc = dixCreateGC(drawable, 0, nullptr, &error);
        EXPECT_NE(gc, nullptr);
    }
    ~TestGC()
    {
        if (gc != nullptr)
            (void)dixFreeGC(gc, 0);
    }
    TestGC(const TestGC&) = delete;
    TestGC& operator=(const TestGC&) = delete;

    void Set(int function, std::uint32_t planeMask, std::uint32_t foreground, std::uint16_t lineWidth)
    {
        // The values stand in the order of their mask bits, lowest first, as the change call reads
        // them.
        const std::uint32_t values[] = {static_cast<std::uint32_t>(function), planeMask, foreground, lineWidth};
        EXPECT_EQ(dixChangeGCValues(gc, GCFunction | GCPlaneMask | GCForeground | GCLineWidth, values), 0);
        ValidateGCFor(drawable, gc);
    }
    // The list needs one value for each bit set in the mask, lowest bit first.
    void Change(std::uint32_t mask, std::initializer_list<std::uint32_t> values)
    {
        std::vector<std::uint32_t> list(values);
        EXPECT_EQ(dixChangeGCValues(gc, mask, list.data()), 0);
        ValidateGCFor(drawable, gc);
    }
    DrawableHeader* drawable;
    GCRecord* gc = nullptr;
};

// A borderless main window over the whole desktop, its client corner at the desktop's, so
// that the root shows at desktop pixel (x - pan x, y - pan y).
struct MainWindow {
    MainWindow()
    {
        win32::WNDCLASS windowClass{};
        windowClass.lpfnWndProc = win32::DefWindowProc;
        windowClass.lpszClassName = ClassName;
        registered = win32::RegisterClass(&windowClass) != 0;
        EXPECT_TRUE(registered);
        DisplayInfo.mainWindow = win32::CreateWindowEx(0, ClassName, "", win32::WS_POPUP | win32::WS_VISIBLE, 0, 0,
                                                       DisplayInfo.maxWidth, DisplayInfo.maxHeight, nullptr, nullptr,
                                                       nullptr, nullptr);
        EXPECT_NE(DisplayInfo.mainWindow, nullptr);
        // The root painted its background pattern on the desktop when the generation started;
        // the tests draw on black.
        win32::HDC desktop = win32::GetDC(nullptr);
        (void)win32::PatBlt(desktop, 0, 0, DisplayInfo.maxWidth, DisplayInfo.maxHeight, win32::BLACKNESS);
        (void)win32::ReleaseDC(nullptr, desktop);
    }
    ~MainWindow()
    {
        // The window goes before its class, because Windows refuses to unregister a class that
        // still has windows.
        if (DisplayInfo.mainWindow != nullptr)
            win32::DestroyWindow(DisplayInfo.mainWindow);
        DisplayInfo.mainWindow = nullptr;
        if (registered)
            win32::UnregisterClass(ClassName, nullptr);
    }
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    static constexpr char ClassName[] = "FigureTestMain";
    bool registered = false;
};

}  // namespace figure_test
