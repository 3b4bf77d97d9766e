// Multi-Buffering on the wire, in both byte orders: buffers made and drawn to, displayed by
// each update action, their attributes, events and errors, the resize that carries their
// contents by bit gravity, the display delay on the manual clock, and every way a window's
// buffers go ending with nothing left at the generation's end.

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "server/protocol/errors.h"
#include "server/protocol/events.h"
#include "tests/extensions/wire/extension_wire.h"
#include "tests/support/multibuffer_protocol.h"

namespace extwire {
namespace {

namespace mbuf = ovx::test::mbuf;

// Pixels are compared as plain 24-bit numbers, the form PixelAt returns after its mask.
constexpr std::uint32_t Red = 0xFF0000;
constexpr std::uint32_t Green = 0x00FF00;
constexpr std::uint32_t Blue = 0x0000FF;
constexpr std::uint32_t White = 0xFFFFFF;
constexpr std::uint32_t Black = 0x000000;

// Bits of a window's value mask. The values follow in rising order of their bits, so in the lists
// below a background stands before the bit gravity.
constexpr std::uint32_t CWBackPixmap = 0x1;
constexpr std::uint32_t CWBackPixel = 0x2;
constexpr std::uint32_t CWBitGravity = 0x10;
constexpr std::uint32_t CWEventMask = 0x800;

// Holds what the tests share: OpenWithMbuf stores the extension's codes in major, firstEvent and
// firstError and the setup answer in setup. Root, PixelAt and the request helpers read these
// fields, so a session has to be opened before any of them is used.
class MultiBuffering : public ExtensionWireTest {
protected:
    std::unique_ptr<Session> OpenWithMbuf(char order = 'l', ovx::test::SetupAnswer* answer = nullptr)
    {
        // A second client can pass an answer of its own; setup, and with it the id base the test
        // builds its ids from, then stays with the first client.
        ovx::test::SetupAnswer& into = answer != nullptr ? *answer : setup;
        auto session = Open(order, &into);
        const ExtensionProtocol extension = ExtensionNamed(*session, "Multi-Buffering");
        major = extension.MajorOpcode();
        firstEvent = extension.FirstEvent();
        firstError = extension.FirstError();
        return session;
    }

    std::uint32_t Root() const { return setup.screens.at(0).root; }

    // Returns the id it was given, so a test can name and make a window in one statement. A parent
    // of 0 stands for the root; class 1 is InputOutput and 2 is InputOnly, which takes no
    // background and so needs mask 0. The window is mapped as well, because GetImage refuses a
    // window that isn't viewable.
    std::uint32_t MakeWindow(Session& session, std::uint32_t id, int width, int height,
                             std::uint32_t mask = CWBackPixel, std::vector<std::uint32_t> values = {White},
                             std::uint32_t windowClass = 1, std::uint32_t parent = 0)
    {
        RawClient& raw = session.Raw();
        EXPECT_EQ(session
                      .Run(CoreRequest(raw, "CreateWindow",
                                       {{"wid", id},
                                        {"parent", parent != 0 ? parent : Root()},
                                        {"x", 10},
                                        {"y", 10},
                                        {"width", static_cast<std::uint32_t>(width)},
                                        {"height", static_cast<std::uint32_t>(height)},
                                        {"class", windowClass},
                                        {"value_mask", mask}},
                                       values))
                      .error,
                  0);
        EXPECT_EQ(session.Run(CoreRequest(raw, "MapWindow", {{"window", id}})).error, 0);
        return id;
    }

    std::uint32_t MakeGC(Session& session, std::uint32_t id, std::uint32_t drawable)
    {
        EXPECT_EQ(session.Run(CoreRequest(session.Raw(), "CreateGC", {{"cid", id}, {"drawable", drawable}})).error, 0);
        return id;
    }

    // Sets the foreground, bit 0x4 of the GC's mask, and then fills one rectangle. Only the fill's
    // outcome is returned, so a test can look for BadDrawable there, while an error from ChangeGC
    // fails the test by itself.
    Outcome Fill(Session& session, std::uint32_t gc, std::uint32_t drawable, std::uint32_t colour, int x, int y,
                 int width, int height)
    {
        RawClient& raw = session.Raw();
        EXPECT_EQ(session.Run(CoreRequest(raw, "ChangeGC", {{"gc", gc}, {"value_mask", 0x4}}, {colour})).error, 0);
        return session.Run(CoreRequest(raw, "PolyFillRectangle", {{"drawable", drawable}, {"gc", gc}},
                                       {static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                                        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}));
    }

    // The drawable's pixel (ZPixmap, 24 bits of 32).
    std::uint32_t PixelAt(Session& session, std::uint32_t drawable, int x, int y)
    {
        RawClient& raw = session.Raw();
        const Outcome image = session.Run(CoreRequest(raw, "GetImage",
                                                      {{"format", 2},
                                                       {"drawable", drawable},
                                                       {"x", static_cast<std::uint16_t>(x)},
                                                       {"y", static_cast<std::uint16_t>(y)},
                                                       {"width", 1},
                                                       {"height", 1},
                                                       {"plane_mask", 0xFFFFFFFF}}));
        // A good reply has 32 bytes of header and 4 for the one pixel. An error leaves the reply
        // empty; the 0xFFFFFFFF returned then can't equal a pixel, since those are masked to 24
        // bits.
        if (image.reply.size() < 36) {
            ADD_FAILURE() << "GetImage of " << std::hex << drawable << ": error " << std::dec << image.error;
            return 0xFFFFFFFF;
        }
        std::uint32_t value = 0;
        // The pixel lies in the server's image byte order, which is independent of the order the
        // client speaks, so it is put together by hand. Red comes as 00 00 FF 00 when
        // imageByteOrder is 0 and as 00 FF 00 00 otherwise; both give 0xFF0000.
        for (int b = 0; b < 4; ++b)
            value |= std::uint32_t{image.reply[32 + b]} << (setup.imageByteOrder == 0 ? 8 * b : 8 * (3 - b));
        return value & 0xFFFFFF;
    }

    // A buffer's index is its place in ids, and index 0 is the one on display from the start.
    Outcome Create(Session& session, std::uint32_t window, std::vector<std::uint32_t> ids,
                   std::uint8_t action = mbuf::UpdateUndefined, std::uint8_t hint = mbuf::HintFrequent)
    {
        return session.Run(mbuf::Create(session.Raw(), major, window, action, hint, ids));
    }

    // Mask 1 names the event mask as the one attribute given. The selection belongs to the session
    // that sends it, so two clients can hold different masks on one buffer.
    Outcome Select(Session& session, std::uint32_t buffer, std::uint32_t mask)
    {
        return session.Run(mbuf::SetAttributes(session.Raw(), major, mbuf::SetBufferAttributes, buffer, 1, {mask}));
    }

