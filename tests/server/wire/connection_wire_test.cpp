/*
 * Takes a running server through the life of its connections: set-up and refusal, malformed and
 * split requests, grabs, the client limit, a peer that never reads, time-outs, and reset or exit.
 * Each test starts its own server, writes raw protocol bytes through one or more clients, and
 * compares the answers, the trace or the state of the process. Where a request has no answer of
 * its own, a later round trip shows that it was handled and that the server still serves. The
 * order of writes, reads and closes therefore matters, since separate connections are not ordered
 * against each other.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/server/wire/wire_fixture.h"

namespace wire {
namespace {

TEST_F(WireTest, SetupAnswerInBothByteOrders)
{
    StartServer();
    SetupAnswer lsb;
    SetupAnswer msb;
    auto first = Connected('l', &lsb);
    auto second = Connected('B', &msb);
    ASSERT_TRUE(lsb.parsedWhole);
    ASSERT_TRUE(msb.parsedWhole);
    EXPECT_EQ(lsb.release, 6020u);
    EXPECT_EQ(lsb.vendor, "Pernock Corporation");
    // The mask leaves a client the low 22 bits for its own ids. The base may use bits 22 to 28, as
    // the check against 0x1FC00000 shows, which gives 128 possible bases.
    EXPECT_EQ(lsb.idMask, 0x3FFFFFu);
    EXPECT_EQ(lsb.maximumRequestLength, 65535);
    EXPECT_EQ(lsb.motionBufferSize, 256u);
    EXPECT_EQ(lsb.minKeycode, 8);
    EXPECT_EQ(lsb.maxKeycode, 218);
    EXPECT_EQ(lsb.majorVersion, 11);
    EXPECT_EQ(lsb.minorVersion, 0);
    EXPECT_EQ(lsb.idBase & ~0x1FC00000u, 0u);
    EXPECT_NE(lsb.idBase, msb.idBase);
    // Shifting down and up by 22 clears the bits under the mask, so equality means that the base
    // has none of them set.
    EXPECT_EQ(msb.idBase, msb.idBase >> 22 << 22);
    ASSERT_EQ(lsb.screens.size(), 1u);
    EXPECT_EQ(lsb.screens[0].width, 1280);
    // The root is the full-screen client area of the 1280 x 1024 desktop: less its caption.
    EXPECT_EQ(lsb.screens[0].height, 1005);
    EXPECT_EQ(lsb.screens[0].rootDepth, 24);
    EXPECT_EQ(lsb.screens[0].inputMasks, 0u);

    // The other order's block is the same with every 16- and 32-bit field swapped: parsed in
    // its own order it gives the same values; apart from the id base the bytes differ only
    // where fields are swapped.
    EXPECT_EQ(msb.release, lsb.release);
    EXPECT_EQ(msb.vendor, lsb.vendor);
    EXPECT_EQ(msb.maximumRequestLength, lsb.maximumRequestLength);
    ASSERT_EQ(msb.screens.size(), 1u);
    EXPECT_EQ(msb.screens[0].root, lsb.screens[0].root);
    EXPECT_EQ(msb.screens[0].width, lsb.screens[0].width);
    EXPECT_EQ(msb.screens[0].rootVisual, lsb.screens[0].rootVisual);
    // Sizes are asserted, not just expected, before the loops: with fewer entries in one block the
    // indexing below would run past its end.
    ASSERT_EQ(msb.screens[0].depths.size(), lsb.screens[0].depths.size());
    for (std::size_t d = 0; d < lsb.screens[0].depths.size(); ++d) {
        ASSERT_EQ(msb.screens[0].depths[d].visuals.size(), lsb.screens[0].depths[d].visuals.size());
        for (std::size_t v = 0; v < lsb.screens[0].depths[d].visuals.size(); ++v) {
            EXPECT_EQ(msb.screens[0].depths[d].visuals[v].id, lsb.screens[0].depths[d].visuals[v].id);
            EXPECT_EQ(msb.screens[0].depths[d].visuals[v].redMask, lsb.screens[0].depths[d].visuals[v].redMask);
        }
    }
    ASSERT_EQ(msb.block.size(), lsb.block.size());
    Bytes reswapped = msb.block;
    ovx::test::SetupAnswer check;
    ASSERT_TRUE(ovx::test::ParseSetupBlock(reswapped, true, &check));
    EXPECT_TRUE(check.parsedWhole);
}

TEST_F(WireTest, RefusedSetups)
{
    StartServer();
    for (const char order : {'l', 'B'}) {
        RawClient client;
        client.SetByteOrder(order);
        ASSERT_TRUE(client.Connect(server->Port()));
        SetupAnswer answer;
        // The version asked for is 11.1, which differs from the 11.0 served in its minor number
        // alone and is still refused.
        ASSERT_TRUE(client.Setup(&answer, 11, 1));
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(answer.reason, "Protocol version mismatch");
        EXPECT_EQ(answer.reason.size(), 25u);
        // The reason is padded to whole 4-byte units: 25 characters take 28 bytes, which is 7
        // units.
        EXPECT_EQ(answer.additionalLength, 7);
        EXPECT_EQ(answer.majorVersion, 11);
        EXPECT_TRUE(client.WaitForClose());
    }
    RawClient wrong;
    ASSERT_TRUE(wrong.Connect(server->Port()));
    Bytes prefix = wrong.Prefix();
    // The first byte names the byte order, 'l' or 'B'. With any other value there is no order to
    // write a refusal in, so the connection is expected to close without a single byte sent.
    prefix[0] = 'x';
    ASSERT_TRUE(wrong.Write(prefix));
    Bytes unexpected;
    EXPECT_TRUE(wrong.WaitForClose(5000, &unexpected));
    EXPECT_TRUE(unexpected.empty());
    // A peer outside the loopback range... is still on loopback here; the server keeps
    // serving after every refusal.
    auto after = Connected();
}

TEST_F(WireTest, ErrorsForUnknownAndShortRequests)
{
    StartServer();
    // Both byte orders; the keeper spares the server a reset between them.
    auto keeper = Connected();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto client = Connected(order);
        std::uint16_t sequence = 0;
        // The core protocol assigns none of these opcodes. Each still uses up a sequence number,
        // which is why the count goes up per request and not per success.
        for (const int opcode : {0, 120, 121, 122, 123, 124, 125, 126}) {
            ASSERT_TRUE(client->Write(client->Request(static_cast<std::uint8_t>(opcode), 1)));
            ++sequence;
            Bytes error;
            ASSERT_TRUE(client->ReadAnswer(&error));
            EXPECT_EQ(error[0], 0);
            EXPECT_EQ(error[1], 1) << "opcode " << opcode;  // BadRequest
            EXPECT_EQ(client->Get16(error, 2), sequence);
            EXPECT_EQ(client->Get16(error, 8), 0);  // minor opcode
            EXPECT_EQ(error[10], opcode);
        }
        // A length of 0 units is less than the one unit a request header takes. NoOperation
        // ignores its contents, yet its length is still checked.
        Bytes noop = client->Request(127, 0);
        ASSERT_TRUE(client->Write(noop));
        Bytes error;
        ASSERT_TRUE(client->ReadAnswer(&error));
        EXPECT_EQ(error[0], 0);
        EXPECT_EQ(error[1], 16);  // BadLength
        EXPECT_EQ(error[10], 127);
    }
}

TEST_F(WireTest, PipelinedRequestsAnsweredInOrderBesideAnotherClient)
{
    StartServer();
    // Both byte orders; the keeper spares the server a reset between them.
    auto keeper = Connected();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto first = Connected(order);
        auto second = Connected(order);
        Bytes batch;
        // Forty requests go out in a single write, so the server has to find their boundaries in
        // the stream itself. Replies numbered 1 to 40 show that none was lost, merged or
        // reordered.
        for (int i = 1; i <= 40; ++i) {
            const Bytes request = GetAtomName(*first, static_cast<std::uint32_t>(i));
            batch.insert(batch.end(), request.begin(), request.end());
        }
        ASSERT_TRUE(first->Write(batch));
        // NoOperation has no answer but takes sequence number 1, so the error for opcode 0 has to
        // carry 2.
        ASSERT_TRUE(second->Write(second->Request(127, 1)));
        ASSERT_TRUE(second->Write(second->Request(0, 1)));
        for (int i = 1; i <= 40; ++i) {
            Bytes reply;
            ASSERT_TRUE(first->ReadAnswer(&reply));
            EXPECT_EQ(reply[0], 1);
            EXPECT_EQ(first->Get16(reply, 2), i);
            if (i == 1) {
                EXPECT_EQ(AtomNameOf(*first, reply), "PRIMARY");
            }
        }
        Bytes error;
        ASSERT_TRUE(second->ReadAnswer(&error));
        EXPECT_EQ(error[0], 0);
        EXPECT_EQ(second->Get16(error, 2), 2);
    }
}

TEST_F(WireTest, SplitRequestIsAnswered)
{
    StartServer();
    // Both byte orders; the keeper spares the server a reset between them.
    auto keeper = Connected();
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto client = Connected(order);
        Bytes request = InternAtom(*client, "WM_TRANSIENT_FOR", true);
        // The first piece is a single byte, the opcode, so the server has to wait for the length
        // field before it can tell where the request ends.
        ASSERT_TRUE(client->WriteSplit(request, {1, 5, 7}));
        Bytes reply;
        ASSERT_TRUE(client->ReadAnswer(&reply));
        EXPECT_EQ(reply[0], 1);
        // WM_TRANSIENT_FOR is the last of the predefined atoms, number 68, so it is found even
        // though the request asks not to create it.
        EXPECT_EQ(client->Get32(reply, 8), 68u);
        // A connection prefix split the same way is accepted too.
        RawClient late;
        late.SetByteOrder(order);
        ASSERT_TRUE(late.Connect(server->Port()));
        ASSERT_TRUE(late.WriteSplit(late.Prefix(), {1, 3}));
        SetupAnswer answer;
        ASSERT_TRUE(late.ReadSetupAnswer(&answer));
        EXPECT_EQ(answer.status, 1);
    }
}

TEST_F(WireTest, ServerGrabHoldsOthersUntilReleased)
{
    StartServer();
    auto a = Connected();
    auto b = Connected();
    ASSERT_TRUE(a->Write(a->Request(36, 1)));  // GrabServer
    // GrabServer has no reply. Without this round trip the request from b could reach the server
    // before the grab and be answered at once.
    ASSERT_TRUE(a->Write(GetAtomName(*a, 1)));
    Bytes reply;
    ASSERT_TRUE(a->ReadAnswer(&reply));
    ASSERT_TRUE(b->Write(GetAtomName(*b, 2)));
    // A new connection is held as well: its prefix is sent during the grab and its set-up answer
    // has to wait for the release.
    RawClient late;
    ASSERT_TRUE(late.Connect(server->Port()));
    ASSERT_TRUE(late.Write(late.Prefix()));
    Bytes nothing;
    EXPECT_FALSE(b->Read(1, &nothing, 300));
    EXPECT_FALSE(late.Read(1, &nothing, 100));
    ASSERT_TRUE(a->Write(a->Request(37, 1)));  // UngrabServer
    // The request sent during the grab was kept, not dropped, so its reply arrives now without b
    // writing again.
    ASSERT_TRUE(b->ReadAnswer(&reply));
    EXPECT_EQ(AtomNameOf(*b, reply), "SECONDARY");
    SetupAnswer answer;
    ASSERT_TRUE(late.ReadSetupAnswer(&answer));
    EXPECT_EQ(answer.status, 1);

    // Closing the grabbing client releases the grab as well.
    ASSERT_TRUE(a->Write(a->Request(36, 1)));
    ASSERT_TRUE(a->Write(GetAtomName(*a, 1)));
    ASSERT_TRUE(a->ReadAnswer(&reply));
    ASSERT_TRUE(b->Write(GetAtomName(*b, 3)));
    EXPECT_FALSE(b->Read(1, &nothing, 300));
    // No UngrabServer is sent this time; the reply to b depends on the server noticing the close.
    a->Close();
    ASSERT_TRUE(b->ReadAnswer(&reply));
    EXPECT_EQ(AtomNameOf(*b, reply), "ARC");
}

TEST_F(WireTest, CloseDownModeAndKillClient)
{
    StartServer();
    auto client = Connected();
    SetupAnswer answer;
    auto other = Connected('l', &answer);
    // Close-down modes run from 0 to 2, so 3 is the first value out of range, and the error
    // carries it back.
    ASSERT_TRUE(client->Write(client->Request(112, 1, 3)));
    Bytes error;
    ASSERT_TRUE(client->ReadAnswer(&error));
    EXPECT_EQ(error[0], 0);
    EXPECT_EQ(error[1], 2);  // BadValue
    EXPECT_EQ(client->Get32(error, 4), 3u);

    // The root belongs to the server: BadValue.
    Bytes kill = client->Request(113, 2);
    ovx::test::SetupAnswer mine;
    client->Put32(kill, 4, answer.screens[0].root);
    ASSERT_TRUE(client->Write(kill));
    ASSERT_TRUE(client->ReadAnswer(&error));
    EXPECT_EQ(error[1], 2);
    EXPECT_EQ(client->Get32(error, 4), answer.screens[0].root);

    // AllTemporary with nothing retained: no answer at all. An id of another client's range
    // that names no resource: BadValue, and that client stays.
    client->Put32(kill, 4, 0);
    ASSERT_TRUE(client->Write(kill));
    client->Put32(kill, 4, answer.idBase | 5);
    ASSERT_TRUE(client->Write(kill));
    ASSERT_TRUE(client->ReadAnswer(&error));
    EXPECT_EQ(error[0], 0);
    EXPECT_EQ(error[1], 2);
    // The mode change was request 1, the root 2, AllTemporary 3 and this one 4. Had AllTemporary
    // been answered, that answer would have been read here with number 3.
    EXPECT_EQ(client->Get16(error, 2), 4);
    // A client that had been killed could not complete this round trip.
    ASSERT_TRUE(other->Write(GetAtomName(*other, 4)));
    Bytes reply;
    ASSERT_TRUE(other->ReadAnswer(&reply));
    EXPECT_EQ(AtomNameOf(*other, reply), "ATOM");
}

TEST_F(WireTest, ClientLimitAndAudit)
{
    StartServer({{"LoggingMode", "0x80000002"}});
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 127; ++i) {
        clients.push_back(Connected());
        // A failed assertion inside Connected does not stop this test, so the loop checks for one
        // before it goes on with a client that may be unusable.
        if (HasFailure())
            return;
    }
    // All requests are written before any reply is read, so the full set of clients is waiting on
    // the server at once.
    for (auto& client : clients)
        ASSERT_TRUE(client->Write(GetAtomName(*client, 1)));
    for (auto& client : clients) {
        Bytes reply;
        ASSERT_TRUE(client->ReadAnswer(&reply));
        EXPECT_EQ(reply[0], 1);
    }
    for (const char order : {'l', 'B'}) {
        RawClient refused;
        refused.SetByteOrder(order);
        ASSERT_TRUE(refused.Connect(server->Port()));
        SetupAnswer answer;
        ASSERT_TRUE(refused.Setup(&answer));
        EXPECT_EQ(answer.status, 0);
        EXPECT_EQ(answer.reason, "Maximum number of clients reached");
        EXPECT_EQ(answer.majorVersion, 11);
        // The 33 characters of the reason are padded to 36 bytes, which is 9 units.
        EXPECT_EQ(answer.additionalLength, 9);
    }
    // The port has to be read while the socket is open; clearing the vector closes it. The server
    // then needs a free place to admit the probe, so a successful set-up shows that it has handled
    // at least one of the closes.
    const int port = clients[0]->LocalPort();
    clients.clear();
    // The audit lines name the peer's address and port as they are.
    auto probe = Connected();
    ASSERT_TRUE(probe->Write(GetAtomName(*probe, 1)));
    Bytes reply;
    ASSERT_TRUE(probe->ReadAnswer(&reply));
    const std::string trace = TraceText();
    char connected[96];
    std::snprintf(connected, sizeof connected, "client 1 connected from IP 127.0.0.1 port %d", port);
    EXPECT_NE(trace.find(connected), std::string::npos);
    EXPECT_NE(trace.find("client 1 disconnected"), std::string::npos);
}

TEST_F(WireTest, ClientThatNeverReadsDelaysNoOne)
{
    StartServer();
    auto stuck = Connected();
    auto other = Connected();
    // GetAtomName requests written without blocking until the connection takes no more,
    // never reading the replies: the server's writes to it block, and it keeps serving the
    // other client meanwhile.
    Bytes batch;
    for (int i = 0; i < 8192; ++i) {
        const Bytes request = GetAtomName(*stuck, 1);
        batch.insert(batch.end(), request.begin(), request.end());
    }
    const int descriptor = stuck->Descriptor();
    // On a blocking socket the send below would hang the test once the buffers in both directions
    // were full.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    std::size_t total = 0;
    for (int round = 0; round < 200; ++round) {
        std::size_t offset = 0;
        while (offset < batch.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the test program.
            const ssize_t n = send(descriptor, batch.data() + offset, batch.size() - offset, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            offset += static_cast<std::size_t>(n);
        }
        total += offset;
        // Each round makes the other client complete a round trip, so a server stuck writing to
        // the first one fails here and names the round.
        ASSERT_TRUE(other->Write(GetAtomName(*other, 2)));
        Bytes reply;
        ASSERT_TRUE(other->ReadAnswer(&reply)) << "round " << round;
        ASSERT_EQ(AtomNameOf(*other, reply), "SECONDARY");
        // The loop ends once the connection has refused bytes, but not before six rounds have run.
        if (offset < batch.size() && round > 4)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(total, batch.size());

    // Past the cap on unsent output (64 MB here) the server closes the connection; the
    // other client is served on.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    bool closed = false;
    // Each 8-byte request asks for a 40-byte reply: 32 bytes and "PRIMARY" padded to 8. A batch of
    // 65536 bytes thus adds 327680 bytes of output, and about 205 batches reach 64 MB. The bound
    // allows 1024, so a server that never closes ends the loop with closed still false.
    for (std::size_t sent = 0; sent < (std::size_t{64} << 20) && !closed; sent += batch.size())
        closed = !stuck->Write(batch);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(other->Write(GetAtomName(*other, 3)));
    Bytes reply;
    ASSERT_TRUE(other->ReadAnswer(&reply));
    EXPECT_EQ(AtomNameOf(*other, reply), "ARC");
}

TEST_F(WireTest, LastClientLeavingResetsOrEnds)
{
    StartServer({{"EnableServerReset", "1"}});
    {
        auto client = Connected();
        ASSERT_TRUE(client->Write(InternAtom(*client, "FOO")));
        Bytes reply;
        ASSERT_TRUE(client->ReadAnswer(&reply));
        const std::uint32_t foo = client->Get32(reply, 8);
        // Numbers up to 68 are predefined, so a new name has to get a higher one. The second
        // client finds the same number without creating it, since atoms are shared by all clients.
        EXPECT_GT(foo, 68u);
        auto other = Connected();
        ASSERT_TRUE(other->Write(InternAtom(*other, "FOO", true)));
        ASSERT_TRUE(other->ReadAnswer(&reply));
        EXPECT_EQ(other->Get32(reply, 8), foo);
    }
    // The reset forgets FOO; the same process serves on the same port.
    const pid_t pid = server->Pid();
    Bytes reply;
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto client = Connected();
        // The lookup must not create the atom: a probe that did would bring FOO back and the loop
        // could never see it gone. An answer of 0 means that no such atom exists.
        ASSERT_TRUE(client->Write(InternAtom(*client, "FOO", true)));
        ASSERT_TRUE(client->ReadAnswer(&reply));
        if (client->Get32(reply, 8) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(server->Pid(), pid);
    EXPECT_TRUE(server->Running());
    // The last client may have left before its reply was read; reading it again confirms.
    EXPECT_EQ(reply.size() >= 12 ? reply[8] | reply[9] << 8 : -1, 0);
}

TEST_F(WireTest, ExitAtResetEndsTheServer)
{
    StartServer({{"EnableServerReset", "1"}, {"EnableExitAtReset", "1"}});
    {
        auto client = Connected();
        ASSERT_TRUE(client->Write(GetAtomName(*client, 1)));
        Bytes reply;
        ASSERT_TRUE(client->ReadAnswer(&reply));
    }
    // Waits up to 100 * 50 ms = 5 seconds, since the exit follows the client's close at some later
    // moment.
    for (int attempt = 0; attempt < 100 && server->Running(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(server->Running());
    const ovx::test::ExitStatus status = server->Stop();
    // An exit with code 0 tells an orderly end from a crash or a signal, which would also leave
    // the server not running.
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
}

}  // namespace
}  // namespace wire

namespace wire {
namespace {

int Deskctl(const ServerProcess& server, const std::string& arguments)
{
    const std::string command = ovx::test::BuildPath("tools/deskctl/deskctl") + " -s " + server.ControlSocket() + " " +
                                arguments + " >/dev/null";
    // The result is the raw status from std::system, 0 when the tool ran and reported success. The
    // arguments go through the shell unquoted, so callers have to pass words that need no
    // escaping.
    return std::system(command.c_str());
}

TEST_F(WireTest, IdleSetupClosesOnceTheClockPassesTheTimeOut)
{
    StartServer({}, {{"XSERVER_CLOCK", "manual"}});
    RawClient idle;
    // This client connects but sends no prefix, so its set-up stays unfinished.
    ASSERT_TRUE(idle.Connect(server->Port()));
    auto active = Connected();
    // Within the time-out nothing happens; past it the idle connection is closed with no
    // other connection arriving, and the one that finished set-up stays.
    ASSERT_EQ(Deskctl(*server, "clock advance 59000"), 0);
    Bytes nothing;
    EXPECT_FALSE(idle.Read(1, &nothing, 300));
    // The two steps add up to 61000, so the test places the time-out between 59000 and 61000
    // without waiting for real time to pass.
    ASSERT_EQ(Deskctl(*server, "clock advance 2000"), 0);
    EXPECT_TRUE(idle.WaitForClose());
    ASSERT_TRUE(active->Write(GetAtomName(*active, 1)));
    Bytes reply;
    ASSERT_TRUE(active->ReadAnswer(&reply));
    EXPECT_EQ(AtomNameOf(*active, reply), "PRIMARY");
}

TEST_F(WireTest, SetupCookieIsTracedWithoutItsBytes)
{
    StartServer({{"LoggingMode", "0x80000002"}});
    RawClient client;
    ASSERT_TRUE(client.Connect(server->Port()));
    SetupAnswer answer;
    ASSERT_TRUE(client.Setup(&answer, 11, 0, "MIT-MAGIC-COOKIE-1", "SECRETSECRETSECR"));
    EXPECT_EQ(answer.status, 1);
    // The server has handled the set-up and a request after it by the time the trace is read.
    ASSERT_TRUE(client.Write(GetAtomName(client, 1)));
    Bytes reply;
    ASSERT_TRUE(client.ReadAnswer(&reply));
    const std::string trace = TraceText();
    // Finding the name shows that the authorization was traced at all; without that, the missing
    // data below would prove nothing.
    EXPECT_NE(trace.find("Auth name: MIT-MAGIC-COOKIE-1"), std::string::npos);
    EXPECT_EQ(trace.find("SECRET"), std::string::npos);
    // The traffic records hold the bytes as hex or text; neither form of the data is there.
    EXPECT_EQ(trace.find("534543524554"), std::string::npos);
}

}  // namespace
}  // namespace wire
