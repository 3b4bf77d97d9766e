/*
 * Sends hand-packed window requests to a real server and checks the raw error, reply and event
 * bytes, with the main client in each byte order. The request builders give byte buffers in a
 * client's own order. The fixture sends them with a harmless query behind, so that a request
 * without a reply can still be seen to have succeeded or failed. Events that arrive in the
 * meantime go into a queue shared by the whole fixture, and the tests take them out in order of
 * arrival. Some tests add a second client of the other order or a libxcb connection, so that one
 * client's requests become events in another's order.
 */
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/wire/wire_fixture.h"

namespace wire {
namespace {

// Event mask bit that, selected on a parent, reports the creation, destruction and other structure
// changes of its children.
constexpr std::uint32_t SubstructureNotify = 0x80000;

// The fields of a CreateWindow that the tests vary. The defaults give an InputOutput window 10
// wide without a border, with depth 0, which means copied from the parent. The values must stand
// in ascending order of their mask bits, because the server pairs them with the bits in that
// order.
struct WindowRequest {
    std::uint32_t id;
    std::uint32_t parent;
    std::uint16_t width = 10;
    std::uint16_t border = 0;
    std::uint16_t windowClass = 1;
    std::uint8_t depth = 0;
    std::uint32_t mask = 0;
    std::vector<std::uint32_t> values = {};
};

// Packs a CreateWindow. The position and the visual stay 0, so windows land at their parent's
// origin and overlap there, and the height is fixed at 10. extraUnits adds zeroed words beyond the
// values and counts them in the length field too, so the server still finds the start of the next
// request and can answer with an error for this one alone.
Bytes CreateWindow(const RawClient& client, const WindowRequest& w, int extraUnits = 0)
{
    // The length counts four-byte units: 8 fixed ones plus one per value. One value and one extra
    // unit give 10 units, and the resize below gives the matching 40 bytes.
    Bytes request = client.Request(1, static_cast<std::uint16_t>(8 + w.values.size() + extraUnits), w.depth);
    request.resize(32 + 4 * (w.values.size() + extraUnits), 0);
    client.Put32(request, 4, w.id);
    client.Put32(request, 8, w.parent);
    client.Put16(request, 16, w.width);
    client.Put16(request, 18, 10);
    client.Put16(request, 20, w.border);
    client.Put16(request, 22, w.windowClass);
    client.Put32(request, 28, w.mask);
    for (std::size_t i = 0; i < w.values.size(); ++i)
        client.Put32(request, 32 + 4 * i, w.values[i]);
    return request;
}

// Packs a ChangeWindowAttributes: three fixed units, then one per value. Nothing compares the mask
// with the number of values, so the caller must give one value per set bit, lowest bit first.
Bytes ChangeAttributes(const RawClient& client, std::uint32_t window, std::uint32_t mask,
                       const std::vector<std::uint32_t>& values)
{
    Bytes request = client.Request(2, static_cast<std::uint16_t>(3 + values.size()));
    client.Put32(request, 4, window);
    client.Put32(request, 8, mask);
    for (std::size_t i = 0; i < values.size(); ++i)
        client.Put32(request, 12 + 4 * i, values[i]);
    return request;
}

// Packs a two-unit request whose body is just a window id, the shape shared by
// GetWindowAttributes, MapWindow, GetGeometry, QueryTree and others.
Bytes OnWindow(const RawClient& client, std::uint8_t opcode, std::uint32_t window)
{
    Bytes request = client.Request(opcode, 2);
    client.Put32(request, 4, window);
    return request;
}

// Each case in both byte orders of the main client.
class WindowWire : public WireTest, public ::testing::WithParamInterface<char> {
protected:
    void SetUp() override
    {
        // Without the compatibility setting, do-not-propagate masks are checked.
        StartServer({{"EnableX11Bug", "0"}});
        client = Connected(GetParam(), &answer);
        // The root is taken from the first screen, so an empty list has to stop the set-up here.
        ASSERT_FALSE(answer.screens.empty());
        root = answer.screens[0].root;
    }

