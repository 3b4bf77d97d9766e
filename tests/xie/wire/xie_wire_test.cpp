// The image extension on the wire, in both byte orders: its version reply, the request
// tables' length and opcode checks, the technique lists and the resources.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/xie/wire/xie_connection.h"

namespace {

using namespace xiewire;

// The reply as the protocol lays it out, in the client's order.
Bytes ExpectedImageExtensionReply(const RawClient& client, std::uint16_t sequence)
{
    // Bytes that are not written below stay 0, so byte 1 and bytes 24 to 31 are expected to be
    // zero as well.
    Bytes reply(48, 0);
    reply[0] = 1;
    client.Put16(reply, 2, sequence);
    // The reply length counts four-byte units past the first 32 bytes: 4 units are 16 bytes, which
    // gives the 48 allocated above.
    client.Put32(reply, 4, 4);
    client.Put16(reply, 8, 5);
    client.Put16(reply, 10, 0);
    reply[12] = 1;
    reply[13] = 2;
    client.Put16(reply, 14, 24);
    client.Put32(reply, 16, 128);
    // The exponent is signed on the wire: -126 goes out as 0xFFFFFF82, and the test below parses
    // it back to -126.
    client.Put32(reply, 20, static_cast<std::uint32_t>(-126));
    // The levels are 2 to the powers 1, 8, 16 and 24, and they fill offsets 32, 36, 40 and 44 up
    // to the end of the reply.
    const std::uint32_t levels[] = {2, 256, 65536, 16777216};
    for (int i = 0; i < 4; ++i)
        client.Put32(reply, 32 + 4 * i, levels[i]);
    return reply;
}

TEST_P(XieOnTheWire, QueryImageExtensionAnswersVersionFiveZeroWhateverIsAsked)
{
    auto xie = Connect();
    // QueryExtension was request 1; each request here has a GetInputFocus behind it.
    std::uint16_t sequence = 0;
    for (const auto& [major, minor] : std::vector<std::pair<int, int>>{{5, 0}, {5, 1}, {4, 0}, {0, 0}}) {
        const Bytes reply =
            xie->One(xie->Request("QueryImageExtension", {{"majorVersion", major}, {"minorVersion", minor}}));
        // The expected numbers run 2, 4, 6, 8: the first query is request 2, its GetInputFocus is
        // 3, and so the next query is 4.
        sequence = static_cast<std::uint16_t>(sequence + 2);
        EXPECT_EQ(reply, ExpectedImageExtensionReply(xie->Raw(), sequence)) << major << "." << minor;
        xie::ImageExtensionReply parsed;
        EXPECT_TRUE(xie::ParseImageExtension(xie->Raw(), reply, &parsed));
        EXPECT_EQ(parsed.minimumExponent, -126);
    }
}

TEST_P(XieOnTheWire, AFirstRequestOtherThanQueryImageExtensionWorks)
{
    auto xie = Connect();
    // Ids are built from IdBase because the server refuses ones outside the client's range, as the
    // tests with id 5 show.
    const std::uint32_t roi = xie->IdBase() + 1;
    EXPECT_TRUE(xie->Run(xie->Request("CreateROI", {{"id", roi}})).empty());
    EXPECT_TRUE(xie->Run(xie->Request("DestroyROI", {{"id", roi}})).empty());
    // The second destroy shows that the first one really removed the ROI. Extension errors are
    // numbered from ErrorBase, and offset 5 is the ROI's.
    EXPECT_EQ(xie->ErrorOf(xie->Request("DestroyROI", {{"id", roi}})), xie->ErrorBase() + 5);
}

TEST_P(XieOnTheWire, MinorOpcodesWithoutARequestAreBadRequest)
{
    auto xie = Connect();
    for (const int minor : {0, 27, 255}) {
        // The named Request helper needs a request that exists, so a bare two-unit one is made
        // here and its minor opcode, byte 1, is overwritten.
        Bytes request = xie->Raw().Request(xie->Major(), 2);
        request[1] = static_cast<std::uint8_t>(minor);
        const Bytes error = xie->One(request);
        ASSERT_EQ(error.size(), 32u) << minor;
        EXPECT_EQ(error[0], 0);
        // Code 1 is the core protocol's BadRequest, so it is compared without ErrorBase. In a core
        // error the minor opcode takes bytes 8 and 9 and the major opcode byte 10.
        EXPECT_EQ(error[1], 1) << minor;
        EXPECT_EQ(xie->Raw().Get16(error, 8), minor);
        EXPECT_EQ(error[10], xie->Major());
    }
}

TEST_P(XieOnTheWire, EveryRequestOffItsLengthIsBadLength)
{
    auto xie = Connect();
    for (const xie::Layout& layout : xie::RequestLayouts()) {
        // No field is given a value, so BadLength (16) has to come out for a wrong length whatever
        // the rest of the request holds.
        const Bytes request = xie->Request(layout.name);
        const Bytes shorter = extwire::WithUnits(xie->Raw(), request, static_cast<std::uint16_t>(layout.units - 1));
        EXPECT_EQ(xie->ErrorOf(shorter), 16) << layout.name << " one unit short";
        // A variable layout may carry data after its fixed part, so one unit more is not a length
        // error in itself. Only fixed layouts are tried long.
        if (!layout.variable) {
            const Bytes longer = extwire::WithUnits(xie->Raw(), request, static_cast<std::uint16_t>(layout.units + 1));
            EXPECT_EQ(xie->ErrorOf(longer), 16) << layout.name << " one unit long";
        }
    }
    // A request whose length leaves room for more is read past its fixed part.
    const Bytes longer = extwire::WithUnits(xie->Raw(), xie->Request("CreatePhotoflo"), 4);
    // Only the length error is ruled out here; the extra unit may still be refused for what it
    // contains.
    EXPECT_NE(xie->ErrorOf(longer), 16);
}

TEST_P(XieOnTheWire, QueryTechniquesListsDefaultsAllOrOneGroup)
{
    auto xie = Connect();
    // The same vector goes into all three parses. The count of 41 and the check that each entry is
    // of group 12 hold only if a parse replaces what the vector held before.
    std::vector<xie::TechniqueEntry> entries;
    ASSERT_TRUE(xie::ParseTechniques(xie->Raw(), xie->One(xie->Request("QueryTechniques", {{"techniqueGroup", 0}})),
                                     &entries));
    std::vector<std::pair<int, int>> defaults;
    for (const xie::TechniqueEntry& entry : entries)
        defaults.emplace_back(entry.group, entry.number);
    // Each pair is a group and the number of its default technique. Comparing whole vectors pins
    // the order of the groups too, and that no other group reports a default.
    EXPECT_EQ(defaults, (std::vector<std::pair<int, int>>{{2, 2}, {10, 2}, {14, 2}, {18, 1}, {20, 12}, {24, 1}}));
    // Index 4 is the {20, 12} pair of the list above.
    EXPECT_EQ(entries[4].name, "NEAREST-NEIGHBOR");

    ASSERT_TRUE(xie::ParseTechniques(xie->Raw(), xie->One(xie->Request("QueryTechniques", {{"techniqueGroup", 1}})),
                                     &entries));
    EXPECT_EQ(entries.size(), 41u);
    // The checks on this technique sit inside an if and would pass unnoticed were the name absent,
    // so the flag makes its absence a failure.
    bool sawBilinear = false;
    for (const xie::TechniqueEntry& entry : entries) {
        EXPECT_EQ(entry.speed, 128) << entry.name;
        if (entry.name == "BILINEAR-INTERPOLATION") {
            sawBilinear = true;
            EXPECT_EQ(entry.bytes, 32u);
            EXPECT_FALSE(entry.needsParameters);
            EXPECT_EQ(entry.number, 8);
        }
        if (entry.name == "ALLOC-ALL" || entry.name == "UNCOMPRESSED-SINGLE") {
            EXPECT_TRUE(entry.needsParameters) << entry.name;
        }
    }
    EXPECT_TRUE(sawBilinear);

    ASSERT_TRUE(xie::ParseTechniques(xie->Raw(), xie->One(xie->Request("QueryTechniques", {{"techniqueGroup", 12}})),
                                     &entries));
    std::vector<int> decode;
    for (const xie::TechniqueEntry& entry : entries) {
        EXPECT_EQ(entry.group, 12);
        decode.push_back(entry.number);
    }
    // The numbers have gaps, so a table that numbers its entries by position would fail here.
    EXPECT_EQ(decode, (std::vector<int>{2, 3, 4, 6, 8, 10, 14, 16}));

    // Group 3 cannot be asked for, and the answer is the core BadValue, 2, rather than an empty
    // list.
    EXPECT_EQ(xie->ErrorOf(xie->Request("QueryTechniques", {{"techniqueGroup", 3}})), 2);
}

// One row for each kind of resource that can be created and destroyed with nothing but an id.
// errorKind is the offset from ErrorBase of the error for an id that is not a resource of that
// kind; the offsets are not consecutive, so they are spelled out.
struct ResourceKind {
    const char* create;
    const char* destroy;
    int errorKind;
};

TEST_P(XieOnTheWire, EachResourceIsCreatedAndDestroyedOnce)
{
    auto xie = Connect();
    const ResourceKind kinds[] = {{"CreateColorList", "DestroyColorList", 0},
                                  {"CreateLUT", "DestroyLUT", 1},
                                  {"CreatePhotomap", "DestroyPhotomap", 3},
                                  {"CreatePhotospace", "DestroyPhotospace", 4},
                                  {"CreateROI", "DestroyROI", 5}};
    // The id is raised before each use, so the five kinds get 0x101 to 0x105 above the base and
    // none can meet a leftover of the one before.
    std::uint32_t id = xie->IdBase() + 0x100;
    for (const ResourceKind& kind : kinds) {
        ++id;
        EXPECT_TRUE(xie->Run(xie->Request(kind.create, {{"id", id}})).empty()) << kind.create;
        // 14 is the core BadIDChoice. The refused create must leave the first resource alone,
        // which the successful destroy on the next line confirms.
        EXPECT_EQ(xie->ErrorOf(xie->Request(kind.create, {{"id", id}})), 14) << kind.create << " of a used id";
        EXPECT_TRUE(xie->Run(xie->Request(kind.destroy, {{"id", id}})).empty()) << kind.destroy;
        // Gone now: its own error, carrying the id and both opcodes, and nothing more.
        const std::vector<Bytes> answers = xie->Run(xie->Request(kind.destroy, {{"id", id}}));
        ASSERT_EQ(answers.size(), 1u) << kind.destroy;
        const xie::ErrorFields error = xie::ParseError(xie->Raw(), answers[0]);
        EXPECT_EQ(error.code, xie->ErrorBase() + kind.errorKind) << kind.destroy;
        EXPECT_EQ(error.resource, id);
        EXPECT_EQ(error.majorOpcode, xie->Major());
        // The minor opcode is looked up in the layout table by the request's name, so the rows
        // need not repeat opcode numbers.
        EXPECT_EQ(error.minorOpcode, xie::RequestLayout(kind.destroy)->code);
        // The fields compared above end with the major opcode at byte 10, so everything from 11 on
        // is padding and must be zero.
        for (std::size_t i = 11; i < 32; ++i)
            EXPECT_EQ(answers[0][i], 0) << kind.destroy << " byte " << i;
    }
    // An id outside the client's range.
    EXPECT_EQ(xie->ErrorOf(xie->Request("CreateROI", {{"id", 5}})), 14);
    // An id of another kind is that kind's error.
    ++id;
    EXPECT_TRUE(xie->Run(xie->Request("CreateLUT", {{"id", id}})).empty());
    EXPECT_EQ(xie->ErrorOf(xie->Request("DestroyROI", {{"id", id}})), xie->ErrorBase() + 5);
    EXPECT_EQ(xie->ErrorOf(xie->Request("QueryPhotomap", {{"id", id}})), xie->ErrorBase() + 3);
}

TEST_P(XieOnTheWire, NewColorListsAndPhotomapsAnswerEmpty)
{
    auto xie = Connect();
    const std::uint32_t list = xie->IdBase() + 7;
    const std::uint32_t photomap = xie->IdBase() + 8;
    ASSERT_TRUE(xie->Run(xie->Request("CreateColorList", {{"id", list}})).empty());
    ASSERT_TRUE(xie->Run(xie->Request("CreatePhotomap", {{"id", photomap}})).empty());

    Bytes reply = xie->One(xie->Request("QueryColorList", {{"id", list}}));
    ASSERT_EQ(reply.size(), 32u);
    EXPECT_EQ(reply[0], 1);
    // Bytes 2 and 3 hold the sequence number, so the zero check starts behind them at the length
    // field. A length of 0 agrees with the 32-byte size: no list data follows.
    for (std::size_t i = 4; i < 32; ++i)
        EXPECT_EQ(reply[i], 0) << "byte " << i;
    EXPECT_TRUE(xie->Run(xie->Request("PurgeColorList", {{"id", list}})).empty());

    reply = xie->One(xie->Request("QueryPhotomap", {{"id", photomap}}));
    ASSERT_EQ(reply.size(), 48u);
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[1], 0) << "not populated";
    // Four units past the first 32 bytes make the 48 checked above. The photomap's attributes are
    // sent even when there are none to report, all of them as zeros.
    EXPECT_EQ(xie->Raw().Get32(reply, 4), 4u);
    for (std::size_t i = 8; i < 48; ++i)
        EXPECT_EQ(reply[i], 0) << "byte " << i;

