// Pictures through the clipboard bridge against a real server: the control channel plays
// another Windows program putting a PNG or a packed DIB on the clipboard and reading a picture
// back, and a libxcb client reads the bridge property (CUT_BUFFER0), the pixmap it names and
// the pixmap's life.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/gdi/device_wire.h"
#include "win32/desktop/framebuffer.h"

namespace {

using namespace gdiwire;

// The core protocol fixes the numbers of its predefined atoms, so the tests name them without
// asking the server to intern anything.
constexpr xcb_atom_t CutBuffer0 = 9;
constexpr xcb_atom_t PixmapAtom = 20;
constexpr xcb_atom_t StringAtom = 31;
// DepthOf returns error codes negated, so a pixmap that is gone shows as -BadDrawable, that is -9.
constexpr std::uint8_t BadDrawable = 9;

// Each channel is 0 or 255, so these colours pass through a 16-bit display unharmed: a full 5-bit
// channel, 31, scales back to exactly 255. An in-between value would come back rounded.
constexpr std::uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, White = 0xFFFFFF, Black = 0x000000,
                        Yellow = 0xFFFF00, Cyan = 0x00FFFF, Magenta = 0xFF00FF;

// A packed DIB: the 40-byte header, then `extra` (masks and table) and the rows as given.
std::string PackedDib(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
                      std::uint32_t colorsUsed, const std::vector<std::uint8_t>& extra,
                      const std::vector<std::uint8_t>& rows)
{
    // Header fields not written below, such as the image size and the resolutions, stay 0.
    std::string block(40, '\0');
    // The copy is in the host's byte order, which matches a DIB's little-endian fields only on a
    // little-endian host.
    const auto put32 = [&](std::size_t at, std::uint32_t value) { std::memcpy(&block[at], &value, 4); };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(width));
    // A negative height means rows stored top-down; the cast keeps its two's complement bits, so
    // -2 is stored as 0xFFFFFFFE.
    put32(8, static_cast<std::uint32_t>(height));
    // The low byte of the 16-bit plane count, whose high byte stays 0. The last check of the DIB
    // test patches this same byte.
    block[12] = 1;
    std::memcpy(&block[14], &bits, 2);
    put32(16, compression);
    // At 8 bits or less 0 stands for the full table, 256 entries at 8 bits. Above 8 bits a count
    // still announces a table that lies before the rows.
    put32(32, colorsUsed);
    block.append(extra.begin(), extra.end());
    block.append(rows.begin(), rows.end());
    return block;
}

// Colour table entries run blue, green, red and a zero byte, the reverse of the order in 0xRRGGBB:
// Red becomes 00 00 FF 00.
std::vector<std::uint8_t> Quads(const std::vector<std::uint32_t>& rgbs)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t rgb : rgbs)
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                                   static_cast<std::uint8_t>(rgb >> 16), 0});
    return bytes;
}

// The three masks a 40-byte header with bit fields has between itself and the rows, in the order
// red, green, blue. They go into PackedDib's `extra`.
std::vector<std::uint8_t> Masks(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    std::vector<std::uint8_t> bytes(12);
    std::memcpy(bytes.data(), &red, 4);
    std::memcpy(bytes.data() + 4, &green, 4);
    std::memcpy(bytes.data() + 8, &blue, 4);
    return bytes;
}

// One reply fills either `values` or `bytes`, chosen by its format. A missing property and a
// failed request both leave type 0 and format 0 with nothing in either, which a STRING property
// with no text does not.
struct Property {
    xcb_atom_t type = 0;
    std::uint8_t format = 0;
    std::vector<std::uint32_t> values;  // format 32
    std::string bytes;  // format 8
};

// Control commands play the Windows side and `connection` is the X client, so a test acts on one
// channel and looks at the result on the other. Nothing orders the two channels by itself: X
// requests need a Sync before a Control command that depends on them. Start has to run first,
// since Colours and Rgb read `profile`.
class ClipboardImages : public DeviceWire {
protected:
    void Start(const WireProfile& chosen, std::vector<std::pair<std::string, std::string>> configuration = {})
    {
        // Only the address is kept, so the chosen profile has to outlive the later calls of
        // Colours and Rgb.
        profile = &chosen;
        // The macro returns from this function only, which is why the tests wrap their own call of
        // Start in it again.
        ASSERT_NO_FATAL_FAILURE(DeviceWire::Start(chosen, std::move(configuration)));
    }

