// A client of most significant byte first beside one of least significant byte first: the
// same requests give the same answers, each in its client's order.

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/core_protocol.h"

namespace wire {
namespace {

using ovx::test::CoreRequest;
using ovx::test::DecodeError;
using ovx::test::DecodeReply;
using ovx::test::FieldValues;

constexpr int QuietMilliseconds = 300;

std::vector<std::uint32_t> Chars(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Interns a name and answers the atom (0 on any failure).
std::uint32_t Intern(RawClient& client, const std::string& name, bool onlyIfExists = false)
{
    const Bytes request =
        CoreRequest(client, "InternAtom",
                    {{"only_if_exists", onlyIfExists ? 1 : 0}, {"name_len", static_cast<std::uint32_t>(name.size())}},
                    Chars(name));
    Bytes reply;
    FieldValues fields;
    if (!client.Write(request) || !client.ReadAnswer(&reply) || !DecodeReply(client, "InternAtom", reply, &fields))
        return 0;
    return fields["atom"];
}

TEST_F(WireTest, UnknownOpcodesAnswerBadRequestInTheClientsOrder)
{
    StartServer();
    auto client = Connected('B');
    std::uint32_t sequence = 0;
    for (const int opcode : {0, 120, 126}) {
        SCOPED_TRACE(opcode);
        ASSERT_TRUE(client->Write(client->Request(static_cast<std::uint8_t>(opcode), 1)));
        ++sequence;
        Bytes error;
        ASSERT_TRUE(client->ReadAnswer(&error));
        std::string name;
        FieldValues fields;
        ASSERT_TRUE(DecodeError(*client, error, &name, &fields));
        EXPECT_EQ(name, "Request");
        EXPECT_EQ(fields["sequence"], sequence);
        EXPECT_EQ(fields["major_opcode"], static_cast<std::uint32_t>(opcode));
        EXPECT_EQ(fields["minor_opcode"], 0u);
        EXPECT_EQ(Bytes(error.begin() + 11, error.end()), Bytes(21, 0));
    }
    // A length the swapped handler refuses, and one the native handler refuses.
    for (const auto& [opcode, units] : {std::pair<int, int>{17, 1}, {127, 0}}) {
        ASSERT_TRUE(
            client->Write(client->Request(static_cast<std::uint8_t>(opcode), static_cast<std::uint16_t>(units))));
        Bytes error;
        ASSERT_TRUE(client->ReadAnswer(&error));
        EXPECT_EQ(error[0], 0);
        EXPECT_EQ(error[1], 16) << opcode;  // BadLength
        EXPECT_EQ(error[10], opcode);
    }
}

TEST_F(WireTest, AtomsAreTheSameInBothOrders)
{
    StartServer();
    auto msb = Connected('B');
    auto lsb = Connected('l');
    const std::uint32_t atom = Intern(*msb, "SWAPPED NAME");
    ASSERT_GT(atom, 68u);
    EXPECT_EQ(Intern(*lsb, "SWAPPED NAME", true), atom);
    EXPECT_EQ(Intern(*msb, "PRIMARY", true), 1u);
    for (RawClient* client : {msb.get(), lsb.get()}) {
        SCOPED_TRACE(client->MsbFirst() ? "most significant first" : "least significant first");
        for (const auto& [number, name] :
             {std::pair<std::uint32_t, std::string>{atom, "SWAPPED NAME"}, {1, "PRIMARY"}}) {
            ASSERT_TRUE(client->Write(CoreRequest(*client, "GetAtomName", {{"atom", number}})));
            Bytes reply;
            ASSERT_TRUE(client->ReadAnswer(&reply));
            FieldValues fields;
            ASSERT_TRUE(DecodeReply(*client, "GetAtomName", reply, &fields));
            EXPECT_EQ(fields["name_len"], name.size());
            EXPECT_EQ(fields["length"], (name.size() + 3) / 4);
            EXPECT_EQ(AtomNameOf(*client, reply), name);
        }
    }
    // An unknown atom: BadAtom carrying the atom, in the client's order.
    ASSERT_TRUE(msb->Write(CoreRequest(*msb, "GetAtomName", {{"atom", 0x01020304}})));
    Bytes error;
    ASSERT_TRUE(msb->ReadAnswer(&error));
    std::string name;
    FieldValues fields;
    ASSERT_TRUE(DecodeError(*msb, error, &name, &fields));
    EXPECT_EQ(name, "Atom");
    EXPECT_EQ(fields["bad_value"], 0x01020304u);
}

// The grabber's requests are served while the other waits; a GrabServer put back while another
// client holds the grab takes effect, in its own order, once the grab is released.
TEST_F(WireTest, ServerGrabsBetweenTheOrders)
{
    StartServer();
    for (const char grabberOrder : {'B', 'l'}) {
        SCOPED_TRACE(grabberOrder);
        auto grabber = Connected(grabberOrder);
        auto other = Connected(grabberOrder == 'B' ? 'l' : 'B');
        ASSERT_TRUE(grabber->Write(CoreRequest(*grabber, "GrabServer")));
        EXPECT_EQ(Intern(*grabber, "PRIMARY", true), 1u);  // the grab is in place once this answers

        ASSERT_TRUE(other->Write(CoreRequest(*other, "GrabServer")));
        ASSERT_TRUE(other->Write(CoreRequest(*other, "GetAtomName", {{"atom", 1}})));
        Bytes reply;
        EXPECT_FALSE(other->ReadAnswer(&reply, QuietMilliseconds));

        ASSERT_TRUE(grabber->Write(CoreRequest(*grabber, "UngrabServer")));
        ASSERT_TRUE(other->ReadAnswer(&reply));
        FieldValues fields;
        ASSERT_TRUE(DecodeReply(*other, "GetAtomName", reply, &fields));
        EXPECT_EQ(fields["sequence"], 2u);
        EXPECT_EQ(AtomNameOf(*other, reply), "PRIMARY");

        // Now the other holds the grab.
        ASSERT_TRUE(grabber->Write(CoreRequest(*grabber, "GetAtomName", {{"atom", 1}})));
        EXPECT_FALSE(grabber->ReadAnswer(&reply, QuietMilliseconds));
        ASSERT_TRUE(other->Write(CoreRequest(*other, "UngrabServer")));
        ASSERT_TRUE(grabber->ReadAnswer(&reply));
        ASSERT_TRUE(DecodeReply(*grabber, "GetAtomName", reply, &fields));
        EXPECT_EQ(fields["sequence"], 4u);
    }
}

}  // namespace
}  // namespace wire
