// SHAPE on the wire, in both byte orders: the requests' checks, the default shapes, the
// selections and their ShapeNotify, each operation against a per-pixel model of it, the
// desktop showing only the shaped area and the pointer following the shape.

#include <set>

#include "server/protocol/errors.h"
#include "server/protocol/events.h"
#include "server/protocol/values.h"
#include "tests/extensions/wire/extension_wire.h"

namespace extwire {
namespace {

// The protocol's numbers for the two kinds of shape, which go into the requests unchanged. The
// tests use 2 as the first invalid kind.
constexpr std::uint32_t Bounding = 0;
constexpr std::uint32_t Clip = 1;
constexpr std::uint32_t Set = 0;
constexpr std::uint32_t Union = 1;
constexpr std::uint32_t Intersect = 2;
constexpr std::uint32_t Subtract = 3;
// The highest valid operation, so 5 is the value the tests expect to be refused. Invert keeps what
// is in the source but not in the present shape.
constexpr std::uint32_t Invert = 4;

// Plain ints hold both the signed 16-bit positions and the unsigned 16-bit sizes of the protocol
// without loss.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A set of pixels in window coordinates.
using Pixels = std::set<std::pair<int, int>>;

// Right and bottom edges are exclusive, and a pixel covered twice is held once, so two lists that
// cover the same area compare equal however they are cut up. The offset moves the result: {0, 0,
// 2, 1} with dx 3 gives (3, 0) and (4, 0).
Pixels PixelsOf(const std::vector<Rect>& rectangles, int dx = 0, int dy = 0)
{
    Pixels pixels;
    for (const Rect& r : rectangles) {
        for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x; x < r.x + r.width; ++x)
                pixels.insert({x + dx, y + dy});
        }
    }
    return pixels;
}

Pixels Unite(const Pixels& a, const Pixels& b)
{
    Pixels out = a;
    out.insert(b.begin(), b.end());
    return out;
}

Pixels Meet(const Pixels& a, const Pixels& b)
{
    Pixels out;
    for (const auto& p : a) {
        if (b.count(p) != 0)
            out.insert(p);
    }
    return out;
}

// The order of the arguments counts: Without(a, b) models Subtract and Without(b, a) models
// Invert, where a is the old shape and b the source.
Pixels Without(const Pixels& a, const Pixels& b)
{
    Pixels out;
    for (const auto& p : a) {
        if (b.count(p) == 0)
            out.insert(p);
    }
    return out;
}

// Flattens the rectangles to four 16-bit values each, in wire order. The cast turns a negative
// position into its two's complement, -5 into 65531, where widening it directly would fill all 32
// bits.
std::vector<std::uint32_t> RectangleList(const std::vector<Rect>& rectangles)
{
    std::vector<std::uint32_t> list;
    for (const Rect& r : rectangles) {
        list.push_back(static_cast<std::uint16_t>(r.x));
        list.push_back(static_cast<std::uint16_t>(r.y));
        list.push_back(static_cast<std::uint16_t>(r.width));
        list.push_back(static_cast<std::uint16_t>(r.height));
    }
    return list;
}

struct Extents {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Extents&) const = default;
};

// Lets a failed EXPECT_EQ print the four numbers instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Extents& e)
{
    return out << "(" << e.x << ", " << e.y << ", " << e.width << ", " << e.height << ")";
}

class Shape : public ExtensionWireTest {
protected:
    // Replaces the fixture's setup and shape by those of the new connection. With two sessions
    // open, setup.idBase therefore belongs to the one opened last, and a window of the earlier one
    // must get its id before the later one opens.
    std::unique_ptr<Session> OpenWithShape(char order = 'l')
    {
        auto session = Open(order, &setup);
        shape = Extension(*session, "shape");
        return session;
    }

    // Valid after OpenWithShape(); before that there is no screen and at() throws.
    std::uint32_t Root() const { return setup.screens.at(0).root; }

    // Creates an InputOutput window and maps it, waiting for both answers. The values must stand
    // in the order of the bits in mask, lowest first, as the protocol reads them. The id comes
    // back even when a request failed, since the failure is recorded and does not end the test.
    std::uint32_t MakeWindow(Session& session, std::uint32_t id, std::uint32_t parent, int x, int y, int width,
                             int height, int border = 0, std::uint32_t mask = 0,
                             std::vector<std::uint32_t> values = {})
    {
        RawClient& raw = session.Raw();
        EXPECT_EQ(session
                      .Run(CoreRequest(raw, "CreateWindow",
                                       {{"wid", id},
                                        {"parent", parent},
                                        {"x", static_cast<std::uint16_t>(x)},
                                        {"y", static_cast<std::uint16_t>(y)},
                                        {"width", static_cast<std::uint32_t>(width)},
                                        {"height", static_cast<std::uint32_t>(height)},
                                        {"border_width", static_cast<std::uint32_t>(border)},
                                        {"class", 1},
                                        {"value_mask", mask}},
                                       values))
                      .error,
                  0);
        EXPECT_EQ(session.Run(CoreRequest(raw, "MapWindow", {{"window", id}})).error, 0);
        return id;
    }

    // Builds the request without sending it, so that a test can alter its length or put it in a
    // table first. Nothing is checked here: the tests pass invalid kinds, operations and orderings
    // through it on purpose. Ordering 0 promises nothing about the order of the rectangles.
    Bytes Rectangles(const RawClient& raw, std::uint32_t window, std::uint32_t operation, std::uint32_t kind,
                     const std::vector<Rect>& rectangles, int dx = 0, int dy = 0, std::uint32_t ordering = 0) const
    {
        return shape.Request(raw, "Rectangles",
                             {{"operation", operation},
                              {"destination_kind", kind},
                              {"ordering", ordering},
                              {"destination_window", window},
                              {"x_offset", static_cast<std::uint16_t>(dx)},
                              {"y_offset", static_cast<std::uint16_t>(dy)}},
                             RectangleList(rectangles));
    }
    // A bitmap of 0 is None. With Set it removes the shape, which the tests use to get back to an
    // unshaped window.
    Bytes Mask(const RawClient& raw, std::uint32_t window, std::uint32_t operation, std::uint32_t kind,
               std::uint32_t bitmap, int dx = 0, int dy = 0) const
    {
        return shape.Request(raw, "Mask",
                             {{"operation", operation},
                              {"destination_kind", kind},
                              {"destination_window", window},
                              {"x_offset", static_cast<std::uint16_t>(dx)},
                              {"y_offset", static_cast<std::uint16_t>(dy)},
                              {"source_bitmap", bitmap}});
    }
    // The enable value goes out as given, so a test can send 2 and see it refused.
    Bytes SelectInput(const RawClient& raw, std::uint32_t window, std::uint32_t enable) const
    {
        return shape.Request(raw, "SelectInput", {{"destination_window", window}, {"enable", enable}});
    }