    // The session's events of the type.
    static std::vector<Bytes> EventsOf(const Outcome& outcome, int type)
    {
        std::vector<Bytes> out;
        for (const Bytes& event : outcome.events) {
            // The top bit of the type marks an event that came through SendEvent, so it is left
            // out of the comparison.
            if ((event[0] & 0x7F) == type)
                out.push_back(event);
        }
        return out;
    }

    // Without a value, the error's value is not checked: no error value is named for it.
    void ExpectError(Session& session, const Bytes& request, int error, std::optional<std::uint32_t> value,
                     const char* what)
    {
        const Outcome outcome = session.Run(request);
        EXPECT_EQ(outcome.error, error) << what;
        if (value.has_value()) {
            EXPECT_EQ(outcome.badValue, *value) << what;
        }
        // The major opcode stays 0 in an outcome without an error, so this also fails when no
        // error came.
        EXPECT_EQ(outcome.majorOpcode, major) << what;
    }

    ovx::test::SetupAnswer setup;
    std::uint8_t major = 0;
    // The tests look for the update event at firstEvent + 1.
    std::uint8_t firstEvent = 0;
    // An unknown buffer id is answered with this very code, offset 0.
    std::uint8_t firstError = 0;
};

TEST_F(MultiBuffering, BuffersAreMadeDrawnToAndReportedInBothByteOrders)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithMbuf(order);
        RawClient& raw = session->Raw();
        const Outcome version = session->Run(mbuf::GetVersion(raw, major));
        // 32 bytes is a reply with nothing behind its fixed part; bytes 8 and 9 hold the major and
        // minor version, here 1 and 1.
        ASSERT_EQ(version.reply.size(), 32u);
        EXPECT_EQ(version.reply[8], 1);
        EXPECT_EQ(version.reply[9], 1);

        const std::uint32_t base = setup.idBase;
        const std::uint32_t window = MakeWindow(*session, base | 1, 200, 100);
        const std::uint32_t gc = MakeGC(*session, base | 2, window);
        const std::vector<std::uint32_t> ids = {base | 10, base | 11, base | 12};
        const Outcome made = Create(*session, window, ids, mbuf::UpdateCopied, mbuf::HintIntermittent);
        ASSERT_EQ(made.error, 0);
        // The reply says at offset 8 how many buffers were made, which has to match the number of
        // ids sent.
        EXPECT_EQ(raw.Get16(made.reply, 8), 3);

        // The displayed buffer's id draws in the window.
        ASSERT_EQ(Fill(*session, gc, ids[0], Red, 0, 0, 200, 100).error, 0);
        EXPECT_EQ(PixelAt(*session, window, 150, 50), Red);

        const Outcome attributes = session->Run(mbuf::Get(raw, major, mbuf::GetMBufferAttributes, window));
        ASSERT_EQ(attributes.error, 0);
        const mbuf::SetAttributesReply set = mbuf::ReadSetAttributes(raw, attributes.reply);
        EXPECT_EQ(set.displayed, 0);
        EXPECT_EQ(set.action, mbuf::UpdateCopied);
        EXPECT_EQ(set.hint, mbuf::HintIntermittent);
        EXPECT_EQ(set.windowMode, 0);
        EXPECT_EQ(set.buffers, ids);

        // Mask 1 names the update hint and 2 is its static value; reading the set again shows that
        // the new hint was stored.
        ASSERT_EQ(session->Run(mbuf::SetAttributes(raw, major, mbuf::SetMBufferAttributes, window, 1, {2})).error, 0);
        EXPECT_EQ(
            mbuf::ReadSetAttributes(raw, session->Run(mbuf::Get(raw, major, mbuf::GetMBufferAttributes, window)).reply)
                .hint,
            mbuf::HintStatic);

        // The events go only to a client that selected them, so this has to come before the
        // display request whose update is checked below.
        ASSERT_EQ(Select(*session, ids[2], mbuf::UpdateNotifyMask | ExposureMask).error, 0);
        const mbuf::BufferAttributesReply buffer =
            mbuf::ReadBufferAttributes(raw,
                                       session->Run(mbuf::Get(raw, major, mbuf::GetBufferAttributes, ids[2])).reply);
        EXPECT_EQ(buffer.window, window);
        EXPECT_EQ(buffer.eventMask, mbuf::UpdateNotifyMask | ExposureMask);
        EXPECT_EQ(buffer.index, 2);
        EXPECT_EQ(buffer.side, 0);

        // Copied: buffer 2 is shown, and buffer 0, no longer displayed, holds its copy.
        ASSERT_EQ(Fill(*session, gc, ids[2], Blue, 0, 0, 200, 100).error, 0);
        EXPECT_EQ(PixelAt(*session, window, 150, 50), Red) << "buffer 2 is drawn off screen";
        const Outcome shown = session->Run(mbuf::Display(raw, major, {ids[2]}));
        ASSERT_EQ(shown.error, 0);
        // Run sends a GetInputFocus behind the request, so the last sequence number is one past
        // the display request: if the last is 40, the event has to carry 39. It is taken here
        // because the PixelAt calls below send further requests.
        const std::uint16_t displayed = session->LastSequence() - 1;
        EXPECT_EQ(PixelAt(*session, window, 150, 50), Blue);
        EXPECT_EQ(PixelAt(*session, ids[0], 150, 50), Blue);
        const std::vector<Bytes> updates = EventsOf(shown, firstEvent + 1);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(raw.Get32(updates[0], mbuf::EventBufferOffset), ids[2]);
        EXPECT_EQ(raw.Get16(updates[0], 2), displayed);
        EXPECT_EQ(
            mbuf::ReadSetAttributes(raw, session->Run(mbuf::Get(raw, major, mbuf::GetMBufferAttributes, window)).reply)
                .displayed,
            2);
        // Drawing to the new displayed id reaches the window, to the old one only its pixmap.
        ASSERT_EQ(Fill(*session, gc, ids[2], Green, 0, 0, 10, 10).error, 0);
        ASSERT_EQ(Fill(*session, gc, ids[0], Red, 0, 0, 10, 10).error, 0);
        EXPECT_EQ(PixelAt(*session, window, 5, 5), Green);
        EXPECT_EQ(PixelAt(*session, ids[0], 5, 5), Red);

