// Properties, selections and the extension list on the wire, the resource file included.

#include <cstdint>
#include <fstream>
#include <string>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/temporary_directory.h"

namespace wire {
namespace {

// Builds core X11 requests byte by byte, sends them to a server started for each test, and checks
// the replies, errors and events about properties, selections and extensions. Free functions lay
// out the requests. The fixture keeps one connection, the root window and the id base, which Start
// must fill before its other helpers are used. Requests without a reply go through ErrorOf, which
// sends a second request as a fence, while requests with a reply go through Ask or Get. Events
// share the stream with replies, so a test that provokes one must read it at the right place.
constexpr std::uint32_t AtomAtom = 4;
constexpr std::uint32_t CardinalAtom = 6;
constexpr std::uint32_t IntegerAtom = 19;
constexpr std::uint32_t ResourceManagerAtom = 23;
constexpr std::uint32_t StringAtom = 31;
// Selections are named by atoms, and these two are predefined, so they need no InternAtom.
constexpr std::uint32_t PrimaryAtom = 1;
constexpr std::uint32_t SecondaryAtom = 2;

// The request length counts 4-byte units: six for the header plus the data rounded up. "hello"
// gives 6 + 2 = 8 units and an item count of 5. The data is copied as it is, so 16-bit and 32-bit
// items must already be in the client's byte order.
Bytes ChangeProperty(const RawClient& c, std::uint8_t mode, std::uint32_t window, std::uint32_t name,
                     std::uint32_t type, std::uint8_t format, const Bytes& data)
{
    // The format must be at least 8, or this divides by zero. Tests of a bad format or count
    // therefore build a valid request and overwrite its bytes afterwards.
    const std::uint32_t count = static_cast<std::uint32_t>(data.size() / (format / 8));
    Bytes request = c.Request(18, static_cast<std::uint16_t>(6 + (data.size() + 3) / 4), mode);
    c.Put32(request, 4, window);
    c.Put32(request, 8, name);
    c.Put32(request, 12, type);
    request[16] = format;
    c.Put32(request, 20, count);
    std::copy(data.begin(), data.end(), request.begin() + 24);
    return request;
}

// Offset and length count 4-byte units whatever the property's format, and type 0 accepts any
// type. The server honours remove only when the read reaches the end of the value.
Bytes GetProperty(const RawClient& c, std::uint32_t window, std::uint32_t name, std::uint32_t type,
                  std::uint32_t offset, std::uint32_t length, bool remove = false)
{
    Bytes request = c.Request(20, 6, remove ? 1 : 0);
    c.Put32(request, 4, window);
    c.Put32(request, 8, name);
    c.Put32(request, 12, type);
    c.Put32(request, 16, offset);
    c.Put32(request, 20, length);
    return request;
}

// Serves the requests whose body is just a window and an atom, such as opcode 19, DeleteProperty.
Bytes WindowAndAtom(const RawClient& c, std::uint8_t opcode, std::uint32_t window, std::uint32_t atom)
{
    Bytes request = c.Request(opcode, 3);
    c.Put32(request, 4, window);
    c.Put32(request, 8, atom);
    return request;
}

// The delta is signed and travels as its 16-bit pattern, so -1 is sent as 0xFFFF. Each atom adds
// one unit to the three of the header.
Bytes RotateProperties(const RawClient& c, std::uint32_t window, std::int16_t delta,
                       const std::vector<std::uint32_t>& atoms)
{
    Bytes request = c.Request(114, static_cast<std::uint16_t>(3 + atoms.size()));
    c.Put32(request, 4, window);
    c.Put16(request, 8, static_cast<std::uint16_t>(atoms.size()));
    c.Put16(request, 10, static_cast<std::uint16_t>(delta));
    for (std::size_t i = 0; i < atoms.size(); ++i)
        c.Put32(request, 12 + 4 * i, atoms[i]);
    return request;
}

// Window 0 gives the selection up, and time 0 is CurrentTime, which the server replaces with its
// own clock.
Bytes SetSelectionOwner(const RawClient& c, std::uint32_t window, std::uint32_t selection, std::uint32_t time)
{
    Bytes request = c.Request(22, 4);
    c.Put32(request, 4, window);
    c.Put32(request, 8, selection);
    c.Put32(request, 12, time);
    return request;
}

Bytes GetSelectionOwner(const RawClient& c, std::uint32_t selection)
{
    Bytes request = c.Request(23, 2);
    c.Put32(request, 4, selection);
    return request;
}

// Success has no reply: the result is an event, sent to the owner if there is one and otherwise
// back to the requestor.
Bytes ConvertSelection(const RawClient& c, std::uint32_t requestor, std::uint32_t selection, std::uint32_t target,
                       std::uint32_t property, std::uint32_t time)
{
    Bytes request = c.Request(24, 6);
    c.Put32(request, 4, requestor);
    c.Put32(request, 8, selection);
    c.Put32(request, 12, target);
    c.Put32(request, 16, property);
    c.Put32(request, 20, time);
    return request;
}

// The caller gives the length, so that a test can send a wrong one. It must leave room for 8 bytes
// plus the name: "XC-MISC" has 7 characters and needs 2 + 2 = 4 units.
Bytes QueryExtension(const RawClient& c, const std::string& name, std::uint16_t units)
{
    Bytes request = c.Request(98, units);
    c.Put16(request, 4, static_cast<std::uint16_t>(name.size()));
    std::copy(name.begin(), name.end(), request.begin() + 8);
    return request;
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// One decoded GetProperty answer. A kind of 0xFF means that no complete answer arrived; for an
// error only kind, code and type are filled, and the rest stay zero or empty.
struct PropertyAnswer {
    std::uint8_t kind = 0xFF;  // 1 reply, 0 error
    std::uint8_t code = 0;  // format, or the error code
    std::uint32_t type = 0;  // or the error value
    std::uint32_t bytesAfter = 0;
    std::uint32_t items = 0;
    std::string data;
};

class Properties : public WireTest {
protected:
    // Called by each test rather than from SetUp, because some tests need their own server
    // configuration. The screen count is asserted first since the root is taken from screens[0].
    void Start(std::vector<std::pair<std::string, std::string>> configuration = {})
    {
        StartServer(std::move(configuration));
        SetupAnswer answer;
        client = Connected('l', &answer);
        ASSERT_EQ(answer.screens.size(), 1u);
        root = answer.screens[0].root;
        idBase = answer.idBase;
    }

    // An InputOutput child of the root; its id, or 0 when the server refused it.
    std::uint32_t MakeWindow(std::uint32_t idLow, std::int16_t x, std::int16_t y, std::uint16_t width,
                             std::uint16_t height, std::uint16_t border)
    {
        // The low part must differ for each window of a test, because an id already in use is
        // refused.
        const std::uint32_t window = idBase | idLow;
        Bytes create = client->Request(1, 8);
        client->Put32(create, 4, window);
        client->Put32(create, 8, root);
        client->Put16(create, 12, static_cast<std::uint16_t>(x));
        client->Put16(create, 14, static_cast<std::uint16_t>(y));
        client->Put16(create, 16, width);
        client->Put16(create, 18, height);
        client->Put16(create, 20, border);
        client->Put16(create, 22, 1);
        // CreateWindow has no reply, so success is known only from the fence in ErrorOf.
        return ErrorOf(create) == 0 ? window : 0;
    }

    // Sends the request and reads one answer.
    Bytes Ask(RawClient& c, const Bytes& request)
    {
        // A function that returns a value cannot use ASSERT, so a failed write or read is recorded
        // and the test goes on. Callers that index into the answer should check its size first
        // where it may be short.
        Bytes answer;
        EXPECT_TRUE(c.Write(request));
        EXPECT_TRUE(c.ReadAnswer(&answer));
        return answer;
    }
    Bytes Ask(const Bytes& request) { return Ask(*client, request); }

    // Reads a property of the root window through the fixture's own client and turns the answer
    // into host values.
    PropertyAnswer Get(std::uint32_t name, std::uint32_t type, std::uint32_t offset, std::uint32_t length,
                       bool remove = false)
    {
        const Bytes answer = Ask(GetProperty(*client, root, name, type, offset, length, remove));
        PropertyAnswer got;
        if (answer.size() < 32)
            return got;
        got.kind = answer[0];
        got.code = answer[1];
        // An error carries the offending value at byte 4, where a reply has its length, so the two
        // layouts must be told apart before anything else is decoded.
        if (got.kind == 0) {
            got.type = client->Get32(answer, 4);
            return got;
        }
        got.type = client->Get32(answer, 8);
        got.bytesAfter = client->Get32(answer, 12);
        got.items = client->Get32(answer, 16);
        // The format is in bits: 5 items of format 32 make 20 bytes. An absent property has format
        // 0 and so gives no bytes.
        const std::size_t bytes = got.items * (got.code / 8u);
        // The value is padded to a multiple of 4 on the wire, so ten bytes arrive as twelve.
        // Copying just the computed size drops the padding.
        if (answer.size() >= 32 + bytes)
            got.data.assign(answer.begin() + 32, answer.begin() + 32 + static_cast<std::ptrdiff_t>(bytes));
        return got;
    }

    // Requests that answer nothing when they succeed, followed by a GetAtomName as a fence:
    // the error code, or 0 when the fence's reply came first.
    int ErrorOf(RawClient& c, const Bytes& request, std::uint32_t* value = nullptr)
    {
        // The server answers one client's requests in order, so an error for this request must
        // come before the reply to the GetAtomName. Atom 1 is predefined, which makes that reply
        // certain.
        EXPECT_TRUE(c.Write(request));
        const Bytes answer = Ask(c, GetAtomName(c, 1));
        // Whatever is not an error counts as the fence. An event would be mistaken for it and
        // leave the real reply unread, so requests that send this client an event must use Write
        // and ReadAnswer instead.
        if (answer.size() < 32 || answer[0] != 0)
            return 0;
        if (value != nullptr)
            *value = c.Get32(answer, 4);
        // After an error the fence's reply is still on its way. Without this read the next Ask
        // would receive it as its own answer.
        Bytes fence;
        EXPECT_TRUE(c.ReadAnswer(&fence));
        return answer[1];
    }
    int ErrorOf(const Bytes& request, std::uint32_t* value = nullptr) { return ErrorOf(*client, request, value); }

    // Atoms belong to the whole server, so an id obtained here is also valid in requests from a
    // test's second client.
    std::uint32_t Intern(const std::string& name)
    {
        const Bytes reply = Ask(InternAtom(*client, name));
        return reply.size() >= 32 ? client->Get32(reply, 8) : 0;
    }

    std::unique_ptr<RawClient> client;
    std::uint32_t root = 0;
    std::uint32_t idBase = 0;
};

TEST_F(Properties, SetReadListAndRemoveAProperty)
{
    Start();
    const std::uint32_t test = Intern("TEST");
    EXPECT_EQ(ErrorOf(ChangeProperty(*client, 0, root, test, StringAtom, 8, Text("hello"))), 0);
    PropertyAnswer got = Get(test, 0, 0, 1000);
    EXPECT_EQ(got.kind, 1);
    EXPECT_EQ(got.type, StringAtom);
    EXPECT_EQ(got.code, 8);
    EXPECT_EQ(got.data, "hello");

    // Newest first.
    const std::uint32_t other = Intern("OTHER");
    // Eight bytes in format 32 are two items.
    EXPECT_EQ(ErrorOf(ChangeProperty(*client, 0, root, other, IntegerAtom, 32, Bytes(8, 1))), 0);
    Bytes list = client->Request(21, 2);
    client->Put32(list, 4, root);
    const Bytes names = Ask(list);
    ASSERT_GE(names.size(), 32u);
    ASSERT_EQ(client->Get16(names, 8), 2);
    // The 32-byte header plus two atoms of 4 bytes each.
    ASSERT_EQ(names.size(), 40u);
    EXPECT_EQ(client->Get32(names, 32), other);
    EXPECT_EQ(client->Get32(names, 36), test);

    EXPECT_EQ(ErrorOf(WindowAndAtom(*client, 19, root, test)), 0);
    got = Get(test, 0, 0, 1000);
    // Reading an absent property is not an error: the reply has type None and format 0.
    EXPECT_EQ(got.type, 0u);
    EXPECT_EQ(got.code, 0);
    // Deleting an absent name succeeds.
    EXPECT_EQ(ErrorOf(WindowAndAtom(*client, 19, root, test)), 0);
}

TEST_F(Properties, GetPropertyOffsetsLengthsAndDelete)
{
    Start();
    const std::uint32_t name = Intern("TEN");
    const auto setTen = [&] {
        EXPECT_EQ(ErrorOf(ChangeProperty(*client, 0, root, name, StringAtom, 8, Text("0123456789"))), 0);
    };
    setTen();
    // The value is ten bytes long. Offset 1 with length 1 starts at byte 4 and returns 4 bytes,
    // "4567", leaving 10 - 8 = 2. The huge length would become 0 if multiplied by 4 in 32 bits.
    // The order matters: just the last case both asks for deletion and reaches the end, so the
    // property survives until then.
    const struct {
        const char* what;
        std::uint32_t offset, length;
        bool remove;
        std::uint32_t bytesAfter;
        std::string data;
        bool stays;
    } cases[] = {
        {"nothing asked", 0, 0, false, 10, "", true},
        {"nothing asked, with delete", 0, 0, true, 10, "", true},
        {"a middle part", 1, 1, false, 2, "4567", true},
        {"the last two bytes", 2, 1, false, 0, "89", true},
        {"the rest of a huge length", 1, 0x40000000, false, 0, "456789", true},
        {"the last two bytes, with delete", 2, 1, true, 0, "89", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PropertyAnswer got = Get(name, 0, c.offset, c.length, c.remove);
        EXPECT_EQ(got.kind, 1);
        EXPECT_EQ(got.type, StringAtom);
        EXPECT_EQ(got.bytesAfter, c.bytesAfter);
        EXPECT_EQ(got.data, c.data);
        // A second read without delete shows whether the property is still there; type 0 means it
        // is gone.
        EXPECT_EQ(Get(name, 0, 0, 100).type, c.stays ? StringAtom : 0u);
    }

    // The last case deleted the property, so it is set again before the offset error is tried.
    setTen();
    // Offset 3 is byte 12, past the end of ten bytes. Offset 2, byte 8, was still valid above.
    PropertyAnswer got = Get(name, 0, 3, 1);
    EXPECT_EQ(got.kind, 0);
    EXPECT_EQ(got.code, 2);  // BadValue
    EXPECT_EQ(got.type, 3u);  // the offset

    // A wrong type reports the whole length and deletes nothing.
    const std::uint32_t five = Intern("FIVE");
    EXPECT_EQ(ErrorOf(ChangeProperty(*client, 0, root, five, CardinalAtom, 32, Bytes(20, 7))), 0);
    // The stored type is CARDINAL, so asking for STRING returns the real type and format with no
    // items. The delete flag is set here to show that a mismatch cancels it.
    got = Get(five, StringAtom, 0, 100, true);
    EXPECT_EQ(got.kind, 1);
    EXPECT_EQ(got.type, CardinalAtom);
    EXPECT_EQ(got.code, 32);
    EXPECT_EQ(got.bytesAfter, 20u);
    EXPECT_EQ(got.items, 0u);
    EXPECT_EQ(Get(five, 0, 0, 100).items, 5u);
}

TEST_F(Properties, ADeletingReadReportsTheDeletionBeforeItsReply)
{
    Start();
    // ChangeWindowAttributes on the root, so that this client hears of every property change
    // there.
    Bytes select = client->Request(2, 4);
    client->Put32(select, 4, root);
    client->Put32(select, 8, 0x800);  // event mask
    client->Put32(select, 12, 0x400000);  // PropertyChange
    if (ErrorOf(select) != 0)
        GTEST_SKIP() << "the server does not select events on windows yet";
    const std::uint32_t name = Intern("TEN");
    // Written directly instead of through ErrorOf, which would take the PropertyNotify for its
    // fence.
    ASSERT_TRUE(client->Write(ChangeProperty(*client, 0, root, name, StringAtom, 8, Text("0123456789"))));
    Bytes answer;
    ASSERT_TRUE(client->ReadAnswer(&answer));
    EXPECT_EQ(answer[0], 28);
    EXPECT_EQ(client->Get32(answer, 4), root);
    EXPECT_EQ(client->Get32(answer, 8), name);
    EXPECT_EQ(answer[16], 0);  // NewValue

    // Offset 2 and length 1 cover the last two bytes, so the read reaches the end and deletes. The
    // event must be read first and the reply after it.
    ASSERT_TRUE(client->Write(GetProperty(*client, root, name, 0, 2, 1, true)));
    ASSERT_TRUE(client->ReadAnswer(&answer));
    EXPECT_EQ(answer[0], 28);
    EXPECT_EQ(answer[16], 1);  // Deleted
    ASSERT_TRUE(client->ReadAnswer(&answer));
    EXPECT_EQ(answer[0], 1);
    // Here the raw answer is compared, so the two padding bytes after "89" are part of the
    // expected text.
    EXPECT_EQ(std::string(answer.begin() + 32, answer.end()), std::string("89\0\0", 4));
    // Deleting an absent name sends nothing: the next answer is the reply that follows.
    ASSERT_TRUE(client->Write(WindowAndAtom(*client, 19, root, name)));
    // A stray event would be read first and show kind 28; kind 1 proves that the reply came next.
    EXPECT_EQ(Get(name, 0, 0, 1).kind, 1);
}

TEST_F(Properties, ChangeModesFormatsAndLengths)
{
    Start();
    const std::uint32_t name = Intern("MODES");
    EXPECT_EQ(ErrorOf(ChangeProperty(*client, 0, root, name, StringAtom, 8, Text("ab"))), 0);
    // Append and prepend must match the stored format and type. This one differs in format, the
    // next one in type, and both leave "ab" untouched.
    EXPECT_EQ(ErrorOf(ChangeProperty(*client, 2, root, name, StringAtom, 16, Bytes{1, 0})), 8);  // BadMatch
    EXPECT_EQ(ErrorOf(ChangeProperty(*client, 1, root, name, IntegerAtom, 8, Text("x"))), 8);
    // Mode 1 puts the data in front and mode 2 behind: "ab" becomes "xab" and then "xabyz".
    EXPECT_EQ(ErrorOf(ChangeProperty(*client, 1, root, name, StringAtom, 8, Text("x"))), 0);
    EXPECT_EQ(ErrorOf(ChangeProperty(*client, 2, root, name, StringAtom, 8, Text("yz"))), 0);
    EXPECT_EQ(Get(name, 0, 0, 10).data, "xabyz");
    // Adding no data is accepted and leaves the value alone.
    EXPECT_EQ(ErrorOf(ChangeProperty(*client, 1, root, name, StringAtom, 8, Bytes{})), 0);
    EXPECT_EQ(Get(name, 0, 0, 10).data, "xabyz");
    // Replace, unlike the other two modes, may change the type and the format. Four bytes in
    // format 16 are two items.
    EXPECT_EQ(ErrorOf(ChangeProperty(*client, 0, root, name, IntegerAtom, 16, Bytes{1, 0, 2, 0})), 0);
    PropertyAnswer got = Get(name, 0, 0, 10);
    EXPECT_EQ(got.type, IntegerAtom);
    EXPECT_EQ(got.code, 16);
    EXPECT_EQ(got.items, 2u);

    Bytes mode3 = ChangeProperty(*client, 3, root, name, StringAtom, 8, Text("a"));
    Bytes format12 = ChangeProperty(*client, 0, root, name, StringAtom, 8, Text("a"));
    format12[16] = 12;
    Bytes tooMany = ChangeProperty(*client, 0, root, name, StringAtom, 8, Text("a"));
    client->Put32(tooMany, 20, 0x3FFFFFFA);
    Bytes disagreeing = ChangeProperty(*client, 0, root, name, StringAtom, 8, Text("abcde"));
    // The request was built for 5 bytes, which is 6 + 2 = 8 units. A count of 9 needs 9 units,
    // whereas 6 to 8 would still fit the padded length.
    client->Put32(disagreeing, 20, 9);
    const std::uint32_t badAtom = 0x7FFFFFF;
    const struct {
        const char* what;
        Bytes request;
        int error;
        std::uint32_t value;
    } errors[] = {
        {"mode 3", mode3, 2, 3},
        {"format 12", format12, 2, 12},
        {"too many items", tooMany, 16, 0},
        {"a count the length disagrees with", disagreeing, 16, 0},
        {"no such window", ChangeProperty(*client, 0, 0x1234567, name, StringAtom, 8, Text("a")), 3, 0x1234567},
        {"an invalid type", ChangeProperty(*client, 0, root, name, badAtom, 8, Text("a")), 5, badAtom},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.what);
        std::uint32_t value = 0;
        EXPECT_EQ(ErrorOf(c.request, &value), c.error);
        // BadLength carries no offending value, so the value is compared for the other errors
        // alone.
        if (c.error != 16) {
            EXPECT_EQ(value, c.value);
        }
    }
    // None of the failed requests touched the property: it still holds the two 16-bit items.
    EXPECT_EQ(Get(name, 0, 0, 10).items, 2u);
}

TEST_F(Properties, RotateMovesValuesAlongTheNames)
{
    Start();
    const std::uint32_t p = Intern("P"), q = Intern("Q"), r = Intern("R");
    for (const auto& [atom, value] : {std::pair{p, "p"}, std::pair{q, "q"}, std::pair{r, "r"}})
        ASSERT_EQ(ErrorOf(ChangeProperty(*client, 0, root, atom, StringAtom, 8, Text(value))), 0);
    const auto values = [&] { return Get(p, 0, 0, 1).data + Get(q, 0, 0, 1).data + Get(r, 0, 0, 1).data; };

    // Each value moves delta places along the list, modulo its size. With -1, q's value goes to P,
    // r's to Q and p's wraps round to R, giving "qrp".
    EXPECT_EQ(ErrorOf(RotateProperties(*client, root, -1, {p, q, r})), 0);
    EXPECT_EQ(values(), "qrp");
    // Three places among three names is a full turn, so this and the delta of 0 change nothing.
    EXPECT_EQ(ErrorOf(RotateProperties(*client, root, 3, {p, q, r})), 0);
    EXPECT_EQ(ErrorOf(RotateProperties(*client, root, 0, {p, q, r})), 0);
    EXPECT_EQ(values(), "qrp");
    // A repeated name and a name without a property on the window are both BadMatch, while an
    // invalid atom is BadAtom with the atom as its value. The last check shows that no failed
    // rotation moved anything.
    EXPECT_EQ(ErrorOf(RotateProperties(*client, root, 1, {p, q, p})), 8);
    EXPECT_EQ(ErrorOf(RotateProperties(*client, root, 1, {p, Intern("ABSENT")})), 8);
    std::uint32_t value = 0;
    EXPECT_EQ(ErrorOf(RotateProperties(*client, root, 1, {p, 0x7FFFFFF}), &value), 5);
    EXPECT_EQ(value, 0x7FFFFFFu);
    EXPECT_EQ(values(), "qrp");
}

TEST_F(Properties, ItemsKeepTheirValuesAcrossByteOrders)
{
    Start();
    auto msb = Connected('B');
    const std::uint32_t shorts = Intern("SHORTS"), longs = Intern("LONGS");
    Bytes sixteen(4), thirtyTwo(8);
    // The items are laid out in the big-endian client's order, and the server has to swap them by
    // format: 2 bytes at a time for format 16 and 4 for format 32.
    msb->Put16(sixteen, 0, 0x0102);
    msb->Put16(sixteen, 2, 0xA0B0);
    msb->Put32(thirtyTwo, 0, 0x01020304);
    msb->Put32(thirtyTwo, 4, 0xCAFEF00D);
    EXPECT_EQ(ErrorOf(*msb, ChangeProperty(*msb, 0, root, shorts, IntegerAtom, 16, sixteen)), 0);
    EXPECT_EQ(ErrorOf(*msb, ChangeProperty(*msb, 0, root, longs, IntegerAtom, 32, thirtyTwo)), 0);
    // Both clients must decode the same numbers, each with its own byte order, though the bytes on
    // the wire differ.
    for (RawClient* reader : {msb.get(), client.get()}) {
        SCOPED_TRACE(reader->MsbFirst() ? "MSB reader" : "LSB reader");
        Bytes answer = Ask(*reader, GetProperty(*reader, root, shorts, 0, 0, 10));
        ASSERT_EQ(answer.size(), 36u);
        EXPECT_EQ(reader->Get32(answer, 16), 2u);
        EXPECT_EQ(reader->Get16(answer, 32), 0x0102);
        EXPECT_EQ(reader->Get16(answer, 34), 0xA0B0);
        answer = Ask(*reader, GetProperty(*reader, root, longs, 0, 0, 10));
        ASSERT_EQ(answer.size(), 40u);
        EXPECT_EQ(reader->Get32(answer, 32), 0x01020304u);
        EXPECT_EQ(reader->Get32(answer, 36), 0xCAFEF00Du);
        Bytes list = reader->Request(21, 2);
        reader->Put32(list, 4, root);
        answer = Ask(*reader, list);
        ASSERT_EQ(answer.size(), 40u);
        EXPECT_EQ(reader->Get16(answer, 8), 2);
        // The newest property is listed first, and LONGS was set after SHORTS.
        EXPECT_EQ(reader->Get32(answer, 32), longs);
        EXPECT_EQ(reader->Get32(answer, 36), shorts);
    }
    // The list of names is bytes: only the reply's length is turned around.
    const Bytes extensions = Ask(*msb, msb->Request(99, 1));
    ASSERT_GE(extensions.size(), 32u);
    // The reply length at byte 4 counts the 4-byte units after the 32-byte header. Read in the
    // wrong order it would not match the size received.
    EXPECT_EQ(extensions.size(), 32 + std::size_t{msb->Get32(extensions, 4)} * 4);
    ASSERT_GT(extensions[1], 0);
    // Each name in the list is a length byte followed by its characters, so the first name starts
    // at byte 33.
    const std::size_t first = extensions.size() > 32 ? extensions[32] : 0;
    ASSERT_GE(extensions.size(), 33 + first);
    EXPECT_FALSE(
        std::string(extensions.begin() + 33, extensions.begin() + 33 + static_cast<std::ptrdiff_t>(first)).empty());
}

TEST_F(Properties, XwininfoShowsWindowsNamedByTheirProperties)
{
    Start();
    // The window is not mapped, which the check for IsUnMapped below depends on. The position,
    // size and border are the numbers looked for in the tool's output.
    const std::uint32_t window = MakeWindow(1, 10, 20, 100, 50, 2);
    ASSERT_NE(window, 0u);
    constexpr std::uint32_t WmName = 39;
    ASSERT_EQ(ErrorOf(ChangeProperty(*client, 0, window, WmName, StringAtom, 8, Text("first"))), 0);

    ToolOutput out = RunClientTool(server->Display(), "xwininfo -root -tree");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("\"first\""), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("100x50+10+20"), std::string::npos) << out.text;
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", window);
    out = RunClientTool(server->Display(), std::string("xwininfo -all -id ") + id);
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("\"first\""), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("Width: 100"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("Border width: 2"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("Map State: IsUnMapped"), std::string::npos) << out.text;
    out = RunClientTool(server->Display(), "xwininfo -root");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("(the root window)"), std::string::npos) << out.text;
}

TEST_F(Properties, TheResourceFileBecomesResourceManager)
{
    TemporaryDirectory directory;
    const std::string path = directory.File("xdefaults");
    // The NUL is added as a separate character, because a string built from one literal would end
    // there. The text after it shows that the property holds the whole file.
    const std::string text = std::string("*background: gray\nxterm*font: fixed\n") + '\0' + "tail";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server starts and reads it.
    std::ofstream(path, std::ios::binary) << text;
    Start({{"EnableResourceLoad", "1"}, {"ResourceFile", path}});
    const PropertyAnswer got = Get(ResourceManagerAtom, 0, 0, 1000);
    EXPECT_EQ(got.type, StringAtom);
    EXPECT_EQ(got.code, 8);
    EXPECT_EQ(got.data, text);
    // The trace keeps the text as an escaped line, up to its first NUL.
    EXPECT_NE(TraceText().find("Loading resources from <" + path + ">\\n*background: gray\\nxterm*font: fixed\\n\"\n"),
              std::string::npos)
        << TraceText();
}

TEST_F(Properties, AMissingResourceFileLeavesNoPropertyAndNoMessage)
{
    TemporaryDirectory directory;
    const std::string path = directory.File("absent");
    // Loading is enabled and the path is set, but no file was created there, so this covers a
    // failed open and not a disabled option.
    Start({{"EnableResourceLoad", "1"}, {"ResourceFile", path}});
    EXPECT_EQ(Get(ResourceManagerAtom, 0, 0, 1000).type, 0u);
    EXPECT_EQ(TraceText().find("Loading resources"), std::string::npos);
}

TEST_F(Properties, SelectionsBetweenTwoClients)
{
    Start();
    auto other = Connected();
    const std::uint32_t target = Intern("TARGET");
    Bytes answer = Ask(GetSelectionOwner(*client, PrimaryAtom));
    EXPECT_EQ(client->Get32(answer, 8), 0u);

    // Without an owner the requester hears at once, with its own time.
    EXPECT_TRUE(other->Write(ConvertSelection(*other, root, PrimaryAtom, target, AtomAtom, 4242)));
    // The answer is a SelectionNotify, event 31. Property None at byte 20 tells the requestor that
    // the conversion failed.
    ASSERT_TRUE(other->ReadAnswer(&answer));
    EXPECT_EQ(answer[0], 31);
    EXPECT_EQ(other->Get32(answer, 4), 4242u);
    EXPECT_EQ(other->Get32(answer, 8), root);
    EXPECT_EQ(other->Get32(answer, 12), PrimaryAtom);
    EXPECT_EQ(other->Get32(answer, 16), target);
    EXPECT_EQ(other->Get32(answer, 20), 0u);

    EXPECT_EQ(ErrorOf(SetSelectionOwner(*client, root, PrimaryAtom, 0)), 0);
    answer = Ask(*other, GetSelectionOwner(*other, PrimaryAtom));
    EXPECT_EQ(other->Get32(answer, 8), root);
    EXPECT_TRUE(other->Write(ConvertSelection(*other, root, PrimaryAtom, target, AtomAtom, 77)));
    // The request now goes to the owner's connection as a SelectionRequest, event 30, with the
    // requestor's time, target and property passed on unchanged.
    ASSERT_TRUE(client->ReadAnswer(&answer));
    EXPECT_EQ(answer[0], 30);
    EXPECT_EQ(client->Get32(answer, 4), 77u);
    EXPECT_EQ(client->Get32(answer, 8), root);
    EXPECT_EQ(client->Get32(answer, 12), root);
    EXPECT_EQ(client->Get32(answer, 16), PrimaryAtom);
    EXPECT_EQ(client->Get32(answer, 20), target);
    EXPECT_EQ(client->Get32(answer, 24), AtomAtom);

    // The owner setting it again sends nothing; another client takes it and the owner hears.
    EXPECT_EQ(ErrorOf(SetSelectionOwner(*client, root, PrimaryAtom, 0)), 0);
    EXPECT_EQ(ErrorOf(*other, SetSelectionOwner(*other, root, PrimaryAtom, 0)), 0);
    // SelectionClear, event 29, goes to the previous owner's client. Had the repeated set above
    // sent an event, ErrorOf would have taken it for the fence and this read would find the
    // leftover reply.
    ASSERT_TRUE(client->ReadAnswer(&answer));
    EXPECT_EQ(answer[0], 29);
    EXPECT_EQ(client->Get32(answer, 8), root);
    EXPECT_EQ(client->Get32(answer, 12), PrimaryAtom);
    // The owner was set with CurrentTime, so the time the server really stored has to be taken
    // from the event.
    const std::uint32_t changed = client->Get32(answer, 4);

    // Times before the last change or after the server's change nothing.
    EXPECT_EQ(ErrorOf(SetSelectionOwner(*client, 0, PrimaryAtom, changed - 1)), 0);
    // About 12 days ahead in milliseconds, and so later than the server's clock. Both attempts
    // name window 0, which would clear the owner if either were accepted.
    EXPECT_EQ(ErrorOf(SetSelectionOwner(*client, 0, PrimaryAtom, changed + 0x40000000)), 0);
    answer = Ask(GetSelectionOwner(*client, PrimaryAtom));
    EXPECT_EQ(client->Get32(answer, 8), root);

    // None clears it, and the owner hears even of its own clearing.
    EXPECT_TRUE(other->Write(SetSelectionOwner(*other, 0, PrimaryAtom, 0)));
    // Reading the event also orders the two connections: the server has handled the clearing
    // before the other client asks for the owner.
    ASSERT_TRUE(other->ReadAnswer(&answer));
    EXPECT_EQ(answer[0], 29);
    answer = Ask(GetSelectionOwner(*client, PrimaryAtom));
    EXPECT_EQ(client->Get32(answer, 8), 0u);

    // An owner that leaves takes its selections with it.
    EXPECT_EQ(ErrorOf(*other, SetSelectionOwner(*other, root, SecondaryAtom, 0)), 0);
    other->Close();
    bool cleared = false;
    // The server notices the closed connection in its own time, and no event tells this client, so
    // the owner is asked for repeatedly, at most 100 times.
    for (int attempt = 0; attempt < 100 && !cleared; ++attempt) {
        answer = Ask(GetSelectionOwner(*client, SecondaryAtom));
        cleared = client->Get32(answer, 8) == 0;
    }
    EXPECT_TRUE(cleared);

    std::uint32_t value = 0;
    // The selection has no owner at this point, yet the invalid target is reported as BadAtom
    // rather than answered with a SelectionNotify.
    EXPECT_EQ(ErrorOf(ConvertSelection(*client, root, PrimaryAtom, 0x7FFFFFF, 0, 0), &value), 5);
    EXPECT_EQ(value, 0x7FFFFFFu);
}

TEST_F(Properties, ASelectionGoesWithItsOwnerWindow)
{
    Start();
    const std::uint32_t window = MakeWindow(7, 0, 0, 10, 10, 0);
    ASSERT_NE(window, 0u);
    ASSERT_EQ(ErrorOf(SetSelectionOwner(*client, window, PrimaryAtom, 0)), 0);
    Bytes owner = Ask(GetSelectionOwner(*client, PrimaryAtom));
    EXPECT_EQ(client->Get32(owner, 8), window);
    // DestroyWindow. The client stays connected, so losing the selection here is due to the window
    // alone, unlike the closed connection in the previous test.
    Bytes destroy = client->Request(4, 2);
    client->Put32(destroy, 4, window);
    ASSERT_EQ(ErrorOf(destroy), 0);
    owner = Ask(GetSelectionOwner(*client, PrimaryAtom));
    EXPECT_EQ(client->Get32(owner, 8), 0u);
}

TEST_F(Properties, ExtensionQueriesWithNoneRegistered)
{
    // Each extension is switched off by its own setting, so the list comes back empty: a bare
    // 32-byte reply with a count and an extra length of 0.
    Start({{"EnableExtShape", "0"},
           {"EnableExtMultiBuf", "0"},
           {"EnableExtXtest", "0"},
           {"EnableExtBigReq", "0"},
           {"EnableExtMITMisc", "0"},
           {"EnableExtImage", "0"},
           {"EnableExtSync", "0"},
           {"EnableExtXCMisc", "0"}});
    Bytes answer = Ask(client->Request(99, 1));
    ASSERT_EQ(answer.size(), 32u);
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(answer[1], 0);
    EXPECT_EQ(client->Get32(answer, 4), 0u);

    answer = Ask(QueryExtension(*client, "XC-MISC", 4));
    EXPECT_EQ(answer[0], 1);
    // Byte 8 is the present flag. An unknown extension is a normal reply with 0 there, not an
    // error.
    EXPECT_EQ(answer[8], 0);
    answer = Ask(QueryExtension(*client, "shape", 4));
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(answer[8], 0);
    // Seven characters need 4 units, so a length of 5 is BadLength, error 16, even though the name
    // fits. ListExtensions has no body and is refused in the same way when sent with 2 units.
    answer = Ask(QueryExtension(*client, "XC-MISC", 5));
    EXPECT_EQ(answer[0], 0);
    EXPECT_EQ(answer[1], 16);
    answer = Ask(client->Request(99, 2));
    EXPECT_EQ(answer[0], 0);
    EXPECT_EQ(answer[1], 16);
}

}  // namespace
}  // namespace wire