    // The error code of the request, or 0: a GetAtomName after it gives a reply to wait for.
    // Events that come first are kept in `events`.
    int ErrorOf(RawClient& from, const Bytes& request, std::uint32_t* badValue = nullptr)
    {
        // Both writes go out before anything is read. The server handles one client's requests in
        // order, so an error or event caused by the request comes ahead of the atom's reply. The
        // request must not have a reply of its own, as that would be taken for the end of the
        // wait; such requests are written and read directly in the tests.
        EXPECT_TRUE(from.Write(request));
        EXPECT_TRUE(from.Write(GetAtomName(from, 1)));
        int error = 0;
        for (;;) {
            Bytes got;
            // An answer shorter than 32 bytes cannot be an error, reply or event. The -1 matches
            // no error code, so the caller's comparison fails as well.
            if (!from.ReadAnswer(&got) || got.size() < 32) {
                ADD_FAILURE() << "no reply";
                return -1;
            }
            // The first byte tells the kinds apart: 1 is a reply, 0 an error, and other values are
            // event codes.
            if (got[0] == 1)
                return error;
            if (got[0] == 0) {
                error = got[1];
                // Bytes 4 to 7 of an error hold the offending value or id. Without an error the
                // caller's variable keeps what it had before.
                if (badValue != nullptr)
                    *badValue = from.Get32(got, 4);
            } else {
                // Events read from another client would land in this same queue, although
                // NextEvent treats it as the main client's and the tests decode it in that
                // client's order.
                events.push_back(got);
            }
        }
    }
    int ErrorOf(const Bytes& request, std::uint32_t* badValue = nullptr)
    {
        return ErrorOf(*client, request, badValue);
    }

    // The next event of the main client, kept or read.
    Bytes NextEvent()
    {
        Bytes event;
        // Kept events were read earlier than whatever is still on the socket, so they must go
        // first to preserve the order in which the server sent them.
        if (!events.empty()) {
            event = events.front();
            events.erase(events.begin());
        } else {
            EXPECT_TRUE(client->ReadAnswer(&event));
        }
        return event;
    }

    // Makes a resource id in the range the server granted to the main client. The number has to
    // fit in the low bits that the base leaves clear.
    std::uint32_t Id(std::uint32_t n) const { return answer.idBase | n; }

