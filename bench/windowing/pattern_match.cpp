// PatternMatch on adversarial families: "*a" repeated then "*b", and "*" then a run of 'a'
// then 'b', against names of 'a' only, from 16 to 1023 bytes; and a literal match of the same
// length for comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "windowing/font_directory.h"

namespace {

void StarsThenB(benchmark::State& state)
{
    const auto length = static_cast<std::size_t>(state.range(0));
    std::string pattern;
    while (pattern.size() + 4 < length)
        pattern += "*a";
    pattern += "*b";
    const std::string name(length, 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(PatternMatch(pattern.c_str(), 0, name.c_str(), 0));
}

void StarThenRun(benchmark::State& state)
{
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::string pattern = "*" + std::string(length - 2, 'a') + "b";
    const std::string name(length, 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(PatternMatch(pattern.c_str(), 0, name.c_str(), 0));
}

void SevenStars(benchmark::State& state)
{
    const std::string pattern = "*a*a*a*a*a*a*b";
    const std::string name(60, 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(PatternMatch(pattern.c_str(), 0, name.c_str(), 0));
}

void LiteralOfSixty(benchmark::State& state)
{
    const std::string name(60, 'a');
    const std::string pattern = name;
    for (auto _ : state)
        benchmark::DoNotOptimize(PatternMatch(pattern.c_str(), 0, name.c_str(), 0));
}

}  // namespace

BENCHMARK(StarsThenB)->RangeMultiplier(2)->Range(16, 1023);
BENCHMARK(StarThenRun)->RangeMultiplier(2)->Range(16, 1023);
BENCHMARK(SevenStars);
BENCHMARK(LiteralOfSixty);
