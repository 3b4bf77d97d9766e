// Font and text requests on the wire against the test server with the prepared font path: the
// errors in their order with their values for raw clients of both byte orders, a GC whose
// cached drawable went away, the QueryFont and QueryTextExtents replies, and libxcb's own
// encoding. The pixel checks wait for the device layer.

#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/server/wire/xcb_client.h"
#include "tests/testdev/test_server/test_server.h"

namespace wire {
namespace {


// A test picks its server by the start function it calls: the test server, or the server program
// with given configuration keys. The StartServer here hides the one from WireTest for the fixtures
// derived from this class.
class FontTextWire : public WireTest {
protected:
    void StartTestServer()
    {
        server = std::make_unique<ServerProcess>(testdev::TestServerOptions("rgb24"));
        // A failed ASSERT in a helper leaves only the helper. The test itself goes on and is
        // stopped by its next ASSERT, usually the one on connecting.
        ASSERT_TRUE(server->Start()) << server->Failure();
    }
    // The server program itself, drawing through its device layer, with these configuration
    // keys.
    void StartServer(std::vector<std::pair<std::string, std::string>> configuration = {})
    {
        ServerProcessOptions options;
        options.configuration = std::move(configuration);
        server = std::make_unique<ServerProcess>(options);
        ASSERT_TRUE(server->Start()) << server->Failure();
    }
};

// Builds the requests without sending them, so a whole table of steps can be laid out first. It
// holds a reference, so the client must outlive it. Numbers are written through the client and
// thus in its byte order.
struct Requests {
    const RawClient& c;