    FieldValues QueryExtents(Session& session, std::uint32_t window)
    {
        const Outcome outcome =
            session.Run(shape.Request(session.Raw(), "QueryExtents", {{"destination_window", window}}));
        FieldValues fields;
        EXPECT_TRUE(shape.DecodeReply(session.Raw(), "QueryExtents", outcome.reply, &fields));
        return fields;
    }
    // The decoded fields are unsigned, so the positions are narrowed to 16 signed bits first:
    // 65534 becomes -2. The sizes are unsigned on the wire and stay as they are.
    static Extents BoundingExtents(FieldValues& f)
    {
        return {static_cast<std::int16_t>(f["bounding_shape_extents_x"]),
                static_cast<std::int16_t>(f["bounding_shape_extents_y"]),
                static_cast<int>(f["bounding_shape_extents_width"]),
                static_cast<int>(f["bounding_shape_extents_height"])};
    }

    // The rectangles of the shape; the ordering comes back in `ordering`.
    std::vector<Rect> GetRectangles(Session& session, std::uint32_t window, std::uint32_t kind,
                                    std::uint32_t* ordering = nullptr)
    {
        RawClient& raw = session.Raw();
        const Outcome outcome =
            session.Run(shape.Request(raw, "GetRectangles", {{"window", window}, {"source_kind", kind}}));
        std::vector<Rect> rectangles;
        // An error leaves no full reply. The failure is recorded and an empty list returned,
        // because an ASSERT cannot be used in a function that returns a value. For an empty shape
        // the list is also empty, but without a failure.
        if (outcome.reply.size() < 32) {
            ADD_FAILURE() << "no GetRectangles reply, error " << outcome.error;
            return rectangles;
        }
        if (ordering != nullptr)
            *ordering = outcome.reply[1];
        const std::uint32_t count = raw.Get32(outcome.reply, 8);
        // The length word counts the 4-byte units after the first 32 bytes, and a rectangle of 8
        // bytes takes two: 3 rectangles give a length of 6 and a reply of 56 bytes.
        EXPECT_EQ(raw.Get32(outcome.reply, 4), count * 2);
        EXPECT_EQ(outcome.reply.size(), 32 + std::size_t{count} * 8);
        // The second condition keeps the reads inside the bytes that arrived when the count is
        // larger than the data; the mismatch has already been recorded above.
        for (std::uint32_t i = 0; i < count && 32 + (i + 1) * 8 <= outcome.reply.size(); ++i) {
            const std::size_t at = 32 + std::size_t{i} * 8;
            rectangles.push_back({static_cast<std::int16_t>(raw.Get16(outcome.reply, at)),
                                  static_cast<std::int16_t>(raw.Get16(outcome.reply, at + 2)),
                                  raw.Get16(outcome.reply, at + 4), raw.Get16(outcome.reply, at + 6)});
        }
        return rectangles;
    }

    // The events of the outcome that are ShapeNotify, decoded.
    std::vector<FieldValues> ShapeNotifies(const RawClient& raw, const Outcome& outcome) const
    {
        // Keeps the order of arrival. The raw client passed in must be the one that received the
        // events, since its byte order is used to decode them.
        std::vector<FieldValues> notifies;
        for (const Bytes& event : outcome.events) {
            std::string name;
            FieldValues fields;
            // The top bit of the code marks an event sent by SendEvent and is masked off.
            // ShapeNotify is the extension's first event, so its code is the event base itself.
            if ((event[0] & 0x7F) == shape.FirstEvent() && shape.DecodeEvent(raw, event, &name, &fields)) {
                // Added by hand from bytes 2 and 3, so that tests can compare it with the
                // session's own count.
                fields["sequence"] = raw.Get16(event, 2);
                notifies.push_back(fields);
            }
        }
        return notifies;
    }
    // The positions need the same narrowing to signed values as those of QueryExtents, while the
    // sizes do not.
    static Extents NotifyExtents(FieldValues& f)
    {
        return {static_cast<std::int16_t>(f["extents_x"]), static_cast<std::int16_t>(f["extents_y"]),
                static_cast<int>(f["extents_width"]), static_cast<int>(f["extents_height"])};
    }

    // Both members describe the connection made by the last OpenWithShape() and are not usable
    // before it.
    ovx::test::SetupAnswer setup;
    ExtensionProtocol shape;
};

