// libxcb's own use of BIG-REQUESTS and XC-MISC: the longest request it may send, and new ids
// once its id range is spent.

#include <xcb/xcb.h>

#include <set>

#include "tests/extensions/wire/extension_wire.h"
#include "tests/server/wire/xcb_client.h"

namespace extwire {
namespace {

using wire::XcbClient;
using wire::XcbOwned;

// Drives a live server through libxcb alone, with no hand-built requests, so that the library's
// own paths for oversized requests and spent ids are what get exercised. SetUp starts the server
// before it connects, because the display name comes from the running server, and a failed connect
// keeps the test body from running. Both tests judge the outcome by what the server then accepts
// or returns.
class XcbExtensions : public ExtensionWireTest {
protected:
    void SetUp() override
    {
        StartServer();
        ASSERT_TRUE(xcb.Connect(server->Display()));
    }
    XcbClient xcb;
};

TEST_F(XcbExtensions, AMebibyteImageGoesInOneBigRequestAndReadsBackUnchanged)
{
    // The length is in four-byte units; a plain request's 16-bit length field stops at 65535
    // units, or 262140 bytes, which the image below exceeds about four times.
    EXPECT_EQ(xcb_get_maximum_request_length(xcb.connection), 1048575u);
    constexpr std::uint16_t Width = 1024;
    constexpr std::uint16_t Height = 256;
    const xcb_setup_t* setup = xcb_get_setup(xcb.connection);
    int bitsPerPixel = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == xcb.screen->root_depth)
            bitsPerPixel = it.data->bits_per_pixel;
    }
    ASSERT_EQ(bitsPerPixel, 32) << "the image is a mebibyte at 32 bits a pixel";
    std::vector<std::uint8_t> image(std::size_t{Width} * Height * 4);
    for (std::size_t pixel = 0; pixel < image.size() / 4; ++pixel) {
        // The odd multiplier gives all 262144 pixels different 24-bit values, so a shifted or
        // repeated stretch shows up; pixel 1 becomes 0x3779B1.
        const std::uint32_t value = static_cast<std::uint32_t>(pixel * 2654435761u) & 0xFFFFFF;
        for (int byte = 0; byte < 4; ++byte) {
            // For 0x3779B1 the bytes are B1 79 37 00 least significant first, and 00 37 79 B1 the
            // other way.
            const int shift = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST ? 8 * (3 - byte) : 8 * byte;
            image[pixel * 4 + static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(value >> shift);
        }
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(xcb.connection);
    ASSERT_EQ(xcb.Checked(xcb_create_pixmap_checked(xcb.connection, xcb.screen->root_depth, pixmap, xcb.screen->root,
                                                    Width, Height)),
              nullptr);
    const xcb_gcontext_t gc = xcb_generate_id(xcb.connection);
    ASSERT_EQ(xcb.Checked(xcb_create_gc_checked(xcb.connection, gc, pixmap, 0, nullptr)), nullptr);
    ASSERT_EQ(xcb.Checked(xcb_put_image_checked(xcb.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, Width, Height,
                                                0, 0, 0, xcb.screen->root_depth,
                                                static_cast<std::uint32_t>(image.size()), image.data())),
              nullptr);
    XcbOwned<xcb_get_image_reply_t> readBack{
        xcb_get_image_reply(xcb.connection,
                            xcb_get_image(xcb.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, Width, Height, ~0u),
                            nullptr),
        &std::free};
    ASSERT_NE(readBack, nullptr);
    // The lengths must agree before the comparison below, which reads as many bytes from the reply
    // as the image holds.
    ASSERT_EQ(xcb_get_image_data_length(readBack.get()), static_cast<int>(image.size()));
    const std::uint8_t* data = xcb_get_image_data(readBack.get());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), data));
}

TEST_F(XcbExtensions, ASpentIdRangeIsRefilledWithAnIdNoneHolds)
{
    const xcb_setup_t* setup = xcb_get_setup(xcb.connection);
    ASSERT_EQ(setup->resource_id_mask, 0x3FFFFFu);
    std::set<std::uint32_t> held;
    for (int i = 0; i < 8; ++i) {
        const xcb_pixmap_t pixmap = xcb_generate_id(xcb.connection);
        ASSERT_EQ(xcb.Checked(xcb_create_pixmap_checked(xcb.connection, 1, pixmap, xcb.screen->root, 1, 1)), nullptr);
        held.insert(pixmap);
    }
    // With the eight ids above this draws 0x400000 in all, the mask plus one, so the next call
    // finds the range used up. These ids name no resource, so the server can hand them out again.
    for (std::uint32_t spent = 8; spent < 0x400000; ++spent)
        static_cast<void>(xcb_generate_id(xcb.connection));
    const std::uint32_t fresh = xcb_generate_id(xcb.connection);
    ASSERT_NE(fresh, 0xFFFFFFFFu) << "libxcb found no ids through XC-MISC";
    // A refilled id must still carry this client's base in the bits outside the mask.
    EXPECT_EQ(fresh & ~setup->resource_id_mask, setup->resource_id_base);
    EXPECT_EQ(held.count(fresh), 0u);
    EXPECT_EQ(xcb.Checked(xcb_create_pixmap_checked(xcb.connection, 1, fresh, xcb.screen->root, 1, 1)), nullptr);
}

}  // namespace
}  // namespace extwire
