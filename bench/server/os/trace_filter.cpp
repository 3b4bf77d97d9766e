// What a trace line costs when its category is filtered out, against one recorded into
// memory: the filter is asked before anything is formatted, so the first should be a small
// fraction of the second.

#include <benchmark/benchmark.h>

#include "server/os/log.h"
#include "win32/libraries/trace/trace_library.h"

namespace {

void BM_TraceLogFilteredOut(benchmark::State& state)
{
    TraceMemory memory;
    if (!TraceLibraryOpenSink(TraceMemorySink(memory), "general")) {
        state.SkipWithError("the trace library did not open");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(TraceLogF(TraceFonts, "font %s at size %d\n", "fixed", 13));
    TraceLibraryClose();
}
BENCHMARK(BM_TraceLogFilteredOut);

void BM_TraceLogRecordedInMemory(benchmark::State& state)
{
    TraceMemory memory;
    if (!TraceLibraryOpenSink(TraceMemorySink(memory), "fonts")) {
        state.SkipWithError("the trace library did not open");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(TraceLogF(TraceFonts, "font %s at size %d\n", "fixed", 13));
        if (memory.lines.size() > 4096)
            memory.lines.clear();
    }
    TraceLibraryClose();
}
BENCHMARK(BM_TraceLogRecordedInMemory);

}  // namespace