TEST_F(Shape, QueryVersionIsOneZeroAndEveryRequestChecksItsLength)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithShape(order);
        RawClient& raw = session->Raw();
        // With the default configuration SHAPE is started first, so it has the first extension
        // event and the first extension opcode.
        EXPECT_EQ(shape.FirstEvent(), 64);
        EXPECT_EQ(shape.MajorOpcode(), 128);
        const Outcome version = session->Run(shape.Request(raw, "QueryVersion"));
        FieldValues fields;
        ASSERT_TRUE(shape.DecodeReply(raw, "QueryVersion", version.reply, &fields));
        EXPECT_EQ(fields["major_version"], 1u);
        EXPECT_EQ(fields["minor_version"], 0u);

        // A real window is needed so that the requests succeed at their proper length; otherwise a
        // BadWindow could hide what the length check does.
        const std::uint32_t window = MakeWindow(*session, setup.idBase | 1, Root(), 10, 10, 50, 40);
        // Lengths in 4-byte units, header included. Rectangles is not in the table because its
        // length varies; it is tested after the loop.
        const std::pair<const char*, std::uint16_t> requests[] = {
            {"QueryVersion", 1}, {"Mask", 5},        {"Combine", 5},       {"Offset", 4},
            {"QueryExtents", 2}, {"SelectInput", 3}, {"InputSelected", 2}, {"GetRectangles", 3},
        };
        for (const auto& [name, units] : requests) {
            SCOPED_TRACE(name);
            // The three window fields are offered to each request whether or not it has them. The
            // size check below shows that they do not lengthen it: QueryVersion stays at one unit.
            const Bytes request =
                shape.Request(raw, name,
                              {{"destination_window", window}, {"source_window", window}, {"window", window}});
            ASSERT_EQ(request.size(), std::size_t{units} * 4);
            // One unit too short and one too long. For QueryVersion that means 0 and 2 units, for
            // Mask 4 and 6.
            for (const int delta : {-1, 1}) {
                const Outcome outcome =
                    session->Run(WithUnits(raw, request, static_cast<std::uint16_t>(units + delta)));
                EXPECT_EQ(outcome.error, BadLength) << delta;
                EXPECT_EQ(outcome.majorOpcode, shape.MajorOpcode());
                EXPECT_EQ(outcome.minorOpcode, shape.MinorOpcode(name));
            }
            // Sent after the two refused ones, so it also shows that the server still reads this
            // connection at the right request boundary.
            EXPECT_EQ(session->Run(request).error, 0) << "at its own length";
        }
        // Rectangles: at least 4 units, then whole rectangles.
        EXPECT_EQ(session->Run(WithUnits(raw, Rectangles(raw, window, Set, Bounding, {}), 3)).error, BadLength);
        // A rectangle takes 2 units, so 5 leaves half of one after the fixed 4 and is refused,
        // while 6 holds exactly one.
        EXPECT_EQ(session->Run(WithUnits(raw, Rectangles(raw, window, Set, Bounding, {}), 5)).error, BadLength);
        EXPECT_EQ(session->Run(WithUnits(raw, Rectangles(raw, window, Set, Bounding, {}), 6)).error, 0);

        // The extension's requests have the minor opcodes 0 to 8, so 9 is the first unknown one.
        // The error still has to name it.
        const Outcome unknown = session->Run(raw.Request(shape.MajorOpcode(), 1, 9));
        EXPECT_EQ(unknown.error, BadRequest);
        EXPECT_EQ(unknown.minorOpcode, 9);
    }
}

TEST_F(Shape, BadValuesMatchesPixmapsAndWindowsAreAnsweredWithTheirValues)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithShape(order);
        RawClient& raw = session->Raw();
        const std::uint32_t window = MakeWindow(*session, setup.idBase | 1, Root(), 10, 10, 50, 40);
        // A pixmap of the root's depth and not of depth 1, so it exists but cannot serve as a
        // mask: the answer must be BadMatch and not BadPixmap.
        const std::uint32_t deep = setup.idBase | 2;
        ASSERT_EQ(session
                      ->Run(CoreRequest(raw, "CreatePixmap",
                                        {{"depth", setup.screens[0].rootDepth},
                                         {"pid", deep},
                                         {"drawable", window},
                                         {"width", 8},
                                         {"height", 8}}))
                      .error,
                  0);
        // An id from this client's range that no request creates, so the error has to carry it
        // back.
        const std::uint32_t missing = setup.idBase | 77;
        // The second rectangle starts above the first. That breaks ordering 1, sorted by y, but is
        // fine under ordering 0, which is tried at the end.
        const std::vector<Rect> unsorted = {{0, 10, 5, 5}, {0, 0, 5, 5}};
        // In the BadMatch rows badValue is a filler, because that error carries no value; the loop
        // leaves it uncompared.
        struct Case {
            const char* what;
            Bytes request;
            int error;
            std::uint32_t badValue;
        };
        // A row has one thing wrong with it, so the expected error cannot come from another check.
        // In the yx-banded row both rectangles have y 0, so the order by y holds and the falling
        // x, 10 then 0, is what breaks it.
        const Case cases[] = {
            {"kind 2", Rectangles(raw, window, Set, 2, {}), BadValue, 2},
            {"ordering 4", Rectangles(raw, window, Set, Bounding, {}, 0, 0, 4), BadValue, 4},
            {"operation 5", Rectangles(raw, window, 5, Bounding, {{0, 0, 5, 5}}), BadValue, 5},
            {"mask operation 5", Mask(raw, window, 5, Clip, 0), BadValue, 5},
            {"mask kind 2", Mask(raw, window, Set, 2, 0), BadValue, 2},
            {"offset kind 2", shape.Request(raw, "Offset", {{"destination_kind", 2}, {"destination_window", window}}),
             BadValue, 2},
            {"combine source kind 2",
             shape.Request(raw, "Combine",
                           {{"source_kind", 2}, {"destination_window", window}, {"source_window", window}}),
             BadValue, 2},
            {"get kind 2", shape.Request(raw, "GetRectangles", {{"window", window}, {"source_kind", 2}}), BadValue, 2},
            {"enable 2", SelectInput(raw, window, 2), BadValue, 2},
            {"y-sorted broken", Rectangles(raw, window, Set, Bounding, unsorted, 0, 0, 1), BadMatch, 0},
            {"yx-banded broken", Rectangles(raw, window, Set, Bounding, {{10, 0, 5, 5}, {0, 0, 5, 5}}, 0, 0, 3),
             BadMatch, 0},
            {"mask of depth 8", Mask(raw, window, Set, Bounding, deep), BadMatch, 0},
            {"mask of a window", Mask(raw, window, Set, Bounding, window), BadPixmap, window},
            {"unknown window", Rectangles(raw, missing, Set, Bounding, {}), BadWindow, missing},
            {"query unknown window", shape.Request(raw, "QueryExtents", {{"destination_window", missing}}), BadWindow,
             missing},
            {"combine unknown source",
             shape.Request(raw, "Combine", {{"destination_window", window}, {"source_window", missing}}), BadWindow,
             missing},
        };
        for (const Case& row : cases) {
            SCOPED_TRACE(row.what);
            const Outcome outcome = session->Run(row.request);
            EXPECT_EQ(outcome.error, row.error);
            if (row.error != BadMatch) {
                EXPECT_EQ(outcome.badValue, row.badValue);
            }
        }
        // None of them shaped the window.
        FieldValues extents = QueryExtents(*session, window);
        EXPECT_EQ(extents["bounding_shaped"], 0u);
        EXPECT_EQ(extents["clip_shaped"], 0u);
        // The orderings the rectangles keep are accepted.
        EXPECT_EQ(session->Run(Rectangles(raw, window, Set, Bounding, unsorted, 0, 0, 0)).error, 0);
        // The same two rectangles as in the refused row, now with x rising, pass under ordering 3.
        EXPECT_EQ(session->Run(Rectangles(raw, window, Set, Bounding, {{0, 0, 5, 5}, {10, 0, 5, 5}}, 0, 0, 3)).error,
                  0);
    }
}

