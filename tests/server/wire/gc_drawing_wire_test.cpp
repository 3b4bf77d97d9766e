/*
 * Drives a server with raw X11 requests, once in each byte order, and checks what every request
 * answers. Small lambdas build the requests field by field, so a test can send lengths and values
 * that contradict each other. The requests go into one ordered list of steps, which RunSteps works
 * through on a single connection; later steps use the pixmap and GCs that earlier ones create. A
 * GetImage that must succeed follows the list, because its reply has to be read and inspected.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/server/wire/wire_fixture.h"

namespace wire {
namespace {

// Both byte orders, one client after the other.
TEST_F(WireTest, PixmapGCAndDrawingRequestsAnswerTheirErrors)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        SetupAnswer setup;
        auto client = Connected(order, &setup);
        ASSERT_FALSE(setup.screens.empty());
        const std::uint32_t root = setup.screens[0].root;
        const std::uint8_t depth = setup.screens[0].rootDepth;
        const std::uint32_t base = setup.idBase;
        const RawClient& c = *client;

        auto createPixmap = [&](std::uint32_t id, std::uint8_t pixmapDepth, std::uint16_t width) {
            Bytes r = c.Request(53, 4, pixmapDepth);
            c.Put32(r, 4, id);
            c.Put32(r, 8, root);
            c.Put16(r, 12, width);
            c.Put16(r, 14, 8);
            return r;
        };
        auto createGC = [&](std::uint32_t id, std::uint32_t drawable) {
            Bytes r = c.Request(55, 4);
            c.Put32(r, 4, id);
            c.Put32(r, 8, drawable);
            return r;
        };
        // The fields are 16-bit, so two fill one 4-byte unit after the 3-unit header. A rectangle
        // takes four fields, which makes a well-formed length odd: {0, 0} gives 4 units, half a
        // rectangle.
        auto clipRectangles = [&](std::uint32_t gc, std::uint8_t ordering, std::vector<std::int16_t> fields) {
            Bytes r = c.Request(59, static_cast<std::uint16_t>(3 + fields.size() / 2), ordering);
            c.Put32(r, 4, gc);
            for (std::size_t i = 0; i < fields.size(); ++i)
                c.Put16(r, 12 + 2 * i, static_cast<std::uint16_t>(fields[i]));
            return r;
        };
        // CopyPlane (63) has the layout of CopyArea (62) plus a final plane word, hence 8 units
        // instead of 7.
        auto copy = [&](std::uint8_t opcode, std::uint32_t source, std::uint32_t destination, std::uint32_t gc,
                        std::uint32_t plane) {
            Bytes r = c.Request(opcode, opcode == 63 ? 8 : 7);
            c.Put32(r, 4, source);
            c.Put32(r, 8, destination);
            c.Put32(r, 12, gc);
            c.Put16(r, 24, 4);
            c.Put16(r, 26, 4);
            if (opcode == 63)
                c.Put32(r, 28, plane);
            return r;
        };
        // The caller gives the length separately from width and height, so that the two can
        // disagree.
        auto putImage = [&](std::uint16_t width, std::uint16_t height, std::uint16_t units) {
            Bytes r = c.Request(72, units, 2);
            c.Put32(r, 4, root);
            c.Put32(r, 8, base | 3);
            c.Put16(r, 12, width);
            c.Put16(r, 14, height);
            r[21] = depth;
            return r;
        };
        auto getImage = [&](std::uint8_t format, std::int16_t x, std::uint16_t width, std::uint32_t mask) {
            Bytes r = c.Request(73, 5, format);
            c.Put32(r, 4, root);
            c.Put16(r, 8, static_cast<std::uint16_t>(x));
            c.Put16(r, 12, width);
            c.Put16(r, 14, 1);
            c.Put32(r, 16, mask);
            return r;
        };
        // A segment is 8 bytes, so 4 units hold the 3-unit header and half a segment. The variant
        // with an unknown drawable must answer error 9, not 16: the drawable is looked up before
        // the length is judged.
        Bytes halfSegmentBad = c.Request(66, 4);
        c.Put32(halfSegmentBad, 4, base | 99);
        c.Put32(halfSegmentBad, 8, base | 3);
        Bytes halfSegment = c.Request(66, 4);
        c.Put32(halfSegment, 4, root);
        c.Put32(halfSegment, 8, base | 3);
        // The source GC was made for the depth 1 pixmap and the destination GC for the root.
        Bytes copyGC = c.Request(57, 4);
        c.Put32(copyGC, 4, base | 2);
        c.Put32(copyGC, 8, base | 3);
        c.Put32(copyGC, 12, 1);

        const std::uint16_t rowWords = depth == 1 ? 1 : 4;  // a 4-pixel row
        // Each entry gives the expected error code, 0 for none, then the expected bad value and
        // whether it counts. In the YXBanded step the second rectangle starts at y 5, inside the
        // first one's band of 0 to 9. CopyPlane needs exactly one bit within the source's depth,
        // so 0, 3, and 2 on a bitmap all fail. With 32-bit pixels, 65535 x 65535 comes to about 17
        // billion bytes, too many for a 32-bit size.
        std::vector<Step> steps = {
            {"depth 1 pixmap", createPixmap(base | 1, 1, 8), 0, 0, false},
            {"depth 7 pixmap", createPixmap(base | 9, 7, 8), 2, 7, true},
            {"GC on the bitmap", createGC(base | 2, base | 1), 0, 0, false},
            {"GC on the root", createGC(base | 3, root), 0, 0, false},
            {"even SetClipRectangles of no GC", clipRectangles(base | 50, 0, {0, 0}), 13, base | 50, true},
            {"even SetClipRectangles", clipRectangles(base | 3, 0, {0, 0}), 16, 0, false},
            {"YXBanded into a band", clipRectangles(base | 3, 3, {0, 0, 10, 10, 20, 5, 10, 10}), 8, 0, false},
            {"CopyGC across depths", copyGC, 8, 0, false},
            {"half a segment, bad drawable", halfSegmentBad, 9, base | 99, true},
            {"half a segment", halfSegment, 16, 0, false},
            {"CopyPlane 0", copy(63, root, root, base | 3, 0), 2, 0, true},
            {"CopyPlane 3", copy(63, root, root, base | 3, 3), 2, 3, true},
            {"CopyPlane above the bitmap's depth", copy(63, base | 1, base | 1, base | 2, 2), 2, 2, true},
            {"CopyArea across depths", copy(62, base | 1, root, base | 3, 0), 8, root, true},
            {"PutImage", putImage(4, 1, static_cast<std::uint16_t>(6 + rowWords)), 0, 0, false},
            {"PutImage a unit too long", putImage(4, 1, static_cast<std::uint16_t>(7 + rowWords)), 16, 0, false},
            {"PutImage 65535 x 65535 with no body", putImage(65535, 65535, 6), 16, 0, false},
            {"GetImage past the edge", getImage(2, 1, setup.screens[0].width, 0xFFFFFFFF), 8, 0, false},
        };
        RunSteps(*client, steps);

        // XYPixmap with plane mask 0: a reply of length 0 and no data.
        ASSERT_TRUE(client->Write(getImage(1, 0, 4, 0)));
        Bytes reply;
        ASSERT_TRUE(client->ReadAnswer(&reply));
        // A first byte of 1 marks a reply; an error would have 0 there.
        ASSERT_EQ(reply[0], 1);
        EXPECT_EQ(client->Get32(reply, 4), 0u);
    }
}

}  // namespace
}  // namespace wire
