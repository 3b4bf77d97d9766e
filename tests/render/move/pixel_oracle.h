#pragma once

// A 32-bit test-device screen whose windows show position-coded contents: each pixel a client
// draws names its window and the content position it shows. A virtual client redraws what the
// Expose events report; the painter's algorithm over the tree says what every pixel and every
// clip list must be.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "render/expose/mi_expose.h"
#include "render/region/mi_region.h"
#include "render/validate/mi_validate.h"
#include "render/validate/region_boxes.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/testdev/test_generation.h"
#include "tests/support/client_output.h"
#include "windowing/events.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace pixeloracle {

// What the virtual client knows of a window: its number and where its contents sit relative
// to its inside (bit gravity shifts them).
struct Contents {
    std::uint32_t number;
    int offsetX = 0;
    int offsetY = 0;
};

constexpr std::uint32_t BorderMark = 0x800000;

class PixelScreen {
public:
    PixelScreen(int width, int height, bool recordSaveUnders = false)
        : width_(width), height_(height), generation_(ScreenOptions(width, height, recordSaveUnders))
    {
    }
    ~PixelScreen() { ovx::test::StopCollectingClientOutput(); }
    PixelScreen(const PixelScreen&) = delete;
    PixelScreen& operator=(const PixelScreen&) = delete;

    bool Start()
    {
        if (!generation_.Ok())
            return false;
        client_ = generation_.AddClient(1);
        ovx::test::CollectClientOutput();
        WindowNode* root = generation_.Root();
        if (SelectWindowEvents(root, client_, ExposureMask) != 0)
            return false;
        windows_.push_back(root);
        contents_[root] = Contents{1};
        return true;
    }

    ScreenRecord* Screen() const { return generation_.Screen(); }
    WindowNode* Root() const { return generation_.Root(); }

