#pragma once

// A 32-bit memory device context with a bitmap of its own, all black at first, for the tests
// that draw through the platform's entry points and read the pixels back.

#include "gdi_test_support.h"

#include <utility>
#include <vector>

namespace gdi_test {

struct MemoryCanvas32 {
    MemoryCanvas32(int w, int h) : width(w), height(h)
    {
        UseProfile(PixelFormat::Xrgb32);
        dc = win32::CreateCompatibleDC(nullptr);
        bitmap = win32::CreateBitmap(w, h, 1, 32, nullptr);
        old = win32::SelectObject(dc, bitmap);
    }
    ~MemoryCanvas32()
    {
        win32::SelectObject(dc, old);
        win32::DeleteObject(bitmap);
        win32::DeleteDC(dc);
    }
    MemoryCanvas32(const MemoryCanvas32&) = delete;
    MemoryCanvas32& operator=(const MemoryCanvas32&) = delete;

    [[nodiscard]] std::vector<std::uint32_t> Pixels() const { return win32::gdi::BitmapSnapshotDevice(bitmap); }
    [[nodiscard]] std::uint32_t At(int x, int y) const { return Pixels()[static_cast<std::size_t>(y) * width + x]; }
    [[nodiscard]] std::vector<std::pair<int, int>> Lit() const
    {
        std::vector<std::pair<int, int>> lit;
        const std::vector<std::uint32_t> pixels = Pixels();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (pixels[static_cast<std::size_t>(y) * width + x] != 0)
                    lit.push_back({x, y});
        return lit;
    }
    void Clear() { win32::PatBlt(dc, 0, 0, width, height, win32::BLACKNESS); }

    int width, height;
    win32::HDC dc;
    win32::HBITMAP bitmap;
    win32::HGDIOBJ old;
};

}  // namespace gdi_test