        // A second set replaces the first; its ids are still in use when the new ones are checked.
        EXPECT_EQ(Create(*session, window, {ids[0]}).error, BadIDChoice);
        const Outcome again = Create(*session, window, {base | 13});
        ASSERT_EQ(again.error, 0);
        EXPECT_EQ(raw.Get16(again.reply, 8), 1);
        // Replacing the set has freed the whole first one, displayed buffer included, so none of
        // the three ids names a buffer any more.
        for (const std::uint32_t id : ids)
            EXPECT_EQ(session->Run(mbuf::Get(raw, major, mbuf::GetBufferAttributes, id)).error, firstError);
        ASSERT_EQ(session->Run(mbuf::Destroy(raw, major, window)).error, 0);
        // Asking for the set of a window without buffers gives BadAccess, whereas setting
        // attributes on such a window gives BadMatch, as the error test checks.
        EXPECT_EQ(session->Run(mbuf::Get(raw, major, mbuf::GetMBufferAttributes, window)).error, BadAccess);
        // Done by a request and not left to the session's end, which the server may notice only
        // after the next pass has put its own window at the same place.
        ASSERT_EQ(session->Run(CoreRequest(raw, "DestroyWindow", {{"window", window}})).error, 0);
    }
}

TEST_F(MultiBuffering, GetBufferInfoListsTheScreensVisualsInDepthOrder)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithMbuf(order);
        RawClient& raw = session->Raw();
        // The request takes a drawable and answers for its screen, so the root will do.
        const Outcome info = session->Run(mbuf::Get(raw, major, mbuf::GetBufferInfo, Root()));
        ASSERT_EQ(info.error, 0);
        std::vector<mbuf::BufferInfo> expected;
        // The setup nests visuals within depths; the reply has to list them flat in the same
        // order, one entry for each visual, with 0 as the most buffers.
        for (const ovx::test::SetupDepth& depth : setup.screens.at(0).depths) {
            for (const ovx::test::SetupVisual& visual : depth.visuals)
                expected.push_back({visual.id, 0, depth.depth});
        }
        // Starts at a wrong number, so that a count ReadBufferInfo failed to fill in couldn't pass
        // for 0.
        std::uint16_t stereo = 99;
        EXPECT_EQ(mbuf::ReadBufferInfo(raw, info.reply, &stereo), expected);
        EXPECT_EQ(stereo, 0);
        // A reply's length counts units of 4 bytes, and an entry takes two of them: five visuals
        // would make 10.
        EXPECT_EQ(raw.Get32(info.reply, 4), 2 * expected.size());
        ExpectError(*session, mbuf::Get(raw, major, mbuf::GetBufferInfo, setup.idBase | 77), BadDrawable,
                    setup.idBase | 77, "no drawable");
    }
}

