// The names of exported font files and faces: the cache mirrors only a real last directory,
// file names lose their font suffixes, and faces fit a LOGFONT whatever the key.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gdi/font_cache_names.h"
#include "gdi/windows_fonts.h"

namespace {

// Feeds literal paths, font names and keys to the naming functions and compares the results. A
// source path becomes a place under the cache directory, with the display's number and the
// source's last directory between. A key becomes a face name, and the notice repeats the face's
// digits, so the two can be matched.
TEST(FontCacheNames, FileNamesLoseTheirFontSuffixes)
{
    struct Case {
        const char* source;
        const char* exported;
    };
    // Only the font suffix goes, along with a compression suffix after it: "font.v2.bdf" keeps its
    // ".v2", and a leading dot starts a name, not a suffix.
    for (const Case& c : {Case{"6x13-ISO8859-1.pcf", "6x13-ISO8859-1.fon"}, Case{"courB10.pcf.Z", "courB10.fon"},
                          Case{"timR14.pcf.gz", "timR14.fon"}, Case{"font.v2.bdf", "font.v2.fon"},
                          Case{"plain", "plain.fon"}, Case{".hidden", ".hidden.fon"}})
        EXPECT_EQ(ExportedFileName(c.source), c.exported) << c.source;
}

TEST(FontCacheNames, TheCacheMirrorsOnlyARealLastDirectory)
{
    CacheFilePlace place;
    ASSERT_TRUE(CacheFilePath("c:\\cache", 3, "c:\\ovx\\fonts\\misc/6x13-ISO8859-1.pcf", place));
    EXPECT_EQ(place.displayDirectory, "c:\\cache/Display3");
    EXPECT_EQ(place.fontDirectory, "c:\\cache/Display3/misc");
    EXPECT_EQ(place.target, "c:\\cache/Display3/misc/6x13-ISO8859-1.fon");
    // The doubled slash must not count as an empty last directory.
    ASSERT_TRUE(CacheFilePath("/cache", 12, "/usr/share/fonts/X11/75dpi//courB10.pcf.Z", place));
    EXPECT_EQ(place.target, "/cache/Display12/75dpi/courB10.fon");
    // Refused are sources with no directory, a root, "." or ".." as the directory, or no file
    // name.
    for (const char* source : {"6x13.pcf", "/6x13.pcf", "c:\\6x13.pcf", "c:\\ovx\\.\\6x13.pcf", "/fonts/../6x13.pcf",
                               "/fonts/misc/", "c:6x13.pcf"})
        EXPECT_FALSE(CacheFilePath("/cache", 0, source, place)) << source;
}

TEST(FontCacheNames, FacesAreThePrefixAndTheKeyWithinALogfont)
{
    const std::uint64_t first = ExportKey("-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1\n/a/misc");
    const std::uint64_t second = ExportKey("-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1\n/b/misc");
    EXPECT_NE(first, second);
    const std::string face = ExportFaceName(first);
    EXPECT_EQ(face.rfind(ExportedFontFacePrefix, 0), 0u);
    // A LOGFONT face has 32 characters, the last for the terminating null.
    EXPECT_LE(face.size(), 31u);
    EXPECT_EQ(ExportFaceName(~0ULL), std::string(ExportedFontFacePrefix) + "ffffffffffffffff");
    EXPECT_NE(ExportFaceName(first), ExportFaceName(second));
    EXPECT_LE(ExportNotice(first).size(), 60u);
    EXPECT_NE(ExportNotice(first).find(face.substr(std::strlen(ExportedFontFacePrefix))), std::string::npos);
}

}  // namespace