    Bytes OpenFont(std::uint32_t id, const std::string& name, int extraUnits = 0) const
    {
        // Twelve fixed bytes and the name, rounded up to units: "fixed" gives (5 + 15) / 4 = 5
        // units. `extraUnits` makes the request longer than its name needs, for the length errors.
        Bytes r = c.Request(45, static_cast<std::uint16_t>((name.size() + 15) / 4 + extraUnits));
        c.Put32(r, 4, id);
        c.Put16(r, 8, static_cast<std::uint16_t>(name.size()));
        std::copy(name.begin(), name.end(), r.begin() + 12);
        return r;
    }
    // Serves requests that carry a single id, such as CloseFont, QueryFont and FreePixmap. A wrong
    // `units` gives the length errors, also for text requests that are too short. `data` is the
    // byte after the opcode, which is the odd-length flag in QueryTextExtents.
    Bytes OneId(std::uint8_t opcode, std::uint32_t id, std::uint16_t units = 2, std::uint8_t data = 0) const
    {
        Bytes r = c.Request(opcode, units, data);
        c.Put32(r, 4, id);
        return r;
    }
    Bytes CreatePixmap(std::uint32_t id, std::uint32_t drawable, std::uint8_t depth) const
    {
        // CreatePixmap carries the depth in the byte after the opcode. The size is fixed at 16 by
        // 16.
        Bytes r = c.Request(53, 4, depth);
        c.Put32(r, 4, id);
        c.Put32(r, 8, drawable);
        c.Put16(r, 12, 16);
        c.Put16(r, 14, 16);
        return r;
    }
    Bytes CreateGC(std::uint32_t id, std::uint32_t drawable, std::uint32_t font) const
    {
        Bytes r = c.Request(55, 5);
        c.Put32(r, 4, id);
        c.Put32(r, 8, drawable);
        // The mask has one bit set, so exactly one value follows and the request is 4 + 1 units
        // long.
        c.Put32(r, 12, 0x4000);  // the font
        c.Put32(r, 16, font);
        return r;
    }
    // The four text requests share this layout, with the text from byte 16. `data` is the
    // character count of ImageText; PolyText leaves it at 0, because its items carry their own
    // lengths.
    Bytes Text(std::uint8_t opcode, std::uint32_t drawable, std::uint32_t gc, const Bytes& body, std::uint8_t data = 0,
               int extraUnits = 0) const
    {
        // The item {2, 0, 'a', 'b'} gives (16 + 4 + 3) / 4 = 5 units. A body that is no multiple
        // of four is rounded up.
        Bytes r = c.Request(opcode, static_cast<std::uint16_t>((16 + body.size() + 3) / 4 + extraUnits), data);
        c.Put32(r, 4, drawable);
        c.Put32(r, 8, gc);
        c.Put16(r, 12, 2);
        c.Put16(r, 14, 12);
        std::copy(body.begin(), body.end(), r.begin() + 16);
        return r;
    }
    // This request has no character count: the server takes it from the length and the odd flag.
    // "ABC" needs 8 + 6 bytes, rounded up to 4 units. That leaves room for four characters, and
    // the flag tells that the last is padding.
    Bytes QueryTextExtents(std::uint32_t font, const std::string& text) const
    {
        Bytes r = c.Request(48, static_cast<std::uint16_t>((8 + 2 * text.size() + 3) / 4), text.size() % 2);
        c.Put32(r, 4, font);
        // Two-byte characters go high byte first in either byte order, so the letter belongs in
        // the second byte of each pair.
        for (std::size_t i = 0; i < text.size(); ++i)
            r[8 + 2 * i + 1] = static_cast<std::uint8_t>(text[i]);
        return r;
    }
};

// In a PolyText body a length of 255 marks a change of font, followed by the font's id. The id
// goes most significant byte first whatever the client's order, so Put32 would be wrong here. Font
// 0x200001 becomes 255, 0, 0x20, 0, 1.
Bytes Shift(std::uint32_t font)
{
    return {255, static_cast<std::uint8_t>(font >> 24), static_cast<std::uint8_t>(font >> 16),
            static_cast<std::uint8_t>(font >> 8), static_cast<std::uint8_t>(font)};
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The steps build on one another: base | 1 is the font, base | 3 the bitmap, base | 4 the GC made
// on it and base | 5 the GC made on the root. Moving a step changes what the later ones find.
TEST_F(FontTextWire, ErrorsInTheirOrderAndTheStaleCache)
{
    StartTestServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        SetupAnswer setup;
        auto client = Connected(order, &setup);
        ASSERT_FALSE(setup.screens.empty());
        const std::uint32_t root = setup.screens[0].root;
        const std::uint32_t base = setup.idBase;
        // An id within the client's range that no step creates.
        const std::uint32_t none = base | 0x99;
        // The mask covers the ids a client may choose, so this is the first one past its range:
        // base 0x200000 with mask 0x1FFFFF gives 0x400000.
        const std::uint32_t foreign = base + setup.idMask + 1;
        const Requests r{*client};
        // A PolyText item is a character count, a shift in x and the characters. In the 16-bit
        // form below the count is still in characters, so one 'A' takes two bytes after a count of
        // 1.
        const Bytes ab = {2, 0, 'a', 'b'};
        const Bytes a16 = {1, 0, 0, 'A'};

        // The number after each request is the error code expected, 0 for none: 7 is Font, 8
        // Match, 9 Drawable, 13 GContext, 14 IDChoice, 15 Name and 16 Length. For the errors about
        // an id, that id follows as the value.
        const std::vector<Step> steps = {
            {"OpenFont of length 2", r.OneId(45, base | 1), 16, 0, false},
            {"OpenFont of an id outside the client's range", r.OpenFont(foreign, "fixed"), 14, foreign, true},
            {"OpenFont a unit longer than its name", r.OpenFont(base | 1, "fixed", 1), 16, 0, false},
            {"OpenFont", r.OpenFont(base | 1, "fixed"), 0, 0, false},
            {"OpenFont of an id in use", r.OpenFont(base | 1, "fixed"), 14, base | 1, true},
            {"OpenFont of no font", r.OpenFont(base | 2, "no-such-font"), 15, base | 2, true},
            {"CloseFont of length 3", r.OneId(46, base | 1, 3), 16, 0, false},
            {"CloseFont of no font", r.OneId(46, none), 7, none, true},
            {"QueryFont of length 3", r.OneId(47, base | 1, 3), 16, 0, false},
            {"QueryFont of no font", r.OneId(47, none), 7, none, true},
            {"QueryTextExtents odd with no characters", r.OneId(48, base | 1, 2, 1), 16, 0, false},
            {"QueryTextExtents of no font", r.OneId(48, none, 3), 7, none, true},
            {"bitmap", r.CreatePixmap(base | 3, root, 1), 0, 0, false},
            {"GC on the bitmap", r.CreateGC(base | 4, base | 3, base | 1), 0, 0, false},
            {"GC on the root", r.CreateGC(base | 5, root, base | 1), 0, 0, false},
            {"PolyText8 of length 3", r.OneId(74, root, 3), 16, 0, false},
            {"PolyText8 on no drawable", r.Text(74, none, base | 5, ab), 9, none, true},
            {"PolyText8 with no GC", r.Text(74, root, none, ab), 13, none, true},
            {"PolyText8 with GC 0", r.Text(74, root, 0, ab), 13, 0, true},
            {"PolyText8 with the bitmap's GC on the root", r.Text(74, root, base | 4, ab), 8, 0, false},
            {"PolyText8 shifting to no font", r.Text(74, root, base | 5, Join({ab, Shift(none)})), 7, none, true},
            {"PolyText8 with an item past the end", r.Text(74, root, base | 5, {9, 0, 'a'}), 16, 0, false},
            {"PolyText8", r.Text(74, root, base | 5, Join({ab, Shift(base | 1), ab})), 0, 0, false},
            {"PolyText16 on the bitmap", r.Text(75, base | 3, base | 4, a16), 0, 0, false},
            {"FreePixmap of the cached bitmap", r.OneId(54, base | 3), 0, 0, false},
            // The cache no longer names the bitmap: its GC must not reach the root.
            {"PolyText16 with the bitmap's GC after the bitmap went", r.Text(75, root, base | 4, a16), 8, 0, false},
            {"ImageText8 with the bitmap's GC after the bitmap went", r.Text(76, root, base | 4, {'a'}, 1), 8, 0,
             false},
            {"ImageText8 on the freed bitmap", r.Text(76, base | 3, base | 4, {'a'}, 1), 9, base | 3, true},
            {"ImageText8 of length 3", r.OneId(76, root, 3), 16, 0, false},
            {"ImageText8 a unit too long", r.Text(76, root, base | 5, {'a', 'b', 'c'}, 3, 1), 16, 0, false},
            {"ImageText16 counting two bytes a character", r.Text(77, root, base | 5, {0, 'a', 0, 'b'}, 4), 16, 0,
             false},
            {"ImageText8", r.Text(76, root, base | 5, {'a', 'b', 'c'}, 3), 0, 0, false},
            {"ImageText16", r.Text(77, root, base | 5, {0, 'a', 0, 'b'}, 2), 0, 0, false},
            {"CloseFont", r.OneId(46, base | 1), 0, 0, false},
            {"CloseFont again", r.OneId(46, base | 1), 7, base | 1, true},
        };
        RunSteps(*client, steps);

        // The GCs still hold the font: QueryFont of a GC answers for its font.
        Bytes reply;
        ASSERT_TRUE(client->Write(r.OneId(47, base | 5)));
        ASSERT_TRUE(client->ReadAnswer(&reply));
        ASSERT_EQ(reply[0], 1);
        EXPECT_EQ(client->Get16(reply, 52), 11);  // 6x13's ascent and descent
        EXPECT_EQ(client->Get16(reply, 54), 2);
        const std::uint32_t properties = client->Get16(reply, 46);
        const std::uint32_t characters = client->Get32(reply, 56);
        // The length field counts units beyond the first 32 bytes. The reply has 60 fixed bytes, 8
        // for each property and 12 for each character. With 2 properties and 256 characters that
        // is 3148 bytes and a length of 779.
        EXPECT_EQ(client->Get32(reply, 4) * 4 + 32, 60 + 8 * properties + 12 * characters);
        EXPECT_EQ(reply.size(), 60 + 8 * properties + 12 * characters);
        // The minimum bounds begin at byte 8, and the width is their third 16-bit field.
        EXPECT_EQ(client->Get16(reply, 8 + 4), 6u);  // the narrowest character is 6 wide too

        // base | 1 was closed above, so the font is opened under a new id. OpenFont has no reply
        // when it succeeds, so the answer read next belongs to QueryTextExtents.
        ASSERT_TRUE(client->Write(r.OpenFont(base | 6, "fixed")));
        ASSERT_TRUE(client->Write(r.QueryTextExtents(base | 6, "ABC")));
        ASSERT_TRUE(client->ReadAnswer(&reply));
        ASSERT_EQ(reply[0], 1);
        // Three characters of width 6 make 18.
        EXPECT_EQ(client->Get32(reply, 16), 18u);
        EXPECT_EQ(client->Get16(reply, 8), 11);
        // The whole reply fits in the first 32 bytes, so its length field is 0.
        EXPECT_EQ(client->Get32(reply, 4), 0u);
    }
}

// Text requests of every kind on the server program's root are answered without an error.
TEST_F(WireTest, TextRequestsOnTheRootAnswerNoError)
{
    StartServer();
    SetupAnswer setup;
    auto client = Connected('l', &setup);
    ASSERT_FALSE(setup.screens.empty());
    const std::uint32_t root = setup.screens[0].root;
    const std::uint32_t base = setup.idBase;
    const Requests r{*client};
    // The GC carries the font, so the items need no font change. Nothing here looks at the pixels;
    // TextIntoAPixmapReadsBackAsTheGlyphs does that.
    RunSteps(*client, {
                          {"OpenFont", r.OpenFont(base | 1, "fixed"), 0, 0, false},
                          {"GC", r.CreateGC(base | 2, root, base | 1), 0, 0, false},
                          {"PolyText8", r.Text(74, root, base | 2, {2, 0, 'a', 'b'}), 0, 0, false},
                          {"PolyText16", r.Text(75, root, base | 2, {1, 0, 0, 'a'}), 0, 0, false},
                          {"ImageText8", r.Text(76, root, base | 2, {'a'}, 1), 0, 0, false},
                          {"ImageText16", r.Text(77, root, base | 2, {0, 'a'}, 1), 0, 0, false},
                      });
}

// The helpers depend on an order: start a server, Connect, OpenFixed, MakeTarget, draw, then
// Pixels. Pixels reads the pixmap of the latest MakeTarget call.
class FontTextXcb : public FontTextWire {
protected:
    void TearDown() override
    {
        xcb.Disconnect();
        FontTextWire::TearDown();
    }
    void Connect()
    {
        ASSERT_TRUE(xcb.Connect(server->Display()));
        // These two are shorthands for the members of `xcb` and are good only while it stays
        // connected.
        connection = xcb.connection;
        screen = xcb.screen;
    }
    XcbOwned<xcb_generic_error_t> Checked(xcb_void_cookie_t cookie) { return xcb.Checked(cookie); }
    xcb_font_t OpenFixed()
    {
        const xcb_font_t font = xcb_generate_id(connection);
        EXPECT_EQ(Checked(xcb_open_font_checked(connection, font, 5, "fixed")), nullptr);
        return font;
    }
    // A pixmap of the root's depth cleared to `background`, and a GC with the font drawing
    // `foreground` over it.
    void MakeTarget(std::uint32_t foreground, std::uint32_t background, xcb_font_t font)
    {
        // Each call makes a new pixmap and GC and drops the ids of the old ones. Those stay on the
        // server until the connection closes.
        pixmap = xcb_generate_id(connection);
        gc = xcb_generate_id(connection);
        xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root, Width, Height);
        // A new pixmap's contents are undefined, so it is filled before use. The filling has a GC
        // of its own, since its foreground is the background of the drawing GC.
        const std::uint32_t clear[] = {background};
        xcb_gcontext_t clearing = xcb_generate_id(connection);
        xcb_create_gc(connection, clearing, pixmap, XCB_GC_FOREGROUND, clear);
        const xcb_rectangle_t all = {0, 0, Width, Height};
        xcb_poly_fill_rectangle(connection, pixmap, clearing, 1, &all);
        // The values must stand in the order of their mask bits, lowest first: foreground,
        // background, font.
        const std::uint32_t values[] = {foreground, background, font};
        xcb_create_gc(connection, gc, pixmap, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);
    }
    // The pixmap's pixels, row by row.
    std::vector<std::uint32_t> Pixels()
    {
        using Reply = XcbOwned<xcb_get_image_reply_t>;
        Reply image(xcb_get_image_reply(connection,
                                        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, Width,
                                                      Height, 0xFFFFFFFF),
                                        nullptr),
                    &std::free);
        std::vector<std::uint32_t> pixels;
        // An empty result fails the caller's check of the size, or its comparison with an earlier
        // picture.
        if (image == nullptr)
            return pixels;
        // 32-bit pixels in the server's image byte order.
        const bool mostFirst = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
        const std::uint8_t* data = xcb_get_image_data(image.get());
        // 32 by 16 pixels of four bytes are 2048 bytes, which gives 512 pixels.
        const int length = xcb_get_image_data_length(image.get()) / 4;
        for (int i = 0; i < length; ++i) {
            const std::uint8_t* b = data + 4 * i;
            // Putting the bytes together by hand makes the value independent of the host's byte
            // order. With the least significant first, 0x11, 0x22, 0x33, 0x00 give 0x00332211.
            pixels.push_back(mostFirst ? (std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3]
                                       : (std::uint32_t{b[3]} << 24) | (b[2] << 16) | (b[1] << 8) | b[0]);
        }
        return pixels;
    }