TEST_F(MultiBuffering, EveryErrorCarriesItsValue)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithMbuf(order);
        RawClient& raw = session->Raw();
        const std::uint32_t base = setup.idBase;
        const std::uint32_t window = MakeWindow(*session, base | 1, 50, 40);
        const std::uint32_t bare = MakeWindow(*session, base | 2, 50, 40);
        const std::uint32_t inputOnly = MakeWindow(*session, base | 3, 50, 40, 0, {}, 2);
        const std::uint32_t other = MakeWindow(*session, base | 4, 50, 40);
        // Lies in the client's own id range, but nothing is ever made with it.
        const std::uint32_t unknown = base | 0x99;

        ExpectError(*session, mbuf::Create(raw, major, inputOnly, 0, 0, {base | 20}), BadMatch, std::nullopt,
                    "InputOnly");
        ExpectError(*session, mbuf::Create(raw, major, base | 0x55, 0, 0, {base | 20}), BadWindow, base | 0x55,
                    "no window");
        // Actions run from 0 to 3 and hints from 0 to 2, so these are the first values past each
        // range.
        ExpectError(*session, mbuf::Create(raw, major, window, 4, 0, {base | 20}), BadValue, 4, "action 4");
        ExpectError(*session, mbuf::Create(raw, major, window, 0, 3, {base | 20}), BadValue, 3, "hint 3");
        // The second id is the window's own. An id taken by another kind of resource is refused
        // too, and the error names that one rather than the free id before it.
        ExpectError(*session, mbuf::Create(raw, major, window, 0, 0, {base | 20, window}), BadIDChoice, window,
                    "a used id");
        // A repeated id makes nothing.
        ExpectError(*session, mbuf::Create(raw, major, window, 0, 0, {base | 20, base | 21, base | 20}), BadIDChoice,
                    base | 20, "a repeated id");
        ExpectError(*session, mbuf::Get(raw, major, mbuf::GetMBufferAttributes, window), BadAccess, std::nullopt,
                    "nothing made");
        ExpectError(*session, mbuf::SetAttributes(raw, major, mbuf::SetMBufferAttributes, bare, 1, {0}), BadMatch,
                    std::nullopt, "set attributes without buffers");

        // Ids 20 and 21 were offered in refused requests above; this succeeds only if those left
        // them free.
        ASSERT_EQ(Create(*session, window, {base | 20, base | 21}).error, 0);
        ASSERT_EQ(Create(*session, other, {base | 30}).error, 0);
        for (const mbuf::Minor minor : {mbuf::GetBufferAttributes}) {
            ExpectError(*session, mbuf::Get(raw, major, minor, unknown), firstError, unknown, "unknown buffer");
        }
        ExpectError(*session, mbuf::SetAttributes(raw, major, mbuf::SetBufferAttributes, unknown, 1, {0}), firstError,
                    unknown, "unknown buffer");
        ExpectError(*session, mbuf::Clear(raw, major, unknown, 0, 0, 0, 0, 0), firstError, unknown, "unknown buffer");
        // The good id stands first and the error still names the unknown one further on.
        ExpectError(*session, mbuf::Display(raw, major, {base | 30, unknown}), firstError, unknown, "unknown buffer");
        // Ids 20 and 21 share a window and 30 belongs to another, so the repeat has to be found
        // although the two aren't neighbours. The value is 21, the id at which the window comes up
        // again.
        ExpectError(*session, mbuf::Display(raw, major, {base | 20, base | 30, base | 21}), BadMatch, base | 21,
                    "the same window twice");
        // A refused list leaves no set marked as named.
        EXPECT_EQ(session->Run(mbuf::Display(raw, major, {base | 21, base | 30})).error, 0);
        // Buffer 30 is on display already, and naming it again is no error.
        EXPECT_EQ(session->Run(mbuf::Display(raw, major, {base | 30})).error, 0);
        // Two sorts of BadValue follow. A mask with an unknown bit is itself the value, as with 2
        // and 4; a good mask with a bad attribute names the attribute, as with KeyPressMask and
        // hint 3.
        ExpectError(*session, mbuf::SetAttributes(raw, major, mbuf::SetBufferAttributes, base | 20, 2, {0}), BadValue,
                    2, "mask bit 2");
        ExpectError(*session, mbuf::SetAttributes(raw, major, mbuf::SetBufferAttributes, base | 20, 1, {KeyPressMask}),
                    BadValue, KeyPressMask, "KeyPressMask");
        ExpectError(*session, mbuf::SetAttributes(raw, major, mbuf::SetMBufferAttributes, window, 4, {0}), BadValue, 4,
                    "mask bit 4");
        ExpectError(*session, mbuf::SetAttributes(raw, major, mbuf::SetMBufferAttributes, window, 1, {3}), BadValue, 3,
                    "hint 3");
        // The exposures field is a protocol boolean, so anything but 0 or 1 is refused, even
        // though C would read 2 as true.
        ExpectError(*session, mbuf::Clear(raw, major, base | 20, 0, 0, 0, 0, 2), BadValue, 2, "exposures 2");
        // Stereo windows have a minor opcode but get the same answer as minor 11, which names no
        // request.
        ExpectError(*session, mbuf::Request(raw, major, mbuf::CreateStereoWindow, 7), BadRequest, std::nullopt,
                    "stereo");
        ExpectError(*session, mbuf::Request(raw, major, static_cast<mbuf::Minor>(11), 1), BadRequest, std::nullopt,
                    "minor 11");

        // The fixed lengths, one unit short and one long; the lists' least lengths.
        struct Fixed {
            Bytes request;
            const char* name;
        };
        const Fixed fixed[] = {
            {mbuf::GetVersion(raw, major), "GetBufferVersion"},
            {mbuf::Destroy(raw, major, window), "DestroyImageBuffers"},
            {mbuf::Get(raw, major, mbuf::GetMBufferAttributes, window), "GetMBufferAttributes"},
            {mbuf::Get(raw, major, mbuf::GetBufferAttributes, base | 20), "GetBufferAttributes"},
            {mbuf::Get(raw, major, mbuf::GetBufferInfo, window), "GetBufferInfo"},
            {mbuf::Clear(raw, major, base | 20, 0, 0, 1, 1, 0), "ClearImageBufferArea"},
        };
        // Lengths count units of 4 bytes. WithUnits rewrites the length field along with the size,
        // adding a zero unit for the long form and cutting the last one for the short.
        for (const Fixed& row : fixed) {
            const auto units = static_cast<std::uint16_t>(row.request.size() / 4);
            EXPECT_EQ(session->Run(WithUnits(raw, row.request, units + 1)).error, BadLength) << row.name << " + 1";
            // A request that is nothing but its header can't lose a unit, because a length field
            // of 0 marks the big-request form.
            if (units > 1) {
                EXPECT_EQ(session->Run(WithUnits(raw, row.request, units - 1)).error, BadLength) << row.name << " - 1";
            }
        }
        // Creation needs at least one id, while a display list may be empty. Length 1 on a display
        // request is another matter: it cuts into the fixed part in front of the list.
        EXPECT_EQ(session->Run(mbuf::Create(raw, major, window, 0, 0, {})).error, BadLength) << "no ids";
        EXPECT_EQ(session->Run(WithUnits(raw, mbuf::Display(raw, major, {}), 1)).error, BadLength) << "display 1";
        EXPECT_EQ(session->Run(mbuf::Display(raw, major, {})).error, 0) << "no ids displays nothing";
        EXPECT_EQ(
            session
                ->Run(WithUnits(raw, mbuf::SetAttributes(raw, major, mbuf::SetBufferAttributes, base | 20, 1, {0}), 5))
                .error,
            BadLength)
            << "a value too many";
        // The mask announces one value and none follows, so the length and the number of mask bits
        // disagree.
        EXPECT_EQ(session->Run(mbuf::SetAttributes(raw, major, mbuf::SetMBufferAttributes, window, 1, {})).error, BadLength)
            << "a value short";
        // The refused requests changed nothing.
        const mbuf::SetAttributesReply set =
            mbuf::ReadSetAttributes(raw,
                                    session->Run(mbuf::Get(raw, major, mbuf::GetMBufferAttributes, window)).reply);
        EXPECT_EQ(set.buffers, (std::vector<std::uint32_t>{base | 20, base | 21}));
        // Index 1 comes from the accepted display of id 21 above; neither the refused requests
        // since then nor the empty list may move it.
        EXPECT_EQ(set.displayed, 1);
        for (const std::uint32_t id : {window, bare, inputOnly, other})
            ASSERT_EQ(session->Run(CoreRequest(raw, "DestroyWindow", {{"window", id}})).error, 0);
    }
}

TEST_F(MultiBuffering, EachUpdateActionLeavesTheOldBufferAsItSays)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithMbuf(order);
        RawClient& raw = session->Raw();
        const std::uint32_t base = setup.idBase;
        // Made on the root, the GC serves the windows and buffers of that depth and stays usable
        // when a case destroys its window.
        const std::uint32_t gc = MakeGC(*session, base | 2, Root());
        struct Case {
            std::uint8_t action;
            std::uint32_t background;  // CWBackPixmap None when 0, else the pixel
            std::uint32_t oldAfter;  // buffer 0's pixel after buffer 1 is shown; 0xFFFFFFFF undefined
        };
        // Buffer 0 is red and buffer 1 blue before the switch. Afterwards buffer 0 is the window's
        // white when the background is painted, still red when untouched and blue when copied;
        // under the undefined action any pixel is right.
        const Case cases[] = {
            {mbuf::UpdateBackground, White, White},
            // Nothing is painted: the old buffer keeps what its pixmap held.
            {mbuf::UpdateBackground, 0, 0xFFFFFFFF},
            {mbuf::UpdateUntouched, White, Red},
            {mbuf::UpdateCopied, White, Blue},
            {mbuf::UpdateUndefined, White, 0xFFFFFFFF},
        };
        // Runs through the cases, three ids each: the first takes 0x100 for its window and 0x101
        // and 0x102 for its buffers, the second starts at 0x103. No case thus depends on the ids
        // of an earlier one being free again.
        std::uint32_t next = 0x100;
        for (const Case& row : cases) {
            SCOPED_TRACE(testing::Message() << int(row.action) << " background " << row.background);
            // next++ stands in both arms, but only the chosen one is evaluated, so the window
            // takes one id either way.
            const std::uint32_t window =
                row.background != 0 ? MakeWindow(*session, base | next++, 60, 40, CWBackPixel, {row.background})
                                    : MakeWindow(*session, base | next++, 60, 40, CWBackPixmap, {0});
            const std::uint32_t first = base | next++;
            const std::uint32_t second = base | next++;
            ASSERT_EQ(Create(*session, window, {first, second}, row.action).error, 0);
            // The first buffer is on display, so this red goes into the window itself; the blue
            // below goes off screen.
            ASSERT_EQ(Fill(*session, gc, first, Red, 0, 0, 60, 40).error, 0);
            ASSERT_EQ(Fill(*session, gc, second, Blue, 0, 0, 60, 40).error, 0);
            ASSERT_EQ(session->Run(mbuf::Display(raw, major, {second})).error, 0);
            EXPECT_EQ(PixelAt(*session, window, 30, 20), Blue);
            if (row.oldAfter != 0xFFFFFFFF) {
                EXPECT_EQ(PixelAt(*session, first, 30, 20), row.oldAfter);
            }
            ASSERT_EQ(session->Run(CoreRequest(raw, "DestroyWindow", {{"window", window}})).error, 0);
        }
    }
}

