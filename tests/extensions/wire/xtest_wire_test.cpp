// XTEST on the wire, in both byte orders: injected pointer and key input, delays on the manual
// clock, cursor comparison and the exemption from server grabs.

#include <cstdlib>

#include "tests/extensions/wire/extension_wire.h"

namespace extwire {
namespace {

// Sends XTEST requests as raw bytes in both byte orders and judges them by the replies, errors and
// events that come back and by where the pointer ends up. OpenWithXTest has to come first in a
// test, since it fills the set-up answer and the extension codes that the request helpers read.
// Tests on the plain fixture start the server themselves, while the delayed ones get it from SetUp
// with a manual clock. A request expected to be held goes out with Send and is probed with a timed
// read, while the others go through Run.
constexpr std::uint8_t BadValueCode = 2;
constexpr std::uint8_t BadWindowCode = 3;
constexpr std::uint8_t BadCursorCode = 6;
constexpr std::uint8_t BadLengthCode = 16;
// A release is the press type plus one, which the key and button test relies on: 3 for a key, 5
// for a button.
constexpr std::uint32_t KeyPress = 2;
constexpr std::uint32_t ButtonPress = 4;
constexpr std::uint32_t MotionNotify = 6;

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// Lets a failed comparison print coordinates; it sits in Point's namespace so that the test
// library finds it.
std::ostream& operator<<(std::ostream& out, const Point& point)
{
    return out << "(" << point.x << ", " << point.y << ")";
}

class XTest : public ExtensionWireTest {
protected:
    // A client of the order with XTEST's codes; the set-up answer is kept.
    std::unique_ptr<Session> OpenWithXTest(char order = 'l')
    {
        // Each call overwrites the shared set-up answer, so ids built from its idBase belong to
        // the client opened last.
        auto session = Open(order, &setup);
        xtest = Extension(*session, "xtest");
        return session;
    }

    Bytes FakeInput(const RawClient& raw, FieldValues fields) const { return xtest.Request(raw, "FakeInput", fields); }
    Bytes Motion(const RawClient& raw, int x, int y, std::uint32_t detail = 0, std::uint32_t root = 0,
                 std::uint32_t delay = 0) const
    {
        // Coordinates travel as 16-bit two's complement: -50 becomes 65486. Detail 0 makes them
        // absolute and 1 relative to the pointer, and root 0 names no particular root.
        return FakeInput(raw, {{"type", MotionNotify},
                               {"detail", detail},
                               {"time", delay},
                               {"root", root},
                               {"rootX", static_cast<std::uint16_t>(x)},
                               {"rootY", static_cast<std::uint16_t>(y)}});
    }

    Point Pointer(Session& session)
    {
        const Outcome outcome = session.Run(CoreRequest(session.Raw(), "QueryPointer", {{"window", Root()}}));
        FieldValues fields;
        EXPECT_TRUE(ovx::test::DecodeReply(session.Raw(), "QueryPointer", outcome.reply, &fields));
        // The cast through 16 signed bits undoes the unsigned form of the field, so 65486 reads as
        // -50 again.
        return {static_cast<std::int16_t>(fields["root_x"]), static_cast<std::int16_t>(fields["root_y"])};
    }

    // Needs an earlier OpenWithXTest. The root is the same for all clients of the server, so it
    // serves other sessions too.
    std::uint32_t Root() const { return setup.screens.at(0).root; }

    // A mapped child of the root at the place, with the attributes given (value mask, list).
    std::uint32_t MakeWindow(Session& session, std::uint32_t id, int x, int y, std::uint32_t mask = 0,
                             std::vector<std::uint32_t> values = {})
    {
        // The caller picks an id within its own client's range and gives one value for each bit in
        // the mask. The window is 100 by 100, so one placed at (200, 100) covers x 200 to 299 and
        // y 100 to 199.
        RawClient& raw = session.Raw();
        EXPECT_EQ(session
                      .Run(CoreRequest(raw, "CreateWindow",
                                       {{"wid", id},
                                        {"parent", Root()},
                                        {"x", static_cast<std::uint16_t>(x)},
                                        {"y", static_cast<std::uint16_t>(y)},
                                        {"width", 100},
                                        {"height", 100},
                                        {"class", 1},
                                        {"value_mask", mask}},
                                       values))
                      .error,
                  0);
        // An unmapped window would never be under the pointer, and the input tests would get no
        // events.
        EXPECT_EQ(session.Run(CoreRequest(raw, "MapWindow", {{"window", id}})).error, 0);
        return id;
    }

