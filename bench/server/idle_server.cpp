// An idle server over 10 seconds: how often it wakes up and how much processor time it takes,
// with no client and with one connected client that sends nothing. The wait loop should sleep
// on its sockets and its one-second timer only: at most one wake-up a second, no busy waiting.
//
// Wake-ups are the process's voluntary context switches (each sleep that ended), summed over
// its threads, read from /proc before and after the idle time; processor time is the threads'
// time on a processor from /proc (schedstat, in nanoseconds).

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/raw_client.h"
#include "tests/support/server_process.h"

namespace {

constexpr int IdleSeconds = 10;

struct Usage {
    long long wakeUps = 0;
    double processorSeconds = 0;
};

Usage Measure(pid_t pid)
{
    Usage usage;
    const std::string base = "/proc/" + std::to_string(pid);
    if (DIR* tasks = opendir((base + "/task").c_str())) {
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            const std::string taskBase = base + "/task/" + task->d_name;
            std::ifstream status(taskBase + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                    usage.wakeUps += std::stoll(line.substr(line.find(':') + 1));
            }
            // The first field is the time spent on a processor, in nanoseconds.
            std::ifstream schedule(taskBase + "/schedstat");
            long long nanoseconds = 0;
            if (schedule >> nanoseconds)
                usage.processorSeconds += static_cast<double>(nanoseconds) / 1e9;
        }
        closedir(tasks);
    }
    return usage;
}

void IdleServer(benchmark::State& state)
{
    ovx::test::FindBuildDirectory();
    ovx::test::ServerProcess server;
    if (!server.Start()) {
        state.SkipWithError(server.Failure().c_str());
        return;
    }
    ovx::test::RawClient client;
    if (state.range(0) > 0) {
        ovx::test::SetupAnswer answer;
        if (!client.Connect(server.Port()) || !client.Setup(&answer) || answer.status != 1) {
            state.SkipWithError("no set-up");
            return;
        }
    }
    // The start-up's own work settles first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto _ : state) {
        const Usage before = Measure(server.Pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(IdleSeconds));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Usage after = Measure(server.Pid());
        state.SetIterationTime(elapsed);
        state.counters["wakeups_per_s"] = static_cast<double>(after.wakeUps - before.wakeUps) / elapsed;
        state.counters["cpu_ms"] = (after.processorSeconds - before.processorSeconds) * 1000.0;
        state.counters["cpu_percent"] = (after.processorSeconds - before.processorSeconds) / elapsed * 100.0;
    }
}

BENCHMARK(IdleServer)->Arg(0)->Arg(1)->ArgName("clients")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
