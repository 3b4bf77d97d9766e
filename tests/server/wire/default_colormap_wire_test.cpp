// Colormap requests on the wire against a screen with a dynamic default colormap (the
// server on the 8-bit palette display): the errors in their order with their error values, the
// default colormap's immunity to FreeColormap and UninstallColormap, and the replies, for raw
// clients of both byte orders and for libxcb.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/wire/colormap_error_cases.h"
#include "tests/server/wire/xcb_client.h"

namespace wire {
namespace {

// Checks colormap requests on a palette server twice over: as raw bytes in both byte orders, and
// through libxcb. Wrong requests come from tables that pair a request with its error code and bad
// value; several are wrong in two ways, so the expected value also fixes which check comes first.
// The raw reply test counts every request it sends and compares that count with the sequence
// number of the answers, so a silent request that fails shows up at the next read. It then makes a
// colormap of its own, stores into cells, reads them back and frees it, while the default colormap
// has to survive being freed and uninstalled.
constexpr std::uint32_t OutsideThePalette = 256;

class DefaultColormapWire : public WireTest {
protected:
    // The desktop setting goes in as environment, the second argument; the configuration stays
    // empty.
    void StartPaletteServer() { StartServer({}, {{"XSERVER_DESKTOP", "640x480,pal8"}}); }
};

// The 8 byte form shared by FreeColormap (79), UninstallColormap (82) and ListInstalledColormaps
// (83), whose one argument is a colormap or a window.
Bytes OneId(const RawClient& client, std::uint8_t opcode, std::uint32_t id)
{
    Bytes request = client.Request(opcode, 2);
    client.Put32(request, 4, id);
    return request;
}

// Two units of fixed part and one for each pixel, so two pixels make 4 units with the pixels at
// bytes 8 and 12. An empty list is a valid request of 8 bytes.
Bytes QueryColors(const RawClient& client, std::uint32_t colormap, const std::vector<std::uint32_t>& pixels)
{
    Bytes request = client.Request(91, static_cast<std::uint16_t>(2 + pixels.size()));
    client.Put32(request, 4, colormap);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        client.Put32(request, 8 + 4 * i, pixels[i]);
    return request;
}

// A row holds its description, the function that builds the request, the error code, and a
// function for the bad value. The last is null for the Name (15) and Length (16) errors, which
// have no value to compare. The builders take the client and its set-up answer because byte order,
// ids and the default colormap are known only once connected.
const ColormapErrorCase DefaultColormapCases[] = {
    {"AllocColorCells of 0 colours with a bad contiguous byte too",
     [](const RawClient& c, const SetupAnswer& a) {
         // Both the contiguous byte, 2, and the colour count, 0, are illegal. The expected value 0
         // means that the count is reported, not the byte.
         Bytes r = c.Request(86, 3, 2);
         c.Put32(r, 4, a.screens[0].defaultColormap);
         c.Put16(r, 10, 1);
         return r;
     },
     2, [](const SetupAnswer&) { return 0u; }},
    {"AllocNamedColor of an unknown name",
     [](const RawClient& c, const SetupAnswer& a) {
         // The fixed part is 3 units with the name's length at byte 8. The colormap id at byte 4
         // is filled in afterwards.
         Bytes r = NamedRequest(c, 85, 0, 3, 8, "no such colour");
         c.Put32(r, 4, a.screens[0].defaultColormap);
         return r;
     },
     15, nullptr},
    {"LookupColor of an unknown name",
     [](const RawClient& c, const SetupAnswer& a) {
         Bytes r = NamedRequest(c, 92, 0, 3, 8, "reddish");
         c.Put32(r, 4, a.screens[0].defaultColormap);
         return r;
     },
     15, nullptr},
    {"StoreNamedColor on a pixel outside the colormap",
     [](const RawClient& c, const SetupAnswer& a) {
         // StoreNamedColor has the pixel at byte 8, which moves the name's length to 12 and makes
         // the fixed part 4 units. The name is a known one, so the pixel is the only thing wrong:
         // 256 is one past the last entry of an 8-bit palette.
         Bytes r = NamedRequest(c, 90, 7, 4, 12, "red");
         c.Put32(r, 4, a.screens[0].defaultColormap);
         c.Put32(r, 8, OutsideThePalette);
         return r;
     },
     2, [](const SetupAnswer&) { return OutsideThePalette; }},
    {"StoreColors with 4 bytes of items",
     [](const RawClient& c, const SetupAnswer& a) {
         // Three units are 12 bytes, 8 of them fixed. The 4 left over are not a whole number of 12
         // byte colour items, hence the Length error.
         Bytes r = c.Request(89, 3);
         c.Put32(r, 4, a.screens[0].defaultColormap);
         return r;
     },
     16, nullptr},
    {"StoreColors with 4 bytes of items, of no colormap",
     [](const RawClient& c, const SetupAnswer& a) {
         // The same short request on a missing colormap must give the Colormap error (12), so the
         // colormap is looked up before the items are measured.
         Bytes r = c.Request(89, 3);
         c.Put32(r, 4, a.idBase | NoSuchColormapId);
         return r;
     },
     12, [](const SetupAnswer& a) { return a.idBase | NoSuchColormapId; }},
};

TEST_F(DefaultColormapWire, ErrorsComeInTheirOrderWithTheirValues)
{
    StartPaletteServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        SetupAnswer answer;
        auto client = Connected(order, &answer);
        ASSERT_EQ(answer.screens.size(), 1u);
        ASSERT_NE(answer.screens[0].defaultColormap, 0u);
        // The shared cases run together with the ones of this file, on one connection for each
        // byte order.
        ExpectColormapErrors(*client, answer, {PreColormapErrorCases, DefaultColormapCases});
    }
}

TEST_F(DefaultColormapWire, DefaultColormapStaysAndRepliesComeInTheClientsOrder)
{
    StartPaletteServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        SetupAnswer answer;
        auto client = Connected(order, &answer);
        ASSERT_EQ(answer.screens.size(), 1u);
        const std::uint32_t root = answer.screens[0].root;
        const std::uint32_t defaultMap = answer.screens[0].defaultColormap;
        // Counts the requests written on this connection. Each write has to raise it, including
        // those without an answer, or the comparison in exchange fails from then on.
        std::uint16_t sequence = 0;
        // Sends a request that must be answered by a reply. An error left by an earlier silent
        // request would be read here first and fail the check of byte 0. The fatal assertions
        // leave only the lambda, not the test.
        auto exchange = [&](const Bytes& request, Bytes* reply) {
            ASSERT_TRUE(client->Write(request));
            ++sequence;
            ASSERT_TRUE(client->ReadAnswer(reply));
            ASSERT_EQ((*reply)[0], 1) << "answer " << int((*reply)[0]) << " code " << int((*reply)[1]);
            EXPECT_EQ(client->Get16(*reply, 2), sequence);
        };

        // Neither request answers, and the colormap stays installed: the list reply that
        // follows is the next answer.
        ASSERT_TRUE(client->Write(OneId(*client, 79, defaultMap)));
        ASSERT_TRUE(client->Write(OneId(*client, 82, defaultMap)));
        sequence += 2;
        Bytes reply;
        exchange(OneId(*client, 83, root), &reply);
        // 32 bytes of reply and one 4 byte id: the length field is 1 unit, and the count at byte 8
        // is 1.
        ASSERT_EQ(reply.size(), 36u);
        EXPECT_EQ(client->Get32(reply, 4), 1u);
        EXPECT_EQ(client->Get16(reply, 8), 1u);
        EXPECT_EQ(client->Get32(reply, 32), defaultMap);

        exchange(QueryColors(*client, defaultMap, {}), &reply);
        EXPECT_EQ(reply.size(), 32u);
        EXPECT_EQ(client->Get32(reply, 4), 0u);
        EXPECT_EQ(client->Get16(reply, 8), 0u);

        Bytes named = NamedRequest(*client, 85, 0, 3, 8, "red");
        client->Put32(named, 4, defaultMap);
        exchange(named, &reply);
        // Kept for the end of the loop, where the same pixel is queried again.
        const std::uint32_t red = client->Get32(reply, 8);
        // The exact colour starts at byte 12 and the one the screen shows at 18, both after the
        // pixel at byte 8. Pure red is the same in both.
        for (const std::size_t at : {12u, 18u}) {
            EXPECT_EQ(client->Get16(reply, at), 0xFFFFu) << at;
            EXPECT_EQ(client->Get16(reply, at + 2), 0u) << at;
            EXPECT_EQ(client->Get16(reply, at + 4), 0u) << at;
        }
        Bytes lookup = NamedRequest(*client, 92, 0, 3, 8, "red");
        client->Put32(lookup, 4, defaultMap);
        exchange(lookup, &reply);
        // LookupColor allocates nothing, so its reply has no pixel and both colours sit 4 bytes
        // earlier.
        for (const std::size_t at : {8u, 14u}) {
            EXPECT_EQ(client->Get16(reply, at), 0xFFFFu) << at;
            EXPECT_EQ(client->Get16(reply, at + 2), 0u) << at;
            EXPECT_EQ(client->Get16(reply, at + 4), 0u) << at;
        }

        // The pixels AllocColor hands out for white and black are the set-up block's.
        Bytes alloc = client->Request(84, 4);
        client->Put32(alloc, 4, defaultMap);
        for (const std::size_t at : {8u, 10u, 12u})
            client->Put16(alloc, at, 0xFFFF);
        exchange(alloc, &reply);
        EXPECT_EQ(client->Get32(reply, 16), answer.screens[0].whitePixel);

        // A colormap of the client's own: writable cells, stored and read back through the
        // list writers.
        const std::uint32_t own = answer.idBase | 1;
        // The alloc byte 0 (AllocNone) leaves the cells free, so that AllocColorCells can hand
        // them out. With AllocAll none would be left.
        Bytes create = client->Request(78, 4, 0);
        client->Put32(create, 4, own);
        client->Put32(create, 8, root);
        client->Put32(create, 12, answer.screens[0].rootVisual);
        // Creation has no reply; if it failed, the error would turn up in the exchange below.
        ASSERT_TRUE(client->Write(create));
        ++sequence;
        Bytes cells = client->Request(86, 3, 0);
        client->Put32(cells, 4, own);
        client->Put16(cells, 8, 2);
        client->Put16(cells, 10, 1);
        exchange(cells, &reply);
        // Two pixels and one plane mask, 4 bytes each, make the 12 bytes after the header.
        ASSERT_EQ(reply.size(), 32u + 12u);
        EXPECT_EQ(client->Get16(reply, 8), 2u);
        EXPECT_EQ(client->Get16(reply, 10), 1u);
        const std::uint32_t pixels[] = {client->Get32(reply, 32), client->Get32(reply, 36)};
        const std::uint32_t mask = client->Get32(reply, 40);
        EXPECT_NE(mask, 0u);
        // The mask's bit must be clear in both pixels, because a pixel combined with it names a
        // further cell: 2 colours and 1 plane give 4 writable cells.
        EXPECT_EQ((pixels[0] | pixels[1]) & mask, 0u);

        Bytes store = client->Request(89, 2 + 3 * 2);
        client->Put32(store, 4, own);
        // The second pixel comes first, and the other is a cell reached only through the plane
        // mask, so neither the order of allocation nor the plain pixels are taken for granted.
        const std::uint32_t stored[] = {pixels[1], pixels[0] | mask};
        for (std::size_t i = 0; i < 2; ++i) {
            // Items are 12 bytes, so they start at 8 and 20: the pixel, then red, green and blue
            // at 4, 6 and 8, and at 10 the flags, where 7 selects all three channels.
            const std::size_t at = 8 + 12 * i;
            client->Put32(store, at, stored[i]);
            client->Put16(store, at + 4, static_cast<std::uint16_t>(0x1234 * (i + 1)));
            client->Put16(store, at + 6, static_cast<std::uint16_t>(0x0101 * (i + 1)));
            client->Put16(store, at + 8, static_cast<std::uint16_t>(0xFF00 >> i));
            store[at + 10] = 7;
        }
        ASSERT_TRUE(client->Write(store));
        ++sequence;
        exchange(QueryColors(*client, own, {stored[0], stored[1]}), &reply);
        ASSERT_EQ(reply.size(), 32u + 16u);
        EXPECT_EQ(client->Get16(reply, 8), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            // A returned colour takes 8 bytes, three channels and 2 of padding, so the two start
            // at 32 and 40.
            const std::size_t at = 32 + 8 * i;
            // Eight significant bits per channel, each widened back to 16.
            const auto widened = [](std::uint32_t value) { return (value >> 8) * 0x101u; };
            // Red 0x1234 comes back as 0x12 * 0x101 = 0x1212, and the second item's 0x2468 as
            // 0x2424. Blue 0xFF00 gives 0xFFFF, and 0x7F80 gives 0x7F7F.
            EXPECT_EQ(client->Get16(reply, at), widened(0x1234 * (i + 1)));
            EXPECT_EQ(client->Get16(reply, at + 2), widened(0x0101 * (i + 1)));
            EXPECT_EQ(client->Get16(reply, at + 4), widened(0xFF00 >> i));
        }

        // Freed, the colormap of the client's own is gone; the default one is still there.
        ASSERT_TRUE(client->Write(OneId(*client, 79, own)));
        ++sequence;
        ASSERT_TRUE(client->Write(QueryColors(*client, own, {})));
        ++sequence;
        Bytes error;
        ASSERT_TRUE(client->ReadAnswer(&error));
        EXPECT_EQ(error[0], 0);
        EXPECT_EQ(error[1], 12);
        // The sequence number is that of the query. Had FreeColormap failed, its error would have
        // come first with the number before.
        EXPECT_EQ(client->Get16(error, 2), sequence);
        exchange(QueryColors(*client, defaultMap, {red}), &reply);
        EXPECT_EQ(client->Get16(reply, 32), 0xFFFFu);
        EXPECT_EQ(client->Get16(reply, 34), 0u);
    }
}