    ovx::test::SetupAnswer setup;
    ExtensionProtocol xtest;
};

TEST_F(XTest, EveryRequestOneUnitLongerOrShorterIsBadLengthAndMinorFourIsBadRequest)
{
    StartServer();
    // Lengths are in four-byte units: FakeInput is one unit of header and eight of event, 36
    // bytes.
    const std::pair<const char*, std::uint16_t> requests[] = {{"GetVersion", 2},
                                                              {"CompareCursor", 3},
                                                              {"FakeInput", 9},
                                                              {"GrabControl", 2}};
    for (const char order : {'l', 'B'}) {
        auto session = OpenWithXTest(order);
        RawClient& raw = session->Raw();
        for (const auto& [name, units] : requests) {
            SCOPED_TRACE(std::string(name) + " order " + order);
            // One field list serves all four requests; the window and type are valid ones, so at
            // the right length nothing but the length has been in question.
            const Bytes request = xtest.Request(raw, name, {{"window", Root()}, {"type", MotionNotify}});
            ASSERT_EQ(request.size(), std::size_t{units} * 4);
            // GetVersion is thus tried at 1 and 3 units, FakeInput at 8 and 10.
            for (const int delta : {-1, 1}) {
                const Outcome outcome =
                    session->Run(WithUnits(raw, request, static_cast<std::uint16_t>(units + delta)));
                EXPECT_EQ(outcome.error, BadLengthCode) << delta;
                EXPECT_EQ(outcome.majorOpcode, xtest.MajorOpcode());
                EXPECT_EQ(outcome.minorOpcode, xtest.MinorOpcode(name));
            }
            // Success here ties the two errors to the length and shows that the connection still
            // reads requests at the right boundaries.
            EXPECT_EQ(session->Run(request).error, 0) << "at its own length";
        }
        // The extension's minor opcodes run from 0 to 3, so 4 is the first one unknown.
        const Outcome unknown = session->Run(raw.Request(xtest.MajorOpcode(), 1, 4));
        EXPECT_EQ(unknown.error, 1);
        EXPECT_EQ(unknown.minorOpcode, 4);
    }
}

TEST_F(XTest, GetVersionAnswersTwoPointTwo)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        auto session = OpenWithXTest(order);
        // The client asks for 2.1 and is told 2.2, so the answer is the server's own version and
        // no echo.
        const Outcome outcome =
            session->Run(xtest.Request(session->Raw(), "GetVersion", {{"major_version", 2}, {"minor_version", 1}}));
        FieldValues fields;
        ASSERT_TRUE(xtest.DecodeReply(session->Raw(), "GetVersion", outcome.reply, &fields));
        EXPECT_EQ(fields["major_version"], 2u);
        EXPECT_EQ(fields["minor_version"], 2u);
    }
}