    // Large enough for the text drawn at (2, 12): three characters of width 6 end before column
    // 20, and ascent 11 with descent 2 covers rows 1 to 13.
    static constexpr std::uint16_t Width = 32;
    static constexpr std::uint16_t Height = 16;
    XcbClient xcb;
    xcb_connection_t* connection = nullptr;
    const xcb_screen_t* screen = nullptr;
    xcb_pixmap_t pixmap = 0;
    xcb_gcontext_t gc = 0;
};

TEST_F(FontTextXcb, ExtentsQueriesAndText)
{
    StartTestServer();
    Connect();
    const xcb_font_t font = OpenFixed();
    using Extents = XcbOwned<xcb_query_text_extents_reply_t>;
    const xcb_char2b_t abc[] = {{0, 'A'}, {0, 'B'}, {0, 'C'}};
    Extents extents(xcb_query_text_extents_reply(connection, xcb_query_text_extents(connection, font, 3, abc),
                                                 nullptr),
                    &std::free);
    ASSERT_NE(extents, nullptr);
    EXPECT_EQ(extents->overall_width, 18);
    EXPECT_EQ(extents->font_ascent, 11);
    EXPECT_EQ(extents->font_descent, 2);

    using Query = XcbOwned<xcb_query_font_reply_t>;
    Query query(xcb_query_font_reply(connection, xcb_query_font(connection, font), nullptr), &std::free);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->max_bounds.character_width, 6);
    // The font has an entry for each code in the rectangle of its rows and columns, whether or not
    // the character exists. One row with columns 0 to 255 gives 256 entries.
    EXPECT_EQ(xcb_query_font_char_infos_length(query.get()),
              (query->max_char_or_byte2 - query->min_char_or_byte2 + 1) * (query->max_byte1 - query->min_byte1 + 1));

    MakeTarget(screen->white_pixel, screen->black_pixel, font);
    // The body is one item: count 1, shift 0, 'A'. The literal is split because a hex escape takes
    // in as many hex digits as follow, and 'A' is one: "\x00A" would be a single character.
    EXPECT_EQ(Checked(xcb_poly_text_8_checked(connection, pixmap, gc, 2, 12, 3,
                                              reinterpret_cast<const std::uint8_t*>("\x01\x00"
                                                                                    "A"))),
              nullptr);
    EXPECT_EQ(Checked(xcb_image_text_8_checked(connection, 3, pixmap, gc, 2, 12, "ABC")), nullptr);
    EXPECT_EQ(Checked(xcb_image_text_16_checked(connection, 3, pixmap, gc, 2, 12, abc)), nullptr);
    // The GC still refers to the font, but the id is gone after the first close, so the second
    // must fail with the Font error, 7.
    EXPECT_EQ(Checked(xcb_close_font_checked(connection, font)), nullptr);
    auto error = Checked(xcb_close_font_checked(connection, font));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error_code, 7);
}

