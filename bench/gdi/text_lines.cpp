// ImageText8 lines of 80 characters in a bitmap font (misc 6x13 and the 75dpi Times 14):
// exported as a Windows font and drawn by GDI, beside the same font drawn glyph by glyph. The
// exported font should take at most the glyph path's time.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "gdi/font_export.h"
#include "gdi/pixmaps.h"
#include "server/atom.h"
#include "server/screen.h"
#include "shell/config.h"
#include "tests/gdi/device_generation.h"
#include "tests/support/prepared_fonts.h"
#include "tests/support/temporary_directory.h"
#include "windowing/font_directory.h"
#include "windowing/font_path.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"

namespace {

// Times 80-character ImageText8 lines, once through an exported Windows font and once glyph by
// glyph. TextBench does the untimed setup: it opens the font file, optionally exports it, and
// validates a GC that uses it. ImageTextLines then checks that the font really took the wanted
// path before it times Line. The benchmark argument is an index into this array.
constexpr const char* Files[] = {"misc/6x13-ISO8859-1.pcf", "75dpi/timR14-ISO8859-1.pcf.Z"};

// A generation with its font system, a font read from a prepared directory (exported or
// not), and a pixmap with a GC in that font.
class TextBench {
public:
    TextBench(const char* file, bool exported)
    {
        InitAtomTable();
        InitFontSystem();
        // The global settings are saved before they are changed, because the destructor puts them
        // back for the next benchmark.
        savedTemporary = ServerConfig.WindowsFontTmp;
        savedCache = ServerConfig.FontCacheDir;
        ServerConfig.WindowsFontTmp = 1;
        ServerConfig.FontCacheDir = const_cast<char*>(cache.Path().c_str());
        std::string path = PreparedFonts(file);
        // Drops the directory: "misc/6x13-ISO8859-1.pcf" becomes "6x13-ISO8859-1.pcf". The path
        // must contain a slash, as both entries of Files do.
        const char* name = std::strrchr(file, '/') + 1;
        FontRenderer* renderer = FontFileRendererForName(name);
        entryName = name;
        // The entry only points into entryName, so that string must not change or go away while
        // the entry is in use.
        entry.name = {entryName.data(), static_cast<std::int16_t>(entryName.size()), 0};
        entry.kind = FontEntryBitmap;
        entry.u.bitmap.renderer = renderer;
        entry.u.bitmap.fileName = entryName.data();
        if (renderer == nullptr || renderer->OpenBitmap(&element, &font, FontOpenServerFlags, &entry, path.data(),
                                                        FontFormat, FontFormatMask, nullptr) != Successful) {
            // With font and gc both null, Ok() reports the failure and the destructor skips the
            // font's release.
            font = nullptr;
            return;
        }
        font->referenceCount = 1;
        // The result is ignored here; ImageTextLines finds a failed export through Exported().
        if (exported)
            (void)ntfbExportFont(generation.Screen(), font);
        pixmap = ntfbCreatePixmap(generation.Screen(), 640, 32, generation.Screen()->rootDepth);
        int error = 0;
        gc = dixCreateGC(&pixmap->drawable, 0, nullptr, &error);
        // Values follow the order of the mask bits: foreground black, then background white.
        const std::uint32_t colours[] = {0x000000, 0xFFFFFF};
        (void)dixChangeGCValues(gc, GCForeground | GCBackground, colours);
        void* pointers[] = {font};
        (void)ApplyGCValues(gc, GCFont, nullptr, GCValuesArePointers, pointers);
        ValidateGCFor(&pixmap->drawable, gc);
    }
    ~TextBench()
    {
        // Teardown runs from user to used: the GC before its pixmap and font, and the Windows font
        // before the extra record that holds it. Null checks cover a constructor that stopped
        // early.
        if (gc != nullptr)
            (void)dixFreeGC(gc, 0);
        if (pixmap != nullptr)
            (void)ntfbDestroyPixmap(pixmap);
        if (font != nullptr) {
            (void)ntfbUnloadWindowsFont(generation.Screen(), font);
            ReleaseFontExtra(font);
            font->UnloadFont(font);
        }
        ShutdownFontSystem();
        FreeAtomTable();
        ServerConfig.WindowsFontTmp = savedTemporary;
        ServerConfig.FontCacheDir = savedCache;
    }
    TextBench(const TextBench&) = delete;
    TextBench& operator=(const TextBench&) = delete;

    // The GC is made last, so a non-null one means the font was opened too.
    bool Ok() const { return gc != nullptr; }
    bool Exported() const
    {
        const FontExtra* extra = font != nullptr ? FontExtraOf(font, false) : nullptr;
        return extra != nullptr && extra->windowsFont != nullptr;
    }
    void Line(const std::uint8_t* characters) { gc->ops->ImageText8(&pixmap->drawable, gc, 2, 20, 80, characters); }

private:
    // Declared first, so it exists before the constructor body runs and outlives the destructor's
    // body, which still needs its screen.
    gditest::DeviceGeneration generation;
    TemporaryDirectory cache;
    std::string entryName;
    FontEntry entry{};
    FontPathElement element{};
    FontRecord* font = nullptr;
    PixmapRecord* pixmap = nullptr;
    GCRecord* gc = nullptr;
    std::int32_t savedTemporary = 0;
    char* savedCache = nullptr;
};

void ImageTextLines(benchmark::State& state, bool exported)
{
    TextBench bench(Files[state.range(0)], exported);
    // Checks both directions, so a failed export can't be timed as an exported font.
    if (!bench.Ok() || bench.Exported() != exported) {
        state.SkipWithError("the font could not be set up");
        return;
    }
    std::uint8_t line[80];
    // Steps through printable ASCII, 32 to 126: i = 13 gives 32 + 91 = 123, and i = 14 wraps to 32
    // + 3 = 35. As 7 and 95 share no factor, all 80 characters differ.
    for (int i = 0; i < 80; ++i)
        line[i] = static_cast<std::uint8_t>(' ' + (i * 7) % 95);
    for (auto _ : state)
        bench.Line(line);
    // Items are characters, so the rate is per character and not per line.
    state.SetItemsProcessed(state.iterations() * 80);
    state.SetLabel(Files[state.range(0)]);
}

void BM_ImageText8ExportedFont(benchmark::State& state)
{
    ImageTextLines(state, true);
}
BENCHMARK(BM_ImageText8ExportedFont)->DenseRange(0, 1);

void BM_ImageText8GlyphPath(benchmark::State& state)
{
    ImageTextLines(state, false);
}
BENCHMARK(BM_ImageText8GlyphPath)->DenseRange(0, 1);

}  // namespace