TEST_F(MultiBuffering, UntouchedExposesWhatTheWindowCouldNotGive)
{
    StartServer();
    auto session = OpenWithMbuf('l');
    RawClient& raw = session->Raw();
    const std::uint32_t base = setup.idBase;
    const std::uint32_t gc = MakeGC(*session, base | 2, Root());
    // Half of the window lies past the screen's right edge: its contents there are not kept.
    const int screenWidth = setup.screens.at(0).width;
    const std::uint32_t window = base | 1;
    // Made without MakeWindow, which fixes x at 10. Starting 30 short of the right edge and 60
    // wide, the window has its columns 0 to 29 on the screen and 30 to 59 beyond it.
    ASSERT_EQ(session
                  ->Run(CoreRequest(raw, "CreateWindow",
                                    {{"wid", window},
                                     {"parent", Root()},
                                     {"x", static_cast<std::uint16_t>(screenWidth - 30)},
                                     {"y", 10},
                                     {"width", 60},
                                     {"height", 40},
                                     {"class", 1},
                                     {"value_mask", CWBackPixel}},
                                    {White}))
                  .error,
              0);
    ASSERT_EQ(session->Run(CoreRequest(raw, "MapWindow", {{"window", window}})).error, 0);
    ASSERT_EQ(Create(*session, window, {base | 10, base | 11}, mbuf::UpdateUntouched).error, 0);
    // The selection is on the buffer that is about to leave the display, since that is the one
    // whose contents turn out incomplete.
    ASSERT_EQ(Select(*session, base | 10, ExposureMask).error, 0);
    ASSERT_EQ(Fill(*session, gc, base | 10, Red, 0, 0, 60, 40).error, 0);
    const Outcome shown = session->Run(mbuf::Display(raw, major, {base | 11}));
    ASSERT_EQ(shown.error, 0);
    const std::vector<Bytes> exposes = EventsOf(shown, Expose);
    ASSERT_FALSE(exposes.empty());
    int area = 0;
    for (std::size_t i = 0; i < exposes.size(); ++i) {
        EXPECT_EQ(raw.Get32(exposes[i], 4), base | 10u);
        // The count says how many Expose events are still to come: with three of them it runs 2,
        // 1, 0.
        EXPECT_EQ(raw.Get16(exposes[i], 16), exposes.size() - 1 - i) << "count";
        EXPECT_GE(raw.Get16(exposes[i], 8), 30) << "only the part off the screen";
        area += raw.Get16(exposes[i], 12) * raw.Get16(exposes[i], 14);
    }
    // Adding up the areas leaves the server free to cut the missing part into rectangles as it
    // likes; together they have to cover 30 columns by 40 rows, 1200 pixels.
    EXPECT_EQ(area, 30 * 40);
    EXPECT_EQ(PixelAt(*session, base | 10, 10, 10), Red) << "the visible part was kept";
}

TEST_F(MultiBuffering, ClearPaintsTheBackgroundAndExposesOnRequest)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithMbuf(order);
        RawClient& raw = session->Raw();
        const std::uint32_t base = setup.idBase;
        const std::uint32_t window = MakeWindow(*session, base | 1, 60, 40, CWBackPixel, {Green});
        const std::uint32_t gc = MakeGC(*session, base | 2, window);
        ASSERT_EQ(Create(*session, window, {base | 10, base | 11}).error, 0);
        ASSERT_EQ(Fill(*session, gc, base | 11, Red, 0, 0, 60, 40).error, 0);
        ASSERT_EQ(Select(*session, base | 11, ExposureMask).error, 0);
        // Width 0 is the full width; only the rows asked for.
        const Outcome cleared = session->Run(mbuf::Clear(raw, major, base | 11, 0, 10, 0, 5, 1));
        ASSERT_EQ(cleared.error, 0);
        // Five rows from 10 on are rows 10 to 14, so 12 and 14 are green while 9 and 15 keep their
        // red. Column 59 shows that width 0 reached the right edge.
        EXPECT_EQ(PixelAt(*session, base | 11, 0, 12), Green);
        EXPECT_EQ(PixelAt(*session, base | 11, 59, 14), Green);
        EXPECT_EQ(PixelAt(*session, base | 11, 30, 9), Red);
        EXPECT_EQ(PixelAt(*session, base | 11, 30, 15), Red);
        const std::vector<Bytes> exposes = EventsOf(cleared, Expose);
        // A single rectangle is reported, with the width 0 of the request turned into the 60
        // columns it stood for.
        ASSERT_EQ(exposes.size(), 1u);
        EXPECT_EQ(raw.Get32(exposes[0], 4), base | 11u);
        EXPECT_EQ(raw.Get16(exposes[0], 8), 0);
        EXPECT_EQ(raw.Get16(exposes[0], 10), 10);
        EXPECT_EQ(raw.Get16(exposes[0], 12), 60);
        EXPECT_EQ(raw.Get16(exposes[0], 14), 5);
        // Expose is still selected on this buffer, so the silence comes from the request's last
        // argument. The zeros for width and height clear it all, which the pixel at row 30
        // confirms.
        EXPECT_TRUE(EventsOf(session->Run(mbuf::Clear(raw, major, base | 11, 0, 0, 0, 0, 0)), Expose).empty());
        EXPECT_EQ(PixelAt(*session, base | 11, 30, 30), Green);
        // The displayed buffer's clear paints the window.
        ASSERT_EQ(Fill(*session, gc, window, Red, 0, 0, 60, 40).error, 0);
        // Buffer 10 has index 0 and has been on display since it was made. The clear covers
        // columns and rows 5 to 14, so the pixel at 8, 8 turns green and the one at 30, 30 stays
        // red.
        ASSERT_EQ(session->Run(mbuf::Clear(raw, major, base | 10, 5, 5, 10, 10, 0)).error, 0);
        EXPECT_EQ(PixelAt(*session, window, 8, 8), Green);
        EXPECT_EQ(PixelAt(*session, window, 30, 30), Red);
        ASSERT_EQ(session->Run(CoreRequest(raw, "DestroyWindow", {{"window", window}})).error, 0);
    }
}