    // The directory belongs to the running server, so this can't be called before Start or after
    // `server` is reset.
    std::string File(const std::string& name) const { return server->TemporaryDirectory() + "/" + name; }

    // Reads the root's property without deleting it, so a test can look at it repeatedly.
    Property Bridge()
    {
        Property property;
        // The length is counted in four-byte units, so 1 << 24 asks for up to 64 MiB and the
        // property arrives in one reply.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, Screen()->root, CutBuffer0, XCB_ATOM_ANY, 0, 1 << 24),
            nullptr);
        if (reply == nullptr)
            return property;
        property.type = reply->type;
        property.format = reply->format;
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
        const int length = xcb_get_property_value_length(reply);
        // The reply's length is in bytes whatever the format: one pixmap id is 4 bytes and gives
        // one value.
        if (reply->format == 32)
            property.values.assign(reinterpret_cast<const std::uint32_t*>(data),
                                   reinterpret_cast<const std::uint32_t*>(data) + length / 4);
        else
            property.bytes.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        // The data lies inside the reply, so it is freed only after the copy.
        std::free(reply);
        return property;
    }

    // The pixmap the bridge property names, 0 when it names none.
    xcb_pixmap_t BridgePixmap()
    {
        const Property property = Bridge();
        // The type alone is not enough: a PIXMAP property of format 8 or with two values counts as
        // naming none. 0 is never a valid resource id, so callers can test for it.
        if (property.type != PixmapAtom || property.format != 32 || property.values.size() != 1)
            return 0;
        return property.values[0];
    }

    // GetGeometry's depth, or the error code negated.
    int DepthOf(xcb_drawable_t drawable)
    {
        // Asking for the error here makes the call hand it over instead of leaving it in the event
        // queue.
        xcb_generic_error_t* error = nullptr;
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, drawable), &error);
        if (reply == nullptr) {
            // With neither a reply nor an error, as after a lost connection, the result is 0,
            // which is neither a depth nor a negated error code.
            const int code = error != nullptr ? error->error_code : 0;
            std::free(error);
            return -code;
        }
        const int depth = reply->depth;
        std::free(reply);
        return depth;
    }

    // The drawable's pixels as 0xRRGGBB (0 or 1 at depth 1), row by row; empty on an error.
    std::vector<std::uint32_t> Colours(xcb_drawable_t drawable, int width, int height)
    {
        // Z format gives whole pixels, and the full plane mask leaves no bit of them out.
        xcb_get_image_reply_t* reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0,
                                              static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                              0xFFFFFFFF),
                                nullptr);
        std::vector<std::uint32_t> colours;
        if (reply == nullptr)
            return colours;
        const std::uint8_t* data = xcb_get_image_data(reply);
        const int depth = reply->depth;
        // A depth 1 pixmap is packed one bit to the pixel on any display; the other drawables read
        // here have the display's own depth and so its pixel size.
        const int bitsPerPixel = depth == 1 ? 1 : profile->bitsPerPixel;
        // Rows are padded to 32 bits: 3 pixels of 16 bits are 48 bits and take 8 bytes, 3 pixels
        // of 1 bit take 4.
        const int rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = data + y * rowBytes;
            for (int x = 0; x < width; ++x) {
                std::uint32_t pixel = 0;
                // The server's images are most significant byte and bit first.
                if (bitsPerPixel == 1)
                    pixel = (row[x / 8] >> (7 - x % 8)) & 1;
                else if (bitsPerPixel == 8)
                    pixel = row[x];
                else if (bitsPerPixel == 16)
                    pixel = static_cast<std::uint32_t>(row[2 * x] << 8 | row[2 * x + 1]);
                else
                    pixel = static_cast<std::uint32_t>(row[4 * x]) << 24 | row[4 * x + 1] << 16 | row[4 * x + 2] << 8 |
                            row[4 * x + 3];
                // A bit has no colour of its own and is returned as it is, so a row starting with
                // 0xA0 gives 1, 0, 1. Deeper pixels go through the default colormap.
                colours.push_back(depth == 1 ? pixel : Rgb(pixel));
            }
        }
        std::free(reply);
        return colours;
    }

    // A pixel of the default colormap as 0xRRGGBB.
    std::uint32_t Rgb(std::uint32_t pixel)
    {
        // A red mask of 0 marks the palette display, where a pixel is only an index and the server
        // has to be asked for its colour.
        if (profile->red != 0) {
            const auto channel = [&](std::uint32_t mask) {
                const std::uint32_t shifted = (pixel & mask) >> __builtin_ctz(mask);
                const std::uint32_t most = mask >> __builtin_ctz(mask);
                // Scales to 0..255 and rounds to the nearest: 16 of 31 is (16 * 255 + 15) / 31 =
                // 132, and the largest value gives 255.
                return (shifted * 255 + most / 2) / most;
            };
            return channel(profile->red) << 16 | channel(profile->green) << 8 | channel(profile->blue);
        }
        xcb_query_colors_reply_t* reply =
            xcb_query_colors_reply(connection, xcb_query_colors(connection, Screen()->default_colormap, 1, &pixel),
                                   nullptr);
        // The failure value has bits above the lowest 24, so it can't equal an expected 0xRRGGBB
        // colour.
        if (reply == nullptr)
            return 0xDEADBEEF;
        const xcb_rgb_t colour = *xcb_query_colors_colors(reply);
        std::free(reply);
        // The protocol carries 16 bits a channel, of which the high byte is kept: 0xFFFF becomes
        // 0xFF.
        return static_cast<std::uint32_t>(colour.red >> 8) << 16 | static_cast<std::uint32_t>(colour.green >> 8) << 8 |
               static_cast<std::uint32_t>(colour.blue >> 8);
    }

    // A pixel of the default colormap showing the colour.
    std::uint32_t PixelOf(std::uint32_t rgb)
    {
        // Multiplying by 257 repeats the byte in both halves of the 16-bit channel, so 0x80
        // becomes 0x8080 and 0xFF becomes 0xFFFF. Rgb takes the high byte back out.
        xcb_alloc_color_reply_t* reply =
            xcb_alloc_color_reply(connection,
                                  xcb_alloc_color(connection, Screen()->default_colormap,
                                                  static_cast<std::uint16_t>((rgb >> 16 & 0xFF) * 257),
                                                  static_cast<std::uint16_t>((rgb >> 8 & 0xFF) * 257),
                                                  static_cast<std::uint16_t>((rgb & 0xFF) * 257)),
                                  nullptr);
        const std::uint32_t pixel = reply != nullptr ? reply->pixel : 0;
        std::free(reply);
        return pixel;
    }

    // Saves the clipboard's picture at the path. The answer is one line, its size as in "3 2", or
    // "error no picture on the clipboard" when there is none.
    std::vector<std::string> ClipboardPng(const std::string& path) { return Control("clipboard get png " + path); }

    // Packs the file's red, green, blue bytes into 0xRRGGBB values, row by row like Colours, so
    // the two can be compared directly. An unreadable file gives an empty vector.
    static std::vector<std::uint32_t> ReadPicture(const std::string& path, int* width, int* height)
    {
        std::vector<std::uint8_t> rgb;
        std::vector<std::uint32_t> pixels;
        if (!win32::desktop::ReadPng(path, width, height, &rgb))
            return pixels;
        for (std::size_t at = 0; at + 2 < rgb.size(); at += 3)
            pixels.push_back(static_cast<std::uint32_t>(rgb[at]) << 16 | static_cast<std::uint32_t>(rgb[at + 1]) << 8 |
                             rgb[at + 2]);
        return pixels;
    }

    // Sets the DIB's bytes on the clipboard; the paste follows at once.
    void SetDib(const std::string& block)
    {
        const std::string path = File("clipboard.dib");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the command below has the file read. Truncating matters because the name is
        // reused: a short block must not keep the tail of a longer one.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << block;
        EXPECT_TRUE(Control("clipboard set dib " + path).empty());
    }

    // A window of the given colour on the root, mapped and drawn by the time this returns.
    void MapColouredWindow(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height,
                           std::uint32_t rgb)
    {
        const xcb_window_t window = xcb_generate_id(connection);
        // The server paints the background when the window is mapped, so no drawing request is
        // needed.
        const std::uint32_t background[] = {PixelOf(rgb)};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, Screen()->root, x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, background);
        xcb_map_window(connection, window);
        // The X requests have to be through before the idle command comes in on the other channel.
        Sync();
        EXPECT_TRUE(Control("idle").empty());
    }

    // The main window's Capture Display command, as its menu sends it.
    void CaptureDisplay()
    {
        EXPECT_EQ(Control("send class:PernockXserver 0x111 30018 0"), std::vector<std::string>{"0"});
    }

    const WireProfile* profile = nullptr;
};

