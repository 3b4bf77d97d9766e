// The close of a client with many mapped top-level windows, seen from a second client.
//
// One client maps N 20x20 children of the root and disconnects; a second client then asks for
// the root's children until they are gone. "teardown_s" is the time from the close to the
// answer that no longer lists them, "longest_trip_s" the longest of the second client's round
// trips over that time (every other client waits that long). "ratio_32000_to_4000" compares the
// teardowns of 32,000 and 4,000 windows: 8 for a teardown linear in the windows, 64 for one
// quadratic in them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tests/support/raw_client.h"
#include "tests/support/server_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using ovx::test::RawClient;
using ovx::test::SetupAnswer;

struct Teardown {
    double seconds = -1;
    double longestTrip = 0;
};

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The number of the root's children (QueryTree), or -1.
long RootChildren(RawClient& client, std::uint32_t root)
{
    Bytes request = client.Request(15, 2);
    client.Put32(request, 4, root);
    Bytes reply;
    if (!client.Write(request) || !client.ReadAnswer(&reply, 600000) || reply[0] != 1)
        return -1;
    return client.Get16(reply, 16);
}

Teardown MeasureTeardown(int port, int windows)
{
    Teardown result;
    RawClient owner;
    RawClient other;
    SetupAnswer ownerAnswer;
    SetupAnswer otherAnswer;
    if (!owner.Connect(port) || !owner.Setup(&ownerAnswer) || ownerAnswer.status != 1 || !other.Connect(port) ||
        !other.Setup(&otherAnswer) || otherAnswer.status != 1)
        return result;
    const std::uint32_t root = ownerAnswer.screens.at(0).root;
    const long before = RootChildren(other, root);
    Bytes batch;
    for (int i = 0; i < windows; ++i) {
        const std::uint32_t id = ownerAnswer.idBase | static_cast<std::uint32_t>(i + 1);
        Bytes create = owner.Request(1, 8);
        owner.Put32(create, 4, id);
        owner.Put32(create, 8, root);
        owner.Put16(create, 12, static_cast<std::uint16_t>((i * 7) % 1200));
        owner.Put16(create, 14, static_cast<std::uint16_t>((i * 13) % 900));
        owner.Put16(create, 16, 20);
        owner.Put16(create, 18, 20);
        owner.Put16(create, 22, 1);  // InputOutput
        Bytes map = owner.Request(8, 2);
        owner.Put32(map, 4, id);
        batch.insert(batch.end(), create.begin(), create.end());
        batch.insert(batch.end(), map.begin(), map.end());
    }
    Bytes reply;
    if (!owner.Write(batch) || !owner.Write(owner.Request(43, 1)) || !owner.ReadAnswer(&reply, 600000))
        return result;
    const auto start = Clock::now();
    owner.Close();
    for (;;) {
        const auto begin = Clock::now();
        const long children = RootChildren(other, root);
        result.longestTrip = std::max(result.longestTrip, Seconds(Clock::now() - begin));
        if (children < 0)
            return result;
        if (children <= before)
            break;
    }
    result.seconds = Seconds(Clock::now() - start);
    return result;
}

void ClientTeardown(benchmark::State& state)
{
    ovx::test::FindBuildDirectory();
    ovx::test::ServerProcessOptions options;
    // Without a reset between the closes, the second client stays the only one left.
    options.configuration = {{"EnableServerReset", "0"}};
    ovx::test::ServerProcess server(options);
    if (!server.Start()) {
        state.SkipWithError(server.Failure().c_str());
        return;
    }
    for (auto _ : state) {
        const Teardown small = MeasureTeardown(server.Port(), 4000);
        const Teardown middle = MeasureTeardown(server.Port(), 16000);
        const Teardown large = MeasureTeardown(server.Port(), 32000);
        if (small.seconds < 0 || middle.seconds < 0 || large.seconds < 0) {
            state.SkipWithError("a teardown was not seen to end");
            return;
        }
        state.counters["teardown_4000_s"] = small.seconds;
        state.counters["teardown_16000_s"] = middle.seconds;
        state.counters["teardown_32000_s"] = large.seconds;
        state.counters["longest_trip_16000_s"] = middle.longestTrip;
        state.counters["ratio_32000_to_4000"] = large.seconds / small.seconds;
    }
}

BENCHMARK(ClientTeardown)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