TEST_F(Shape, TheRootIsNeverShapedAndNobodyHearsOfIt)
{
    StartServer();
    auto session = OpenWithShape('B');
    RawClient& raw = session->Raw();
    // The selection comes first, so that the missing events below mean that nothing was sent and
    // not that nobody was listening.
    ASSERT_EQ(session->Run(SelectInput(raw, Root(), 1)).error, 0);
    // The four requests that can change a shape, over both kinds. They must succeed without
    // effect, so the error is checked along with the silence.
    const Bytes requests[] = {
        Rectangles(raw, Root(), Set, Bounding, {{0, 0, 10, 10}}),
        Rectangles(raw, Root(), Subtract, Clip, {{0, 0, 10, 10}}),
        Mask(raw, Root(), Invert, Bounding, 0),
        shape.Request(raw, "Combine", {{"destination_window", Root()}, {"source_window", Root()}}),
        shape.Request(raw, "Offset", {{"destination_kind", Clip}, {"destination_window", Root()}, {"x_offset", 3}}),
    };
    for (const Bytes& request : requests) {
        const Outcome outcome = session->Run(request);
        EXPECT_EQ(outcome.error, 0);
        EXPECT_TRUE(ShapeNotifies(raw, outcome).empty());
    }
    FieldValues extents = QueryExtents(*session, Root());
    EXPECT_EQ(extents["bounding_shaped"], 0u);
    EXPECT_EQ(extents["clip_shaped"], 0u);
    // The root has no border, so its default extents are exactly the screen.
    EXPECT_EQ(BoundingExtents(extents), (Extents{0, 0, setup.screens[0].width, setup.screens[0].height}));
}

TEST_F(Shape, DefaultShapesAndTheEdgeCasesOfTheOperations)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithShape(order);
        RawClient& raw = session->Raw();
        const std::uint32_t window = MakeWindow(*session, setup.idBase | 1, Root(), 20, 20, 100, 50, 2);
        ASSERT_EQ(session->Run(SelectInput(raw, window, 1)).error, 0);

        // Unshaped: the window with its border.
        FieldValues extents = QueryExtents(*session, window);
        // The border of 2 lies outside the window's origin: the box starts at -2 and is 100 + 2 *
        // 2 wide and 50 + 2 * 2 high. The clip shape below leaves the border out and is 100 by 50
        // from 0.
        EXPECT_EQ(BoundingExtents(extents), (Extents{-2, -2, 104, 54}));
        EXPECT_EQ(static_cast<std::int16_t>(extents["clip_shape_extents_x"]), 0);
        EXPECT_EQ(extents["clip_shape_extents_width"], 100u);
        EXPECT_EQ(extents["clip_shape_extents_height"], 50u);
        std::uint32_t ordering = 0;
        const std::vector<Rect> bounding = GetRectangles(*session, window, Bounding, &ordering);
        ASSERT_EQ(bounding.size(), 1u);
        // 3 is YXBanded. The same ordering is expected further down for a list without rectangles.
        EXPECT_EQ(ordering, 3u);
        EXPECT_EQ((Extents{bounding[0].x, bounding[0].y, bounding[0].width, bounding[0].height}),
                  (Extents{-2, -2, 104, 54}));

        // An offset of no shape: ShapeNotify, not shaped, the default extents.
        Outcome outcome = session->Run(
            shape.Request(raw, "Offset",
                          {{"destination_kind", Bounding}, {"destination_window", window}, {"x_offset", 5}}));
        std::vector<FieldValues> notifies = ShapeNotifies(raw, outcome);
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0]["shaped"], 0u);
        EXPECT_EQ(notifies[0]["affected_window"], window);
        EXPECT_EQ(notifies[0]["shape_kind"], Bounding);
        // The event bears the number of the Offset request itself. That is one below
        // LastSequence(), as Run sends one more request after the one it is given.
        EXPECT_EQ(notifies[0]["sequence"], session->LastSequence() - 1u);
        EXPECT_EQ(NotifyExtents(notifies[0]), (Extents{-2, -2, 104, 54}));

        // Zero rectangles with Set: an empty shape.
        outcome = session->Run(Rectangles(raw, window, Set, Bounding, {}));
        notifies = ShapeNotifies(raw, outcome);
        ASSERT_EQ(notifies.size(), 1u);
        // An empty shape is not the same as no shape: the window counts as shaped and has no
        // rectangles, while an unshaped one answers with its default box.
        EXPECT_EQ(notifies[0]["shaped"], 1u);
        EXPECT_TRUE(GetRectangles(*session, window, Bounding, &ordering).empty());
        EXPECT_EQ(ordering, 3u);

        // ShapeMask None with Set unshapes.
        outcome = session->Run(Mask(raw, window, Set, Bounding, 0));
        notifies = ShapeNotifies(raw, outcome);
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0]["shaped"], 0u);
        extents = QueryExtents(*session, window);
        EXPECT_EQ(extents["bounding_shaped"], 0u);
        EXPECT_EQ(BoundingExtents(extents), (Extents{-2, -2, 104, 54}));

        // Subtract on no shape takes the default one; Invert on no shape leaves an empty one.
        ASSERT_EQ(session->Run(Rectangles(raw, window, Subtract, Bounding, {{-2, -2, 52, 54}})).error, 0);
        extents = QueryExtents(*session, window);
        EXPECT_EQ(extents["bounding_shaped"], 1u);
        EXPECT_EQ(BoundingExtents(extents), (Extents{50, -2, 52, 54}));
        // Invert takes the old shape away from the source. The flag then says shaped although no
        // rectangle is left, so both are checked.
        ASSERT_EQ(session->Run(Rectangles(raw, window, Invert, Clip, {{0, 0, 10, 10}})).error, 0);
        extents = QueryExtents(*session, window);
        EXPECT_EQ(extents["clip_shaped"], 1u);
        EXPECT_TRUE(GetRectangles(*session, window, Clip).empty());

        // Selecting twice keeps one selection; deselecting ends the events.
        ASSERT_EQ(session->Run(SelectInput(raw, window, 1)).error, 0);
        outcome = session->Run(Mask(raw, window, Set, Clip, 0));
        EXPECT_EQ(ShapeNotifies(raw, outcome).size(), 1u);
        Outcome selected = session->Run(shape.Request(raw, "InputSelected", {{"destination_window", window}}));
        ASSERT_GE(selected.reply.size(), 32u);
        EXPECT_EQ(selected.reply[1], 1);
        ASSERT_EQ(session->Run(SelectInput(raw, window, 0)).error, 0);
        // Deselecting without a selection is not an error.
        ASSERT_EQ(session->Run(SelectInput(raw, window, 0)).error, 0);
        selected = session->Run(shape.Request(raw, "InputSelected", {{"destination_window", window}}));
        ASSERT_GE(selected.reply.size(), 32u);
        EXPECT_EQ(selected.reply[1], 0);
        // The bounding shape set by the Subtract is still there, so this is a real change that a
        // selecting client would hear of.
        outcome = session->Run(Mask(raw, window, Set, Bounding, 0));
        EXPECT_TRUE(ShapeNotifies(raw, outcome).empty());
        ASSERT_EQ(session->Run(CoreRequest(raw, "DestroyWindow", {{"window", window}})).error, 0);
    }
}