    SetupAnswer answer;
    std::unique_ptr<RawClient> client;
    std::uint32_t root = 0;
    std::vector<Bytes> events;
};

// Checks which error wins and what value it carries. The codes are those of the core protocol: 2
// Value, 8 Match, 14 IDChoice, 16 Length.
TEST_P(WindowWire, CreateWindowErrorsAndTheirValues)
{
    ASSERT_EQ(ErrorOf(CreateWindow(*client, {Id(1), root})), 0);
    ASSERT_EQ(ErrorOf(CreateWindow(*client, {Id(2), root, 10, 0, 2})), 0);  // InputOnly
    // The first case has two faults, a used id and an unknown parent, and expects the id to be
    // reported. Id(3) can serve in all the later cases because a refused request creates no
    // window. In the last case mask 0x2 calls for one value, while the length announces two.
    struct Case {
        const char* name;
        Bytes request;
        int error;
        std::int64_t value;  // -1: not checked
    } const cases[] = {
        {"id in use, bad parent", CreateWindow(*client, {Id(1), 0x1234}), 14, Id(1)},
        {"width 0", CreateWindow(*client, {Id(3), root, 0}), 2, 0},
        {"class 3", CreateWindow(*client, {Id(3), root, 10, 0, 3}), 2, 3},
        {"InputOnly with a border", CreateWindow(*client, {Id(3), root, 10, 1, 2}), 8, -1},
        {"InputOnly with a depth", CreateWindow(*client, {Id(3), root, 10, 0, 2, 24}), 8, -1},
        {"InputOutput under InputOnly", CreateWindow(*client, {Id(3), Id(2)}), 8, -1},
        {"a value too many", CreateWindow(*client, {Id(3), root, 10, 0, 1, 0, 0x2, {1}}, 1), 16, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Differs from the expected values, so the 0 of the width case must have come out of the
        // error itself.
        std::uint32_t value = 0xFFFFFFFF;
        EXPECT_EQ(ErrorOf(c.request, &value), c.error);
        if (c.value >= 0) {
            EXPECT_EQ(value, static_cast<std::uint32_t>(c.value));
        }
    }
}

TEST_P(WindowWire, AttributesChangeUpToTheFirstError)
{
    ASSERT_EQ(ErrorOf(CreateWindow(*client, {Id(1), root})), 0);
    ASSERT_EQ(ErrorOf(CreateWindow(*client, {Id(2), root, 10, 0, 2})), 0);
    std::uint32_t value = 0;
    // The values go with the bits in ascending order: 0x42 is the background pixel and 11 the bit
    // gravity. Gravities end at 10, so the second value is the one reported.
    EXPECT_EQ(ErrorOf(ChangeAttributes(*client, Id(1), 0x2 | 0x10, {0x42, 11}), &value), 2);
    EXPECT_EQ(value, 11u);
    // Bit gravity is a one-byte value in a four-byte slot. The low byte of 0x100 is 0, a valid
    // gravity, so the request passes; the server must pick the right byte in both orders.
    EXPECT_EQ(ErrorOf(ChangeAttributes(*client, Id(1), 0x10, {0x100})), 0);
    // An InputOnly window has no background, hence a Match error.
    EXPECT_EQ(ErrorOf(ChangeAttributes(*client, Id(2), 0x2, {0x42})), 8);

    // GetWindowAttributes of the InputOnly window after selecting on it.
    ASSERT_EQ(ErrorOf(ChangeAttributes(*client, Id(2), 0x800 | 0x1000, {0x20004, 0x40})), 0);
    ASSERT_TRUE(client->Write(OnWindow(*client, 3, Id(2))));
    Bytes reply;
    ASSERT_TRUE(client->ReadAnswer(&reply));
    // This reply has 12 bytes beyond the usual 32. The masks at 32 and 36 are the selections of
    // all clients and of the asking one; they agree because nobody else has selected on this
    // window. The do-not-propagate mask at 40 has 16 bits.
    ASSERT_EQ(reply.size(), 44u);
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[26], 0);  // unmapped
    EXPECT_EQ(client->Get32(reply, 28), 0u);  // colormap None
    EXPECT_EQ(client->Get32(reply, 32), 0x20004u);
    EXPECT_EQ(client->Get32(reply, 36), 0x20004u);
    EXPECT_EQ(client->Get16(reply, 40), 0x40u);

    // Exclusive selections between two clients; a bad do-not-propagate mask.
    auto other = Connected(GetParam() == 'l' ? 'B' : 'l');
    // Mask 0x4 is ButtonPress, which one client at a time may select on a window. The other client
    // gets an Access error (10) until the holder selects 0, and then the roles are reversed.
    ASSERT_EQ(ErrorOf(ChangeAttributes(*client, Id(1), 0x800, {0x4})), 0);
    EXPECT_EQ(ErrorOf(*other, ChangeAttributes(*other, Id(1), 0x800, {0x4})), 10);
    ASSERT_EQ(ErrorOf(ChangeAttributes(*client, Id(1), 0x800, {0})), 0);
    ASSERT_EQ(ErrorOf(*other, ChangeAttributes(*other, Id(1), 0x800, {0x4})), 0);
    EXPECT_EQ(ErrorOf(ChangeAttributes(*client, Id(1), 0x800, {0x4})), 10);
    value = 0;
    // Bit 0x80 is the motion hint, which is not among the events that a do-not-propagate mask may
    // name.
    EXPECT_EQ(ErrorOf(*other, ChangeAttributes(*other, Id(1), 0x1000, {0x80}), &value), 2);
    EXPECT_EQ(value, 0x80u);
}

// Builds a small tree through libxcb and reads it back both there and through the raw client,
// which meanwhile watches the root. The events of that watch arrive between its replies, so the
// order in which they are kept matters until the end.
TEST_P(WindowWire, TreeQueriesThroughLibxcb)
{
    const std::string display = "127.0.0.1:" + std::to_string(server->Display());
    xcb_connection_t* xcb = xcb_connect(display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(xcb), 0);
    // The screen points into set-up data owned by the connection. It must not be freed, nor used
    // after the disconnect.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;

    // Another client watches the root's children come and go.
    ASSERT_EQ(ErrorOf(ChangeAttributes(*client, root, 0x800, {SubstructureNotify})), 0);
    SetupAnswer later;
    auto latecomer = Connected('l', &later);
    ASSERT_FALSE(later.screens.empty());
    EXPECT_EQ(later.screens[0].inputMasks, SubstructureNotify);  // the root's selections so far

    const xcb_window_t top = xcb_generate_id(xcb);
    const xcb_window_t inner = xcb_generate_id(xcb);
    const xcb_window_t sibling = xcb_generate_id(xcb);
    xcb_create_window(xcb, XCB_COPY_FROM_PARENT, top, screen->root, 5, 6, 40, 30, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_create_window(xcb, XCB_COPY_FROM_PARENT, inner, top, 7, 17, 5, 5, 3, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_create_window(xcb, XCB_COPY_FROM_PARENT, sibling, top, 0, 0, 5, 5, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);

    xcb_generic_error_t* error = nullptr;
    // Waiting for a reply also flushes the queued CreateWindow requests. Replies come from malloc
    // and belong to the caller, hence the free after each one.
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, inner), &error);
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->x, 7);
    EXPECT_EQ(geometry->y, 17);
    EXPECT_EQ(geometry->border_width, 3);
    EXPECT_EQ(geometry->root, screen->root);
    free(geometry);

    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(xcb, xcb_query_tree(xcb, top), &error);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(xcb_query_tree_children_length(tree), 2);
    EXPECT_EQ(xcb_query_tree_children(tree)[0], inner);  // bottom first
    EXPECT_EQ(xcb_query_tree_children(tree)[1], sibling);
    EXPECT_EQ(tree->parent, screen->root);
    free(tree);