    // The photomap id is live, yet the error is the color list's, at offset 0: the kind the
    // request wants decides the error, not the kind the id has.
    EXPECT_EQ(xie->ErrorOf(xie->Request("PurgeColorList", {{"id", photomap}})), xie->ErrorBase() + 0);
    EXPECT_EQ(xie->ErrorOf(xie->Request("QueryColorList", {{"id", photomap}})), xie->ErrorBase() + 0);
}

TEST_P(XieOnTheWire, PhotofloBuildErrorsAreFloErrorsWithTagAndType)
{
    auto xie = Connect();
    RawClient& raw = xie->Raw();
    // All cases share this id. That works only because a refused CreatePhotoflo does not claim it;
    // otherwise the second case would fail with BadIDChoice.
    const std::uint32_t id = xie->IdBase() + 1;
    const Bytes import = xie::Element(raw, "ImportClientLUT", {{"class", 1}, {"length0", 4}, {"levels0", 256}});
    // count is the numElements that is sent, which may disagree with the elements on purpose.
    // code, tag and type are what the flo error must report, the tag being the position, from 1,
    // of the element at fault.
    struct Case {
        const char* what;
        Bytes elements;
        std::uint16_t count;
        std::uint8_t code;
        std::uint16_t tag;
        std::uint16_t type;
    };
    // In the export case element 2 is itself valid, and element 3 fails for reading from it, so
    // the tag is 3. With a count above the elements the tag is 2 and the type 0, since there is no
    // second element to take a type from.
    const std::vector<Case> cases = {
        {"a source above the count", Concat({import, xie::Element(raw, "ExportClientLUT", {{"src", 5}})}), 2, 16, 2,
         30},
        {"its own source", xie::Element(raw, "ExportClientLUT", {{"src", 1}}), 1, 16, 1, 30},
        {"an export as source",
         Concat({import, xie::Element(raw, "ExportClientLUT", {{"src", 1}}),
                 xie::Element(raw, "ExportClientLUT", {{"src", 2}})}),
         3, 16, 3, 30},
        {"a count above the elements", import, 2, 10, 2, 0},
        {"an element of length 0", Concat({import, Bytes(4, 0)}), 2, 10, 2, 30},
        {"an element past the request", Bytes(import.begin(), import.begin() + 16), 1, 10, 1, 1},
        {"an unknown type", xie::Element(raw, "ImportClientLUT"), 1, 7, 1, 1},
    };
    // Each case is copied because the table is const and some cases have their bytes patched
    // below.
    for (Case c : cases) {
        if (std::string(c.what) == "an unknown type")
            raw.Put16(c.elements, 0, 40), c.type = 40;
        // The second element starts where the import ends. Only its type is filled in; its length
        // stays 0, and the error can still name type 30.
        if (std::string(c.what) == "an element of length 0")
            raw.Put16(c.elements, static_cast<int>(import.size()), 30);
        // The element claims 8 units, 32 bytes, while the case holds only its first 16.
        if (std::string(c.what) == "an element past the request")
            raw.Put16(c.elements, 2, 8);
        const xie::ErrorFields error =
            FloErrorOf(*xie, xie->Request("CreatePhotoflo", {{"floId", id}, {"numElements", c.count}}, c.elements));
        EXPECT_EQ(error.floCode, c.code) << c.what;
        EXPECT_EQ(error.tag, c.tag) << c.what;
        EXPECT_EQ(error.type, c.type) << c.what;
        EXPECT_EQ(error.resource, id) << c.what;
    }
    // None of them left a photoflo behind.
    const Bytes query = xie->One(xie->Request("QueryPhotoflo", {{"floId", id}}));
    ASSERT_EQ(query.size(), 32u);
    // State 3 is the answer for a photoflo that is not there. Further down, 1 stands for one that
    // is idle and 2 for one that is running.
    EXPECT_EQ(query[1], 3);
}