TEST_F(Shape, TheDefaultShapeOfAWindowPastTheCoordinateRangeIsClamped)
{
    StartServer();
    auto session = OpenWithShape('B');
    RawClient& raw = session->Raw();
    const std::uint32_t window = MakeWindow(*session, setup.idBase | 1, Root(), 0, 0, 65535, 10, 2);
    FieldValues extents = QueryExtents(*session, window);
    // The right edge would be 65535 + 2, but coordinates end at 32767. From -2 that leaves a width
    // of 32769, and from 0 the clip shape has 32767. The height of 10 + 2 * 2 needs no clamping.
    EXPECT_EQ(BoundingExtents(extents), (Extents{-2, -2, 32769, 14}));
    EXPECT_EQ(extents["clip_shape_extents_width"], 32767u);
    // Subtract works on that same clamped box.
    ASSERT_EQ(session->Run(Rectangles(raw, window, Subtract, Bounding, {{-2, -2, 10, 14}})).error, 0);
    const std::vector<Rect> rectangles = GetRectangles(*session, window, Bounding);
    ASSERT_EQ(rectangles.size(), 1u);
    // The columns -2 to 7 are gone, so the rest starts at 8 and still ends at 32767: 32767 - 8 =
    // 32759.
    EXPECT_EQ((Extents{rectangles[0].x, rectangles[0].y, rectangles[0].width, rectangles[0].height}),
              (Extents{8, -2, 32759, 14}));
}

TEST_F(Shape, EachSelectingClientHearsInItsOwnOrderAndSequence)
{
    StartServer();
    auto little = OpenWithShape('l');
    // Made before the second session opens, because that replaces setup and with it the id range.
    const std::uint32_t window = MakeWindow(*little, setup.idBase | 1, Root(), 30, 30, 100, 50, 2);
    auto big = OpenWithShape('B');
    // A few requests more, so the two sequence numbers differ.
    for (int i = 0; i < 3; ++i)
        (void)big->Run(CoreRequest(big->Raw(), "GetInputFocus"));
    ASSERT_EQ(little->Run(SelectInput(little->Raw(), window, 1)).error, 0);
    ASSERT_EQ(big->Run(SelectInput(big->Raw(), window, 1)).error, 0);

    // The clip shape is changed by one client while both have selected; the expected extents are
    // those of the new rectangle.
    const Outcome changed = little->Run(Rectangles(little->Raw(), window, Set, Clip, {{5, 6, 20, 10}}));
    std::vector<FieldValues> mine = ShapeNotifies(little->Raw(), changed);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["sequence"], little->LastSequence() - 1u);
    EXPECT_EQ(NotifyExtents(mine[0]), (Extents{5, 6, 20, 10}));
    EXPECT_EQ(mine[0]["shape_kind"], Clip);

    // The event reached this client through another one's request, so it needs a round trip of its
    // own to collect it.
    const Outcome theirs = big->Run(CoreRequest(big->Raw(), "GetInputFocus"));
    std::vector<FieldValues> heard = ShapeNotifies(big->Raw(), theirs);
    ASSERT_EQ(heard.size(), 1u);
    // The event carries the last request the server had handled for this client, not the number of
    // the change. Since then this Run has sent two: the GetInputFocus and its own closing request.
    EXPECT_EQ(heard[0]["sequence"], big->LastSequence() - 2u);
    EXPECT_EQ(heard[0]["affected_window"], window);
    EXPECT_EQ(heard[0]["shaped"], 1u);
    EXPECT_EQ(NotifyExtents(heard[0]), (Extents{5, 6, 20, 10}));
    // Both events report the same change, so they must have the same time although their byte
    // order and sequence differ.
    EXPECT_EQ(heard[0]["server_time"], mine[0]["server_time"]);

    // The window goes with two clients selecting; the one that did not own it goes next.
    ASSERT_EQ(little->Run(CoreRequest(little->Raw(), "DestroyWindow", {{"window", window}})).error, 0);
    big.reset();
    // A new window under the old id is unshaped and nobody's selection.
    MakeWindow(*little, window, Root(), 0, 0, 10, 10);
    FieldValues extents = QueryExtents(*little, window);
    EXPECT_EQ(extents["bounding_shaped"], 0u);
    EXPECT_EQ(extents["clip_shaped"], 0u);
    const Outcome selected =
        little->Run(shape.Request(little->Raw(), "InputSelected", {{"destination_window", window}}));
    ASSERT_GE(selected.reply.size(), 32u);
    // The client had selected on the old window and never deselected, so 0 shows that its
    // selection went with that window. The Set below confirms it by bringing no event.
    EXPECT_EQ(selected.reply[1], 0);
    const Outcome outcome = little->Run(Rectangles(little->Raw(), window, Set, Bounding, {{0, 0, 4, 4}}));
    EXPECT_TRUE(ShapeNotifies(little->Raw(), outcome).empty());
}

