// Many short clients at once: scripts start clients in parallel, and none of them may fail at
// random, whatever the server does between one client's close and the next one's set-up.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/core_protocol.h"

namespace wire {
namespace {

constexpr int Threads = 4;
constexpr int CyclesPerThread = 500;

// Connect, set up, one GetInputFocus round trip, close; the failure's description, or "".
std::string OneCycle(int port, char order)
{
    RawClient client;
    client.SetByteOrder(order);
    if (!client.Connect(port))
        return "connect";
    SetupAnswer answer;
    if (!client.Setup(&answer))
        return "no set-up answer";
    if (answer.status != 1)
        return "set-up refused: " + answer.reason;
    if (!client.Write(client.Request(43, 1)))
        return "write";
    Bytes reply;
    if (!client.ReadAnswer(&reply))
        return "no reply";
    if (reply[0] != 1)
        return "error " + std::to_string(reply[1]);
    return {};
}

class ParallelClientsTest : public WireTest {};

// Every client here is the last one open at some moment, so the server resets again and again
// while others are between their connect and their set-up answer.
TEST_F(ParallelClientsTest, ShortClientsInParallelAcrossResetsAllSucceed)
{
    StartServer({{"EnableServerReset", "1"}});
    std::atomic<int> failures{0};
    std::vector<std::string> firstFailure(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            const char order = t % 2 == 0 ? 'l' : 'B';
            for (int cycle = 0; cycle < CyclesPerThread; ++cycle) {
                const std::string failure = OneCycle(server->Port(), order);
                if (!failure.empty()) {
                    if (failures.fetch_add(1) == 0 || firstFailure[static_cast<std::size_t>(t)].empty())
                        firstFailure[static_cast<std::size_t>(t)] = "cycle " + std::to_string(cycle) + ": " + failure;
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    std::string described;
    for (const std::string& failure : firstFailure)
        described += failure.empty() ? "" : failure + "; ";
    EXPECT_EQ(failures.load(), 0) << described;
    // The server still serves.
    auto last = Connected();
    ASSERT_TRUE(last->Write(last->Request(43, 1)));
    Bytes reply;
    ASSERT_TRUE(last->ReadAnswer(&reply));
    EXPECT_EQ(reply[0], 1);
}

// InternAtom only-if-exists of the probe's name: whether the atom is still there.
bool ProbeExists(RawClient& client)
{
    EXPECT_TRUE(client.Write(InternAtom(client, "OVX_RESET_PROBE", true)));
    Bytes reply;
    EXPECT_TRUE(client.ReadAnswer(&reply));
    return reply.size() >= 12 && reply[0] == 1 && client.Get32(reply, 8) != 0;
}

// The reset the last client's close asks for waits for a connection still in its set-up, and
// comes once that client has left in turn.
TEST_F(ParallelClientsTest, ResetWaitsForAConnectionInSetup)
{
    StartServer({{"EnableServerReset", "1"}});
    for (const char order : {'l', 'B'}) {
        SCOPED_TRACE(order);
        auto first = Connected(order);
        ASSERT_TRUE(first->Write(InternAtom(*first, "OVX_RESET_PROBE")));
        Bytes reply;
        ASSERT_TRUE(first->ReadAnswer(&reply));
        RawClient second;
        second.SetByteOrder(order);
        ASSERT_TRUE(second.Connect(server->Port()));
        const Bytes prefix = second.Prefix();
        ASSERT_TRUE(second.Write(prefix.data(), 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        first->Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(second.Write(prefix.data() + 6, prefix.size() - 6));
        SetupAnswer answer;
        ASSERT_TRUE(second.ReadSetupAnswer(&answer));
        ASSERT_EQ(answer.status, 1) << answer.reason;
        EXPECT_TRUE(ProbeExists(second));
        second.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto third = Connected(order);
        EXPECT_FALSE(ProbeExists(*third));
    }
}

long long FileSize(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? static_cast<long long>(file.tellg()) : -1;
}

// The most detailed text trace, through 2,000 resets and then text drawn glyph by glyph,
// stays within its limit: the file and the one it was rotated to.
TEST_F(ParallelClientsTest, TraceStaysWithinItsLimitThroughResetsAndText)
{
    constexpr long long Limit = 256 * 1024;
    StartServer({{"EnableServerReset", "1"}},
                {{"XSERVER_TRACE_FILTER", "text"}, {"XSERVER_TRACE_LIMIT", std::to_string(Limit)}});
    for (int cycle = 0; cycle < 2000; ++cycle)
        ASSERT_EQ(OneCycle(server->Port(), cycle % 2 == 0 ? 'l' : 'B'), "") << "cycle " << cycle;

    SetupAnswer answer;
    auto client = Connected('l', &answer);
    using ovx::test::CoreRequest;
    const std::uint32_t font = answer.idBase | 1;
    const std::uint32_t gc = answer.idBase | 2;
    const std::string name = "fixed";
    Bytes open = CoreRequest(*client, "OpenFont",
                             {{"fid", font}, {"name_len", static_cast<std::uint32_t>(name.size())}},
                             std::vector<std::uint32_t>(name.begin(), name.end()));
    ASSERT_TRUE(client->Write(open));
    ASSERT_TRUE(client->Write(
        CoreRequest(*client, "CreateGC",
                    {{"cid", gc}, {"drawable", answer.screens.at(0).root}, {"value_mask", 0x4000}}, {font})));
    // PolyText8 of one 20-character item, 2,000 times.
    const std::string text = "The quick brown fox.";
    for (int i = 0; i < 2000; ++i) {
        Bytes request = client->Request(74, static_cast<std::uint16_t>(4 + (2 + text.size() + 3) / 4));
        client->Put32(request, 4, answer.screens.at(0).root);
        client->Put32(request, 8, gc);
        client->Put16(request, 12, static_cast<std::uint16_t>(10 + i % 50));
        client->Put16(request, 14, static_cast<std::uint16_t>(20 + i % 400));
        request[16] = static_cast<std::uint8_t>(text.size());
        std::copy(text.begin(), text.end(), request.begin() + 18);
        ASSERT_TRUE(client->Write(request));
    }
    ASSERT_TRUE(client->Write(GetAtomName(*client, 1)));
    Bytes reply;
    ASSERT_TRUE(client->ReadAnswer(&reply, 60000));
    ASSERT_EQ(reply[0], 1) << "error " << int(reply[1]);

    // A record is at most a few kilobytes beyond the limit's check.
    const long long current = FileSize(server->TraceFile());
    const long long older = FileSize(server->TraceFile() + ".1");
    EXPECT_GT(current, 0);
    EXPECT_GT(older, Limit / 2) << "the trace was never rotated";
    EXPECT_LE(current, Limit);
    EXPECT_LE(older, Limit);
}

}  // namespace
}  // namespace wire