    xcb_translate_coordinates_reply_t* translated =
        xcb_translate_coordinates_reply(xcb, xcb_translate_coordinates(xcb, inner, screen->root, 1, 2), &error);
    ASSERT_NE(translated, nullptr);
    EXPECT_TRUE(translated->same_screen);
    // The offset from inner to root adds up positions and borders. In x it is 5 for top, 7 + 3 for
    // inner and its border, and 1 for the point, so 16; in y it is 6, 17 + 3 and 2, so 28.
    EXPECT_EQ(translated->dst_x, 5 + 10 + 1);
    EXPECT_EQ(translated->dst_y, 6 + 20 + 2);
    EXPECT_EQ(translated->child, XCB_NONE);  // nothing is mapped
    free(translated);

    // DestroyWindow of the root changes nothing.
    xcb_destroy_window(xcb, screen->root);
    // The reply proves that the connection and the tree outlived the request. At least one child
    // is expected because top is still there.
    tree = xcb_query_tree_reply(xcb, xcb_query_tree(xcb, screen->root), &error);
    ASSERT_NE(tree, nullptr);
    EXPECT_GE(xcb_query_tree_children_length(tree), 1);
    free(tree);
    // The raw client reads the same list in its own byte order.
    ASSERT_TRUE(client->Write(OnWindow(*client, 15, top)));
    Bytes listed;
    // The CreateNotify for top may lie ahead of the QueryTree reply on this socket, so events are
    // put aside for NextEvent until the reply turns up.
    do {
        ASSERT_TRUE(client->ReadAnswer(&listed));
        if (listed[0] != 1)
            events.push_back(listed);
    } while (listed[0] != 1);
    ASSERT_EQ(listed.size(), 32u + 8u);
    EXPECT_EQ(client->Get16(listed, 16), 2u);
    EXPECT_EQ(client->Get32(listed, 32), inner);
    EXPECT_EQ(client->Get32(listed, 36), sibling);

