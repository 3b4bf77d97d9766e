// A CF_DIB from another program pasted into a pixmap, on a true-colour and on a palette display:
// a pixmap comes only from a block the checks accept, with the DIB's size and depth 1 or the
// screen's, and nothing is read past the block (the input, in a block of its own length).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "server/screen.h"
#include "shell/clipboard.h"
#include "tests/gdi/device_generation.h"
#include "win32/gdi32/packed_dib.h"
#include "windowing/pixmap.h"

namespace {

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "clipboard DIB fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> block(data, data + size);
    win32::PackedDibLayout layout;
    const bool accepted = win32::CheckPackedDib(block.data(), block.size(), &layout);
    // Pictures this large cost the run time without reaching any other path.
    if (accepted && static_cast<std::int64_t>(layout.width) * layout.rows > (1 << 20))
        return 0;
    for (const win32::desktop::PixelFormat format :
         {win32::desktop::PixelFormat::Xrgb32, win32::desktop::PixelFormat::Pal8}) {
        gditest::DeviceOptions options;
        options.format = format;
        gditest::DeviceGeneration generation(options);
        Require(generation.Ok(), "no device generation");
        ScreenRecord* screen = generation.Screen();
        PixmapRecord* pixmap = CreatePixmapFromBitmap(block.data(), block.size());
        // GDI may refuse what the checks let through (masks that are no runs of bits).
        Require(pixmap == nullptr || accepted, "a pixmap from a block the checks refuse");
        if (pixmap == nullptr)
            continue;
        Require(pixmap->drawable.width == layout.width && pixmap->drawable.height == layout.rows, "wrong size");
        Require(pixmap->drawable.depth == (layout.bitCount == 1 ? 1 : screen->rootDepth), "wrong depth");
        Require(screen->DestroyPixmap(pixmap), "not destroyed");
    }
    return 0;
}