// Six different colours, so a flipped or shifted picture can't pass. Three pixels of 24 bits are 9
// bytes, which a DIB pads to 12, so a wrong row length shows too.
const std::vector<std::uint32_t> Picture3x2 = {Red, Green, Blue, White, Black, Yellow};

// Each round starts a server of its own. The three profiles take Rgb through 32-bit masks, 16-bit
// masks and the palette, and the expected picture is the same on all of them.
TEST_F(ClipboardImages, APngBecomesAServerPixmapThatClientsDrawAndThatTheNextPasteFrees)
{
    for (const char* name : {"xrgb32", "rgb565", "pal8"}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(Start(ProfileNamed(name)));
        const std::string png = File("picture.png");
        std::vector<std::uint8_t> rgb;
        // WritePng is given red first and the top row first, unlike a DIB's blue-first pixels.
        for (std::uint32_t c : Picture3x2)
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                   static_cast<std::uint8_t>(c)});
        ASSERT_TRUE(win32::desktop::WritePng(png, 3, 2, rgb));
        EXPECT_TRUE(Control("clipboard set png " + png).empty());
        // The other program reads its picture back, through the bitmap the DIB is offered as.
        const std::string back = File("back.png");
        EXPECT_EQ(ClipboardPng(back), std::vector<std::string>{"3 2"});
        int width = 0, height = 0;
        EXPECT_EQ(ReadPicture(back, &width, &height), Picture3x2);

        const Property property = Bridge();
        EXPECT_EQ(property.type, PixmapAtom);
        EXPECT_EQ(property.format, 8 * 4);
        // Fatal, because the value is read on the next line.
        ASSERT_EQ(property.values.size(), 1u);
        const xcb_pixmap_t pasted = property.values[0];
        EXPECT_EQ(DepthOf(pasted), Screen()->root_depth);
        EXPECT_EQ(Colours(pasted, 3, 2), Picture3x2);

        // CopyArea draws it into a window.
        const xcb_window_t window = xcb_generate_id(connection);
        // Magenta is not in the picture, so any pixel the copy does not reach stands out.
        const std::uint32_t background[] = {PixelOf(Magenta)};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, Screen()->root, 20, 20, 8, 8, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, background);
        // Mapped before the copy: what is drawn into an unmapped window is lost.
        xcb_map_window(connection, window);
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, window, 0, nullptr);
        xcb_copy_area(connection, pasted, window, gc, 0, 0, 0, 0, 3, 2);
        Sync();
        // Reads one column more than was copied. The fourth pixel of both rows has to keep the
        // background, which shows that the copy stopped at the pixmap's width.
        const std::vector<std::uint32_t> drawn = Colours(window, 4, 2);
        EXPECT_EQ(drawn, (std::vector<std::uint32_t>{Red, Green, Blue, Magenta, White, Black, Yellow, Magenta}));

        // The next paste frees it.
        EXPECT_TRUE(Control("clipboard set text next").empty());
        // GetGeometry on the old id now fails, so the pixmap itself is gone and not merely dropped
        // from the property.
        EXPECT_EQ(DepthOf(pasted), -BadDrawable);
        EXPECT_EQ(Bridge().bytes, "next");

        // A client may free the pasted pixmap itself: the paste after it frees nothing twice.
        EXPECT_TRUE(Control("clipboard set png " + png).empty());
        const xcb_pixmap_t second = BridgePixmap();
        ASSERT_NE(second, 0u);
        // The property still names the pixmap after this; only the resource is gone when the next
        // paste looks for it.
        xcb_free_pixmap(connection, second);
        // Without this the paste, sent over the other channel, could overtake the free.
        Sync();
        EXPECT_TRUE(Control("clipboard set png " + png).empty());
        const xcb_pixmap_t third = BridgePixmap();
        EXPECT_NE(third, 0u);
        EXPECT_EQ(Colours(third, 3, 2), Picture3x2);
        // The count of 0 is the paste finding nothing left under the old id.
        EXPECT_NE(TraceText().find("PasteFromClipboard: deleted <0> elements for resource list"), std::string::npos);

        xcb_disconnect(connection);
        // Nulled so that nothing uses the closed connection again.
        connection = nullptr;
        // The round ends with an orderly exit, code 0; a crash while the pasted pixmaps are
        // cleaned up would show here.
        const ovx::test::ExitStatus status = server->Stop();
        EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
        server.reset();
    }
}