TEST_P(XieOnTheWire, PhotofloIdsInUseAreBadIDChoice)
{
    auto xie = Connect();
    const std::uint32_t id = xie->IdBase() + 2;
    // No elements are passed, and the id is claimed all the same, as the next create shows.
    EXPECT_TRUE(xie->Run(xie->Request("CreatePhotoflo", {{"floId", id}})).empty());
    EXPECT_EQ(xie->ErrorOf(xie->Request("CreatePhotoflo", {{"floId", id}})), 14);
    EXPECT_EQ(xie->ErrorOf(xie->Request("CreatePhotoflo", {{"floId", 5}})), 14);
}

TEST_P(XieOnTheWire, ImportOnlyPhotofloCompletesAtOnceNotifyingOnlyWhenAsked)
{
    auto xie = Connect();
    RawClient& raw = xie->Raw();
    const std::uint32_t id = xie->IdBase() + 3;
    const Bytes import = xie::Element(raw, "ImportClientLUT", {{"class", 1}, {"length0", 4}, {"levels0", 256}});
    ASSERT_TRUE(xie->Run(xie->Request("CreatePhotoflo", {{"floId", id}, {"numElements", 1}}, import)).empty());
    // Nothing reads from the import, so the run ends without waiting for client data. With notify
    // left out, that end is silent.
    EXPECT_TRUE(xie->Run(xie->Request("ExecutePhotoflo", {{"floId", id}})).empty());
    // The photoflo can be executed again because the run before has already finished. The event is
    // then the only answer.
    const Bytes event = xie->One(xie->Request("ExecutePhotoflo", {{"floId", id}, {"notify", 1}}));
    ASSERT_EQ(event.size(), 32u);
    const xie::EventFields done = xie::ParseEvent(raw, event);
    EXPECT_EQ(done.code, xie->EventBase() + 4);
    EXPECT_EQ(done.detail, 1);
    EXPECT_EQ(done.flo, id);
    // Photospace 0 marks a photoflo made with CreatePhotoflo, as opposed to an immediate one.
    EXPECT_EQ(done.photospace, 0u);
    const Bytes query = xie->One(xie->Request("QueryPhotoflo", {{"floId", id}}));
    ASSERT_EQ(query.size(), 32u);
    EXPECT_EQ(query[1], 1);
    EXPECT_EQ(raw.Get32(query, 4), 0u);
    // An immediate one in a photospace goes the same way, and is gone afterwards.
    const std::uint32_t space = xie->IdBase() + 4;
    ASSERT_TRUE(xie->Run(xie->Request("CreatePhotospace", {{"id", space}})).empty());
    // The flo id 7 is outside the client's range and is still accepted: an immediate photoflo's id
    // has meaning only within its photospace.
    const Bytes immediate =
        xie->One(xie->Request("ExecuteImmediate",
                              {{"photospace", space}, {"floId", 7}, {"numElements", 1}, {"notify", 1}}, import));
    ASSERT_EQ(immediate.size(), 32u);
    EXPECT_EQ(xie::ParseEvent(raw, immediate).photospace, space);
    EXPECT_EQ(xie->One(xie->Request("QueryPhotoflo", {{"photospace", space}, {"floId", 7}}))[1], 3);
    // A photospace that does not exist is FloID.
    EXPECT_EQ(FloErrorOf(*xie, xie->Request("ExecuteImmediate", {{"photospace", space + 1}, {"floId", 7}})).floCode,
              9);
}

