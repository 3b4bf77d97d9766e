// BIG-REQUESTS, MIT-SUNDRY-NONSTANDARD and XC-MISC on the wire, in both byte orders.

#include <algorithm>
#include <set>

#include "tests/extensions/wire/extension_wire.h"

namespace extwire {
namespace {

// Drives three small extensions with hand-built byte streams and checks the replies and the error
// fields that come back. Each test runs once for an 'l' client and once for a 'B' client, opens a
// session, looks the extension up through it, builds request bytes and passes them to Run, whose
// Outcome holds the reply or error. Order matters inside a session: the big form works only after
// Enable, and the bug mode and held ids set by earlier steps decide what later ones must answer.
constexpr std::uint8_t BadRequestCode = 1;
constexpr std::uint8_t BadValueCode = 2;
constexpr std::uint8_t BadAllocCode = 11;
constexpr std::uint8_t BadLengthCode = 16;
// Not a device event, so the core protocol refuses this bit in a do-not-propagate mask; the bug
// mode test uses it for that.
constexpr std::uint32_t ExposureMask = 0x8000;
// Ids one client can name, 4194304. With four held, the last XC-MISC check expects 4194300 free
// ones.
constexpr std::uint32_t IdSpace = 0x400000;

class ProtocolExtensions : public ExtensionWireTest {
protected:
    void SetUp() override { StartServer(); }
};

// A request of an extension without an xcb-proto file: major opcode, minor opcode, units.
Bytes Plain(const RawClient& client, const ExtensionProtocol& extension, std::uint8_t minor, std::uint16_t units)
{
    // The length comes before the minor opcode here, the reverse of this function's own
    // parameters. Units are 4 bytes and include the header, so 2 units leave room for an argument
    // at byte 4.
    Bytes request = client.Request(extension.MajorOpcode(), units, minor);
    return request;
}

// An empty file name selects the Plain path with the row's own minor opcode. Otherwise the request
// is built and its minor opcode looked up by name, and the minor field is ignored.
struct FixedLength {
    const char* file;  // "" for MIT-SUNDRY-NONSTANDARD
    const char* request;
    std::uint8_t minor;  // for MIT-SUNDRY-NONSTANDARD
    std::uint16_t units;
};

// Holds one row for each minor opcode below the first unknown ones in the next test: one, three
// and two. A new request needs a change in both tables.
constexpr FixedLength FixedLengths[] = {
    {"bigreq", "Enable", 0, 1},      {"xc_misc", "GetVersion", 0, 2}, {"xc_misc", "GetXIDRange", 0, 1},
    {"xc_misc", "GetXIDList", 0, 2}, {"", "MITSetBugMode", 0, 2},     {"", "MITGetBugMode", 1, 1},
};

TEST_F(ProtocolExtensions, EveryRequestOneUnitLongerOrShorterIsBadLength)
{
    for (const char order : {'l', 'B'}) {
        for (const FixedLength& row : FixedLengths) {
            // For a one-unit row, -1 gives a length field of 0, which is also BadLength as long as
            // big requests are off.
            for (const int delta : {-1, 1}) {
                SCOPED_TRACE(std::string(row.request) + " order " + order + " delta " + std::to_string(delta));
                // A new session for each case keeps big requests off. The bigreq row ends by
                // really running Enable, and on a shared connection the later GetXIDRange row with
                // length 0 would then be read as a big request.
                auto session = Open(order);
                RawClient& raw = session->Raw();
                const std::string file = row.file;
                ExtensionProtocol extension = file.empty() ? ExtensionNamed(*session, "MIT-SUNDRY-NONSTANDARD")
                                                           : Extension(*session, file);
                // The count matters only to GetXIDList. It must not be 0, which is answered with
                // BadAlloc and would fail the check at the right length.
                const Bytes request = file.empty() ? Plain(raw, extension, row.minor, row.units)
                                                   : extension.Request(raw, row.request, {{"count", 10}});
                // Ties the table to the built bytes, so that delta is measured from the true
                // length: GetXIDList has 2 units, 8 bytes.
                ASSERT_EQ(request.size(), std::size_t{row.units} * 4);
                const auto units = static_cast<std::uint16_t>(row.units + delta);
                const Outcome outcome = session->Run(WithUnits(raw, request, units));
                EXPECT_EQ(outcome.error, BadLengthCode);
                EXPECT_EQ(outcome.majorOpcode, extension.MajorOpcode());
                EXPECT_EQ(outcome.minorOpcode, file.empty() ? row.minor : extension.MinorOpcode(row.request));
                // The unchanged request on the same connection shows that only the length was at
                // fault and that the stream is still in step after the error.
                const Outcome right = session->Run(request);
                EXPECT_EQ(right.error, 0) << "at its own length";
            }
        }
    }
}

TEST_F(ProtocolExtensions, MinorOpcodesPastTheTablesAreBadRequest)
{
    const std::pair<const char*, std::uint8_t> firstUnknown[] = {{"BIG-REQUESTS", 1},
                                                                 {"MIT-SUNDRY-NONSTANDARD", 2},
                                                                 {"XC-MISC", 3}};
    for (const char order : {'l', 'B'}) {
        auto session = Open(order);
        for (const auto& [name, minor] : firstUnknown) {
            SCOPED_TRACE(std::string(name) + " order " + order);
            const ExtensionProtocol extension = ExtensionNamed(*session, name);
            // Tries the first minor opcode past the table and the largest one. Both elements must
            // have the same type for the braced list to be deduced, hence the explicit type on
            // 255.
            for (const std::uint8_t tried : {minor, std::uint8_t{255}}) {
                const Outcome outcome = session->Run(Plain(session->Raw(), extension, tried, 1));
                EXPECT_EQ(outcome.error, BadRequestCode);
                EXPECT_EQ(outcome.majorOpcode, extension.MajorOpcode());
                EXPECT_EQ(outcome.minorOpcode, tried);
            }
        }
    }
}

// GetInputFocus in the big form, read whole once big requests are on.
int BigGetInputFocus(Session& session)
{
    return session.Run(AsBigRequest(session.Raw(), CoreRequest(session.Raw(), "GetInputFocus"))).error;
}

// With big requests off, a length field of 0 is BadLength; the 32-bit length after it is chosen
// to read as a NoOperation of one unit in the client's byte order then.
int BigGetInputFocusWhileOff(Session& session)
{
    RawClient& raw = session.Raw();
    Bytes request = CoreRequest(raw, "GetInputFocus");
    // Bytes 2 and 3 are the length field. The next word has to be appended before its own length
    // can be written at offset 6.
    raw.Put16(request, 2, 0);
    request.insert(request.end(), {127, 0, 0, 0});
    raw.Put16(request, 6, 1);
    // While big requests are off, the eight bytes count as two requests, a GetInputFocus of length
    // 0 and a one-unit NoOperation, which matches the 2 passed here.
    return session.Run(request, 2).error;
}

TEST_F(ProtocolExtensions, BigReqEnableAnswersTheLimitAndTurnsBigRequestsOn)
{
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto session = Open(order);
        RawClient& raw = session->Raw();
        const ExtensionProtocol bigreq = Extension(*session, "bigreq");
        // An Enable that fails on its length must not switch the mode on, so the off check follows
        // it and comes before the valid Enable.
        const Outcome tooLong = session->Run(WithUnits(raw, bigreq.Request(raw, "Enable"), 2));
        EXPECT_EQ(tooLong.error, BadLengthCode);
        EXPECT_EQ(BigGetInputFocusWhileOff(*session), BadLengthCode) << "big requests stay off";

        const Outcome enabled = session->Run(bigreq.Request(raw, "Enable"));
        FieldValues fields;
        ASSERT_TRUE(bigreq.DecodeReply(raw, "Enable", enabled.reply, &fields));
        // The limit is in 4-byte units: 1048575 units are 4194300 bytes.
        EXPECT_EQ(fields["maximum_request_length"], 0xFFFFFu);
        EXPECT_EQ(BigGetInputFocus(*session), 0);
    }
}

TEST_F(ProtocolExtensions, ABigRequestPastSixtyFourKilounitsIsReadWhole)
{
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        ovx::test::SetupAnswer answer;
        auto session = Open(order, &answer);
        RawClient& raw = session->Raw();
        const ExtensionProtocol bigreq = Extension(*session, "bigreq");
        ASSERT_EQ(session->Run(bigreq.Request(raw, "Enable")).error, 0);
        // More than the 65535 units a 16-bit length can hold. With the 24-byte fixed part the
        // request is 70006 units, well under the announced limit.
        constexpr std::uint32_t Words = 70000;
        // One element per property byte, as the format is 8. The values run 3, 10, 17 and repeat
        // only after 256 bytes, so a small shift or a lost piece shows up in the comparison.
        std::vector<std::uint32_t> data(Words * 4);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        Bytes change = CoreRequest(raw, "ChangeProperty",
                                   {{"mode", 0},
                                    {"window", answer.screens.at(0).root},
                                    {"property", 1},
                                    {"type", 31},
                                    {"format", 8},
                                    {"data_len", Words * 4}},
                                   data);
        ASSERT_EQ(change.size(), 24 + std::size_t{Words} * 4);
        EXPECT_EQ(session->Run(AsBigRequest(raw, change)).error, 0);
        // long_length counts 4-byte units while value_len counts format-8 items, so asking for
        // 70000 must return 280000.
        const Outcome read = session->Run(
            CoreRequest(raw, "GetProperty",
                        {{"window", answer.screens.at(0).root}, {"property", 1}, {"long_length", Words}}));
        FieldValues fields;
        ASSERT_TRUE(ovx::test::DecodeReply(raw, "GetProperty", read.reply, &fields));
        ASSERT_EQ(fields["value_len"], Words * 4);
        ASSERT_EQ(read.reply.size(), 32 + std::size_t{Words} * 4);
        for (std::size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(read.reply[32 + i], data[i]) << i;
    }
}

TEST_F(ProtocolExtensions, BugModeIsSetAndReadAndRelaxesTheDoNotPropagateCheck)
{
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        ovx::test::SetupAnswer answer;
        auto session = Open(order, &answer);
        RawClient& raw = session->Raw();
        const ExtensionProtocol mit = ExtensionNamed(*session, "MIT-SUNDRY-NONSTANDARD");
        // The mode is the first byte after the header; the other three bytes of that unit stay as
        // Plain left them.
        const auto setMode = [&](std::uint8_t mode) {
            Bytes request = Plain(raw, mit, 0, 2);
            request[4] = mode;
            return session->Run(request);
        };
        // The mode comes back in byte 1 of the reply. Without a reply the result is -1, which
        // matches no mode and avoids reading past the end.
        const auto mode = [&] {
            const Outcome outcome = session->Run(Plain(raw, mit, 1, 1));
            EXPECT_EQ(outcome.reply.size(), 32u);
            return outcome.reply.size() > 1 ? int{outcome.reply[1]} : -1;
        };
        const std::uint32_t window = answer.idBase | 1;
        ASSERT_EQ(session
                      ->Run(CoreRequest(raw, "CreateWindow",
                                        {{"depth", 0},
                                         {"wid", window},
                                         {"parent", answer.screens.at(0).root},
                                         {"width", 10},
                                         {"height", 10},
                                         {"class", 1}}))
                      .error,
                  0);
        // Value mask 0x1000 selects the do-not-propagate mask, so the single value sent is that
        // mask. The outcome depends on the bug mode at the time of the call.
        const auto noPropagateExposure = [&] {
            return session->Run(CoreRequest(raw, "ChangeWindowAttributes",
                                            {{"window", window}, {"value_mask", 0x1000}}, {ExposureMask}));
        };

        // Sets the strict mode explicitly, so the checks below do not depend on the mode the
        // server starts in.
        ASSERT_EQ(setMode(0).error, 0);
        EXPECT_EQ(mode(), 0);
        const Outcome strict = noPropagateExposure();
        EXPECT_EQ(strict.error, BadValueCode);
        EXPECT_EQ(strict.badValue, ExposureMask);

        const Outcome two = setMode(2);
        EXPECT_EQ(two.error, BadValueCode);
        EXPECT_EQ(two.badValue, 2u);
        EXPECT_EQ(mode(), 0) << "a refused mode changes nothing";

        ASSERT_EQ(setMode(1).error, 0);
        EXPECT_EQ(mode(), 1);
        EXPECT_EQ(noPropagateExposure().error, 0);
        // Goes back to strict checking before the session ends.
        ASSERT_EQ(setMode(0).error, 0);
    }
}