    // The watcher also selects on one inner window of the other client's.
    ASSERT_EQ(ErrorOf(ChangeAttributes(*client, sibling, 0x800, {0x20000})), 0);
    // Code 16 is CreateNotify, with the parent at 4 and the new window at 8. Inner and sibling
    // cause none here, since the watch is on the root and they are children of top.
    const Bytes created = NextEvent();
    ASSERT_EQ(created.size(), 32u);
    EXPECT_EQ(created[0], 16);
    EXPECT_EQ(client->Get32(created, 8), top);

    xcb_destroy_window(xcb, top);
    // This round trip shows that the server has carried out the DestroyWindow before the
    // connection closes, so the events below come from the request and not from the closing. A
    // null reply would be harmless to free.
    free(xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, screen->root), nullptr));
    xcb_disconnect(xcb);

    // The inner window goes first; the watcher's record on it goes with it.
    Bytes destroyed = NextEvent();
    // DestroyNotify (17) has the window it was selected on at 4 and the destroyed window at 8. For
    // sibling both are the same, through StructureNotify on it; for top the first is the root,
    // through SubstructureNotify.
    ASSERT_EQ(destroyed.size(), 32u);
    EXPECT_EQ(destroyed[0], 17);
    EXPECT_EQ(client->Get32(destroyed, 4), sibling);
    EXPECT_EQ(client->Get32(destroyed, 8), sibling);
    destroyed = NextEvent();
    ASSERT_EQ(destroyed.size(), 32u);
    EXPECT_EQ(destroyed[0], 17);
    EXPECT_EQ(client->Get32(destroyed, 4), root);
    EXPECT_EQ(client->Get32(destroyed, 8), top);
    // Window error (3): the id no longer names a window.
    EXPECT_EQ(ErrorOf(ChangeAttributes(*client, sibling, 0x800, {0})), 3);
    client->Close();
    latecomer->Close();
}

TEST_P(WindowWire, MapRequestsErrorsAndNotifications)
{
    constexpr std::uint32_t StructureNotify = 0x20000;
    constexpr std::uint32_t SubstructureRedirect = 0x100000;
    // MapWindow, MapSubwindows, UnmapWindow and UnmapSubwindows share the two-unit form. The
    // overlong request names a valid window, so the length is its one fault.
    for (const std::uint8_t opcode : {8, 9, 10, 11}) {
        SCOPED_TRACE(static_cast<int>(opcode));
        Bytes tooLong = client->Request(opcode, 3);
        client->Put32(tooLong, 4, root);
        EXPECT_EQ(ErrorOf(tooLong), 16);
        std::uint32_t value = 0;
        EXPECT_EQ(ErrorOf(OnWindow(*client, opcode, 0x5151), &value), 3);
        EXPECT_EQ(value, 0x5151u);
    }

    // A window manager of the other byte order redirects the root's children.
    SetupAnswer managerAnswer;
    auto manager = Connected(GetParam() == 'l' ? 'B' : 'l', &managerAnswer);
    // With this selection on the root, other clients' requests to map its children are turned into
    // MapRequest events for the manager.
    ASSERT_EQ(ErrorOf(*manager, ChangeAttributes(*manager, root, 0x800, {SubstructureRedirect})), 0);
    ASSERT_EQ(ErrorOf(CreateWindow(*client, {Id(1), root, 10, 0, 1, 0, 0x800, {StructureNotify}})), 0);
    ASSERT_EQ(ErrorOf(OnWindow(*client, 8, Id(1))), 0);
    EXPECT_TRUE(events.empty());  // not mapped, so no MapNotify
    Bytes request;
    ASSERT_TRUE(manager->ReadAnswer(&request));
    ASSERT_EQ(request.size(), 32u);
    // MapRequest (20) has the parent at 4 and the window at 8, here written in the manager's byte
    // order.
    EXPECT_EQ(request[0], 20);
    EXPECT_EQ(manager->Get32(request, 4), root);
    EXPECT_EQ(manager->Get32(request, 8), Id(1));

    // The manager's own MapWindow maps it.
    ASSERT_EQ(ErrorOf(*manager, OnWindow(*manager, 8, Id(1))), 0);
    Bytes notify = NextEvent();
    ASSERT_EQ(notify.size(), 32u);
    EXPECT_EQ(notify[0], 19);
    EXPECT_EQ(client->Get32(notify, 4), Id(1));
    EXPECT_EQ(client->Get32(notify, 8), Id(1));
    // Byte 12 of a MapNotify is the window's override-redirect flag, which is 1 for the second
    // window below.
    EXPECT_EQ(notify[12], 0);

    // An override-redirect window maps directly; unmapping is never redirected.
    ASSERT_EQ(ErrorOf(CreateWindow(*client, {Id(2), root, 10, 0, 1, 0, 0x200 | 0x800, {1, StructureNotify}})), 0);
    ASSERT_EQ(ErrorOf(OnWindow(*client, 8, Id(2))), 0);
    notify = NextEvent();
    EXPECT_EQ(notify[0], 19);
    EXPECT_EQ(client->Get32(notify, 8), Id(2));
    EXPECT_EQ(notify[12], 1);
    ASSERT_EQ(ErrorOf(OnWindow(*client, 10, Id(1))), 0);
    notify = NextEvent();
    // UnmapNotify (18); its byte 12 tells whether the unmapping came from a resize of the parent,
    // which is not the case here.
    EXPECT_EQ(notify[0], 18);
    EXPECT_EQ(client->Get32(notify, 8), Id(1));
    EXPECT_EQ(notify[12], 0);
    ASSERT_TRUE(client->Write(OnWindow(*client, 3, Id(2))));
    Bytes reply;
    ASSERT_TRUE(client->ReadAnswer(&reply));
    ASSERT_EQ(reply.size(), 44u);
    EXPECT_EQ(reply[26], 2);  // viewable
}

