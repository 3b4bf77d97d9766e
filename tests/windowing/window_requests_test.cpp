/*
 * Feeds hand-built request bytes to the window request handlers and checks the returned error, the
 * client's errorValue, the window tree and the bytes of the reply. RequestBytes assembles a
 * request, Run pads it, hangs it on a client together with its length and calls the handler, and
 * TakeBytes then yields what the server wrote to that client. Bytes left from earlier steps have
 * to be taken before a request whose reply is examined, or they would come first in the buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "server/protocol/errors.h"
#include "server/screen.h"
#include "server/window_requests.h"
#include "tests/testdev/test_device.h"
#include "tests/windowing/event_fixture.h"
#include "windowing/screen_saver.h"
#include "windowing/window_attributes.h"

namespace {

// A request in the server's byte order, built field by field.
class RequestBytes {
public:
    // The two zero bytes keep the place of the length field in the request header. They stay zero
    // because Run gives the handler the length through requestLength.
    explicit RequestBytes(std::uint8_t opcode, std::uint8_t data = 0) : bytes_{opcode, data, 0, 0} {}
    RequestBytes& Card8(std::uint8_t v)
    {
        bytes_.push_back(v);
        return *this;
    }
    RequestBytes& Card16(std::uint16_t v) { return Put(&v, 2); }
    RequestBytes& Card32(std::uint32_t v) { return Put(&v, 4); }
    RequestBytes& Int16(std::int16_t v) { return Put(&v, 2); }
    std::vector<std::uint8_t> bytes_;

private:
    // Copies the value's bytes as they lie in memory, which is what makes the result host byte
    // order. Fields are packed without padding, so callers must add them in protocol order.
    RequestBytes& Put(const void* v, int n)
    {
        const auto* b = static_cast<const std::uint8_t*>(v);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }
};

class WindowRequests : public EventFixture {
protected:
    // Runs a handler with the request; the length is the request's own unless given.
    int Run(int (*handler)(ClientRecord*), RequestBytes request, int client = 1, std::uint32_t units = 0)
    {
        // Kept in a member because the client still points at these bytes after the parameter is
        // gone. The next Run overwrites them.
        request_ = request.bytes_;
        while (request_.size() % 4 != 0)
            request_.push_back(0);
        ClientRecord* c = clients_[client];
        // Set only after the padding, since push_back may move the buffer.
        c->request = request_.data();
        // The length counts 4-byte units. A caller can pass a false one to test the length checks;
        // 0 stands for the true length.
        c->requestLength = units != 0 ? units : static_cast<std::uint32_t>(request_.size() / 4);
        return handler(c);
    }

    // Fills in the fixed part with position 1,2, height 10 and visual 0, then appends the values
    // as given. That is 32 bytes or 8 units before any values, and the caller must list the values
    // in the order of the mask bits, lowest first.
    RequestBytes Create(std::uint32_t id, std::uint32_t parent, std::uint16_t width, std::uint16_t border,
                        std::uint16_t windowClass, std::uint8_t depth = 0, std::uint32_t mask = 0,
                        std::initializer_list<std::uint32_t> values = {})
    {
        RequestBytes r(1, depth);
        r.Card32(id).Card32(parent).Int16(1).Int16(2).Card16(width).Card16(10).Card16(border).Card16(windowClass);
        r.Card32(0).Card32(mask);
        for (std::uint32_t v : values)
            r.Card32(v);
        return r;
    }

    std::uint32_t Id(int client, std::uint32_t n) const { return clients_[client]->idBase | n; }
    // Returns null for an id that is not a window, which the tests use to prove that a window was
    // not made or is gone.
    WindowNode* Window(std::uint32_t id) const
    {
        return static_cast<WindowNode*>(LookupResourceByType(id, ResourceTypeWindow));
    }

    std::vector<std::uint8_t> request_;
};

TEST_F(WindowRequests, CreateWindowChecksComeInOrder)
{
    const std::uint32_t root = Root()->drawable.id;
    ASSERT_EQ(Run(HandleCreateWindow, Create(Id(1, 1), root, 10, 0, InputOutput)), 0);
    ASSERT_NE(Window(Id(1, 1)), nullptr);
    const std::uint32_t inputOnly = Id(1, 2);
    ASSERT_EQ(Run(HandleCreateWindow, Create(inputOnly, root, 10, 0, InputOnly)), 0);

    struct Case {
        const char* name;
        RequestBytes request;
        std::uint32_t units;
        int error;
        // Wider than the 32-bit error value, so that -1 cannot collide with a real one.
        std::int64_t errorValue;  // -1: not part of the error
    } const cases[] = {
        {"id in use, bad parent", Create(Id(1, 1), 0x77, 10, 0, InputOutput), 0, BadIDChoice, Id(1, 1)},
        {"another client's id", Create(Id(2, 1), root, 10, 0, InputOutput), 0, BadIDChoice, Id(2, 1)},
        {"bad parent", Create(Id(1, 3), 0x77, 10, 0, InputOutput), 0, BadWindow, 0x77},
        {"short", Create(Id(1, 3), root, 10, 0, InputOutput), 7, BadLength, -1},
        {"mask without values", Create(Id(1, 3), root, 10, 0, InputOutput, 0, 0x802), 0, BadLength, -1},
        {"width 0", Create(Id(1, 3), root, 0, 0, InputOutput), 0, BadValue, 0},
        {"class 3", Create(Id(1, 3), root, 10, 0, 3), 0, BadValue, 3},
        {"InputOnly with a border", Create(Id(1, 3), root, 10, 1, InputOnly), 0, BadMatch, -1},
        {"InputOnly with a depth", Create(Id(1, 3), root, 10, 0, InputOnly, 24), 0, BadMatch, -1},
        {"InputOutput under InputOnly", Create(Id(1, 3), inputOnly, 10, 0, InputOutput), 0, BadMatch, -1},
        {"bit gravity 11", Create(Id(1, 3), root, 10, 0, InputOutput, 0, 0x10, {11}), 0, BadValue, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clients_[1]->errorValue = 0;
        EXPECT_EQ(Run(HandleCreateWindow, c.request, 1, c.units), c.error);
        if (c.errorValue >= 0) {
            EXPECT_EQ(clients_[1]->errorValue, c.errorValue);
        }
        // Most rows share this id, so a window left behind by one would also make the later rows
        // fail with BadIDChoice.
        EXPECT_EQ(Window(Id(1, 3)), nullptr);
    }
}

TEST_F(WindowRequests, ChangeWindowAttributesKeepsWhatCameBeforeAnError)
{
    const std::uint32_t root = Root()->drawable.id;
    ASSERT_EQ(Run(HandleCreateWindow, Create(Id(1, 1), root, 10, 0, InputOutput)), 0);
    WindowNode* window = Window(Id(1, 1));
    RequestBytes change(2);
    // The background pixel has the lower mask bit, so its value comes first and is applied before
    // gravity 11, one past the highest valid gravity, is refused.
    change.Card32(Id(1, 1)).Card32(CWBackPixel | CWBitGravity).Card32(0x123456).Card32(11);
    EXPECT_EQ(Run(HandleChangeWindowAttributes, change), BadValue);
    EXPECT_EQ(clients_[1]->errorValue, 11u);
    EXPECT_EQ(BackgroundKind(window), BackgroundPixel);
    EXPECT_EQ(window->background.pixel, 0x123456u);

    RequestBytes gravity(2);
    // Only the low byte of the value counts for gravity: 0x105 is stored as 5 and not refused.
    gravity.Card32(Id(1, 1)).Card32(CWBitGravity).Card32(0x105);
    EXPECT_EQ(Run(HandleChangeWindowAttributes, gravity), 0);
    EXPECT_EQ((window->flags & BitGravityMask) >> BitGravityShift, 5u);

    RequestBytes mismatch(2);
    // Two bits are set but only one value follows, so the length does not match the mask.
    mismatch.Card32(Id(1, 1)).Card32(CWBitGravity | CWWinGravity).Card32(1);
    EXPECT_EQ(Run(HandleChangeWindowAttributes, mismatch), BadLength);
}

TEST_F(WindowRequests, GetWindowAttributesReportsMasksAndState)
{
    const std::uint32_t root = Root()->drawable.id;
    // Mask 0x1800 announces the event mask and the do-not-propagate mask, here 0x20001 for client
    // 1 and 0x40.
    ASSERT_EQ(Run(HandleCreateWindow, Create(Id(1, 1), root, 10, 0, InputOnly, 0, 0x1800, {0x20001, 0x40})), 0);
    ASSERT_EQ(SelectWindowEvents(Window(Id(1, 1)), clients_[2], 0x4), 0);
    // A recognisable number, expected back in bytes 2 and 3 of the reply.
    clients_[2]->sequence = 9;
    (void)TakeBytes(2);
    RequestBytes get(3);
    get.Card32(Id(1, 1));
    ASSERT_EQ(Run(HandleGetWindowAttributes, get, 2), 0);
    auto reply = TakeBytes(2);
    ASSERT_EQ(reply.size(), 44u);
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(Card16(reply.data(), 2), 9u);
    // The length field counts the units beyond the first 32 bytes: (44 - 32) / 4 = 3.
    EXPECT_EQ(Card32(reply.data(), 4), 3u);
    EXPECT_EQ(Card16(reply.data(), 12), InputOnly);
    EXPECT_EQ(reply[26], 0);  // unmapped
    EXPECT_EQ(Card32(reply.data(), 28), 0u);  // no colormap for InputOnly
    // The masks of both clients combined, 0x20001 | 0x4. The next field holds only what the asking
    // client selected, so client 2 sees 0x4 there.
    EXPECT_EQ(Card32(reply.data(), 32), 0x20005u);
    EXPECT_EQ(Card32(reply.data(), 36), 0x4u);
    EXPECT_EQ(Card16(reply.data(), 40), 0x40u);
    EXPECT_EQ(Card32(reply.data(), 16), 0xFFFFFFFFu);

    RequestBytes getRoot(3);
    getRoot.Card32(root);
    ASSERT_EQ(Run(HandleGetWindowAttributes, getRoot, 2), 0);
    reply = TakeBytes(2);
    ASSERT_EQ(reply.size(), 44u);
    EXPECT_EQ(reply[26], 2);  // viewable
    EXPECT_EQ(Card32(reply.data(), 28), generation_.Screen()->defaultColormap);

    // The request is 2 units long, so a claimed length of 3 is refused.
    EXPECT_EQ(Run(HandleGetWindowAttributes, getRoot, 2, 3), BadLength);
}

TEST_F(WindowRequests, ServerForcedBackingStoreIsReportedAsNotUseful)
{
    // The setting is global to the server, so it is put back at the end for the tests that follow.
    const int saved = NewWindowBackingStore;
    const std::uint32_t root = Root()->drawable.id;
    for (int setting : {1, 2}) {
        NewWindowBackingStore = setting;
        const std::uint32_t id = Id(1, static_cast<std::uint32_t>(setting));
        ASSERT_EQ(Run(HandleCreateWindow, Create(id, root, 10, 0, InputOutput)), 0);
        RequestBytes get(3);
        get.Card32(id);
        (void)TakeBytes(1);
        ASSERT_EQ(Run(HandleGetWindowAttributes, get), 0);
        // Byte 1 of the reply is the backing-store hint. Setting 1 has to be reported as 0, while
        // setting 2 is reported unchanged.
        EXPECT_EQ(TakeBytes(1).at(1), setting == 2 ? 2 : 0) << setting;
    }
    NewWindowBackingStore = saved;
}

TEST_F(WindowRequests, DestroyingLeavesTheRootAlone)
{
    const std::uint32_t root = Root()->drawable.id;
    ASSERT_EQ(Run(HandleCreateWindow, Create(Id(1, 1), root, 10, 0, InputOutput)), 0);
    ASSERT_EQ(Run(HandleCreateWindow, Create(Id(1, 2), Id(1, 1), 10, 0, InputOutput)), 0);
    RequestBytes destroyRoot(4);
    destroyRoot.Card32(root);
    // The request succeeds but does nothing, so the checks that follow look at the root and also
    // at the child beneath it.
    EXPECT_EQ(Run(HandleDestroyWindow, destroyRoot), 0);
    EXPECT_EQ(Window(root), Root());
    EXPECT_EQ(Root()->firstChild, Window(Id(1, 1)));

    RequestBytes subwindows(5);
    subwindows.Card32(Id(1, 1));
    // Removes the children but not the window itself, which the DestroyWindow below still has to
    // find.
    EXPECT_EQ(Run(HandleDestroySubwindows, subwindows), 0);
    EXPECT_EQ(Window(Id(1, 2)), nullptr);
    RequestBytes destroy(4);
    destroy.Card32(Id(1, 1));
    EXPECT_EQ(Run(HandleDestroyWindow, destroy), 0);
    EXPECT_EQ(Window(Id(1, 1)), nullptr);
    // Run takes the request by value, so the same bytes can be sent again. The id is no longer
    // known by now and comes back as the error value.
    EXPECT_EQ(Run(HandleDestroyWindow, destroy), BadWindow);
    EXPECT_EQ(clients_[1]->errorValue, Id(1, 1));
}

TEST_F(WindowRequests, GeometryIsTheOuterCornerInTheParent)
{
    const std::uint32_t root = Root()->drawable.id;
    ASSERT_EQ(Run(HandleCreateWindow, Create(Id(1, 1), root, 30, 0, InputOutput)), 0);
    // Inside at (10, 20) with border 3: the request gives the outer corner.
    RequestBytes create(1);
    create.Card32(Id(1, 2)).Card32(Id(1, 1)).Int16(7).Int16(17).Card16(5).Card16(6).Card16(3).Card16(0);
    create.Card32(0).Card32(0);
    ASSERT_EQ(Run(HandleCreateWindow, create), 0);
    // The border is added to the requested corner: 7 + 3 = 10 and 17 + 3 = 20.
    EXPECT_EQ(Window(Id(1, 2))->originX, 10);
    EXPECT_EQ(Window(Id(1, 2))->originY, 20);
    (void)TakeBytes(1);
    RequestBytes get(14);
    get.Card32(Id(1, 2));
    ASSERT_EQ(Run(HandleGetGeometry, get), 0);
    const auto reply = TakeBytes(1);
    ASSERT_EQ(reply.size(), 32u);
    EXPECT_EQ(reply[1], Root()->drawable.depth);
    EXPECT_EQ(Card32(reply.data(), 8), root);
    // GetGeometry takes the border off again, so the reply matches the request and not the stored
    // origin.
    EXPECT_EQ(Card16(reply.data(), 12), 7u);
    EXPECT_EQ(Card16(reply.data(), 14), 17u);
    EXPECT_EQ(Card16(reply.data(), 16), 5u);
    EXPECT_EQ(Card16(reply.data(), 18), 6u);
    EXPECT_EQ(Card16(reply.data(), 20), 3u);

    RequestBytes missing(14);
    missing.Card32(0x55);
    // The request accepts pixmaps as well as windows, so an unknown id is a bad drawable and not a
    // bad window.
    EXPECT_EQ(Run(HandleGetGeometry, missing), BadDrawable);
    EXPECT_EQ(clients_[1]->errorValue, 0x55u);
}

TEST_F(WindowRequests, QueryTreeListsBottomFirstAndStopsBelowTheSaver)
{
    const std::uint32_t root = Root()->drawable.id;
    for (std::uint32_t n = 1; n <= 3; ++n)
        ASSERT_EQ(Run(HandleCreateWindow, Create(Id(1, n), root, 10, 0, InputOutput)), 0);
    RequestBytes query(15);
    query.Card32(root);
    // Empties the client's buffer first, so that what it returns is this reply alone. The check
    // inside is not fatal because a lambda that returns a value cannot use a fatal one.
    const auto run = [&](int client) {
        (void)TakeBytes(client);
        EXPECT_EQ(Run(HandleQueryTree, query, client), 0);
        return TakeBytes(client);
    };
    auto reply = run(1);
    // The 32 fixed bytes are followed by one 4-byte id per child.
    ASSERT_EQ(reply.size(), 32u + 12u);
    EXPECT_EQ(Card32(reply.data(), 4), 3u);
    EXPECT_EQ(Card32(reply.data(), 8), root);
    // The root has no parent and reports 0.
    EXPECT_EQ(Card32(reply.data(), 12), 0u);
    EXPECT_EQ(Card16(reply.data(), 16), 3u);
    EXPECT_EQ(Card32(reply.data(), 32), Id(1, 1));  // created first, so lowest
    EXPECT_EQ(Card32(reply.data(), 40), Id(1, 3));

    // With the saver on, the top child is its window and neither it nor anything above shows.
    const int savedMode = ScreenSaverMode;
    // The saver state is set by hand instead of being activated, and is put back after the check
    // so that the swapped query below sees all three children again.
    ScreenSaverSlots[0].window = Window(Id(1, 3));
    ScreenSaverMode = 0;
    reply = run(1);
    EXPECT_EQ(Card16(reply.data(), 16), 2u);
    EXPECT_EQ(reply.size(), 32u + 8u);
    ScreenSaverSlots[0].window = nullptr;
    ScreenSaverMode = savedMode;

    // A client of the other byte order gets the list swapped (its fixed part is the reply
    // swapper's business).
    clients_[2]->swapped = true;
    reply = run(2);
    ASSERT_GE(reply.size(), 12u);
    // The three ids fill the last 12 bytes, so counting from the end finds the first one without
    // relying on the fixed part.
    EXPECT_EQ(Card32(reply.data(), static_cast<int>(reply.size()) - 12), __builtin_bswap32(Id(1, 1)));

    RequestBytes child(15);
    child.Card32(Id(1, 2));
    (void)TakeBytes(1);
    ASSERT_EQ(Run(HandleQueryTree, child), 0);
    reply = TakeBytes(1);
    EXPECT_EQ(Card32(reply.data(), 12), root);
    EXPECT_EQ(Card16(reply.data(), 16), 0u);
}

TEST_F(WindowRequests, TranslateCoordinatesFindsTheChildUnderThePoint)
{
    WindowNode* parent = MakeWindow(1, Root(), 2, 3, 50, 40);
    // It covers the whole parent, so if unmapped windows were considered, the points that expect
    // no child would find this one.
    WindowNode* hidden = MakeWindow(1, parent, 0, 0, 50, 40);  // unmapped, below the others
    WindowNode* bordered = MakeWindow(1, parent, 5, 5, 10, 10, 2);  // inside at (7, 7)
    WindowNode* shaped = MakeWindow(1, parent, 25, 5, 10, 10, 5);  // inside at (30, 10)
    // Setting the flag directly marks the children as mapped while the parent stays unmapped, a
    // state the last check of this test needs.
    bordered->flags |= MappedFlag;
    shaped->flags |= MappedFlag;
    (void)hidden;
    // The shape keeps the left border and the inside; the right border is cut away.
    ASSERT_TRUE(EnsureWindowOptional(shaped));
    // Relative to the inside, which runs from 0 to 10: the box starts at -5 to keep the left
    // border and ends at 10, where the right one begins. Vertically it keeps both borders.
    const Box keep{-5, -5, 10, 15};
    shaped->optional->boundingShape = generation_.Screen()->RgnCreate(&keep, 1);
    // The shape was put in place without a request, so the border region must be recomputed by
    // hand or it would still include the right border.
    UpdateBorderSizeRegion(shaped);

    struct Case {
        std::int16_t x, y;  // in the parent
        WindowNode* child;
    } const cases[] = {
        {5, 5, bordered},  // the border's outer corner
        {4, 5, nullptr},   {18, 18, bordered}, {19, 18, nullptr}, {26, 12, shaped},  // left border, kept
        {42, 12, nullptr},  // right border, cut away
        {35, 12, shaped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        RequestBytes translate(40);
        translate.Card32(parent->drawable.id).Card32(parent->drawable.id).Int16(c.x).Int16(c.y);
        (void)TakeBytes(1);
        ASSERT_EQ(Run(HandleTranslateCoords, translate), 0);
        const auto reply = TakeBytes(1);
        ASSERT_EQ(reply.size(), 32u);
        EXPECT_EQ(reply[1], 1);
        EXPECT_EQ(Card32(reply.data(), 8), c.child != nullptr ? c.child->drawable.id : 0u);
        // Source and destination are the same window, so the point must come back unchanged.
        EXPECT_EQ(static_cast<std::int16_t>(Card16(reply.data(), 12)), c.x);
    }

    RequestBytes toRoot(40);
    // The source point is relative to the inside of the window, so -1 lies in its border and is
    // still translated.
    toRoot.Card32(bordered->drawable.id).Card32(Root()->drawable.id).Int16(1).Int16(-1);
    (void)TakeBytes(1);
    ASSERT_EQ(Run(HandleTranslateCoords, toRoot), 0);
    const auto reply = TakeBytes(1);
    EXPECT_EQ(static_cast<std::int16_t>(Card16(reply.data(), 12)), bordered->drawable.x + 1);
    EXPECT_EQ(static_cast<std::int16_t>(Card16(reply.data(), 14)), bordered->drawable.y - 1);
    EXPECT_EQ(Card32(reply.data(), 8), 0u);  // the parent is not mapped
}

}  // namespace