TEST_F(XTest, FakeInputChecksEveryFieldBeforeItActs)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithXTest(order);
        RawClient& raw = session->Raw();
        // The highest button a fake press may name is the pointer's own.
        const Outcome mapping = session->Run(CoreRequest(raw, "GetPointerMapping"));
        ASSERT_GE(mapping.reply.size(), 32u);
        // The second byte of this reply is the number of buttons; being a single byte, it reads
        // alike in both orders.
        const std::uint32_t buttons = mapping.reply[1];
        const std::uint32_t child = MakeWindow(*session, setup.idBase | 1, 300, 300);
        const int width = setup.screens[0].width;
        const int height = setup.screens[0].height;

        // The rows run in order against one pointer, so the place a row expects also depends on
        // the rows before it.
        struct Case {
            const char* what;
            Bytes request;
            int error;
            std::uint32_t badValue;
            Point after;  // where the pointer is then
        };
        // Gives the first row its start: from x 20, a move by -50 would reach -30 and is held at
        // 0, with y left at 10.
        ASSERT_EQ(session->Run(Motion(raw, 20, 10)).error, 0);
        // The refused motions ask for (1, 1) while the pointer rests at (40, 50), so one that
        // moved it before failing would show. The two-event row is 17 units long, one for the
        // header and eight for each event.
        std::vector<Case> cases = {
            {"relative (-50, 0) from x 20", Motion(raw, -50, 0, 1), 0, 0, {0, 10}},
            {"far past the corner", Motion(raw, 5000, 5000), 0, 0, {width - 1, height - 1}},
            {"relative past the corner", Motion(raw, 10, 10, 1), 0, 0, {width - 1, height - 1}},
            {"on the root named", Motion(raw, 40, 50, 0, Root()), 0, 0, {40, 50}},
            {"motion detail 2", Motion(raw, 1, 1, 2), BadValueCode, 2, {40, 50}},
            {"a root with a parent", Motion(raw, 1, 1, 0, child), BadValueCode, child, {40, 50}},
            {"a root that is no window",
             Motion(raw, 1, 1, 0, setup.idBase | 77),
             BadWindowCode,
             setup.idBase | 77,
             {40, 50}},
            {"button 0", FakeInput(raw, {{"type", ButtonPress}, {"detail", 0}}), BadValueCode, 0, {40, 50}},
            {"button past the count",
             FakeInput(raw, {{"type", ButtonPress}, {"detail", buttons + 1}}),
             BadValueCode,
             buttons + 1,
             {40, 50}},
            {"key code below the minimum",
             FakeInput(raw, {{"type", KeyPress}, {"detail", setup.minKeycode - 1u}}),
             BadValueCode,
             setup.minKeycode - 1u,
             {40, 50}},
            {"type 7", FakeInput(raw, {{"type", 7}}), BadValueCode, 7, {40, 50}},
            {"type 1", FakeInput(raw, {{"type", 1}}), BadValueCode, 1, {40, 50}},
            {"two events", WithUnits(raw, Motion(raw, 1, 1), 17), BadLengthCode, 0, {40, 50}},
            {"a motion with the sent bit",
             FakeInput(raw, {{"type", 0x80 | MotionNotify}, {"rootX", 60}, {"rootY", 70}}),
             0,
             0,
             {60, 70}},
        };
        // At a maximum of 255 the next code would be 256, which does not fit the one-byte detail.
        // The row comes last, hence the place (60, 70) left by the motion with the sent bit.
        if (setup.maxKeycode < 255)
            cases.push_back({"key code above the maximum",
                             FakeInput(raw, {{"type", KeyPress}, {"detail", setup.maxKeycode + 1u}}),
                             BadValueCode,
                             setup.maxKeycode + 1u,
                             {60, 70}});
        for (const Case& row : cases) {
            SCOPED_TRACE(row.what);
            const Outcome outcome = session->Run(row.request);
            EXPECT_EQ(outcome.error, row.error);
            // The other rows hold 0 as a filler, which is not compared.
            if (row.error == BadValueCode || row.error == BadWindowCode) {
                EXPECT_EQ(outcome.badValue, row.badValue);
            }
            EXPECT_EQ(Pointer(*session), row.after);
        }

        // One event as a big request acts as the plain one.
        const ExtensionProtocol bigreq = Extension(*session, "bigreq");
        // The extended length form is accepted from a client only after it has enabled it.
        ASSERT_EQ(session->Run(bigreq.Request(raw, "Enable")).error, 0);
        EXPECT_EQ(session->Run(AsBigRequest(raw, Motion(raw, 33, 44))).error, 0);
        EXPECT_EQ(Pointer(*session), (Point{33, 44}));
        // Ten units is one more than a single event needs; the refusal must leave the pointer
        // where the good request put it.
        EXPECT_EQ(session->Run(AsBigRequest(raw, WithUnits(raw, Motion(raw, 1, 1), 10))).error, BadLengthCode);
        EXPECT_EQ(Pointer(*session), (Point{33, 44}));
    }
}

