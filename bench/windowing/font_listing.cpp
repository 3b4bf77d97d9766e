// ListFonts over directory tables of 10,000 to 80,000 names: XLFD-like names and runs of 'a'
// up to 255 bytes, with "*", a typical XLFD pattern and the adversarial patterns of the name
// matcher; and "*" over a path that holds every name twice, where duplicate removal does the
// work. Target: work linear in the names, one pass over each name per step (the matcher ties
// the pattern's literal ends to the name's ends first and reads nothing more of a name for
// a trailing '*'; the copies into the name lists; duplicate removal hashes eight bytes at a
// time), so that doubling the names costs about twice as much while what a listing touches
// stays in the caches: 2-2.5x per doubling for most steps here. One step of a family may
// cost 3-4x on a loaded machine, which is memory, not work: past a few megabytes of names
// the table's name texts miss the caches (the scan asks for them a few entries ahead), and
// the C library hands the freed name copies back to the kernel after each listing, so that
// the next one takes page faults for them (GLIBC_TUNABLES=glibc.malloc.trim_threshold=
// 2000000000 keeps them). The typical pattern's family1* matches 1,111 of 10,000 names and
// 11,111 of every larger table, so its first step lists ten times the names.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/client.h"
#include "server/reply.h"
#include "windowing/font_directory.h"
#include "windowing/font_list.h"
#include "windowing/font_path.h"

namespace {

int Discard(ClientRecord*, std::int32_t count, const void*)
{
    return count;
}

std::string XlfdName(int i)
{
    return "-vendor" + std::to_string(i % 97) + "-family" + std::to_string(i) + "-medium-r-normal--" +
           std::to_string(6 + i % 30) + "-" + std::to_string(60 + 10 * (i % 30)) + "-75-75-p-" +
           std::to_string(40 + i % 50) + "-iso8859-1";
}

std::string RunName(int i)
{
    const std::string number = std::to_string(i);
    return std::string(1 + static_cast<std::size_t>(i) % (255 - number.size()), 'a') + number;
}

// A directory of `count` bitmap names, and a font path of `copies` elements that all read it.
class ListingPath {
public:
    ListingPath(int count, bool xlfd, int copies)
    {
        clientOutputProc = Discard;
        InitFontSystem();
        directory_ = FontFileNewDirectory("/bench/", count);
        FontEntry entry{};
        entry.kind = FontEntryBitmap;
        entry.u.bitmap.renderer = nullptr;
        char file[] = "font.pcf";
        entry.u.bitmap.fileName = file;
        for (int i = 0; i < count; ++i) {
            std::string name = xlfd ? XlfdName(i) : RunName(i);
            entry.name = {name.data(), static_cast<std::int16_t>(name.size()),
                          static_cast<std::int16_t>(FontFileDashCount(name.data(), static_cast<int>(name.size())))};
            FontEntry* stored = FontFileTableAppend(&directory_->nonScalable, &entry);
            if (stored != nullptr)
                stored->u.bitmap.fileName = nullptr;  // not the table's to free
        }
        FontFileSortDirectory(directory_);
        elements_.resize(static_cast<std::size_t>(copies));
        names_.resize(static_cast<std::size_t>(copies));
        list_.resize(static_cast<std::size_t>(copies));
        for (int i = 0; i < copies; ++i) {
            names_[i] = "/bench" + std::to_string(i) + "/";
            FontPathElement& element = elements_[static_cast<std::size_t>(i)];
            element.name = names_[i].data();
            element.nameLength = static_cast<std::int32_t>(names_[i].size());
            element.type = FontFileType;
            element.referenceCount = 1;
            element.privateData = directory_;
            list_[static_cast<std::size_t>(i)] = &element;
        }
        FontPathList = list_.data();
        FontPathCount = copies;
    }
    ~ListingPath()
    {
        FontPathList = nullptr;
        FontPathCount = 0;
        FontFileDisposeDirectory(directory_);
        ShutdownFontSystem();
        clientOutputProc = nullptr;
    }

private:
    FontDirectory* directory_ = nullptr;
    std::vector<FontPathElement> elements_;
    std::vector<std::string> names_;
    std::vector<FontPathElement*> list_;
};

void List(benchmark::State& state, bool xlfd, const std::string& pattern, int copies)
{
    const int count = static_cast<int>(state.range(0));
    ListingPath path(count, xlfd, copies);
    ClientRecord client{};
    for (auto _ : state)
        ListFonts(&client, pattern.data(), static_cast<int>(pattern.size()), 1 << 30);
    state.SetComplexityN(count);
}

std::string StarsThenB()
{
    std::string pattern;
    while (pattern.size() < 250)
        pattern += "*a";
    return pattern + "*b";
}

void XlfdStar(benchmark::State& state)
{
    List(state, true, "*", 1);
}

void XlfdTypical(benchmark::State& state)
{
    List(state, true, "-*-family1*-medium-r-normal--*-*-75-75-*-*-iso8859-1", 1);
}

void RunsStar(benchmark::State& state)
{
    List(state, false, "*", 1);
}

void RunsStarsThenB(benchmark::State& state)
{
    List(state, false, StarsThenB(), 1);
}

void RunsStarThenRun(benchmark::State& state)
{
    List(state, false, "*" + std::string(250, 'a') + "b", 1);
}

void EveryNameTwice(benchmark::State& state)
{
    List(state, true, "*", 2);
}

}  // namespace

BENCHMARK(XlfdStar)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(XlfdTypical)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RunsStar)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RunsStarsThenB)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RunsStarThenRun)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(EveryNameTwice)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