TEST_P(XieOnTheWire, ClientDataRequestsOnMissingOrIdlePhotoflosAreFloErrors)
{
    auto xie = Connect();
    RawClient& raw = xie->Raw();
    const std::uint32_t id = xie->IdBase() + 5;
    // This id has not been created yet, so the error is FloID, 9. Once the photoflo exists but is
    // idle, the same requests give FloAccess, 1, instead.
    xie::ErrorFields error = FloErrorOf(*xie, xie->Request("PutClientData", {{"floId", id}, {"element", 1}}));
    EXPECT_EQ(error.floCode, 9);
    EXPECT_EQ(error.resource, id);
    error = FloErrorOf(*xie, xie->Request("GetClientData", {{"floId", id}, {"element", 1}}));
    EXPECT_EQ(error.floCode, 9);
    const Bytes import = xie::Element(raw, "ImportClientLUT", {{"class", 1}, {"length0", 4}, {"levels0", 256}});
    ASSERT_TRUE(xie->Run(xie->Request("CreatePhotoflo", {{"floId", id}, {"numElements", 1}}, import)).empty());
    error = FloErrorOf(*xie, xie->Request("PutClientData", {{"floId", id}, {"element", 1}, {"byteCount", 4}},
                                          Bytes{1, 2, 3, 4}));
    // FloAccess goes out with its tag and type at 0, whatever the request named.
    EXPECT_EQ(error.floCode, 1);
    EXPECT_EQ(error.tag, 0);
    // The photoflo has no element 2, and the error is still FloAccess: that it is not running
    // counts before whether the element exists.
    error = FloErrorOf(*xie, xie->Request("GetClientData", {{"floId", id}, {"element", 2}, {"maxBytes", 8}}));
    EXPECT_EQ(error.floCode, 1);
    EXPECT_EQ(error.resource, id);
    // A byte count past the request is refused before anything is read.
    EXPECT_EQ(xie->ErrorOf(
                  xie->Request("PutClientData", {{"floId", id}, {"element", 1}, {"byteCount", 5}}, Bytes{1, 2, 3, 4})),
              16);
    // Await and Abort of a photoflo that does not run answer at once.
    EXPECT_TRUE(xie->Run(xie->Request("Await", {{"floId", id}})).empty());
    EXPECT_TRUE(xie->Run(xie->Request("Abort", {{"floId", id}})).empty());
    // The next photoflo id was never created and photospace 9 does not exist, and neither request
    // draws an error, unlike the client data requests above.
    EXPECT_TRUE(xie->Run(xie->Request("Await", {{"floId", id + 1}})).empty());
    EXPECT_TRUE(xie->Run(xie->Request("Abort", {{"photospace", 9}, {"floId", id}})).empty());
    const Bytes unknown = xie->One(xie->Request("QueryPhotoflo", {{"floId", id + 1}}));
    ASSERT_EQ(unknown.size(), 32u);
    EXPECT_EQ(unknown[1], 3);
    EXPECT_EQ(raw.Get32(unknown, 4), 0u);
    // Offset 8 holds the number of imports waiting for data and offset 10 the number of exports
    // holding some.
    EXPECT_EQ(raw.Get16(unknown, 8), 0u);
    EXPECT_EQ(raw.Get16(unknown, 10), 0u);
}