TEST_F(MultiBuffering, OtherClientsSelectTheirOwnEvents)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto owner = OpenWithMbuf(order);
        ovx::test::SetupAnswer watcherSetup;
        // Speaks the opposite byte order from the owner, so an event has to be laid out for the
        // client that receives it and not for the one that caused it. Its own setup answer keeps
        // setup.idBase the owner's.
        auto watcher = OpenWithMbuf(order == 'l' ? 'B' : 'l', &watcherSetup);
        RawClient& raw = owner->Raw();
        const std::uint32_t base = setup.idBase;
        const std::uint32_t window = MakeWindow(*owner, base | 1, 20, 20);
        ASSERT_EQ(Create(*owner, window, {base | 10, base | 11}).error, 0);
        ASSERT_EQ(Select(*watcher, base | 11, mbuf::UpdateNotifyMask).error, 0);
        const mbuf::BufferAttributesReply seen = mbuf::ReadBufferAttributes(
            watcher->Raw(),
            watcher->Run(mbuf::Get(watcher->Raw(), major, mbuf::GetBufferAttributes, base | 11)).reply);
        EXPECT_EQ(seen.eventMask, mbuf::UpdateNotifyMask);
        // The owner asks about the same buffer and gets 0, because the mask in the reply is the
        // asking client's own.
        EXPECT_EQ(mbuf::ReadBufferAttributes(
                      raw, owner->Run(mbuf::Get(raw, major, mbuf::GetBufferAttributes, base | 11)).reply)
                      .eventMask,
                  0u);
        ASSERT_EQ(owner->Run(mbuf::Display(raw, major, {base | 11})).error, 0);
        // The version itself doesn't matter here; the round trip makes the watcher read the event
        // that the owner's request left waiting for it.
        const Outcome heard = watcher->Run(mbuf::GetVersion(watcher->Raw(), major));
        const std::vector<Bytes> updates = EventsOf(heard, firstEvent + 1);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(watcher->Raw().Get32(updates[0], mbuf::EventBufferOffset), base | 11u);
        // Mask 0 ends the selection.
        ASSERT_EQ(Select(*watcher, base | 11, 0).error, 0);
        // Going to buffer 10 and back brings 11 onto the display once more, which would send the
        // watcher an event if its selection still stood.
        ASSERT_EQ(owner->Run(mbuf::Display(raw, major, {base | 10})).error, 0);
        ASSERT_EQ(owner->Run(mbuf::Display(raw, major, {base | 11})).error, 0);
        EXPECT_TRUE(EventsOf(watcher->Run(mbuf::GetVersion(watcher->Raw(), major)), firstEvent + 1).empty());
        ASSERT_EQ(owner->Run(CoreRequest(raw, "DestroyWindow", {{"window", window}})).error, 0);
    }
}

TEST_F(MultiBuffering, AResizeCarriesTheContentsByBitGravityAndPaintsTheGrowth)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = OpenWithMbuf(order);
        RawClient& raw = session->Raw();
        const std::uint32_t base = setup.idBase;
        const std::uint32_t gc = MakeGC(*session, base | 2, Root());
        const std::uint32_t tile = base | 3;
        ASSERT_EQ(
            session
                ->Run(CoreRequest(raw, "CreatePixmap",
                                  {{"depth", 24}, {"pid", tile}, {"drawable", Root()}, {"width", 4}, {"height", 4}}))
                .error,
            0);
        ASSERT_EQ(Fill(*session, gc, tile, Blue, 0, 0, 4, 4).error, 0);
        // Its black background is what a parent-relative window shows, a colour that no other case
        // expects in the grown area.
        const std::uint32_t parent = MakeWindow(*session, base | 4, 300, 200, CWBackPixel, {Black});
        struct Case {
            const char* name;
            std::uint32_t mask;
            std::vector<std::uint32_t> values;
            std::uint32_t grown;  // the new area's pixel; 0xFFFFFFFF: not painted
        };
        // The second value is bit gravity 1, north-west, in all four. As a background pixmap, 1
        // means parent-relative and 0 means none; otherwise it is the tile's id.
        const Case cases[] = {
            {"pixel", CWBackPixel | CWBitGravity, {Green, 1}, Green},
            {"pixmap", CWBackPixmap | CWBitGravity, {tile, 1}, Blue},
            {"parent relative", CWBackPixmap | CWBitGravity, {1, 1}, Black},
            {"none", CWBackPixmap | CWBitGravity, {0, 1}, 0xFFFFFFFF},
        };
        std::uint32_t next = 0x100;
        for (const Case& row : cases) {
            SCOPED_TRACE(row.name);
            const std::uint32_t window = MakeWindow(*session, base | next++, 40, 30, row.mask, row.values, 1, parent);
            const std::uint32_t first = base | next++;
            const std::uint32_t second = base | next++;
            ASSERT_EQ(Create(*session, window, {first, second}).error, 0);
            // Red with a white square in the top-left corner: reading the white back later tells
            // where the old contents ended up.
            ASSERT_EQ(Fill(*session, gc, second, Red, 0, 0, 40, 30).error, 0);
            ASSERT_EQ(Fill(*session, gc, second, White, 0, 0, 5, 5).error, 0);
            // Mask 0xC names width and height, so the window grows from 40 x 30 to 80 x 60 and its
            // position stays.
            ASSERT_EQ(
                session->Run(CoreRequest(raw, "ConfigureWindow", {{"window", window}, {"value_mask", 0xC}}, {80, 60}))
                    .error,
                0);
            EXPECT_EQ(PixelAt(*session, second, 2, 2), White) << "top-left kept";
            EXPECT_EQ(PixelAt(*session, second, 39, 29), Red);
            if (row.grown != 0xFFFFFFFF) {
                // Column 60 lies to the right of the old 40 columns and, on the next line, row 50
                // lies below the old 30 rows, so both new strips are looked at.
                EXPECT_EQ(PixelAt(*session, second, 60, 10), row.grown);
                EXPECT_EQ(PixelAt(*session, second, 10, 50), row.grown);
            }
            // The buffer still shows at the new size.
            ASSERT_EQ(session->Run(mbuf::Display(raw, major, {second})).error, 0);
            EXPECT_EQ(PixelAt(*session, window, 2, 2), White);
            EXPECT_EQ(PixelAt(*session, window, 39, 29), Red);
            // Shrinking keeps the top-left.
            ASSERT_EQ(
                session->Run(CoreRequest(raw, "ConfigureWindow", {{"window", window}, {"value_mask", 0xC}}, {10, 10}))
                    .error,
                0);
            // The first buffer went off screen when the second was shown, so this draws into its
            // pixmap at the shrunken size; 9, 9 is the last pixel of 10 x 10.
            ASSERT_EQ(Fill(*session, gc, first, Green, 0, 0, 10, 10).error, 0);
            EXPECT_EQ(PixelAt(*session, first, 9, 9), Green);
            ASSERT_EQ(session->Run(CoreRequest(raw, "DestroyWindow", {{"window", window}})).error, 0);
        }
        ASSERT_EQ(session->Run(CoreRequest(raw, "DestroyWindow", {{"window", parent}})).error, 0);
    }
}

