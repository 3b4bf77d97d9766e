// One loopback load client against the server, measured beside a raw echo of the same bytes
// (4096-byte reads, each written back), so that the figures are ratios to what the machine's
// loopback does anyway. Tracing of traffic is off (the launcher's default configuration).
//
// Throughput: NoOperation requests a second (1,000,000 in 64 KB writes, closed by one awaited
// GetInputFocus) over 4-byte units a second through the echo. Latency: the median
// GetInputFocus round trip over the median 4-byte echo round trip.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_client.h"
#include "tests/support/server_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// At 4 bytes a request this is 4,000,000 bytes: 61 full writes of 65,536 and a last one of 2,304.
constexpr int NoOperations = 1000000;
// Has to stay a multiple of 4: the buffer is filled with whole 4-byte requests, and a remainder
// would make the last copy run past its end.
constexpr std::size_t WriteSize = 65536;
constexpr int RoundTrips = 10000;

// The echo: accepts one connection, reads up to 4096 bytes at a time and writes each back.
class Echo {
public:
    // Binds to port 0, so the kernel picks a free port, which getsockname then reads back. The
    // socket listens before the thread starts, so a client can connect as soon as the constructor
    // returns, even if accept has not run yet.
    Echo()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        listen(listener, 1);
        worker = std::thread([this] {
            const int peer = accept(listener, nullptr, nullptr);
            const int on = 1;
            // Without this, small echoes could be held back to be merged with later data, which
            // would inflate the 4-byte round trips.
            setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::uint8_t buffer[4096];
            for (;;) {
                const ssize_t got = read(peer, buffer, sizeof buffer);
                // Zero means the peer closed its side, a negative value an error; either ends the
                // worker.
                if (got <= 0)
                    break;
                ssize_t done = 0;
                while (done < got) {
                    // A write may take fewer bytes than asked, so the rest is sent from where it
                    // stopped.
                    const ssize_t n = write(peer, buffer + done, static_cast<std::size_t>(got - done));
                    if (n <= 0)
                        break;
                    done += n;
                }
            }
            close(peer);
        });
    }
    ~Echo()
    {
        // Returns once the worker's read has ended, so the connection must be closed first. The
        // listener is closed afterwards because the worker accepts on it.
        worker.join();
        close(listener);
    }
    int port = 0;

private:
    int listener = -1;
    std::thread worker;
};

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Takes a copy, as sorting reorders it. An even count gives the upper of the two middle values:
// index 5,000 of 10,000. No values give 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Writes `total` bytes of `chunk` repeated while a second thread reads `expectBack` bytes.
double PushAndDrain(ovx::test::RawClient& client, const Bytes& chunk, std::size_t total, std::size_t expectBack)
{
    const auto start = Clock::now();
    // Reading has to run beside the writing: with nobody draining, the socket buffers fill, the
    // echo blocks in its write and stops reading, and then the writes here block too.
    std::thread reader([&] {
        Bytes got;
        std::size_t left = expectBack;
        while (left > 0) {
            // At most 1 MiB a read: 4,000,000 bytes take three full steps and one of 854,272.
            const std::size_t step = std::min<std::size_t>(left, 1 << 20);
            if (!client.Read(step, &got, 60000))
                break;
            left -= step;
        }
    });
    std::size_t sent = 0;
    while (sent < total) {
        const std::size_t count = std::min(chunk.size(), total - sent);
        if (!client.Write(chunk.data(), count))
            break;
        sent += count;
    }
    // The clock is read after the join, so the time includes the last echoed byte.
    reader.join();
    return Seconds(Clock::now() - start);
}

void WireLoad(benchmark::State& state)
{
    ovx::test::FindBuildDirectory();
    ovx::test::ServerProcess server;
    if (!server.Start()) {
        state.SkipWithError(server.Failure().c_str());
        return;
    }
    ovx::test::RawClient client;
    ovx::test::SetupAnswer answer;
    if (!client.Connect(server.Port()) || !client.Setup(&answer) || answer.status != 1) {
        state.SkipWithError("no set-up");
        return;
    }
    Echo echo;
    ovx::test::RawClient echoClient;
    if (!echoClient.Connect(echo.port)) {
        state.SkipWithError("no echo");
        return;
    }

    Bytes noops(WriteSize);
    // One request per 4 bytes, 16,384 in the buffer.
    for (std::size_t i = 0; i < noops.size(); i += 4) {
        const Bytes request = client.Request(127, 1);
        std::copy(request.begin(), request.end(), noops.begin() + static_cast<std::ptrdiff_t>(i));
    }
    const Bytes focus = client.Request(43, 1);
    const Bytes unit = {1, 2, 3, 4};

    for (auto _ : state) {
        // Throughput.
        const auto start = Clock::now();
        std::size_t sent = 0;
        const std::size_t total = std::size_t{NoOperations} * 4;
        while (sent < total) {
            const std::size_t count = std::min(noops.size(), total - sent);
            if (!client.Write(noops.data(), count))
                break;
            sent += count;
        }
        Bytes answerBytes;
        // The server answers a client's requests in order, so this reply shows that it has worked
        // through all the NoOperations before it.
        if (!client.Write(focus) || !client.ReadAnswer(&answerBytes, 120000)) {
            state.SkipWithError("no answer to GetInputFocus");
            return;
        }
        const double serverSeconds = Seconds(Clock::now() - start);
        const double echoSeconds = PushAndDrain(echoClient, noops, total, total);
        const double serverRate = NoOperations / serverSeconds;
        const double echoRate = NoOperations / echoSeconds;

        // Latency.
        std::vector<double> serverTrips;
        std::vector<double> echoTrips;
        for (int i = 0; i < RoundTrips; ++i) {
            const auto begin = Clock::now();
            if (!client.Write(focus) || !client.ReadAnswer(&answerBytes))
                break;
            serverTrips.push_back(Seconds(Clock::now() - begin));
        }
        for (int i = 0; i < RoundTrips; ++i) {
            const auto begin = Clock::now();
            Bytes back;
            if (!echoClient.Write(unit) || !echoClient.Read(4, &back))
                break;
            echoTrips.push_back(Seconds(Clock::now() - begin));
        }
        state.counters["requests_per_s"] = serverRate;
        state.counters["echo_units_per_s"] = echoRate;
        // The counts cancel out, leaving echo time over server time: 0.5 s against 0.25 s gives
        // 0.5.
        state.counters["throughput_ratio"] = serverRate / echoRate;
        state.counters["median_trip_us"] = Median(serverTrips) * 1e6;
        state.counters["median_echo_trip_us"] = Median(echoTrips) * 1e6;
        state.counters["latency_ratio"] = Median(serverTrips) / Median(echoTrips);
    }
    // Ends the worker's read, which the join in Echo's destructor waits for.
    echoClient.Close();
}

// One iteration holds the whole measurement. Real time is used because much of the work happens in
// the server process.
BENCHMARK(WireLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