TEST_F(Shape, SelectionsGoWithTheirClientsWhileTheWindowStays)
{
    StartServer();
    auto owner = OpenWithShape('l');
    const std::uint32_t window = MakeWindow(*owner, setup.idBase | 1, Root(), 30, 30, 60, 40);
    {
        // Leaves at the end of the block with its selection still in place, so the server has to
        // remove it.
        auto other = OpenWithShape('B');
        ASSERT_EQ(other->Run(SelectInput(other->Raw(), window, 1)).error, 0);
    }
    {
        // The other way out: this client drops its selection before it leaves, and its departure
        // finds nothing to remove.
        auto other = OpenWithShape('l');
        ASSERT_EQ(other->Run(SelectInput(other->Raw(), window, 1)).error, 0);
        ASSERT_EQ(other->Run(SelectInput(other->Raw(), window, 0)).error, 0);
    }
    // The owner selects after both have gone, so its entry is added to whatever their departures
    // left behind.
    ASSERT_EQ(owner->Run(SelectInput(owner->Raw(), window, 1)).error, 0);
    // Union on an unshaped window leaves it unshaped but is still reported, so exactly one event
    // is expected.
    const Outcome outcome = owner->Run(Rectangles(owner->Raw(), window, Union, Bounding, {{0, 0, 4, 4}}));
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(ShapeNotifies(owner->Raw(), outcome).size(), 1u);
}

TEST_F(Shape, MaskNoneWhereNoRegionIsGivenActsAsAnEmptyOne)
{
    StartServer();
    auto session = OpenWithShape('l');
    RawClient& raw = session->Raw();
    const std::uint32_t window = MakeWindow(*session, setup.idBase | 1, Root(), 10, 10, 40, 30, 3);
    ASSERT_EQ(session->Run(SelectInput(raw, window, 1)).error, 0);
    const std::vector<Rect> start = {{2, 2, 10, 10}};
    // The flag and the area are kept apart because the area alone cannot tell an unshaped window
    // from one shaped to its default box.
    struct Case {
        const char* what;
        bool shapedBefore;
        std::uint32_t operation;
        bool shapedAfter;
        std::vector<Rect> after;  // the rectangles of the shape then
    };
    // With a border of 3 the default box of the 40 by 30 window is {-3, -3, 46, 36}. Union and
    // Intersect on no shape leave it unshaped, while Subtract takes nothing away yet makes the
    // default box a real shape: the same pixels with the flag set.
    const Case cases[] = {
        {"union on a shape", true, Union, true, start},
        {"union on none", false, Union, false, {{-3, -3, 46, 36}}},
        {"intersect on a shape", true, Intersect, true, {}},
        {"intersect on none", false, Intersect, false, {{-3, -3, 46, 36}}},
        {"subtract from a shape", true, Subtract, true, start},
        {"subtract from none", false, Subtract, true, {{-3, -3, 46, 36}}},
        {"invert a shape", true, Invert, true, {}},
        {"invert none", false, Invert, true, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // Set with None clears what the previous row left. Its own event belongs to this Run and
        // is not counted below.
        ASSERT_EQ(session->Run(Mask(raw, window, Set, Bounding, 0)).error, 0);
        if (row.shapedBefore) {
            ASSERT_EQ(session->Run(Rectangles(raw, window, Set, Bounding, start)).error, 0);
        }
        // The offset of 7, 7 must make no difference, since an empty region has nothing to move.
        const Outcome outcome = session->Run(Mask(raw, window, row.operation, Bounding, 0, 7, 7));
        EXPECT_EQ(outcome.error, 0);
        std::vector<FieldValues> notifies = ShapeNotifies(raw, outcome);
        // One event is expected even where the shape stays as it was, as for union on a shape.
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0]["shaped"], row.shapedAfter ? 1u : 0u);
        FieldValues extents = QueryExtents(*session, window);
        EXPECT_EQ(extents["bounding_shaped"], row.shapedAfter ? 1u : 0u);
        EXPECT_EQ(PixelsOf(GetRectangles(*session, window, Bounding)), PixelsOf(row.after));
    }
    // The server goes on.
    EXPECT_EQ(session->Run(shape.Request(raw, "QueryVersion")).error, 0);
}

class ShapeModel : public Shape {
protected:
    // The image of the parent's area, one 32-bit pixel value for each point.
    std::vector<std::uint32_t> ParentImage(Session& session, std::uint32_t parent, int width, int height)
    {
        RawClient& raw = session.Raw();
        const Outcome image = session.Run(CoreRequest(raw, "GetImage",
                                                      {{"format", 2},
                                                       {"drawable", parent},
                                                       {"width", static_cast<std::uint32_t>(width)},
                                                       {"height", static_cast<std::uint32_t>(height)},
                                                       {"plane_mask", 0xFFFFFFFF}}));
        std::vector<std::uint32_t> pixels;
        // Needs 4 bytes for a pixel and no padding between rows, which holds for 32-bit pixels: 80
        // by 60 makes 19200 bytes after the header. A shorter reply gives an empty image, which
        // the caller refuses.
        if (image.reply.size() < 32 + std::size_t(width) * height * 4) {
            ADD_FAILURE() << "GetImage: error " << image.error;
            return pixels;
        }
        for (int i = 0; i < width * height; ++i) {
            const std::size_t at = 32 + std::size_t(i) * 4;
            std::uint32_t value = 0;
            // Image data comes in the server's image byte order and not in the client's. With
            // order 0 the first byte is the lowest, otherwise it is shifted up by 24.
            for (int b = 0; b < 4; ++b)
                value |= std::uint32_t{image.reply[at + b]} << (setup.imageByteOrder == 0 ? 8 * b : 8 * (3 - b));
            // At depth 24 the top byte carries no colour and is dropped, so it cannot upset the
            // comparison.
            pixels.push_back(value & 0xFFFFFF);
        }
        return pixels;
    }
};