TEST_F(MultiBuffering, SouthEastGravityCarriesTheContentsToTheNewCorner)
{
    StartServer();
    auto session = OpenWithMbuf('B');
    RawClient& raw = session->Raw();
    const std::uint32_t base = setup.idBase;
    const std::uint32_t gc = MakeGC(*session, base | 2, Root());
    // Bit gravity 9 is south-east: the contents move along with the bottom-right corner.
    const std::uint32_t window = MakeWindow(*session, base | 1, 40, 30, CWBackPixel | CWBitGravity, {Green, 9});
    ASSERT_EQ(Create(*session, window, {base | 10, base | 11}).error, 0);
    ASSERT_EQ(Fill(*session, gc, base | 11, Red, 0, 0, 40, 30).error, 0);
    ASSERT_EQ(Fill(*session, gc, base | 11, White, 35, 25, 5, 5).error, 0);
    ASSERT_EQ(
        session->Run(CoreRequest(raw, "ConfigureWindow", {{"window", window}, {"value_mask", 0xC}}, {80, 60})).error,
        0);
    // Growing from 40 x 30 to 80 x 60 shifts the contents by 40 and 30. The white square, from 35,
    // 25 to 39, 29, lands on 75, 55 to 79, 59; the pixel at 41, 31 was at 1, 1; and 10, 10 is new
    // area with the green background.
    EXPECT_EQ(PixelAt(*session, base | 11, 77, 57), White);
    EXPECT_EQ(PixelAt(*session, base | 11, 41, 31), Red);
    EXPECT_EQ(PixelAt(*session, base | 11, 10, 10), Green);
    // Shrinking cuts the old top-left away and keeps the corner.
    ASSERT_EQ(
        session->Run(CoreRequest(raw, "ConfigureWindow", {{"window", window}, {"value_mask", 0xC}}, {10, 10})).error,
        0);
    // Going from 80 x 60 to 10 x 10 shifts by 70 and 50 the other way: 7, 7 was the white pixel at
    // 77, 57, and 2, 2 was the red one at 72, 52.
    EXPECT_EQ(PixelAt(*session, base | 11, 7, 7), White);
    EXPECT_EQ(PixelAt(*session, base | 11, 2, 2), Red);
}

TEST_F(MultiBuffering, LibXextsCallsSeeTheSameInTheHostsOrder)
{
    const std::string client = ovx::test::BuildPath("tests/extensions/wire/mbuf_client/mbuf_client");
    if (!std::filesystem::exists(client))
        GTEST_SKIP() << "built without libXext's headers";
    StartServer();
    // Opened for its setup answer, which supplies the visuals for the expected lines.
    auto session = OpenWithMbuf('l');
    // The text is compared whole, so these lines have to follow the client's printf calls in
    // wording and in order.
    std::string expected = "version 1.1\n"
                           "made 3\n"
                           "displayed 0 action 3 hint 0 mode 0 buffers 3 same 1\n"
                           "buffer window 1 index 2 side 0\n"
                           "window ff0000\n"
                           "shown 0000ff old 0000ff\n"
                           "cleared ffffff\n";
    // Kept apart because the line with the count stands in front of the visuals, and the count is
    // known only after the loop.
    std::string visuals;
    int count = 0;
    for (const ovx::test::SetupDepth& depth : setup.screens.at(0).depths) {
        for (const ovx::test::SetupVisual& visual : depth.visuals) {
            visuals += "visual " + std::to_string(visual.id) + " max 0 depth " + std::to_string(depth.depth) + "\n";
            ++count;
        }
    }
    expected += "mono " + std::to_string(count) + " stereo 0\n" + visuals;
    expected += "twice error 8 value 1\ngone error 0\n";
    const wire::ToolOutput output = wire::RunClientTool(server->Display(), client);
    EXPECT_EQ(output.status, 0) << output.text;
    EXPECT_EQ(output.text, expected);
}

// Runs the server with the trace filter at all, because the teardown check finds its usage counts
// in the trace.
class MultiBufferingTeardown : public MultiBuffering {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartServer({}, {{"XSERVER_TRACE_FILTER", "all"}})); }

    // Stops the server before it reads the trace, since the counts are wanted as they stand at the
    // end. It therefore has to be the last thing a test does with the server. The spaces in the
    // lines are part of what is searched for.
    void ExpectNothingStillUsed()
    {
        const ovx::test::ExitStatus status = server->Stop();
        EXPECT_TRUE(status.exited);
        const std::string trace = TraceText();
        for (const char* line : {"Pixmaps Still Used:    0", "DCs Still Used:        0", "Bitmaps Still Used:    0"})
            EXPECT_NE(trace.find(line), std::string::npos) << line;
    }
};