TEST_P(WindowWire, ConfigureCirculateAndReparentErrorsAndRedirection)
{
    ASSERT_EQ(ErrorOf(CreateWindow(*client, {Id(1), root})), 0);
    ASSERT_EQ(ErrorOf(CreateWindow(*client, {Id(2), root, 10, 0, 2})), 0);  // InputOnly
    // ConfigureWindow: 3 units plus one per mask bit.
    Bytes configure = client->Request(12, 4);
    client->Put32(configure, 4, Id(1));
    // Mask 0x3 asks for x and y, so 5 units are needed where the header declares 4.
    client->Put16(configure, 8, 0x3);  // two bits, one value
    EXPECT_EQ(ErrorOf(configure), 16);
    configure = client->Request(12, 4);
    client->Put32(configure, 4, 0x4242);
    client->Put16(configure, 8, 0x1);
    std::uint32_t value = 0;
    EXPECT_EQ(ErrorOf(configure, &value), 3);
    EXPECT_EQ(value, 0x4242u);
    // CirculateWindow checks its direction first.
    Bytes circulate = client->Request(13, 2, 2);
    client->Put32(circulate, 4, 0x4242);
    EXPECT_EQ(ErrorOf(circulate, &value), 2);
    EXPECT_EQ(value, 2u);
    circulate = client->Request(13, 2, 1);
    client->Put32(circulate, 4, 0x4242);
    EXPECT_EQ(ErrorOf(circulate, &value), 3);
    // ReparentWindow: length, a missing parent, InputOutput under InputOnly, into itself.
    Bytes reparent = client->Request(7, 4);
    client->Put32(reparent, 4, Id(1));
    client->Put32(reparent, 8, 0x4343);
    EXPECT_EQ(ErrorOf(reparent, &value), 3);
    EXPECT_EQ(value, 0x4343u);
    client->Put32(reparent, 8, Id(2));
    EXPECT_EQ(ErrorOf(reparent), 8);
    client->Put32(reparent, 8, Id(1));
    EXPECT_EQ(ErrorOf(reparent), 8);
    Bytes longReparent = client->Request(7, 5);
    client->Put32(longReparent, 4, Id(1));
    client->Put32(longReparent, 8, root);
    EXPECT_EQ(ErrorOf(longReparent), 16);

    // A window manager gets the ConfigureRequest and the window stays.
    auto manager = Connected(GetParam() == 'l' ? 'B' : 'l');
    ASSERT_EQ(ErrorOf(*manager, ChangeAttributes(*manager, root, 0x800, {0x100000})), 0);
    // Mask 0x1 | 0x4 is x and width, so the 7 and the 33 follow in that order and the length is 3
    // + 2 units.
    configure = client->Request(12, 5);
    client->Put32(configure, 4, Id(1));
    client->Put16(configure, 8, 0x1 | 0x4);
    client->Put32(configure, 12, 7);
    client->Put32(configure, 16, 33);
    EXPECT_EQ(ErrorOf(configure), 0);
    Bytes request;
    ASSERT_TRUE(manager->ReadAnswer(&request));
    ASSERT_EQ(request.size(), 32u);
    EXPECT_EQ(request[0], 23);
    EXPECT_EQ(manager->Get32(request, 8), Id(1));
    // ConfigureRequest has x at 16, width at 20 and the requested mask at 26. The mask tells the
    // manager which of the fields were really asked for.
    EXPECT_EQ(manager->Get16(request, 16), 7u);
    EXPECT_EQ(manager->Get16(request, 20), 33u);
    EXPECT_EQ(manager->Get16(request, 26), 0x5u);
    ASSERT_TRUE(client->Write(OnWindow(*client, 14, Id(1))));
    Bytes geometry;
    ASSERT_TRUE(client->ReadAnswer(&geometry));
    ASSERT_EQ(geometry.size(), 32u);
    EXPECT_EQ(client->Get16(geometry, 12), 0u);  // x
    EXPECT_EQ(client->Get16(geometry, 16), 10u);  // width

    // With two overlapping windows that the manager mapped, circulating the root's children
    // becomes a CirculateRequest for the lowest covered one, and the stack stays.
    ASSERT_EQ(ErrorOf(CreateWindow(*client, {Id(3), root})), 0);
    ASSERT_EQ(ErrorOf(*manager, OnWindow(*manager, 8, Id(1))), 0);
    ASSERT_EQ(ErrorOf(*manager, OnWindow(*manager, 8, Id(3))), 0);
    circulate = client->Request(13, 2, 0);  // RaiseLowest
    client->Put32(circulate, 4, root);
    EXPECT_EQ(ErrorOf(circulate), 0);
    ASSERT_TRUE(manager->ReadAnswer(&request));
    ASSERT_EQ(request.size(), 32u);
    EXPECT_EQ(request[0], 27);
    EXPECT_EQ(manager->Get32(request, 4), root);
    EXPECT_EQ(manager->Get32(request, 8), Id(1));
    EXPECT_EQ(request[16], 0);  // to the top
    ASSERT_TRUE(client->Write(OnWindow(*client, 15, root)));  // QueryTree
    Bytes tree;
    ASSERT_TRUE(client->ReadAnswer(&tree));
    // The root has exactly three children, bottom first: window 1 at 32, window 2 at 36 and window
    // 3 at 40.
    ASSERT_EQ(tree.size(), 32u + 4 * 3);
    EXPECT_EQ(client->Get32(tree, 32), Id(1));  // still the bottom
    EXPECT_EQ(client->Get32(tree, 40), Id(3));
}

