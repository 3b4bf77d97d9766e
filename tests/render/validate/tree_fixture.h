/*
 * Gives clipping and exposure tests a small screen, a window maker and readers for the results.
 * Setting up adds one client and starts collecting its output; windows are then created in that
 * client's name, and the exposures it was sent are decoded from the raw event bytes. Regions can
 * be turned into plain box lists for comparison. Collecting stops in TearDown, before the
 * generation member is destroyed.
 */
#pragma once

// A 96x64 test-device screen with one client, windows made with pixel backgrounds and
// borders, and readers of the events the client was sent.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/region/mi_region.h"
#include "tests/render/region/region_oracle.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/testdev/test_generation.h"
#include "tests/support/client_output.h"
#include "windowing/window.h"

namespace treefixture {

// The defaulted comparison lets tests compare whole vectors of these, including order and count.
struct SentRect {
    std::uint32_t window;
    int x, y, width, height, count;
    bool operator==(const SentRect&) const = default;
};

// Copies the bytes, since the offset need not be aligned for a direct read, and takes them in host
// byte order. The bytes FF FF give -1 when signed and 65535 otherwise; the wide return type holds
// both.
inline std::int64_t Field16(const std::uint8_t* bytes, int offset, bool isSigned)
{
    std::uint16_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return isSigned ? std::int64_t{static_cast<std::int16_t>(value)} : std::int64_t{value};
}

inline std::uint32_t Field32(const std::uint8_t* bytes, int offset)
{
    std::uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

class TreeFixture : public ::testing::Test {
protected:
    // Static because the generation_ initializer calls it while the fixture is still being
    // constructed.
    static testdev::Options ScreenOptions()
    {
        testdev::Options options;
        options.width = 96;
        options.height = 64;
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(generation_.Ok());
        // The same index, 1, selects this client's events in Sent.
        client_ = generation_.AddClient(1);
        ovx::test::CollectClientOutput();
    }
    void TearDown() override { ovx::test::StopCollectingClientOutput(); }

    ScreenRecord* Screen() const { return generation_.Screen(); }
    WindowNode* Root() const { return generation_.Root(); }

    // x, y: the outer corner relative to the parent's inside.
    WindowNode* Create(WindowNode* parent, int x, int y, int width, int height, int border = 0,
                       int windowClass = CopyFromParent)
    {
        int error = -1;
        // The id counter goes up even if creation fails, so a number is not reused. A failure is
        // recorded without ending the test, and the caller gets null.
        WindowNode* window = dixCreateWindow(client_->idBase | ++lastId_, parent, x, y, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height), static_cast<unsigned>(border), windowClass,
                                             0, nullptr, 0, client_, 0, &error);
        EXPECT_NE(window, nullptr) << error;
        if (window == nullptr)
            return nullptr;
        EXPECT_TRUE(AddResource(window->drawable.id, ResourceTypeWindow, window));
        // Looks at the class the window ended up with, as the argument may be CopyFromParent.
        // Other windows have no background or border to paint. The third window gets background
        // 0x10003 and border 0x20003, so pixels can be traced to a window and to its part.
        if (window->drawable.windowClass == InputOutput) {
            window->flags = (window->flags & ~BackgroundKindMask) | BackgroundPixel | BorderIsPixelFlag;
            window->background.pixel = 0x10000u + lastId_;
            window->border.pixel = 0x20000u + lastId_;
        }
        return window;
    }

    // Expose (or GraphicsExpose) rectangles sent to the client, in order.
    static std::vector<SentRect> Sent(int type)
    {
        std::vector<SentRect> rects;
        for (const ovx::test::Event& event : ovx::test::CollectedEvents(1)) {
            const std::uint8_t* e = event.data();
            if (e[0] != type)
                continue;
            // GraphicsExpose (13) has the minor opcode at offset 16, which moves its count to 18.
            // Positions are read as signed, sizes and count as unsigned.
            const int countAt = type == 13 ? 18 : 16;
            rects.push_back(SentRect{Field32(e, 4), static_cast<int>(Field16(e, 8, true)),
                                     static_cast<int>(Field16(e, 10, true)), static_cast<int>(Field16(e, 12, false)),
                                     static_cast<int>(Field16(e, 14, false)),
                                     static_cast<int>(Field16(e, countAt, false))});
        }
        return rects;
    }

    static std::vector<Box> BoxesOf(const RegionRecord* region)
    {
        if (!miRgnNotEmpty(region))
            return {};
        // A region of a single rectangle has no data block; its extents are the rectangle.
        if (region->data == nullptr)
            return {region->extents};
        const Box* boxes = RegionDataBoxes(region->data);
        return std::vector<Box>(boxes, boxes + region->data->count);
    }

    // Declared first, so it is destroyed after the other members; client_ points to a client it
    // added.
    testdev::Generation generation_{ScreenOptions()};
    ClientRecord* client_ = nullptr;
    std::uint32_t lastId_ = 0;
};

}  // namespace treefixture