// Text is put on the clipboard before each block, so a refusal has a visible result: the bridge
// still holds "kept". An accepted block replaces it with a pixmap.
TEST_F(ClipboardImages, EachDibIsPastedOrRefusedByItsChecks)
{
    ASSERT_NO_FATAL_FAILURE(Start(ProfileNamed("xrgb32")));
    struct Case {
        const char* what;
        // Refused blocks sit close to the limits. 32768 pixels of 3 bytes are 98304 bytes, so the
        // rows are complete and only the width is out of range. 1028 bytes are 257 table entries,
        // and 1020 are 255, one too few for 8 bits. The row-short block has 8 of the 16 bytes it
        // needs, and the last block is one byte under a header.
        std::string block;
        int width, height;
        int depth;  // 0: refused
        std::vector<std::uint32_t> colours;
    };
    const std::vector<std::uint8_t> row24 = {0, 0, 255, 0, 255, 0, 0, 0};  // red, green, padding
    const std::vector<std::uint8_t> row24b = {255, 0, 0, 255, 255, 255, 0, 0};  // blue, white
    auto join = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Red and green come first in memory. With height -2 they are the top row, with height 2 the
    // bottom one.
    const std::vector<std::uint8_t> rows24 = join(row24, row24b);
    // How the rows decode: 00 F8 is 0xF800, all red in its mask. The 32-bit pixel is 0x00FFFF00,
    // which fills the red mask 0x0000FF00 and the green mask 0x00FF0000 and so is yellow. At 8
    // bits the indexes 2, 1, 0 read the table backwards. At 4 bits the high half comes first, so
    // 0x1F is entry 1, then entry 15. At 1 bit 0xA0 starts 1, 0, 1.
    const Case cases[] = {
        {"24 bits, bottom-up", PackedDib(2, 2, 24, 0, 0, {}, rows24), 2, 2, 24, {Blue, White, Red, Green}},
        {"24 bits, top-down", PackedDib(2, -2, 24, 0, 0, {}, rows24), 2, 2, 24, {Red, Green, Blue, White}},
        // The optional table of a DIB above 8 bits is skipped, not the bits shifted into it.
        {"24 bits with biClrUsed 2",
         PackedDib(2, -2, 24, 0, 2, Quads({Cyan, Cyan}), rows24),
         2,
         2,
         24,
         {Red, Green, Blue, White}},
        {"16-bit bit fields",
         PackedDib(2, -1, 16, 3, 0, Masks(0xF800, 0x07E0, 0x001F), {0x00, 0xF8, 0x1F, 0x00}),
         2,
         1,
         24,
         {Red, Blue}},
        {"32-bit bit fields",
         PackedDib(1, -1, 32, 3, 0, Masks(0x0000FF00, 0x00FF0000, 0xFF000000), {0, 0xFF, 0xFF, 0}),
         1,
         1,
         24,
         {Yellow}},
        {"8 bits, biClrUsed 3",
         PackedDib(3, -1, 8, 0, 3, Quads({Red, Green, Blue}), {2, 1, 0, 0}),
         3,
         1,
         24,
         {Blue, Green, Red}},
        {"4 bits",
         PackedDib(2, -1, 4, 0, 0,
                   Quads({Black, Yellow, Cyan, Black, Black, Black, Black, Black, Black, Black, Black, Black, Black,
                          Black, Black, Magenta}),
                   {0x1F, 0, 0, 0}),
         2,
         1,
         24,
         {Yellow, Magenta}},
        {"1 bit gives depth 1", PackedDib(3, -1, 1, 0, 0, Quads({Black, White}), {0xA0, 0, 0, 0}), 3, 1, 1, {1, 0, 1}},
        {"a row short", PackedDib(2, 2, 24, 0, 0, {}, row24), 0, 0, 0, {}},
        {"width 0", PackedDib(0, 1, 24, 0, 0, {}, row24), 0, 0, 0, {}},
        {"width 32768", PackedDib(32768, 1, 24, 0, 0, {}, std::vector<std::uint8_t>(98304)), 0, 0, 0, {}},
        {"height 0", PackedDib(1, 0, 24, 0, 0, {}, row24), 0, 0, 0, {}},
        {"height -32768", PackedDib(1, -32768, 24, 0, 0, {}, row24), 0, 0, 0, {}},
        {"2 bits", PackedDib(4, 1, 2, 0, 0, Quads({Red, Red, Red, Red}), {0, 0, 0, 0}), 0, 0, 0, {}},
        {"run-length", PackedDib(1, 1, 8, 1, 0, std::vector<std::uint8_t>(1024), {0, 0, 0, 0}), 0, 0, 0, {}},
        {"24-bit bit fields", PackedDib(1, 1, 24, 3, 0, Masks(0xFF, 0xFF00, 0xFF0000), {0, 0, 0, 0}), 0, 0, 0, {}},
        {"8 bits, biClrUsed 257",
         PackedDib(1, 1, 8, 0, 257, std::vector<std::uint8_t>(1028), {0, 0, 0, 0}),
         0,
         0,
         0,
         {}},
        {"8 bits, table short", PackedDib(1, 1, 8, 0, 0, std::vector<std::uint8_t>(1020), {}), 0, 0, 0, {}},
        {"header short", std::string(39, '\0'), 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Control("clipboard set text kept").empty());
        SetDib(c.block);
        if (c.depth == 0) {
            const Property property = Bridge();
            // The type is checked along with the text, since a PIXMAP property has no bytes to
            // compare.
            EXPECT_EQ(property.type, StringAtom);
            EXPECT_EQ(property.bytes, "kept");
            continue;
        }
        const xcb_pixmap_t pixmap = BridgePixmap();
        // Ends the whole test, not just this case: 0 is no drawable to go on with.
        ASSERT_NE(pixmap, 0u);
        EXPECT_EQ(DepthOf(pixmap), c.depth);
        EXPECT_EQ(Colours(pixmap, c.width, c.height), c.colours);
    }
    // A larger header, two planes.
    std::string block = PackedDib(1, 1, 24, 0, 0, {}, row24);
    // The block has 48 bytes in all, so a header size of 124 reaches past its end. No text is set
    // here: "kept" is still there because the last case above is refused, and a case added after
    // it has to be refused too.
    block[0] = 124;
    SetDib(block);
    EXPECT_EQ(Bridge().bytes, "kept");
    // The header size is put back so that the plane count is the only thing wrong.
    block[0] = 40;
    block[12] = 2;
    SetDib(block);
    EXPECT_EQ(Bridge().bytes, "kept");
    // The 39 bytes are those of the "header short" case.
    EXPECT_NE(TraceText().find("CreatePixmapFromBitmap: the bitmap does not fit its block of 39 bytes"),
              std::string::npos);
}

