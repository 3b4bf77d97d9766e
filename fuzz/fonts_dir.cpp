// "fonts.dir" text read into a directory, which is then sorted and searched.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "windowing/font_directory.h"
#include "windowing/fontlib/fontlib.h"

// Takes the directory through a sort, one wildcard lookup in both of its name tables and the alias
// file names before disposal; text the reader refuses ends the run before any of that.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A static initialiser runs once per process, so later inputs don't add the renderers again;
    // suffixes without one are skipped.
    static const bool renderers = [] {
        for (const char* suffix : {".pcf", ".pcf.Z", ".bdf", ".bdf.Z", ".pfa", ".pfb"}) {
            if (const FontRenderer* renderer = FontLibRendererForSuffix(suffix))
                FontFileAddRenderer(renderer);
        }
        return true;
    }();
    (void)renderers;
    FontDirectory* directory = nullptr;
    if (FontFileReadDirectoryText("/fuzz", reinterpret_cast<const char*>(data), size, &directory) != Successful)
        return 0;
    FontFileSortDirectory(directory);
    char pattern[] = "-*-fixed-*";
    // Ten characters with three dashes, hence the 3.
    FontNameRef ref{pattern, static_cast<std::int16_t>(std::strlen(pattern)), 3};
    FontFileLookupName(&directory->nonScalable, &ref);
    FontFileLookupName(&directory->scalable, &ref);
    FontFileAliasFileNames(directory);
    FontFileDisposeDirectory(directory);
    return 0;
}