TEST_F(ProtocolExtensions, XCMiscAnswersItsVersionAndTheFreeIds)
{
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        ovx::test::SetupAnswer answer;
        auto session = Open(order, &answer);
        RawClient& raw = session->Raw();
        const ExtensionProtocol xc = Extension(*session, "xc_misc");
        FieldValues fields;
        ASSERT_TRUE(xc.DecodeReply(
            raw, "GetVersion",
            session->Run(xc.Request(raw, "GetVersion", {{"client_major_version", 1}, {"client_minor_version", 1}}))
                .reply,
            &fields));
        EXPECT_EQ(fields["server_major_version"], 1u);
        EXPECT_EQ(fields["server_minor_version"], 1u);

        // Pixmaps at the bottom of the id space and one in the middle.
        const std::uint32_t held[] = {answer.idBase, answer.idBase + 1, answer.idBase + 5, answer.idBase + 0x200000};
        for (const std::uint32_t id : held) {
            ASSERT_EQ(session
                          ->Run(CoreRequest(raw, "CreatePixmap",
                                            {{"depth", 1},
                                             {"pid", id},
                                             {"drawable", answer.screens.at(0).root},
                                             {"width", 1},
                                             {"height", 1}}))
                          .error,
                      0);
        }

        // One of the two large free ranges between the held ids.
        ASSERT_TRUE(xc.DecodeReply(raw, "GetXIDRange", session->Run(xc.Request(raw, "GetXIDRange")).reply, &fields));
        const std::uint32_t start = fields["start_id"];
        const std::uint32_t count = fields["count"];
        // The bound is the size of the smaller large gap, 0x200000 - 6. Either large gap passes,
        // while the three-id gap at the bottom fails.
        EXPECT_GE(count, 0x1FFFFAu);
        // Outside the id mask, an id must carry exactly the client's base bits. Checking the first
        // and the last id keeps the range inside the client's space.
        EXPECT_EQ(start & ~answer.idMask, answer.idBase) << std::hex << start;
        EXPECT_EQ((start + count - 1) & ~answer.idMask, answer.idBase) << std::hex << start + count - 1;
        for (const std::uint32_t id : held)
            EXPECT_FALSE(id >= start && id < start + count) << std::hex << id;

        const Outcome ten = session->Run(xc.Request(raw, "GetXIDList", {{"count", 10}}));
        ASSERT_TRUE(xc.DecodeReply(raw, "GetXIDList", ten.reply, &fields));
        ASSERT_EQ(fields["ids_len"], 10u);
        ASSERT_EQ(ten.reply.size(), 32u + 40u);
        std::set<std::uint32_t> ids;
        for (int i = 0; i < 10; ++i) {
            // The ids follow the 32-byte reply header as 4-byte values in the client's byte order.
            const std::uint32_t id = raw.Get32(ten.reply, 32 + 4 * static_cast<std::size_t>(i));
            EXPECT_EQ(id & ~answer.idMask, answer.idBase) << std::hex << id;
            EXPECT_EQ(std::count(std::begin(held), std::end(held), id), 0) << std::hex << id;
            ids.insert(id);
        }
        // A set drops duplicates, so ten entries mean ten different ids.
        EXPECT_EQ(ids.size(), 10u);

        const Outcome none = session->Run(xc.Request(raw, "GetXIDList", {{"count", 0}}));
        EXPECT_EQ(none.error, BadAllocCode);

        // The count is far above what is free and would overflow 32 bits if multiplied by 4. The
        // answer is cut to the free ids: 4194300 of them, in a reply of 16777232 bytes.
        const Outcome all = session->Run(xc.Request(raw, "GetXIDList", {{"count", 0xFFFFFFFF}}));
        ASSERT_TRUE(xc.DecodeReply(raw, "GetXIDList", all.reply, &fields));
        EXPECT_EQ(fields["ids_len"], IdSpace - std::size(held));
        EXPECT_EQ(all.reply.size(), 32 + 4 * std::size_t{fields["ids_len"]});
    }
}

}  // namespace
}  // namespace extwire