// Text into a pixmap read back: PolyText leaves the background alone and puts the glyph's ink
// inside its ink box; ImageText fills the font's box behind the string; 8- and 16-bit text
// agree.
TEST_F(FontTextXcb, TextIntoAPixmapReadsBackAsTheGlyphs)
{
    StartServer();
    Connect();
    const xcb_font_t font = OpenFixed();
    const std::uint32_t ink = screen->white_pixel;
    const std::uint32_t paper = screen->black_pixel;
    MakeTarget(ink, paper, font);
    // Sent unchecked: a refused request would leave the pixmap blank, and the count of inked
    // pixels below would show it. The server handles GetImage after the text because both come on
    // one connection.
    xcb_poly_text_8(connection, pixmap, gc, 2, 12, 3,
                    reinterpret_cast<const std::uint8_t*>("\x01\x00"
                                                          "A"));
    const std::vector<std::uint32_t> poly8 = Pixels();
    ASSERT_EQ(poly8.size(), std::size_t{Width} * Height);
    using Query = XcbOwned<xcb_query_font_reply_t>;
    Query query(xcb_query_font_reply(connection, xcb_query_font(connection, font), nullptr), &std::free);
    ASSERT_NE(query, nullptr);
    // The entries begin at the font's first character, so the code is counted from there: 65 for
    // 'A' when the first is 0.
    const xcb_charinfo_t& a = xcb_query_font_char_infos(query.get())['A' - query->min_char_or_byte2];
    int inked = 0;
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            // The text's origin is (2, 12). The left bearing is the first column of the ink and
            // the right bearing the one after its last; the ascent counts rows upwards from the
            // baseline. Bearings of 0 and 5 would allow columns 2 to 6.
            const bool inside = x >= 2 + a.left_side_bearing && x < 2 + a.right_side_bearing && y >= 12 - a.ascent &&
                                y < 12 + a.descent;
            const std::uint32_t pixel = poly8[static_cast<std::size_t>(y) * Width + x];
            // Paper is allowed everywhere but ink only within the box, because a glyph need not
            // fill its box. A blank picture would pass this, so the inked pixels are counted and
            // checked after the loop.
            EXPECT_TRUE(pixel == paper || (inside && pixel == ink)) << x << "," << y;
            inked += pixel == ink;
        }
    }
    EXPECT_GT(inked, 0);

    MakeTarget(ink, paper, font);
    // The 16-bit item is 4 bytes long: count 1, shift 0, then 'A' with its high byte 0 first.
    xcb_poly_text_16(connection, pixmap, gc, 2, 12, 4,
                     reinterpret_cast<const std::uint8_t*>("\x01\x00\x00"
                                                           "A"));
    EXPECT_EQ(Pixels(), poly8);

    // ImageText over a cleared pixmap in the swapped colours: the box is ink where the
    // glyph is not.
    MakeTarget(paper, ink, font);
    xcb_image_text_8(connection, 1, pixmap, gc, 2, 12, "A");
    const std::vector<std::uint32_t> image8 = Pixels();
    MakeTarget(paper, ink, font);
    const xcb_char2b_t a16 = {0, 'A'};
    xcb_image_text_16(connection, 1, pixmap, gc, 2, 12, &a16);
    EXPECT_EQ(Pixels(), image8);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            // The box is the font's, not the glyph's: 6 columns from x = 2, and 11 rows above the
            // baseline with 2 below, so rows 1 to 13.
            const bool inBox = x >= 2 && x < 2 + 6 && y >= 12 - 11 && y < 12 + 2;
            const std::uint32_t pixel = image8[static_cast<std::size_t>(y) * Width + x];
            const std::uint32_t polyPixel = poly8[static_cast<std::size_t>(y) * Width + x];
            if (!inBox)
                EXPECT_EQ(pixel, ink) << x << "," << y;
            else
                EXPECT_EQ(pixel, polyPixel == ink ? paper : ink) << x << "," << y;
        }
    }
}