    // x, y: the outer corner relative to the parent's inside. A pixel background, a pixel
    // border or one tiled from a 5 x 3 pixmap of position-coded pixels (anchored, as every
    // border tile is, at the window's inside corner), and the client listens for exposures.
    WindowNode* Create(WindowNode* parent, int x, int y, int width, int height, int border, bool tiledBorder = false)
    {
        int error = -1;
        WindowNode* window = dixCreateWindow(client_->idBase | ++lastId_, parent, x, y, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height), static_cast<unsigned>(border),
                                             CopyFromParent, 0, nullptr, 0, client_, 0, &error);
        EXPECT_NE(window, nullptr) << error;
        if (window == nullptr)
            return nullptr;
        EXPECT_TRUE(AddResource(window->drawable.id, ResourceTypeWindow, window));
        contents_[window] = Contents{static_cast<std::uint32_t>(windows_.size() + 1)};
        // A border taken over from a tiled parent holds a reference to the parent's tile.
        if (!BorderIsPixel(window) && window->border.pixmap != nullptr)
            (void)Screen()->DestroyPixmap(window->border.pixmap);
        window->flags = (window->flags & ~BackgroundKindMask) | BackgroundPixel | BorderIsPixelFlag;
        // A background the client never draws: left on the screen, it is a stale pixel.
        window->background.pixel = 0x7F;
        window->border.pixel = BorderPixel(window, 0, 0);
        if (tiledBorder) {
            ScreenRecord* screen = Screen();
            PixmapRecord* tile = screen->CreatePixmap(screen, TileWidth, TileHeight, 32);
            EXPECT_NE(tile, nullptr);
            if (tile != nullptr) {
                for (int ty = 0; ty < TileHeight; ++ty) {
                    for (int tx = 0; tx < TileWidth; ++tx) {
                        testdev::WriteImagePixel(static_cast<std::uint8_t*>(tile->bits) + ty * tile->bytesPerRow, 32,
                                                 tx, TilePixel(window, tx, ty));
                    }
                }
                window->flags &= ~BorderIsPixelFlag;
                window->border.pixmap = tile;
            }
        }
        window->eventMask = ExposureMask;
        windows_.push_back(window);
        return window;
    }

    static void SetGravities(WindowNode* window, std::uint32_t bit, std::uint32_t win)
    {
        window->flags = (window->flags & ~(BitGravityMask | WindowGravityMask)) | (bit << BitGravityShift) |
                        (win << WindowGravityShift);
    }

    // The client draws everything it shows, as after start-up.
    void DrawAll()
    {
        ovx::test::ClearClientOutput();
        for (WindowNode* window : windows_)
            DrawInto(window, Box{0, 0, static_cast<std::int16_t>(width_), static_cast<std::int16_t>(height_)});
    }

    std::uint32_t ContentPixel(const WindowNode* window, int x, int y) const
    {
        const Contents& c = contents_.at(window);
        const int cx = x - window->drawable.x - c.offsetX;
        const int cy = y - window->drawable.y - c.offsetY;
        return (c.number << 24) | ((static_cast<std::uint32_t>(cx) & 0x7FF) << 12) |
               (static_cast<std::uint32_t>(cy) & 0x7FF);
    }
    std::uint32_t TilePixel(const WindowNode* window, int tx, int ty) const
    {
        return (contents_.at(window).number << 24) | BorderMark | static_cast<std::uint32_t>(tx << 4 | ty);
    }
    // The border pixel at a screen position.
    std::uint32_t BorderPixel(const WindowNode* window, int x, int y) const
    {
        if (BorderIsPixel(window))
            return TilePixel(window, 0, 0);
        const int tx = ((x - window->drawable.x) % TileWidth + TileWidth) % TileWidth;
        const int ty = ((y - window->drawable.y) % TileHeight + TileHeight) % TileHeight;
        return TilePixel(window, tx, ty);
    }

    // The window an event names (at byte 4), among the screen's windows.
    WindowNode* WindowOfEvent(const ovx::test::Event& event) const
    {
        std::uint32_t id = 0;
        std::memcpy(&id, event.data() + 4, sizeof id);
        for (WindowNode* window : windows_) {
            if (window->drawable.id == id)
                return window;
        }
        return nullptr;
    }

    // The rectangle of an Expose event, in its window's coordinates.
    static Box ExposeBox(const ovx::test::Event& event)
    {
        std::int16_t x, y;
        std::uint16_t width, height;
        std::memcpy(&x, event.data() + 8, 2);
        std::memcpy(&y, event.data() + 10, 2);
        std::memcpy(&width, event.data() + 12, 2);
        std::memcpy(&height, event.data() + 14, 2);
        return Box{x, y, static_cast<std::int16_t>(x + width), static_cast<std::int16_t>(y + height)};
    }

    // The client draws the reported rectangles, as far as each window's clip list lets it.
    void Redraw()
    {
        for (const ovx::test::Event& event : ovx::test::CollectedEvents(client_->index)) {
            WindowNode* window = event[0] == Expose ? WindowOfEvent(event) : nullptr;
            if (window == nullptr)
                continue;
            const Box box = ExposeBox(event);
            const int x = window->drawable.x;
            const int y = window->drawable.y;
            DrawInto(window, Box{static_cast<std::int16_t>(x + box.x1), static_cast<std::int16_t>(y + box.y1),
                                 static_cast<std::int16_t>(x + box.x2), static_cast<std::int16_t>(y + box.y2)});
        }
        ovx::test::ClearClientOutput();
    }

    void DrawInto(WindowNode* window, const Box& box)
    {
        for (int y = std::max<int>(box.y1, 0); y < std::min<int>(box.y2, height_); ++y) {
            for (int x = std::max<int>(box.x1, 0); x < std::min<int>(box.x2, width_); ++x) {
                if (miRgnPointIn(&window->clipList, x, y, nullptr))
                    testdev::SetFramePixel(x, y, ContentPixel(window, x, y));
            }
        }
    }

    using Pixels = std::vector<bool>;

    Pixels PixelsOf(const RegionRecord* region) const
    {
        Pixels pixels(static_cast<std::size_t>(width_) * height_);
        if (!miRgnNotEmpty(region))
            return pixels;
        const Box* boxes = RegionBoxArray(region);
        for (int i = 0; i < RegionBoxCount(region); ++i) {
            for (int y = std::max<int>(boxes[i].y1, 0); y < std::min<int>(boxes[i].y2, height_); ++y)
                for (int x = std::max<int>(boxes[i].x1, 0); x < std::min<int>(boxes[i].x2, width_); ++x)
                    pixels[static_cast<std::size_t>(y) * width_ + x] = true;
        }
        return pixels;
    }

    // The painter's algorithm: each pixel goes down from the root into the topmost viewable
    // child whose border-size region holds it, until it lands in a border or in no child.
    void CheckScreen()
    {
        std::map<const WindowNode*, Pixels> clip;
        std::map<const WindowNode*, Pixels> borderClip;
        const Pixels none(static_cast<std::size_t>(width_) * height_);
        for (WindowNode* window : windows_)
            clip[window] = borderClip[window] = none;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * width_ + x;
                WindowNode* window = windows_[0];
                borderClip[window][at] = true;
                bool border = false;
                for (bool descended = true; descended && !border;) {
                    descended = false;
                    for (WindowNode* child = window->firstChild; child != nullptr; child = child->nextSibling) {
                        if (!IsViewable(child) || !miRgnPointIn(&child->borderSize, x, y, nullptr))
                            continue;
                        borderClip[child][at] = true;
                        window = child;
                        border = !miRgnPointIn(&child->windowSize, x, y, nullptr);
                        descended = true;
                        break;
                    }
                }
                if (!border)
                    clip[window][at] = true;
                const std::uint32_t expected = border ? BorderPixel(window, x, y) : ContentPixel(window, x, y);
                ASSERT_EQ(testdev::FramePixel(x, y), expected)
                    << "pixel (" << x << ", " << y << ") of window " << contents_.at(window).number;
            }
        }
        for (WindowNode* window : windows_) {
            SCOPED_TRACE(contents_.at(window).number);
            ASSERT_EQ(window->validation, nullptr);
            ASSERT_EQ(miRgnCheck(&window->clipList, RegionCheck::Valid), nullptr);
            ASSERT_EQ(miRgnCheck(&window->borderClip, RegionCheck::Valid), nullptr);
            ASSERT_EQ(PixelsOf(&window->clipList), IsViewable(window) ? clip[window] : none);
            ASSERT_EQ(PixelsOf(&window->borderClip), IsViewable(window) ? borderClip[window] : none);
        }
    }

    // Where the contents of a window resized under its bit gravity go, relative to its inside.
    static void GravityShift(unsigned gravity, int dw, int dh, int moveX, int moveY, int* sx, int* sy)
    {
        static const int fx[] = {0, 0, 1, 2, 0, 1, 2, 0, 1, 2};
        static const int fy[] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2};
        if (gravity == 10) {
            *sx = -moveX;
            *sy = -moveY;
            return;
        }
        *sx = fx[gravity] == 2 ? dw : fx[gravity] == 1 ? dw / 2 : 0;
        *sy = fy[gravity] == 2 ? dh : fy[gravity] == 1 ? dh / 2 : 0;
    }

    std::vector<Box> ExposedBoxes(const WindowNode* window) const
    {
        std::vector<Box> boxes;
        for (const ovx::test::Event& event : ovx::test::CollectedEvents(client_->index)) {
            if (event[0] == Expose && WindowOfEvent(event) == window)
                boxes.push_back(ExposeBox(event));
        }
        return boxes;
    }

    Contents& ContentsOf(const WindowNode* window) { return contents_.at(window); }

protected:
    static constexpr int TileWidth = 5;
    static constexpr int TileHeight = 3;

    static testdev::Options ScreenOptions(int width, int height, bool recordSaveUnders)
    {
        testdev::Options options;
        options.recordSaveUnders = recordSaveUnders;
        options.profile = testdev::Profile::Depth32;
        options.width = width;
        options.height = height;
        return options;
    }

    int width_;
    int height_;
    testdev::Generation generation_;
    ClientRecord* client_ = nullptr;
    std::vector<WindowNode*> windows_;
    std::map<const WindowNode*, Contents> contents_;
    std::uint32_t lastId_ = 0;
};

}  // namespace pixeloracle
