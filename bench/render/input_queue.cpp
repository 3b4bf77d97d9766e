// Queueing motion events and draining them to the pointer's input procedure, as the dispatch
// loop does between requests. The "allocations" counter is the number of operator new calls
// made inside the timed loop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "render/input/input_queue.h"
#include "windowing/events.h"
#include "windowing/input_device.h"

namespace {

std::uint64_t allocationCount = 0;
std::uint64_t deliveredCount = 0;

void CountDelivery(std::uint8_t*, InputDevice*, int count)
{
    deliveredCount += static_cast<std::uint64_t>(count);
    benchmark::DoNotOptimize(deliveredCount);
}

void MakeEvent(std::uint8_t* event, int type, std::uint32_t time, int x)
{
    std::memset(event, 0, InputEventBytes);
    event[0] = static_cast<std::uint8_t>(type);
    const auto rootX = static_cast<std::int16_t>(x);
    std::memcpy(event + 4, &time, sizeof time);
    std::memcpy(event + 20, &rootX, sizeof rootX);
}

struct Devices {
    InputDevice keyboard{};
    InputDevice pointer{};
    Devices()
    {
        keyboard.currentInput = CountDelivery;
        pointer.currentInput = CountDelivery;
        (void)miInputQueueInit(&keyboard, &pointer);
    }
    ~Devices() { SetPendingInputCheck(nullptr, nullptr); }
};

void Report(benchmark::State& state, std::uint64_t allocations, std::uint64_t events)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(events));
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["ns_per_event"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Rounds of `perDrain` events queued, then one drain. With buttons between the motions none
// merges; without, a burst of mouse moves shares one entry. The rate is of events queued.
void QueueAndDrain(benchmark::State& state, int perDrain, bool buttonsBetween)
{
    Devices devices;
    std::uint8_t event[InputEventBytes];
    std::uint32_t time = 1000;
    std::uint64_t queued = 0;
    const std::uint64_t allocationsBefore = allocationCount;
    for (auto _ : state) {
        for (int i = 0; i < perDrain; ++i) {
            ++time;
            MakeEvent(event, buttonsBetween && (i & 1) != 0 ? ButtonPress : MotionNotify, time, i);
            miQueueInputEvent(event);
        }
        queued += static_cast<std::uint64_t>(perDrain);
        miDrainInputQueue();
    }
    Report(state, allocationCount - allocationsBefore, queued);
}
// Each mouse move handled on its own.
BENCHMARK_CAPTURE(QueueAndDrain, OneMotion, 1, false);
// A full ring that nothing merges: the most a single drain has to hand on.
BENCHMARK_CAPTURE(QueueAndDrain, FullRing, InputQueueSize - 1, true);
// A burst of 100 mouse moves between two drains.
BENCHMARK_CAPTURE(QueueAndDrain, MotionBurst, 100, false);

}  // namespace

// Counting replacements of the global allocation functions, on malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    ++allocationCount;
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

#pragma GCC diagnostic pop