TEST_F(MultiBufferingTeardown, EveryWayBuffersGoLeavesNothingBehind)
{
    {
        auto windows = OpenWithMbuf('l');
        RawClient& raw = windows->Raw();
        const std::uint32_t base = setup.idBase;
        const std::uint32_t gc = MakeGC(*windows, base | 2, Root());
        // A repeated id makes nothing.
        const std::uint32_t repeated = MakeWindow(*windows, base | 5, 30, 30);
        EXPECT_EQ(Create(*windows, repeated, {base | 50, base | 50}).error, BadIDChoice);
        EXPECT_EQ(windows->Run(mbuf::Get(raw, major, mbuf::GetMBufferAttributes, repeated)).error, BadAccess);
        // Filling id 50 shows that the first of the two equal ids wasn't left behind as a drawable
        // when the second was refused.
        EXPECT_EQ(Fill(*windows, gc, base | 50, Red, 0, 0, 1, 1).error, BadDrawable);
        // Destroying the window.
        const std::uint32_t destroyed = MakeWindow(*windows, base | 6, 30, 30);
        ASSERT_EQ(Create(*windows, destroyed, {base | 60, base | 61}).error, 0);
        ASSERT_EQ(windows->Run(CoreRequest(raw, "DestroyWindow", {{"window", destroyed}})).error, 0);
        EXPECT_EQ(Fill(*windows, gc, base | 60, Red, 0, 0, 1, 1).error, BadDrawable);
        // DestroyImageBuffers, and a second CreateImageBuffers.
        const std::uint32_t kept = MakeWindow(*windows, base | 7, 30, 30);
        ASSERT_EQ(Create(*windows, kept, {base | 70, base | 71}).error, 0);
        // Replaces 70 and 71, so the destroy request below finds only 72 to free.
        ASSERT_EQ(Create(*windows, kept, {base | 72}).error, 0);
        ASSERT_EQ(windows->Run(mbuf::Destroy(raw, major, kept)).error, 0);
        EXPECT_EQ(Fill(*windows, gc, base | 72, Red, 0, 0, 1, 1).error, BadDrawable);

        // The buffers' client closes while the window's client keeps the window, then
        // resizes it.
        const std::uint32_t shared = MakeWindow(*windows, base | 8, 30, 30);
        {
            ovx::test::SetupAnswer bufferSetup;
            // A client of its own, in the other byte order, puts buffers with its ids on the first
            // client's window. The copied action and the display request make index 1 the shown
            // buffer by the time the session ends at the closing brace.
            auto buffers = OpenWithMbuf('B', &bufferSetup);
            const std::uint32_t other = bufferSetup.idBase;
            ASSERT_EQ(Create(*buffers, shared, {other | 1, other | 2}, mbuf::UpdateCopied).error, 0);
            ASSERT_EQ(buffers->Run(mbuf::Display(buffers->Raw(), major, {other | 2})).error, 0);
        }
        // The closed client's resources are gone once the server has read its end.
        for (int attempt = 0; attempt < 50; ++attempt) {
            // A try is a whole round trip, which gives the server a chance to notice the closed
            // connection. The loop ends early on BadAccess; if fifty tries aren't enough, the
            // check behind it fails.
            if (windows->Run(mbuf::Get(raw, major, mbuf::GetMBufferAttributes, shared)).error == BadAccess)
                break;
        }
        EXPECT_EQ(windows->Run(mbuf::Get(raw, major, mbuf::GetMBufferAttributes, shared)).error, BadAccess);
        // The resize comes after the buffers are gone, so it shows that the window no longer leads
        // to them.
        ASSERT_EQ(windows
                      ->Run(CoreRequest(raw, "ConfigureWindow", {{"window", shared}, {"value_mask", 0xC}}, {50, 50}))
                      .error,
                  0);
        // The pixel at 40, 40 lies in the growth from 30 to 50 and has to show the window's own
        // white background.
        EXPECT_EQ(PixelAt(*windows, shared, 40, 40), White);

        // Buffers alive through a reset: the window's client stays until the server ends.
        const std::uint32_t alive = MakeWindow(*windows, base | 9, 30, 30);
        ASSERT_EQ(Create(*windows, alive, {base | 90, base | 91, base | 92}).error, 0);
        ASSERT_EQ(windows->Run(mbuf::Display(raw, major, {base | 91})).error, 0);
        // Called inside the scope, so this session, its windows and the three buffers still exist
        // when the server stops. After the scope they would go with the connection instead.
        ExpectNothingStillUsed();
    }
}

class DelayedMultiBuffering : public MultiBuffering {
protected:
    // AdvanceClock works only on a server started with the manual clock, and here it is what
    // brings the delay to its end.
    void SetUp() override { StartServer({}, {{"XSERVER_CLOCK", "manual"}}); }
};

TEST_F(DelayedMultiBuffering, AMinimumDelayHoldsTheClientUntilTheClockHasMoved)
{
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        // Opened before session, because both write to setup: the later one's id base has to
        // remain, as session makes the window and buffers.
        auto observer = OpenWithMbuf(order);
        auto session = OpenWithMbuf(order);
        RawClient& raw = session->Raw();
        const std::uint32_t base = setup.idBase;
        const std::uint32_t window = MakeWindow(*session, base | 1, 20, 20);
        const std::uint32_t gc = MakeGC(*session, base | 2, window);
        ASSERT_EQ(Create(*session, window, {base | 10, base | 11, base | 12}).error, 0);
        ASSERT_EQ(Fill(*session, gc, base | 11, Red, 0, 0, 20, 20).error, 0);
        ASSERT_EQ(Fill(*session, gc, base | 12, Blue, 0, 0, 20, 20).error, 0);
        ASSERT_EQ(session->Run(mbuf::Display(raw, major, {base | 11})).error, 0);
        // From the display of buffer 11 the clock has moved 30 ms here, 50 after the next step and
        // 150 after the last. A least delay of 100 counted from that display is still running at
        // the first two and over at the third.
        AdvanceClock(30);

        // Uses Send and not Run, because Run would go on reading for a reply that a held client
        // doesn't get yet.
        ASSERT_TRUE(session->Send(mbuf::Display(raw, major, {base | 12}, 100, 200)));
        const std::uint16_t display = session->LastSequence();
        // Serves as the probe: a client's requests are taken in order, so its reply arrives only
        // once the held request is done.
        ASSERT_TRUE(session->Send(CoreRequest(raw, "GetInputFocus")));
        Bytes answer;
        EXPECT_FALSE(raw.ReadAnswer(&answer, 300)) << "the client is held";
        // The observer isn't held and can look at the window meanwhile, where the red of buffer 11
        // still stands.
        EXPECT_EQ(PixelAt(*observer, window, 5, 5), Red);
        AdvanceClock(20);
        // The pixel is thrown away; the round trip makes the server take a turn with the clock at
        // its new reading before the next check.
        static_cast<void>(PixelAt(*observer, window, 5, 5));
        EXPECT_FALSE(raw.ReadAnswer(&answer, 100)) << "not yet";

        // The server's clock reading moves on by a millisecond at each look while the clock
        // stands, so the due time may lie a little beyond the 100 ms.
        AdvanceClock(100);
        // Any message ends the server's wait; the sleeper goes at the pass after it.
        static_cast<void>(PixelAt(*observer, window, 5, 5));
        ASSERT_TRUE(raw.ReadAnswer(&answer));
        EXPECT_EQ(answer[0], 1) << "no error for the delayed request";
        // The reply belongs to the GetInputFocus sent right after the display request. The cast
        // lets the number wrap as the 16-bit sequence does, from 65535 to 0.
        EXPECT_EQ(raw.Get16(answer, 2), static_cast<std::uint16_t>(display + 1));
        EXPECT_EQ(PixelAt(*observer, window, 5, 5), Blue);
        ASSERT_EQ(session->Run(CoreRequest(raw, "DestroyWindow", {{"window", window}})).error, 0);
    }
}

}  // namespace
}  // namespace extwire