// Index 2 in a block has to come out as the third colour of the block's own table, not as whatever
// cell 2 of the display's palette holds. The 24-bit case does the same without a table.
TEST_F(ClipboardImages, OnThePaletteDisplayATableHoldsColoursNotPaletteIndexes)
{
    ASSERT_NO_FATAL_FAILURE(Start(ProfileNamed("pal8")));
    const struct {
        const char* what;
        std::string block;
        // The pictures are one row high, so only the width varies.
        int width;
        std::vector<std::uint32_t> colours;
    } cases[] = {
        {"8 bits, biClrUsed 3",
         PackedDib(3, -1, 8, 0, 3, Quads({Yellow, Cyan, Blue}), {2, 1, 0, 0}),
         3,
         {Blue, Cyan, Yellow}},
        {"4 bits",
         PackedDib(2, -1, 4, 0, 0,
                   Quads({Black, Red, Green, Black, Black, Black, Black, Black, Black, Black, Black, Black, Black,
                          Black, Black, White}),
                   {0x2F, 0, 0, 0}),
         2,
         {Green, White}},
        {"24 bits", PackedDib(2, -1, 24, 0, 0, {}, {0, 0, 255, 255, 0, 255, 0, 0}), 2, {Red, Magenta}},
    };
    // No text is set between the cases. A refused block would leave the previous pixmap in the
    // bridge, and the colours would give that away, since neighbouring cases differ.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetDib(c.block);
        const xcb_pixmap_t pixmap = BridgePixmap();
        ASSERT_NE(pixmap, 0u);
        EXPECT_EQ(DepthOf(pixmap), 8);
        EXPECT_EQ(Colours(pixmap, c.width, 1), c.colours);
    }
}