TEST_F(XTest, MotionIsSeenByTheWindowUnderThePointer)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithXTest(order);
        RawClient& raw = session->Raw();
        constexpr std::uint32_t PointerMotionMask = 0x40;
        // 0x800 is the value-mask bit for the event mask, whose one value asks for pointer motion.
        const std::uint32_t window = MakeWindow(*session, setup.idBase | 2, 200, 100, 0x800, {PointerMotionMask});
        // Brings the pointer inside the window first, so that the motion examined next both starts
        // and ends there.
        ASSERT_EQ(session->Run(Motion(raw, 250, 150)).error, 0);
        // The relative step leads from (250, 150) to (255, 157), which is (55, 57) from the
        // window's corner at (200, 100).
        const Outcome outcome = session->Run(Motion(raw, 5, 7, 1));
        ASSERT_EQ(outcome.error, 0);
        bool seen = false;
        for (const Bytes& event : outcome.events) {
            std::string name;
            FieldValues fields;
            if (!ovx::test::DecodeEvent(raw, event, &name, &fields) || name != "MotionNotify")
                continue;
            // A later motion event overwrites the result of an earlier one, so the last one in the
            // answer decides.
            seen = fields["event"] == window && fields["root_x"] == 255 && fields["root_y"] == 157 &&
                   fields["event_x"] == 55 && fields["event_y"] == 57;
        }
        EXPECT_TRUE(seen) << outcome.events.size() << " events";
    }
}

TEST_F(XTest, KeysAndButtonsReachTheWindowAsPressAndRelease)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithXTest(order);
        RawClient& raw = session->Raw();
        constexpr std::uint32_t Masks = 0x1 | 0x2 | 0x4 | 0x8;  // keys and buttons, press and release
        const std::uint32_t window = MakeWindow(*session, setup.idBase | 3, 200, 100, 0x800, {Masks});
        // The focus is PointerRoot, as the server starts.
        ASSERT_EQ(session->Run(Motion(raw, 210, 120)).error, 0);
        const std::uint32_t key = setup.minKeycode + 30u;
        // Presses come before their releases, so no key or button is left down for the next byte
        // order. The first step sets the sent bit, and the check at the end of the loop expects it
        // gone from the event delivered.
        const std::pair<Bytes, std::pair<const char*, std::uint32_t>> steps[] = {
            {FakeInput(raw, {{"type", 0x80 | KeyPress}, {"detail", key}}), {"KeyPress", key}},
            {FakeInput(raw, {{"type", KeyPress + 1}, {"detail", key}}), {"KeyRelease", key}},
            {FakeInput(raw, {{"type", ButtonPress}, {"detail", 1}}), {"ButtonPress", 1}},
            {FakeInput(raw, {{"type", ButtonPress + 1}, {"detail", 1}}), {"ButtonRelease", 1}},
        };
        for (const auto& [request, expected] : steps) {
            SCOPED_TRACE(expected.first);
            const Outcome outcome = session->Run(request);
            ASSERT_EQ(outcome.error, 0);
            // Exactly one event may arrive: the window selects both presses and releases, so an
            // extra one would be seen here.
            ASSERT_EQ(outcome.events.size(), 1u);
            std::string name;
            FieldValues fields;
            ASSERT_TRUE(ovx::test::DecodeEvent(raw, outcome.events[0], &name, &fields));
            EXPECT_EQ(name, expected.first);
            EXPECT_EQ(fields["detail"], expected.second);
            EXPECT_EQ(fields["event"], window);
            EXPECT_EQ(outcome.events[0][0] & 0x80, 0) << "an injected event is no sent one";
        }
    }
}