// 'l' and 'B' are the byte-order marks an X client opens its connection with. Each test runs once
// for each, and the lambda turns the mark into a readable suffix for the test name.
INSTANTIATE_TEST_SUITE_P(ByteOrders, XieOnTheWire, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

// The test server with the kit's elements in place of the element runtimes: photoflos run.
class XieKitOnTheWire : public XieOnTheWire {
protected:
    void SetUp() override
    {
        // The base SetUp is not called, so this one has to fill server itself.
        ovx::test::ServerProcessOptions options = testdev::TestServerOptions("rgb24");
        // The variable must be in the options before the process is built from them.
        options.environment.emplace_back(testdev::XieKitVariable, "1");
        server = std::make_unique<ovx::test::ServerProcess>(options);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // a running server.
        ASSERT_TRUE(server->Start()) << server->Failure();
    }

    // A kit element: type, length 2, source, client-data unit, band count.
    static Bytes Kit(const RawClient& raw, std::uint16_t type, std::uint16_t source, std::uint8_t unit = 1)
    {
        Bytes bytes(8, 0);
        raw.Put16(bytes, 0, type);
        // The length counts four-byte units, so 2 matches the 8 bytes allocated. raw supplies the
        // byte order, so elements must be built from a connection of the order they are sent in.
        raw.Put16(bytes, 2, 2);
        raw.Put16(bytes, 4, source);
        bytes[6] = unit;
        bytes[7] = 1;
        return bytes;
    }

    // The count is passed apart from the data so that a test can announce more bytes than it
    // sends.
    static Bytes Put(XieConnection& xie, std::uint32_t space, std::uint32_t flo, std::uint16_t tag, const Bytes& data,
                     bool final, std::uint32_t count)
    {
        return xie.Request(
            "PutClientData",
            {{"photospace", space}, {"floId", flo}, {"element", tag}, {"final", final ? 1u : 0u}, {"byteCount", count}},
            data);
    }
    // The usual form: a photoflo outside any photospace, with a count that matches the data.
    static Bytes Put(XieConnection& xie, std::uint32_t flo, std::uint16_t tag, const Bytes& data, bool final)
    {
        return Put(xie, 0, flo, tag, data, final, static_cast<std::uint32_t>(data.size()));
    }
    static Bytes Get(XieConnection& xie, std::uint32_t flo, std::uint16_t tag, std::uint32_t maximum)
    {
        return xie.Request("GetClientData", {{"floId", flo}, {"element", tag}, {"maxBytes", maximum}});
    }
};

TEST_P(XieKitOnTheWire, ClientDataGoesInAndComesOutWithItsBandStates)
{
    auto xie = Connect();
    RawClient& raw = xie->Raw();
    const std::uint32_t id = xie->IdBase() + 1;
    const Bytes elements = Concat({Kit(raw, 1, 0, 4), Kit(raw, 30, 1, 4)});
    ASSERT_TRUE(xie->Run(xie->Request("CreatePhotoflo", {{"floId", id}, {"numElements", 2}}, elements)).empty());
    ASSERT_TRUE(xie->Run(xie->Request("ExecutePhotoflo", {{"floId", id}, {"notify", 1}})).empty());
    Bytes query = xie->One(xie->Request("QueryPhotoflo", {{"floId", id}}));
    // One waiting import takes a two-byte tag and two bytes of padding behind the 32-byte reply,
    // which makes 36.
    ASSERT_EQ(query.size(), 36u);
    EXPECT_EQ(query[1], 2);
    EXPECT_EQ(raw.Get16(query, 8), 1u);
    EXPECT_EQ(raw.Get16(query, 32), 1u);

    ASSERT_TRUE(xie->Run(Put(*xie, id, 1, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, false)).empty());
    Bytes reply = xie->One(Get(*xie, id, 2, 8));
    ASSERT_EQ(reply.size(), 32u);
    EXPECT_EQ(reply[1], 3) << "open, nothing yet: the source gathers a standard strip";
    ASSERT_TRUE(xie->Run(Put(*xie, id, 1, Bytes{9, 10, 11, 12}, true)).empty());
    reply = xie->One(Get(*xie, id, 2, 3));
    ASSERT_EQ(reply.size(), 32u);
    // The maximum of 3 does not hold even one 4-byte unit. The state is 2, data left, and the next
    // request with room for 8 gets the bytes from the start, so nothing was lost.
    EXPECT_EQ(reply[1], 2) << "a maximum below the unit sends nothing";
    EXPECT_EQ(raw.Get32(reply, 8), 0u);
    reply = xie->One(Get(*xie, id, 2, 8));
    ASSERT_EQ(reply.size(), 40u);
    EXPECT_EQ(reply[1], 2);
    EXPECT_EQ(Bytes(reply.begin() + 32, reply.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // Only 4 of the 12 bytes are left. Taking them empties the export and ends the photoflo, so
    // the reply and the done event arrive together, which is why Run is used here and not One.
    const std::vector<Bytes> last = xie->Run(Get(*xie, id, 2, 8));
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0][1], 1);
    EXPECT_EQ(Bytes(last[0].begin() + 32, last[0].end()), (Bytes{9, 10, 11, 12}));
    EXPECT_EQ(last[1][0], xie->EventBase() + 4);
    EXPECT_EQ(last[1][1], 1);
    EXPECT_EQ(xie->One(xie->Request("QueryPhotoflo", {{"floId", id}}))[1], 1);
}

TEST_P(XieKitOnTheWire, QueryListsImportsWaitingAndExportsHoldingWithPads)
{
    auto xie = Connect();
    RawClient& raw = xie->Raw();
    const std::uint32_t id = xie->IdBase() + 2;
    // Elements are numbered from 1 in this order: the imports are 1 to 4 and the exports 5 to 8,
    // each export reading the import four places before it.
    const Bytes elements = Concat({Kit(raw, 1, 0), Kit(raw, 1, 0), Kit(raw, 1, 0), Kit(raw, 1, 0), Kit(raw, 30, 1),
                                   Kit(raw, 37, 2), Kit(raw, 37, 3), Kit(raw, 37, 4)});
    ASSERT_TRUE(xie->Run(xie->Request("CreatePhotoflo", {{"floId", id}, {"numElements", 8}}, elements)).empty());
    ASSERT_TRUE(xie->Run(xie->Request("ExecutePhotoflo", {{"floId", id}})).empty());
    // Only import 1 gets its data, so export 5 has something to hold while imports 2, 3 and 4
    // still wait.
    ASSERT_TRUE(xie->Run(Put(*xie, id, 1, Bytes{7}, true)).empty());
    const Bytes query = xie->One(xie->Request("QueryPhotoflo", {{"floId", id}}));
    // Three import tags take 6 bytes and are padded to 8, one export tag takes 2 and is padded to
    // 4: 32 + 12 is 44, and the length is 3 units.
    ASSERT_EQ(query.size(), 44u);
    EXPECT_EQ(query[1], 2);
    EXPECT_EQ(raw.Get32(query, 4), 3u);
    EXPECT_EQ(raw.Get16(query, 8), 3u);
    EXPECT_EQ(raw.Get16(query, 10), 1u);
    // Both zeros are padding: the one after tag 4 closes the import list, the one after tag 5 the
    // export list.
    const std::vector<std::uint32_t> tags = {2, 3, 4, 0, 5, 0};
    for (std::size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(raw.Get16(query, 32 + 2 * i), tags[i]) << i;
}

TEST_P(XieKitOnTheWire, DestroyingAPhotospaceEndsItsImmediateFlosWithoutEvents)
{
    auto xie = Connect();
    RawClient& raw = xie->Raw();
    const std::uint32_t space = xie->IdBase() + 3;
    ASSERT_TRUE(xie->Run(xie->Request("CreatePhotospace", {{"id", space}})).empty());
    const Bytes elements = Concat({Kit(raw, 1, 0), Kit(raw, 30, 1)});
    // No client data is sent to either photoflo, so both are still running when the photospace
    // goes.
    for (std::uint32_t flo : {1u, 2u})
        ASSERT_TRUE(xie->Run(xie->Request("ExecuteImmediate",
                                          {{"photospace", space}, {"floId", flo}, {"numElements", 2}, {"notify", 1}},
                                          elements))
                        .empty());
    // The id of one that still runs is FloID.
    EXPECT_EQ(FloErrorOf(*xie, xie->Request("ExecuteImmediate",
                                            {{"photospace", space}, {"floId", 2}, {"numElements", 2}}, elements))
                  .floCode,
              9);
    // Both photoflos asked to be notified, so the empty answer shows that ending them this way
    // sends no event.
    EXPECT_TRUE(xie->Run(xie->Request("DestroyPhotospace", {{"id", space}})).empty());
    EXPECT_EQ(xie->One(xie->Request("QueryPhotoflo", {{"photospace", space}, {"floId", 1}}))[1], 3);
}

TEST_P(XieKitOnTheWire, ACountPastTheRequestIsBadLengthAndTheRunGoesOn)
{
    auto xie = Connect();
    RawClient& raw = xie->Raw();
    const std::uint32_t id = xie->IdBase() + 4;
    const Bytes elements = Concat({Kit(raw, 1, 0), Kit(raw, 30, 1)});
    ASSERT_TRUE(xie->Run(xie->Request("CreatePhotoflo", {{"floId", id}, {"numElements", 2}}, elements)).empty());
    ASSERT_TRUE(xie->Run(xie->Request("ExecutePhotoflo", {{"floId", id}})).empty());
    // The count says 5 where 4 bytes follow, so the request is refused with BadLength.
    EXPECT_EQ(xie->ErrorOf(Put(*xie, 0, id, 1, Bytes{1, 2, 3, 4}, true, 5)), 16);
    EXPECT_EQ(xie->One(xie->Request("QueryPhotoflo", {{"floId", id}}))[1], 2);
    ASSERT_TRUE(xie->Run(Put(*xie, id, 1, Bytes{1, 2, 3, 4}, true)).empty());
    // The reply carries just the 4 bytes sent after the refusal, so none of the refused data got
    // in. Execute did not ask for notification, so no event follows and One is enough.
    const Bytes reply = xie->One(Get(*xie, id, 2, 64));
    ASSERT_EQ(reply.size(), 36u);
    EXPECT_EQ(reply[1], 1);
}

TEST_P(XieKitOnTheWire, AnotherClientsExecuteOfARunningFloIsRefusedAndTheRunCompletes)
{
    auto owner = Connect();
    auto other = Connect();
    RawClient& raw = owner->Raw();
    const std::uint32_t id = owner->IdBase() + 5;
    const Bytes elements = Concat({Kit(raw, 1, 0), Kit(raw, 30, 1)});
    ASSERT_TRUE(owner->Run(owner->Request("CreatePhotoflo", {{"floId", id}, {"numElements", 2}}, elements)).empty());
    ASSERT_TRUE(owner->Run(owner->Request("ExecutePhotoflo", {{"floId", id}, {"notify", 1}})).empty());
    // The second client names the owner's id and gets FloAccess, 1, not FloID, 9: it finds the
    // photoflo and is refused because a run is under way.
    EXPECT_EQ(FloErrorOf(*other, other->Request("ExecutePhotoflo", {{"floId", id}})).floCode, 1);
    ASSERT_TRUE(owner->Run(Put(*owner, id, 1, Bytes{4, 3, 2, 1}, true)).empty());
    const std::vector<Bytes> answers = owner->Run(Get(*owner, id, 2, 4));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(Bytes(answers[0].begin() + 32, answers[0].end()), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(answers[1][1], 1) << "done, no error";
}

TEST_P(XieKitOnTheWire, TwoClientsLongPhotoflosTakeTurnsAndBothComeOutWhole)
{
    // Each client's data starts a run of many strips through a slow element; the second
    // client's request comes while the first run goes on, and both runs complete unchanged.
    std::unique_ptr<XieConnection> clients[2] = {Connect(), Connect()};
    Bytes data[2];
    std::uint32_t ids[2];
    for (int c = 0; c < 2; ++c) {
        XieConnection& xie = *clients[c];
        RawClient& raw = xie.Raw();
        ids[c] = xie.IdBase() + 6;
        const Bytes elements = Concat({Kit(raw, 1, 0), Kit(raw, 28, 1), Kit(raw, 30, 2)});
        ASSERT_TRUE(xie.Run(xie.Request("CreatePhotoflo", {{"floId", ids[c]}, {"numElements", 3}}, elements)).empty());
        ASSERT_TRUE(xie.Run(xie.Request("ExecutePhotoflo", {{"floId", ids[c]}})).empty());
        data[c].resize(12 * 8192);
        // The two patterns differ, so bytes that cross from one run into the other would show:
        // byte 2 is 14 for the first client and 27 for the second.
        for (std::size_t i = 0; i < data[c].size(); ++i)
            data[c][i] = static_cast<std::uint8_t>(i * (c == 0 ? 7 : 13) + c);
    }
    // Write returns without waiting for the server's answer, as Run would, so the second client's
    // request can arrive while this run is under way.
    ASSERT_TRUE(clients[0]->Raw().Write(Put(*clients[0], ids[0], 1, data[0], true)));
    // The request above did not go through Run, so it is counted by hand to keep the connection's
    // sequence numbers right.
    clients[0]->CountRequest();
    ASSERT_TRUE(clients[1]->Run(Put(*clients[1], ids[1], 1, data[1], true)).empty());
    // This round trip catches up with the request written above. Exactly one answer, the query's
    // own, means that the earlier data drew no error.
    ASSERT_TRUE(clients[0]->Run(clients[0]->Request("QueryPhotoflo", {{"floId", ids[0]}})).size() == 1);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c == 0 ? "first client" : "second client");
        XieConnection& xie = *clients[c];
        Bytes out;
        // The 98304 bytes need at least 12 replies of 8192. A reply may come back empty while
        // strips are still on their way, hence the many tries; the limit turns a stalled run into
        // a failed comparison instead of an endless loop.
        for (int tries = 0; tries < 1000 && out.size() < data[c].size(); ++tries) {
            const std::vector<Bytes> answers = xie.Run(Get(xie, ids[c], 3, 8192));
            ASSERT_FALSE(answers.empty());
            ASSERT_EQ(answers[0][0], 1) << "a reply";
            // The byte count at offset 8 decides how much is taken, because a reply is padded to
            // four bytes and the padding must not get into the output.
            out.insert(out.end(), answers[0].begin() + 32,
                       answers[0].begin() + 32 + static_cast<long>(xie.Raw().Get32(answers[0], 8)));
        }
        EXPECT_EQ(out, data[c]);
        EXPECT_EQ(xie.One(xie.Request("QueryPhotoflo", {{"floId", ids[c]}}))[1], 1) << "done";
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, XieKitOnTheWire, ::testing::Values('l', 'B'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return std::string(info.param == 'l' ? "LsbFirst" : "MsbFirst");
                         });

}  // namespace