// The client draws a pixmap, names it in the bridge property and sends the menu command; the
// picture is then followed to the clipboard and back into the bridge.
TEST_F(ClipboardImages, ToClipboardPutsTheNamedPixmapOnTheClipboard)
{
    ASSERT_NO_FATAL_FAILURE(Start(ProfileNamed("xrgb32")));
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, Screen()->root_depth, pixmap, Screen()->root, 4, 3);
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, pixmap, 0, nullptr);
    // Painted in order, later over earlier: red everywhere, blue at x 1 and 2 of the middle row,
    // yellow in the bottom right corner. The result is lopsided, so a flip in either direction
    // shows.
    const struct {
        std::uint32_t colour;
        xcb_rectangle_t area;
    } fills[] = {{Red, {0, 0, 4, 3}}, {Blue, {1, 1, 2, 1}}, {Yellow, {3, 2, 1, 1}}};
    for (const auto& fill : fills) {
        const std::uint32_t value[] = {PixelOf(fill.colour)};
        xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, value);
        xcb_poly_fill_rectangle(connection, pixmap, gc, 1, &fill.area);
    }
    const std::vector<std::uint32_t> expected = {Red, Red, Red, Red, Red, Blue, Blue, Red, Red, Red, Red, Yellow};
    // Settles that the source is right before the clipboard is involved.
    ASSERT_EQ(Colours(pixmap, 4, 3), expected);

    // A PIXMAP property of another format names no pixmap.
    EXPECT_TRUE(Control("clipboard empty").empty());
    // The same four id bytes as in the valid property below, so the format alone makes the
    // difference.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, Screen()->root, CutBuffer0, PixmapAtom, 8, 4, &pixmap);
    // The property has to be in place before the command arrives over the other channel.
    Sync();
    EXPECT_EQ(Control("send class:PernockXserver 0x111 30007 0"), std::vector<std::string>{"0"});
    // An empty list of formats: the command put nothing on the emptied clipboard.
    EXPECT_EQ(Control("clipboard").at(0), "formats=");

    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, Screen()->root, CutBuffer0, PixmapAtom, 32, 1, &pixmap);
    Sync();
    EXPECT_EQ(Control("send class:PernockXserver 0x111 30007 0"), std::vector<std::string>{"0"});
    const std::string png = File("copied.png");
    EXPECT_EQ(ClipboardPng(png), std::vector<std::string>{"4 3"});
    int width = 0, height = 0;
    EXPECT_EQ(ReadPicture(png, &width, &height), expected);

    // The clipboard's change came back as a paste: a pixmap of the server's with the picture,
    // the client's own left alone.
    const xcb_pixmap_t pasted = BridgePixmap();
    ASSERT_NE(pasted, 0u);
    // A different id, so the bridge names a copy and the client keeps ownership of its own pixmap.
    EXPECT_NE(pasted, pixmap);
    EXPECT_EQ(Colours(pasted, 4, 3), expected);
    EXPECT_EQ(DepthOf(pixmap), Screen()->root_depth);

    // From that pixmap again, which the clipboard's change frees while it is put there.
    EXPECT_EQ(Control("send class:PernockXserver 0x111 30007 0"), std::vector<std::string>{"0"});
    EXPECT_EQ(ClipboardPng(png), std::vector<std::string>{"4 3"});
    // The picture is whole although its source is gone by now, so it must have been read before
    // the paste freed the pixmap.
    EXPECT_EQ(ReadPicture(png, &width, &height), expected);
    EXPECT_EQ(DepthOf(pasted), -BadDrawable);

    // Clear Windows Clipboard, then Clear X Selection.
    EXPECT_EQ(Control("send class:PernockXserver 0x111 30014 0"), std::vector<std::string>{"0"});
    EXPECT_EQ(ClipboardPng(png), std::vector<std::string>{"error no picture on the clipboard"});
    EXPECT_EQ(Control("send class:PernockXserver 0x111 30013 0"), std::vector<std::string>{"0"});
    // Its zero byte reaches the clipboard as an empty text, which comes back as the bridge's.
    const Property cleared = Bridge();
    // STRING with no bytes is a property that exists and is empty; a missing one would have type
    // 0.
    EXPECT_EQ(cleared.type, StringAtom);
    EXPECT_EQ(cleared.bytes, "");
}