TEST_F(XTest, CompareCursorComparesWithTheWindowsOwnOrInheritedCursor)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithXTest(order);
        RawClient& raw = session->Raw();
        const std::uint32_t font = setup.idBase | 10;
        const std::string cursorFont = "cursor";
        // The name goes as a list with one element per character, six for this font, and name_len
        // must agree with it.
        ASSERT_EQ(session
                      ->Run(CoreRequest(raw, "OpenFont",
                                        {{"fid", font}, {"name_len", static_cast<std::uint32_t>(cursorFont.size())}},
                                        std::vector<std::uint32_t>(cursorFont.begin(), cursorFont.end())))
                      .error,
                  0);
        const std::uint32_t cursor = setup.idBase | 11;
        // The mask glyph is the one after the source glyph, the way the standard cursor font pairs
        // them.
        ASSERT_EQ(session
                      ->Run(CoreRequest(raw, "CreateGlyphCursor",
                                        {{"cid", cursor},
                                         {"source_font", font},
                                         {"mask_font", font},
                                         {"source_char", 68},
                                         {"mask_char", 69}}))
                      .error,
                  0);
        const std::uint32_t plain = MakeWindow(*session, setup.idBase | 12, 0, 0);
        constexpr std::uint32_t CursorAttribute = 0x4000;
        // The cursor must exist by now, since the window names it as its attribute.
        const std::uint32_t withCursor = MakeWindow(*session, setup.idBase | 13, 400, 300, CursorAttribute, {cursor});
        // A compared value of 0 stands for no cursor and 1 for the cursor now displayed; others
        // are cursor ids.
        const auto same = [&](std::uint32_t window, std::uint32_t compared) {
            const Outcome outcome =
                session->Run(xtest.Request(raw, "CompareCursor", {{"window", window}, {"cursor", compared}}));
            FieldValues fields;
            EXPECT_TRUE(xtest.DecodeReply(raw, "CompareCursor", outcome.reply, &fields)) << outcome.error;
            return fields["same"];
        };
        EXPECT_EQ(same(plain, 0), 1u) << "no cursor of its own, nor inherited: the root's is none";
        EXPECT_EQ(same(withCursor, 0), 0u);
        EXPECT_EQ(same(withCursor, cursor), 1u);
        EXPECT_EQ(same(plain, cursor), 0u);

        // The point (450, 350) lies in the window with the cursor, while (50, 50) further down
        // lies in the plain one, so the displayed cursor changes between the two comparisons.
        ASSERT_EQ(session->Run(Motion(raw, 450, 350)).error, 0);
        EXPECT_EQ(same(withCursor, 1), 1u) << "the pointer shows the window's cursor";
        ASSERT_EQ(session->Run(Motion(raw, 50, 50)).error, 0);
        EXPECT_EQ(same(withCursor, 1), 0u);

        // One argument is bad at a time, here the cursor and then the window, so the error and its
        // value point to a single cause.
        const Outcome unknown =
            session->Run(xtest.Request(raw, "CompareCursor", {{"window", plain}, {"cursor", setup.idBase | 99}}));
        EXPECT_EQ(unknown.error, BadCursorCode);
        EXPECT_EQ(unknown.badValue, setup.idBase | 99);
        const Outcome noWindow =
            session->Run(xtest.Request(raw, "CompareCursor", {{"window", setup.idBase | 98}, {"cursor", 0}}));
        EXPECT_EQ(noWindow.error, BadWindowCode);
        EXPECT_EQ(noWindow.badValue, setup.idBase | 98);
    }
}

TEST_F(XTest, GrabControlLetsAClientThroughAnotherClientsServerGrab)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto exempt = OpenWithXTest(order);
        auto grabber = Open(order);
        RawClient& raw = exempt->Raw();
        // The field is a boolean, so 2 is refused. The exemption is not yet given at this point.
        const Outcome two = exempt->Run(xtest.Request(raw, "GrabControl", {{"impervious", 2}}));
        EXPECT_EQ(two.error, BadValueCode);
        EXPECT_EQ(two.badValue, 2u);

        // This has to come before the grab, or the request asking for the exemption would itself
        // be held.
        ASSERT_EQ(exempt->Run(xtest.Request(raw, "GrabControl", {{"impervious", 1}})).error, 0);
        ASSERT_EQ(grabber->Run(CoreRequest(grabber->Raw(), "GrabServer")).error, 0);
        EXPECT_EQ(exempt->Run(CoreRequest(raw, "GetInputFocus")).error, 0) << "served during the grab";

        // Subject again: the request after it waits for the grab's end.
        ASSERT_TRUE(exempt->Send(xtest.Request(raw, "GrabControl", {{"impervious", 0}})));
        // Sent without waiting, as Run would block on an answer that cannot come until the grab
        // ends. The request before it is still served, because the exemption holds until that
        // request takes effect.
        ASSERT_TRUE(exempt->Send(CoreRequest(raw, "GetInputFocus")));
        Bytes answer;
        EXPECT_FALSE(raw.ReadAnswer(&answer, 300)) << "read during another's grab";
        ASSERT_EQ(grabber->Run(CoreRequest(grabber->Raw(), "UngrabServer")).error, 0);
        ASSERT_TRUE(raw.ReadAnswer(&answer));
        EXPECT_EQ(answer[0], 1);
        // The first byte, 1, marks a reply, and the sequence number ties it to the held request,
        // so nothing else answered in between.
        EXPECT_EQ(raw.Get16(answer, 2), exempt->LastSequence());
    }
}

// The server's time is moved by AdvanceClock, so a delay does not run out while the test waits in
// real time. The test bodies here must not start a server again.
class DelayedXTest : public XTest {
protected:
    void SetUp() override { StartServer({}, {{"XSERVER_CLOCK", "manual"}}); }
};

