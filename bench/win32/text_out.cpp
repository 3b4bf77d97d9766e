// The device layer's common text case: one ExtTextOut of a 256-character string with an
// advance array, TrueType at a terminal size, into a 32-bit surface; and the first use of a
// size, which builds its metrics and glyphs.

#include "win32/desktop/display_profile.h"
#include "win32/gdi32/gdi32.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace win32;

struct Target {
    Target()
    {
        desktop::DisplayProfile profile;
        profile.width = 64;
        profile.height = 64;
        profile.format = desktop::PixelFormat::Xrgb32;
        desktop::SelectDisplayProfile(profile);
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateBitmap(2048, 64, 1, 32, nullptr);
        old = SelectObject(dc, bitmap);
    }
    ~Target()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

HFONT Font(const char* face, LONG height)
{
    LOGFONTA lf{};
    lf.lfHeight = height;
    std::strcpy(lf.lfFaceName, face);
    return CreateFontIndirect(&lf);
}

void BM_ExtTextOut256(benchmark::State& state)
{
    Target t;
    HFONT font = Font("DejaVu Sans Mono", -13);
    HGDIOBJ old = SelectObject(t.dc, font);
    SetBkMode(t.dc, TRANSPARENT);
    SetTextAlign(t.dc, TA_BASELINE);
    std::string text;
    for (int i = 0; i < 256; ++i)
        text.push_back(static_cast<char>(33 + i % 94));
    std::vector<INT> dx(256, 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(ExtTextOut(t.dc, 0, 40, 0, nullptr, text.data(), 256, dx.data()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
    SelectObject(t.dc, old);
    DeleteObject(font);
}
BENCHMARK(BM_ExtTextOut256);

void BM_NewSize(benchmark::State& state)
{
    Target t;
    LONG height = 8;
    for (auto _ : state) {
        HFONT font = Font("DejaVu Sans", -(height++ % 64 + 8));
        HGDIOBJ old = SelectObject(t.dc, font);
        TEXTMETRICA tm;
        benchmark::DoNotOptimize(GetTextMetrics(t.dc, &tm));
        SelectObject(t.dc, old);
        DeleteObject(font);
    }
}
BENCHMARK(BM_NewSize);

}  // namespace