TEST_F(ShapeModel, EveryOperationOfBothKindsMatchesAPixelModel)
{
    StartServer();
    auto session = OpenWithShape('l');
    RawClient& raw = session->Raw();
    // ParentImage() reads 4 bytes for a pixel and compares 24 bits of them, so another root depth
    // would make the rest meaningless.
    ASSERT_EQ(setup.screens.at(0).rootDepth, 24);
    constexpr int ParentWidth = 80;
    constexpr int ParentHeight = 60;
    constexpr int X = 10;
    constexpr int Y = 10;
    constexpr int Width = 40;
    constexpr int Height = 30;
    constexpr std::uint32_t Outside = 0x204060;
    constexpr std::uint32_t Inside = 0xE0C010;
    const std::uint32_t parent =
        MakeWindow(*session, setup.idBase | 1, Root(), 100, 100, ParentWidth, ParentHeight, 0, CWBackPixel, {Outside});
    // Without a border the default bounding and clip shapes are the same box, so one table of
    // expected results serves both kinds. The border pixel equals the background, so the picture
    // has just two colours.
    const std::uint32_t window = MakeWindow(*session, setup.idBase | 2, parent, X, Y, Width, Height, 0,
                                            CWBackPixel | CWBorderPixel, {Inside, Inside});

    // The third rectangle starts left of the window and runs 20 rows below its 30. The shape must
    // keep these parts although they cannot be shown.
    const std::vector<Rect> first = {{0, 0, 20, 15}, {25, 5, 10, 20}, {-5, 20, 12, 30}};
    const std::vector<Rect> second = {{5, 5, 30, 10}, {0, 18, 8, 8}};
    constexpr int Dx = 3;
    constexpr int Dy = -2;
    const Pixels box = PixelsOf({{0, 0, Width, Height}});
    const Pixels a = PixelsOf(first);
    // After the offset the second list covers {8, 3, 30, 10} and {3, 16, 8, 8}. It overlaps the
    // first in part, so the operations give different results, and it lies wholly inside the
    // window.
    const Pixels b = PixelsOf(second, Dx, Dy);
    struct Case {
        const char* what;
        std::uint32_t operation;
        bool shaped;
        Pixels expected;
    };
    // Where the window is unshaped, Union leaves the whole box, Subtract cuts from it, and
    // Intersect leaves the source.
    const Case cases[] = {
        {"set on a shape", Set, true, b},
        {"set on none", Set, false, b},
        {"union on a shape", Union, true, Unite(a, b)},
        {"union on none", Union, false, box},
        {"intersect on a shape", Intersect, true, Meet(a, b)},
        {"intersect on none", Intersect, false, b},
        {"subtract from a shape", Subtract, true, Without(a, b)},
        {"subtract from none", Subtract, false, Without(box, b)},
        {"invert a shape", Invert, true, Without(b, a)},
        {"invert none", Invert, false, {}},
    };
    for (const std::uint32_t kind : {Bounding, Clip}) {
        for (const Case& row : cases) {
            SCOPED_TRACE(std::string(row.what) + (kind == Bounding ? " bounding" : " clip"));
            // Both kinds are cleared, not just the one under test, because a shape left over from
            // the other kind would change the picture.
            ASSERT_EQ(session->Run(Mask(raw, window, Set, Bounding, 0)).error, 0);
            ASSERT_EQ(session->Run(Mask(raw, window, Set, Clip, 0)).error, 0);
            if (row.shaped) {
                ASSERT_EQ(session->Run(Rectangles(raw, window, Set, kind, first)).error, 0);
            }
            ASSERT_EQ(session->Run(Rectangles(raw, window, row.operation, kind, second, Dx, Dy)).error, 0);
            const bool unshapedAfter = row.operation == Union && !row.shaped;
            std::uint32_t ordering = 0;
            const std::vector<Rect> rectangles = GetRectangles(*session, window, kind, &ordering);
            EXPECT_EQ(ordering, 3u);
            // Compared as pixels, so the server is free to cut the area into other rectangles than
            // the model.
            EXPECT_EQ(PixelsOf(rectangles), row.expected);
            if (unshapedAfter) {
                EXPECT_EQ(QueryExtents(*session, window)["bounding_shaped"], 0u);
            }
            // The window's boxes do not overlap (yx-banded).
            std::size_t area = 0;
            for (const Rect& r : rectangles)
                area += std::size_t(r.width) * std::size_t(r.height);
            // The sum of the areas equals the number of distinct pixels only if no two rectangles
            // overlap; an overlap would count its pixels twice.
            EXPECT_EQ(area, PixelsOf(rectangles).size());

            const std::vector<std::uint32_t> image = ParentImage(*session, parent, ParentWidth, ParentHeight);
            ASSERT_EQ(image.size(), std::size_t{ParentWidth} * ParentHeight);
            // The shape reaches past the window, but the window can show no more than its own box.
            const Pixels shown = Meet(row.expected, box);
            int wrong = 0;
            for (int y = 0; y < ParentHeight; ++y) {
                for (int x = 0; x < ParentWidth; ++x) {
                    // From the parent's coordinates to the window's, which sits at 10, 10: the
                    // parent's pixel (18, 13) is the window's (8, 3).
                    const bool inside = shown.count({x - X, y - Y}) != 0;
                    const std::uint32_t want = inside ? Inside : Outside;
                    // Counts each wrong pixel but describes the first three, so a badly wrong
                    // image does not flood the output with thousands of lines.
                    if (image[std::size_t(y) * ParentWidth + x] != want && ++wrong <= 3)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                                      << image[std::size_t(y) * ParentWidth + x] << ", not " << want;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(Shape, CombineCopiesTheSourceShapeOrItsDefault)
{
    StartServer();
    auto session = OpenWithShape('B');
    RawClient& raw = session->Raw();
    const std::uint32_t source = MakeWindow(*session, setup.idBase | 1, Root(), 10, 10, 30, 20, 1);
    const std::uint32_t target = MakeWindow(*session, setup.idBase | 2, Root(), 60, 10, 50, 50);
    // The offset applies to the source's shape, and the two kinds are given separately, so one
    // kind can be combined into the other.
    const auto combine = [&](std::uint32_t operation, std::uint32_t kind, std::uint32_t sourceKind, int dx, int dy) {
        return session
            ->Run(shape.Request(raw, "Combine",
                                {{"operation", operation},
                                 {"destination_kind", kind},
                                 {"source_kind", sourceKind},
                                 {"destination_window", target},
                                 {"x_offset", static_cast<std::uint16_t>(dx)},
                                 {"y_offset", static_cast<std::uint16_t>(dy)},
                                 {"source_window", source}}))
            .error;
    };
    ASSERT_EQ(combine(Set, Bounding, Bounding, 4, 5), 0);
    // The source has no shape yet, so its default is copied with the border of 1: {-1, -1, 32,
    // 22}, moved by 4, 5.
    EXPECT_EQ(PixelsOf(GetRectangles(*session, target, Bounding)), PixelsOf({{3, 4, 32, 22}}));
    // Shapes the source's clip and leaves its bounding shape alone. The next Combine must take
    // these two squares and not the source's default box.
    ASSERT_EQ(session->Run(Rectangles(raw, source, Set, Clip, {{0, 0, 5, 5}, {10, 10, 5, 5}})).error, 0);
    ASSERT_EQ(combine(Union, Bounding, Clip, 40, 0), 0);
    // The squares move right by 40 and join the rectangle from before, so the bounding shape set
    // by the first Combine has to be still in place.
    EXPECT_EQ(PixelsOf(GetRectangles(*session, target, Bounding)),
              Unite(PixelsOf({{3, 4, 32, 22}}), PixelsOf({{40, 0, 5, 5}, {50, 10, 5, 5}})));
    ASSERT_EQ(combine(Set, Clip, Clip, 0, 0), 0);
    EXPECT_EQ(PixelsOf(GetRectangles(*session, target, Clip)), PixelsOf({{0, 0, 5, 5}, {10, 10, 5, 5}}));
}

TEST_F(Shape, MaskTakesTheSetBitsOfTheBitmap)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithShape(order);
        RawClient& raw = session->Raw();
        const std::uint32_t window = MakeWindow(*session, setup.idBase | 1, Root(), 10, 10, 40, 40);
        const std::uint32_t bitmap = setup.idBase | 2;
        const std::uint32_t gc = setup.idBase | 3;
        ASSERT_EQ(session
                      ->Run(CoreRequest(
                          raw, "CreatePixmap",
                          {{"depth", 1}, {"pid", bitmap}, {"drawable", window}, {"width", 16}, {"height", 16}}))
                      .error,
                  0);
        // Value mask 4 is the foreground, here 0.
        ASSERT_EQ(session
                      ->Run(CoreRequest(raw, "CreateGC", {{"cid", gc}, {"drawable", bitmap}, {"value_mask", 4}}, {0}))
                      .error,
                  0);
        // Clears the whole bitmap first, because the contents of a new pixmap are undefined and
        // stray bits would become part of the shape.
        ASSERT_EQ(session
                      ->Run(CoreRequest(raw, "PolyFillRectangle", {{"drawable", bitmap}, {"gc", gc}}, {0, 0, 16, 16}))
                      .error,
                  0);
        ASSERT_EQ(session->Run(CoreRequest(raw, "ChangeGC", {{"gc", gc}, {"value_mask", 4}}, {1})).error, 0);
        // Two rectangles in one request, each as x, y, width and height, drawn with foreground 1.
        ASSERT_EQ(session
                      ->Run(CoreRequest(raw, "PolyFillRectangle", {{"drawable", bitmap}, {"gc", gc}},
                                        {2, 3, 5, 4, 9, 9, 3, 3}))
                      .error,
                  0);
        ASSERT_EQ(session->Run(Mask(raw, window, Set, Bounding, bitmap, 10, -1)).error, 0);
        // The set bits moved by 10, -1: {2, 3, 5, 4} becomes {12, 2, 5, 4} and {9, 9, 3, 3}
        // becomes {19, 8, 3, 3}.
        EXPECT_EQ(PixelsOf(GetRectangles(*session, window, Bounding)), PixelsOf({{12, 2, 5, 4}, {19, 8, 3, 3}}));
    }
}

TEST_F(Shape, ThePointerFollowsTheBoundingShape)
{
    StartServer();
    auto session = OpenWithShape('l');
    RawClient& raw = session->Raw();
    const ExtensionProtocol xtest = Extension(*session, "xtest");
    // Asks for EnterNotify so that the event can show which window the pointer is in, beside the
    // answer of QueryPointer.
    const std::uint32_t below = MakeWindow(*session, setup.idBase | 1, Root(), 50, 50, 200, 200, 0,
                                           CWBackPixel | CWEventMask, {0x101010, EnterWindowMask});
    const std::uint32_t window = MakeWindow(*session, setup.idBase | 2, below, 20, 20, 100, 100);
    // Keeps the left half of the 100 by 100 window; its columns 50 to 99 belong to the window
    // below.
    ASSERT_EQ(session->Run(Rectangles(raw, window, Set, Bounding, {{0, 0, 50, 100}})).error, 0);
    // Takes root coordinates, which is why the calls add up the origins of both windows, 50 and
    // 20, before the position inside the upper one.
    const auto move = [&](int x, int y) {
        return session->Run(xtest.Request(raw, "FakeInput",
                                          {{"type", static_cast<std::uint32_t>(MotionNotify)},
                                           {"rootX", static_cast<std::uint16_t>(x)},
                                           {"rootY", static_cast<std::uint16_t>(y)}}));
    };
    // The child of the lower window that holds the pointer, or 0 when the pointer is in none.
    const auto child = [&]() {
        const Outcome outcome = session->Run(CoreRequest(raw, "QueryPointer", {{"window", below}}));
        FieldValues fields;
        EXPECT_TRUE(ovx::test::DecodeReply(raw, "QueryPointer", outcome.reply, &fields));
        return fields["child"];
    };
    // Starts outside both windows, so that the next move really enters the lower one and has to
    // bring an EnterNotify.
    ASSERT_EQ(move(5, 5).error, 0);
    // Into the box, but outside the shape: still the window below, which hears of the entry.
    const Outcome outside = move(50 + 20 + 80, 50 + 20 + 30);
    EXPECT_EQ(child(), 0u);
    bool entered = false;
    for (const Bytes& event : outside.events) {
        // Bytes 12 to 15 of an EnterNotify name the window that the event is reported for; the top
        // bit of the code is masked off as before.
        if ((event[0] & 0x7F) == EnterNotify && raw.Get32(event, 12) == below)
            entered = true;
    }
    EXPECT_TRUE(entered);
    // Now (10, 30) in the upper window, which is inside the shape, so the upper window must be the
    // child.
    ASSERT_EQ(move(50 + 20 + 10, 50 + 20 + 30).error, 0);
    EXPECT_EQ(child(), window);
}

}  // namespace
}  // namespace extwire