TEST_F(DelayedXTest, ADelayedMotionActsOnceItsTimeHasComeUnderItsOwnSequenceNumber)
{
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        // Opening the second client replaces the shared set-up answer and codes, which does no
        // harm here: both clients see the same root and the same extension opcode.
        auto observer = OpenWithXTest(order);
        auto delayed = OpenWithXTest(order);
        RawClient& raw = delayed->Raw();
        // Sets a known place in each round; in the second the pointer still stands at (300, 200)
        // from the first.
        ASSERT_EQ(observer->Run(Motion(observer->Raw(), 10, 10)).error, 0);

        ASSERT_TRUE(delayed->Send(Motion(raw, 300, 200, 0, 0, 500)));
        const std::uint16_t fakeInput = delayed->LastSequence();
        // This request follows the delayed one on the same connection, so its reply tells when the
        // client is awake again.
        ASSERT_TRUE(delayed->Send(CoreRequest(raw, "GetInputFocus")));
        Bytes answer;
        EXPECT_FALSE(raw.ReadAnswer(&answer, 300)) << "the client is asleep";
        // The observer is served at once: the delay holds back one client and not the server.
        EXPECT_EQ(Pointer(*observer), (Point{10, 10}));

        // 400 of the 500 ms have passed, so neither the motion nor the reply may show; the later
        // step brings the total to 600.
        AdvanceClock(400);
        EXPECT_EQ(Pointer(*observer), (Point{10, 10})) << "not yet";
        EXPECT_FALSE(raw.ReadAnswer(&answer, 100));

        // The server's clock reading moves on by a millisecond at each look while the clock
        // stands, so the wake time may lie a little beyond the 500 ms.
        AdvanceClock(200);
        // Any message ends the server's wait; the sleeper goes at the pass after it.
        static_cast<void>(Pointer(*observer));
        ASSERT_TRUE(raw.ReadAnswer(&answer));
        EXPECT_EQ(answer[0], 1) << "no error for the delayed request";
        // An error for the motion would carry fakeInput itself; the next number shows it passed
        // without an answer. The cast lets 65535 wrap to 0, as sequence numbers do.
        EXPECT_EQ(raw.Get16(answer, 2), static_cast<std::uint16_t>(fakeInput + 1));
        EXPECT_EQ(Pointer(*observer), (Point{300, 200}));
    }
}

TEST_F(DelayedXTest, AClientKilledWhileAsleepLosesItsEventAndTheServerGoesOn)
{
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto observer = OpenWithXTest(order);
        ASSERT_EQ(observer->Run(Motion(observer->Raw(), 10, 10)).error, 0);
        // Kept apart from the shared answer, since the pixmap id must come from the sleeper's own
        // range.
        ovx::test::SetupAnswer sleeperSetup;
        auto delayed = Open(order, &sleeperSetup);
        RawClient& raw = delayed->Raw();
        const std::uint32_t pixmap = sleeperSetup.idBase | 1;
        // The pixmap is the handle by which KillClient finds its owner, and it must be made before
        // the sleep, as later requests would be held.
        ASSERT_EQ(
            delayed
                ->Run(CoreRequest(raw, "CreatePixmap",
                                  {{"depth", 1}, {"pid", pixmap}, {"drawable", Root()}, {"width", 1}, {"height", 1}}))
                .error,
            0);
        ASSERT_TRUE(delayed->Send(Motion(raw, 300, 200, 0, 0, 500)));
        ASSERT_TRUE(delayed->Send(CoreRequest(raw, "GetInputFocus")));
        Bytes answer;
        ASSERT_FALSE(raw.ReadAnswer(&answer, 300)) << "the client is asleep";

        ASSERT_EQ(observer->Run(CoreRequest(observer->Raw(), "KillClient", {{"resource", pixmap}})).error, 0);
        // The close is awaited before the clock moves, so that the client is gone by the time its
        // motion would have been due.
        EXPECT_TRUE(raw.WaitForClose());
        AdvanceClock(1000);
        // The first query ends the server's wait, and a motion left behind would act in the pass
        // after it; the second query would then see it.
        static_cast<void>(Pointer(*observer));
        EXPECT_EQ(Pointer(*observer), (Point{10, 10})) << "the event went with its client";
        EXPECT_TRUE(server->Running());
    }
}

}  // namespace
}  // namespace extwire