// Follows the exact exposures of two equal, overlapping windows, each 20 by 10 at the origin, as
// the upper one is resized and moved.
TEST_P(WindowWire, MappedWindowsMoveAndResize)
{
    constexpr std::uint32_t Wanted = 0x20000 | 0x8000;  // StructureNotify, Exposure
    ASSERT_EQ(ErrorOf(CreateWindow(*client, {Id(1), root, 20, 0, 1, 0, 0x800, {Wanted}})), 0);
    ASSERT_EQ(ErrorOf(CreateWindow(*client, {Id(2), root, 20, 0, 1, 0, 0x800, {Wanted}})), 0);
    ASSERT_EQ(ErrorOf(OnWindow(*client, 8, Id(1))), 0);
    Bytes event = NextEvent();
    EXPECT_EQ(event[0], 19);
    event = NextEvent();
    EXPECT_EQ(event[0], 12);  // Expose of the whole window
    EXPECT_EQ(client->Get32(event, 4), Id(1));
    EXPECT_EQ(client->Get16(event, 12), 20u);
    EXPECT_EQ(client->Get16(event, 14), 10u);
    ASSERT_EQ(ErrorOf(OnWindow(*client, 8, Id(2))), 0);  // on top of the first
    EXPECT_EQ(NextEvent()[0], 19);
    EXPECT_EQ(NextEvent()[0], 12);

    // Moving the top window by 5 and widening it.
    Bytes configure = client->Request(12, 5);
    client->Put32(configure, 4, Id(2));
    client->Put16(configure, 8, 0x1 | 0x4);
    client->Put32(configure, 12, 5);
    client->Put32(configure, 16, 30);
    // ErrorOf reads up to the atom's reply, so every event this request caused for the client is
    // in the queue when it returns. That lets the loop below stop at an empty queue without
    // waiting on the socket.
    ASSERT_EQ(ErrorOf(configure), 0);
    event = NextEvent();
    ASSERT_EQ(event[0], 22);
    EXPECT_EQ(client->Get32(event, 8), Id(2));
    EXPECT_EQ(client->Get16(event, 16), 5u);
    EXPECT_EQ(client->Get16(event, 20), 30u);
    // The first window gets the strip it uncovered, x 0 to 5; the moved one, whose bit gravity
    // forgets its contents, all of itself. Nothing more.
    std::vector<std::vector<std::uint32_t>> exposes;
    // Window 2 goes from x 0 to 20 to x 5 to 35, which uncovers 5 by 10 of window 1. The rows hold
    // window, x, y, width, height and the count of exposures still to follow.
    while (!events.empty()) {
        event = NextEvent();
        ASSERT_EQ(event[0], 12);
        exposes.push_back({client->Get32(event, 4), client->Get16(event, 8), client->Get16(event, 10),
                           client->Get16(event, 12), client->Get16(event, 14), client->Get16(event, 16)});
    }
    // The order of the two windows' exposures is left open. Sorting puts the lower id first, to
    // match the expected list.
    std::sort(exposes.begin(), exposes.end());
    EXPECT_EQ(exposes, (std::vector<std::vector<std::uint32_t>>{{Id(1), 0, 0, 5, 10, 0}, {Id(2), 0, 0, 30, 10, 0}}));
    ASSERT_TRUE(client->Write(OnWindow(*client, 14, Id(2))));
    Bytes geometry;
    ASSERT_TRUE(client->ReadAnswer(&geometry));
    ASSERT_EQ(geometry.size(), 32u);
    EXPECT_EQ(client->Get16(geometry, 12), 5u);
    EXPECT_EQ(client->Get16(geometry, 16), 30u);

    // A plain move keeps the moved window's contents: only the first window hears of the
    // strip from x 5 to 8.
    configure = client->Request(12, 4);
    client->Put32(configure, 4, Id(2));
    client->Put16(configure, 8, 0x1);
    client->Put32(configure, 12, 8);
    ASSERT_EQ(ErrorOf(configure), 0);
    event = NextEvent();
    ASSERT_EQ(event[0], 22);
    // Checked before NextEvent, which would go on to read the socket if the queue were empty. One
    // entry also shows that the moved window got no Expose.
    ASSERT_EQ(events.size(), 1u);
    event = NextEvent();
    EXPECT_EQ(event[0], 12);
    EXPECT_EQ(client->Get32(event, 4), Id(1));
    EXPECT_EQ(client->Get16(event, 8), 5u);
    EXPECT_EQ(client->Get16(event, 12), 3u);
    EXPECT_EQ(client->Get16(event, 14), 10u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, WindowWire, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names.
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
}  // namespace wire
