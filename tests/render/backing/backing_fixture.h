#pragma once

// A 32-bit test-device screen with backing store on (support 2, save-unders through it), whose
// windows show position-coded contents, and the helpers the backing-store tests share: setting
// the attribute, drawing through a GC so that drawing reaches backing store, and reading a
// window back through the screen's GetImage.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/backing/backing_internal.h"
#include "render/region/mi_region.h"
#include "server/protocol/values.h"
#include "server/screen.h"
#include "tests/render/move/pixel_oracle.h"
#include "windowing/gc.h"
#include "windowing/window_attributes.h"
#include "windowing/window_map.h"

namespace backingtest {

// Backing store as BackingStoreMode 2 sets it, for the generation made while it lives.
struct BackingStoreOn {
    BackingStoreOn() { NoBackingStore = false; }
    ~BackingStoreOn() { NoBackingStore = true; }
};


class BackingScreen : private BackingStoreOn, public pixeloracle::PixelScreen {
public:
    BackingScreen(int width, int height) : PixelScreen(width, height) {}

    ClientRecord* Client() const { return client_; }

    void SetBackingStore(WindowNode* window, std::uint32_t mode)
    {
        ASSERT_EQ(dixChangeWindowAttributes(window, CWBackingStore, &mode, client_), 0);
    }

    static WindowBackingRecord* RecordOf(const WindowNode* window) { return BackingRecordOf(window); }

    // A GC of the window's depth, validated for the drawable.
    GCRecord* MakeGC(DrawableHeader* drawable)
    {
        int error = 0;
        GCRecord* gc = dixCreateGC(drawable, 0, nullptr, &error);
        EXPECT_NE(gc, nullptr) << error;
        if (gc != nullptr)
            ValidateGCFor(drawable, gc);
        return gc;
    }

    // The client draws the window's contents into the box (window coordinates) with PutImage,
    // so that what is hidden reaches backing store.
    void DrawThroughGC(WindowNode* window, Box box)
    {
        GCRecord* gc = MakeGC(&window->drawable);
        if (gc == nullptr)
            return;
        const int width = box.x2 - box.x1;
        const int height = box.y2 - box.y1;
        std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                testdev::WriteImagePixel(image.data() + static_cast<std::size_t>(y) * width * 4, 32, x,
                                         ContentPixel(window, window->drawable.x + box.x1 + x,
                                                      window->drawable.y + box.y1 + y));
        ValidateGCFor(&window->drawable, gc);
        gc->ops->PutImage(&window->drawable, gc, window->drawable.depth, box.x1, box.y1, width, height, 0, ZPixmap,
                          image.data());
        (void)dixFreeGC(gc, 0);
    }

    void DrawWholeWindow(WindowNode* window)
    {
        DrawThroughGC(window, Box{0, 0, static_cast<std::int16_t>(window->drawable.width),
                                  static_cast<std::int16_t>(window->drawable.height)});
    }

    // The window's contents as GetImage answers them, row by row.
    std::vector<std::uint32_t> ImageOf(WindowNode* window)
    {
        const int width = window->drawable.width;
        const int height = window->drawable.height;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
        Screen()->GetImage(&window->drawable, 0, 0, width, height, ZPixmap, ~std::uint32_t{0}, bytes.data());
        std::vector<std::uint32_t> image(static_cast<std::size_t>(width) * height);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = testdev::ReadImagePixel(bytes.data(), 32, static_cast<int>(i));
        return image;
    }

    // What the client drew, as the window should show it whole.
    std::vector<std::uint32_t> DrawnContents(const WindowNode* window) const
    {
        const int width = window->drawable.width;
        const int height = window->drawable.height;
        std::vector<std::uint32_t> image(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image[static_cast<std::size_t>(y) * width + x] =
                    ContentPixel(window, window->drawable.x + x, window->drawable.y + y);
        return image;
    }

    // The union of the window's Expose rectangles since the last clear, in window coordinates.
    RegionRecord* ExposedRegion(const WindowNode* window) const
    {
        RegionRecord* region = miRgnCreate(nullptr, 1);
        for (const Box& box : ExposedBoxes(window)) {
            RegionRecord* one = miRgnCreate(&box, 1);
            (void)miRgnUnion(region, region, one);
            miRgnDestroy(one);
        }
        return region;
    }
};

inline bool SameRegion(const RegionRecord* a, const RegionRecord* b)
{
    RegionRecord* difference = miRgnCreate(nullptr, 1);
    (void)miRgnSubtract(difference, a, b);
    bool same = !miRgnNotEmpty(difference);
    (void)miRgnSubtract(difference, b, a);
    same = same && !miRgnNotEmpty(difference);
    miRgnDestroy(difference);
    return same;
}

}  // namespace backingtest