TEST_F(ClipboardImages, CaptureDisplayPutsTheViewOnTheClipboard)
{
    ASSERT_NO_FATAL_FAILURE(Start(ProfileNamed("xrgb32")));
    // Covers x 30 to 79 and y 40 to 59, which is why the capture has to be larger than 80 by 60
    // below.
    MapColouredWindow(30, 40, 50, 20, Green);

    CaptureDisplay();
    const std::string png = File("capture.png");
    const std::vector<std::string> size = ClipboardPng(png);
    ASSERT_EQ(size.size(), 1u);
    int width = 0, height = 0;
    const std::vector<std::uint32_t> capture = ReadPicture(png, &width, &height);
    // Fatal, as the checks below index the pixels by position.
    ASSERT_GT(width, 80);
    ASSERT_GT(height, 60);
    EXPECT_EQ(size[0], std::to_string(width) + " " + std::to_string(height));
    // Row 45, column 50 is well inside the green window, given that the capture starts at the
    // root's corner.
    EXPECT_EQ(capture[static_cast<std::size_t>(45 * width + 50)], Green);

    // The view as the desktop shows it, from the client area's origin, as far as the desktop
    // reaches.
    int originX = 0, originY = 0;
    ClientOrigin(&originX, &originY);
    const gdiwire::Picture desktop = Snapshot(false);
    // `compared` guards against an empty pass: were the view off the desktop, no pixel would be
    // looked at and none would differ.
    int differing = 0, compared = 0;
    // The client area may stick out over the desktop's edge, and only the part both pictures have
    // can be compared.
    for (int y = 0; y < height && originY + y < desktop.height; ++y)
        for (int x = 0; x < width && originX + x < desktop.width; ++x, ++compared)
            differing += capture[static_cast<std::size_t>(y * width + x)] != desktop.At(originX + x, originY + y);
    EXPECT_GT(compared, 80 * 60);
    EXPECT_EQ(differing, 0);

    // The capture came back as the bridge's pixmap.
    const xcb_pixmap_t pasted = BridgePixmap();
    ASSERT_NE(pasted, 0u);
    // One pixel is enough here, since the capture itself has been compared above. At 8 bits a
    // channel it comes back exactly.
    const std::vector<std::uint32_t> part = Colours(pasted, 1, 1);
    EXPECT_EQ(part, std::vector<std::uint32_t>{capture[0]});
}