// Tools that draw text: their windows show the glyphs.
// A tool's command line, and the server's BackingStoreMode, under which the text must look
// the same.
struct TextTool {
    // Also the last part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* command;
    int backingStoreMode;
};

class TextTools : public FontTextXcb, public ::testing::WithParamInterface<TextTool> {};

TEST_P(TextTools, DrawTheirText)
{
    StartServer({{"BackingStoreMode", std::to_string(GetParam().backingStoreMode)}});
    Connect();
    const std::string display = "DISPLAY=127.0.0.1:" + std::to_string(server->Display());
    // xfd shows 'A' in its cell, xterm prints "ABC"; each window must then hold ink of the
    // foreground on its background.
    {
        const std::string command = GetParam().command;
        // The shell leaves the tool running in the background and prints its process id, the one
        // thing read from the pipe. The tool's own output goes to /dev/null, so it neither mixes
        // with the id nor holds the pipe open.
        const std::string line = display + " " + command + " >/dev/null 2>&1 & echo $!";
        FILE* pipe = popen(line.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        int pid = 0;
        ASSERT_EQ(std::fscanf(pipe, "%d", &pid), 1);
        pclose(pipe);
        // The tool is a separate client that sends no signal here when it has drawn, so it is
        // given a fixed time.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        using Tree = XcbOwned<xcb_query_tree_reply_t>;
        Tree tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr), &std::free);
        ASSERT_NE(tree, nullptr);
        ASSERT_GT(xcb_query_tree_children_length(tree.get()), 0);
        // The children come in stacking order from the bottom, so this is the lowest window under
        // the root.
        const xcb_window_t window = xcb_query_tree_children(tree.get())[0];
        using Image = XcbOwned<xcb_get_image_reply_t>;
        // GetImage on a window fails unless the window is viewable and the area lies within its
        // bounds. A null image can therefore mean a window that is not yet mapped or is smaller
        // than 100 by 60.
        Image image(xcb_get_image_reply(connection,
                                        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, 100, 60,
                                                      0xFFFFFFFF),
                                        nullptr),
                    &std::free);
        ASSERT_NE(image, nullptr);
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
        const int count = xcb_get_image_data_length(image.get()) / 4;
        // Counts the pixels that differ from the first one, so no colour has to be known. A window
        // left blank gives 0.
        int differing = 0;
        for (int i = 1; i < count; ++i)
            differing += pixels[i] != pixels[0];
        EXPECT_GT(differing, 0);
        kill(pid, SIGTERM);
    }
}

// The two xfd entries differ only in the BackingStoreMode, 0 against 2. The generator at the end
// names the tests after the tools instead of numbering them, as in DrawTheirText/xterm.
INSTANTIATE_TEST_SUITE_P(Tools, TextTools,
                         ::testing::Values(TextTool{"xfd", "xfd -fn fixed", 0},
                                           TextTool{"xfdWithBackingStore", "xfd -fn fixed", 2},
                                           TextTool{"xterm", "xterm -fn 6x13 -e sh -c 'echo ABC; sleep 30'", 0}),
                         [](const ::testing::TestParamInfo<TextTool>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wire