// libxcb's own encoding of the same requests.
class DefaultColormapXcb : public DefaultColormapWire {
protected:
    // Disconnects the client before the base fixture's own teardown runs.
    void TearDown() override
    {
        xcb.Disconnect();
        DefaultColormapWire::TearDown();
    }

    // Keeps shortcuts to the client's connection and screen. The screen points into set-up data
    // that belongs to the connection, so neither may be used after Disconnect.
    void Connect()
    {
        ASSERT_TRUE(xcb.Connect(server->Display()));
        connection = xcb.connection;
        screen = xcb.screen;
    }

    XcbOwned<xcb_generic_error_t> Checked(xcb_void_cookie_t cookie) { return xcb.Checked(cookie); }

    XcbClient xcb;
    xcb_connection_t* connection = nullptr;
    const xcb_screen_t* screen = nullptr;
};

TEST_F(DefaultColormapXcb, ErrorsAndRepliesOfTheDefaultColormap)
{
    StartPaletteServer();
    Connect();
    const xcb_colormap_t defaultMap = screen->default_colormap;
    const std::uint32_t base = xcb_get_setup(connection)->resource_id_base;

    // Filling the array issues the requests: braced initialisers are evaluated in order, so all
    // cookies exist before the loop collects the first result. The first row also names a missing
    // window and the third a missing source, yet the alloc value and the illegal new id must be
    // reported. The fourth has a legal new id, so there the missing source counts. Code 0 marks
    // requests that must succeed.
    struct {
        const char* what;
        xcb_void_cookie_t cookie;
        std::uint8_t code;
        std::uint32_t value;
    } const errors[] = {
        {"alloc 2",
         xcb_create_colormap_checked(connection, 2, xcb_generate_id(connection), base | NoSuchColormapId,
                                     screen->root_visual),
         XCB_VALUE, 2},
        {"unknown visual", xcb_create_colormap_checked(connection, 0, base | 5, screen->root, 0x7FFF), XCB_MATCH,
         0x7FFF},
        {"illegal new id", xcb_copy_colormap_and_free_checked(connection, base ^ 0x00400000, base | NoSuchColormapId),
         XCB_ID_CHOICE, base ^ 0x00400000},
        {"missing source", xcb_copy_colormap_and_free_checked(connection, base | 6, base | NoSuchColormapId),
         XCB_COLORMAP, base | NoSuchColormapId},
        {"pixel outside", xcb_store_named_color_checked(connection, 7, defaultMap, OutsideThePalette, 3, "red"),
         XCB_VALUE, OutsideThePalette},
        {"free the default", xcb_free_colormap_checked(connection, defaultMap), 0, 0},
        {"uninstall the default", xcb_uninstall_colormap_checked(connection, defaultMap), 0, 0},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.what);
        const auto error = Checked(c.cookie);
        if (c.code == 0) {
            // The streamed part is evaluated only when the check fails, so error is not null when
            // it is read.
            EXPECT_EQ(error, nullptr) << int(error->error_code);
            continue;
        }
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->error_code, c.code);
        // resource_id is libxcb's name for the error's value field, whatever kind of value it
        // holds.
        EXPECT_EQ(error->resource_id, c.value);
    }

    // libxcb allocates the error it stores here, and the caller has to free it.
    xcb_generic_error_t* error = nullptr;
    const XcbOwned<xcb_alloc_color_cells_reply_t> cells(
        xcb_alloc_color_cells_reply(connection, xcb_alloc_color_cells(connection, 0, defaultMap, 0, 0), &error),
        &std::free);
    EXPECT_EQ(cells, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error_code, XCB_VALUE);
    EXPECT_EQ(error->resource_id, 0u);
    std::free(error);
    // Cleared after the free, so that the next check cannot see the old pointer.
    error = nullptr;
    const XcbOwned<xcb_alloc_named_color_reply_t> unknown(
        xcb_alloc_named_color_reply(connection, xcb_alloc_named_color(connection, defaultMap, 6, "nosuch"), &error),
        &std::free);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error_code, XCB_NAME);
    std::free(error);

    const XcbOwned<xcb_list_installed_colormaps_reply_t> installed(
        xcb_list_installed_colormaps_reply(connection, xcb_list_installed_colormaps(connection, screen->root),
                                           nullptr),
        &std::free);
    // With a null error argument, a failed request shows only as a null reply, so the pointer is
    // checked before it is read.
    ASSERT_NE(installed, nullptr);
    ASSERT_EQ(xcb_list_installed_colormaps_cmaps_length(installed.get()), 1);
    EXPECT_EQ(xcb_list_installed_colormaps_cmaps(installed.get())[0], defaultMap);

    const XcbOwned<xcb_query_colors_reply_t> none(
        xcb_query_colors_reply(connection, xcb_query_colors(connection, defaultMap, 0, nullptr), nullptr), &std::free);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->length, 0u);
    EXPECT_EQ(xcb_query_colors_colors_length(none.get()), 0);

    const XcbOwned<xcb_alloc_named_color_reply_t> red(
        xcb_alloc_named_color_reply(connection, xcb_alloc_named_color(connection, defaultMap, 3, "red"), nullptr),
        &std::free);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->exact_red, 0xFFFF);
    EXPECT_EQ(red->exact_green, 0);
    EXPECT_EQ(red->exact_blue, 0);
    EXPECT_EQ(red->visual_red, 0xFFFF);
    EXPECT_EQ(red->visual_green, 0);
    EXPECT_EQ(red->visual_blue, 0);
    const XcbOwned<xcb_lookup_color_reply_t> looked(
        xcb_lookup_color_reply(connection, xcb_lookup_color(connection, defaultMap, 3, "red"), nullptr), &std::free);
    ASSERT_NE(looked, nullptr);
    EXPECT_EQ(looked->exact_red, 0xFFFF);
    EXPECT_EQ(looked->exact_green, 0);
    EXPECT_EQ(looked->exact_blue, 0);
    EXPECT_EQ(looked->visual_red, 0xFFFF);
    EXPECT_EQ(looked->visual_green, 0);
    EXPECT_EQ(looked->visual_blue, 0);
    // The freed default map still answers, with the pixel just allocated.
    const XcbOwned<xcb_query_colors_reply_t> held(
        xcb_query_colors_reply(connection, xcb_query_colors(connection, defaultMap, 1, &red->pixel), nullptr),
        &std::free);
    ASSERT_NE(held, nullptr);
    // One pixel was asked for, so there must be exactly one colour to index.
    ASSERT_EQ(xcb_query_colors_colors_length(held.get()), 1);
    EXPECT_EQ(xcb_query_colors_colors(held.get())[0].red, 0xFFFF);
}

}  // namespace
}  // namespace wire