// There is no client area to cut out: the capture must equal the whole desktop, size and pixels.
TEST_F(ClipboardImages, CaptureDisplayInTheMultiWindowModesTakesTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(Start(ProfileNamed("xrgb32"), {{"WindowMode", "1"}}));
    EXPECT_TRUE(Control("idle").empty());
    CaptureDisplay();
    const std::string png = File("screen.png");
    EXPECT_EQ(ClipboardPng(png), std::vector<std::string>{"800 600"});
    int width = 0, height = 0;
    const std::vector<std::uint32_t> capture = ReadPicture(png, &width, &height);
    const gdiwire::Picture desktop = Snapshot(false);
    // Sizes first, so that a mismatch is reported as such and not as two long lists of pixels.
    ASSERT_EQ(desktop.width, width);
    ASSERT_EQ(desktop.height, height);
    EXPECT_EQ(capture, desktop.pixels);
}

// A root of 1200 by 900 is larger than the 800 by 600 screen of this profile, so it can't be shown
// whole and has to be scrolled.
TEST_F(ClipboardImages, CaptureDisplayLeavesOutScrollbarsAtTheLeftAndTop)
{
    ASSERT_NO_FATAL_FAILURE(Start(
        ProfileNamed("xrgb32"),
        {{"RootWindowWidth", "1200"}, {"RootWindowHeight", "900"}, {"VScrollAlign", "2"}, {"HScrollAlign", "2"}}));
    // Put at the root's corner, so a bar included at the left or top would push the green away
    // from the capture's first pixel.
    MapColouredWindow(0, 0, 50, 20, Green);
    CaptureDisplay();
    const std::string png = File("capture.png");
    ASSERT_EQ(ClipboardPng(png).size(), 1u);
    int width = 0, height = 0;
    const std::vector<std::uint32_t> capture = ReadPicture(png, &width, &height);
    ASSERT_GT(width, 60);
    ASSERT_GT(height, 30);
    // The root's corner, where the window lies, is the capture's: no bar is in it.
    EXPECT_EQ(capture[0], Green);
    // Column 49, row 19 is the window's last pixel and column 50, row 20 the first one diagonally
    // outside, which pins the capture's origin to the pixel.
    EXPECT_EQ(capture[static_cast<std::size_t>(19 * width + 49)], Green);
    EXPECT_NE(capture[static_cast<std::size_t>(20 * width + 50)], Green);
}

}  // namespace
