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
    state.counters["ns_per_event"] = benchmark::Counter(static_cast<double>(events),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One motion queued and drained at a time: each mouse move handled on its own.
void BM_QueueAndDrainOneMotion(benchmark::State& state)
{
    Devices devices;
    std::uint8_t event[InputEventBytes];
    std::uint32_t time = 1000;
    deliveredCount = 0;
    const std::uint64_t allocationsBefore = allocationCount;
    for (auto _ : state) {
        ++time;
        MakeEvent(event, MotionNotify, time, static_cast<int>(time & 0x3ff));
        miQueueInputEvent(event);
        miDrainInputQueue();
    }
    Report(state, allocationCount - allocationsBefore, deliveredCount);
}
BENCHMARK(BM_QueueAndDrainOneMotion);

// A full ring of motions, each followed by a button event so that none merges, drained at
// once: the most a single drain has to hand on.
void BM_QueueAndDrainAFullRing(benchmark::State& state)
{
    Devices devices;
    std::uint8_t event[InputEventBytes];
    std::uint32_t time = 1000;
    deliveredCount = 0;
    const std::uint64_t allocationsBefore = allocationCount;
    for (auto _ : state) {
        for (int i = 0; i < InputQueueSize - 1; ++i) {
            MakeEvent(event, (i & 1) != 0 ? ButtonPress : MotionNotify, ++time, i);
            miQueueInputEvent(event);
        }
        miDrainInputQueue();
    }
    Report(state, allocationCount - allocationsBefore, deliveredCount);
}
BENCHMARK(BM_QueueAndDrainAFullRing);

// A burst of mouse moves between two drains shares one entry: the cost of queueing them.
void BM_QueueAMotionBurst(benchmark::State& state)
{
    Devices devices;
    std::uint8_t event[InputEventBytes];
    std::uint32_t time = 1000;
    std::uint64_t queued = 0;
    const std::uint64_t allocationsBefore = allocationCount;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            MakeEvent(event, MotionNotify, ++time, i);
            miQueueInputEvent(event);
        }
        queued += 100;
        miDrainInputQueue();
    }
    Report(state, allocationCount - allocationsBefore, queued);
}
BENCHMARK(BM_QueueAMotionBurst);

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
