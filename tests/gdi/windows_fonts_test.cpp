// The Windows-fonts element's table, names, opening and glyph records, on the installed fonts
// (DejaVu) and alias files of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gdi/windows_fonts.h"
#include "shell/config.h"
#include "tests/support/temporary_directory.h"
#include "tests/win32/gdi32/fon_writer.h"
#include "windowing/font_directory.h"
#include "windowing/font_path.h"
#include "windowing/fontlib/fontlib.h"
#include "win32/gdi32/gdi32.h"

namespace {

// Collects the names matching a pattern, with a limit high enough not to cut the list short. The
// names are copied into strings before the list that owns them is freed.
std::vector<std::string> Listed(FontPathElement* element, const std::string& pattern)
{
    std::vector<std::string> names;
    FontNameList* list = FontLibMakeNameList(0);
    EXPECT_EQ(WinFontListNames(nullptr, element, pattern.data(), static_cast<int>(pattern.size()), 100000, list),
              Successful);
    // A length in the list can be negative; its absolute value is the number of characters, so -4
    // is read as 4.
    for (int i = 0; i < list->count; ++i)
        names.emplace_back(list->names[i],
                           static_cast<std::size_t>(list->lengths[i] < 0 ? -list->lengths[i] : list->lengths[i]));
    FontLibFreeNameList(list);
    return names;
}

class WindowsFontElement : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedMask = ServerConfig.WindowsFontMask;
        savedDirectory = ServerConfig.DefaultDirectory;
        // A directory that does not exist keeps alias files on the machine out of the results. The
        // alias test puts its own directory here before it loads.
        ServerConfig.DefaultDirectory = const_cast<char*>("/nonexistent-ovx-directory");
    }
    void TearDown() override
    {
        if (element.privateData != nullptr)
            WinFontFreeElement(&element);
        ServerConfig.WindowsFontMask = savedMask;
        ServerConfig.DefaultDirectory = savedDirectory;
    }
    // The mask has to be set before the element is initialised, as the names depend on it. An
    // element loaded earlier is freed first, so one test can load several masks in turn.
    void Load(std::int32_t mask)
    {
        if (element.privateData != nullptr)
            WinFontFreeElement(&element);
        ServerConfig.WindowsFontMask = mask;
        ASSERT_EQ(WinFontInitElement(&element), Successful);
    }

    FontPathElement element{7, const_cast<char*>("windows"), 2, 1, nullptr};
    std::int32_t savedMask = 0;
    char* savedDirectory = nullptr;
};

TEST_F(WindowsFontElement, TheNameIsWindowsInAnyCase)
{
    EXPECT_TRUE(WinFontCheckName("windows"));
    EXPECT_TRUE(WinFontCheckName("WINDOWS"));
    EXPECT_TRUE(WinFontCheckName("Windows"));
    EXPECT_FALSE(WinFontCheckName("windows2"));
    EXPECT_FALSE(WinFontCheckName("window"));
    EXPECT_FALSE(WinFontCheckName(""));
}

TEST_F(WindowsFontElement, TheMaskChoosesTheTrueTypeNames)
{
    const std::string sans = "-microsoft windows-dejavu sans-medium-r-normal--0-0-96-96-p-0-iso8859-1";
    Load(0);
    EXPECT_TRUE(Listed(&element, "-microsoft windows-dejavu sans-*").empty());
    Load(0x08);
    std::vector<std::string> names = Listed(&element, "-microsoft windows-dejavu sans-medium-r-*");
    EXPECT_EQ(names, std::vector<std::string>{sans});
    // The wider mask yields eight names for this face, sized ones among them. In "12-90" the
    // second number is tenths of a point: 12 pixels at 96 dpi are 12 * 72 / 96 = 9 points.
    Load(0x28);
    names = Listed(&element, "-microsoft windows-dejavu sans-medium-r-*");
    EXPECT_EQ(names.size(), 8u);
    EXPECT_NE(std::find(names.begin(), names.end(),
                        "-microsoft windows-dejavu sans-medium-r-normal--12-90-96-96-p-0-iso8859-1"),
              names.end());
}
// A raster font file of the face "Ms Sans-Serif": the dash becomes an underscore, the name is
// lower-cased, and the face's raster size is its pixel size.
TEST_F(WindowsFontElement, ADashInAFaceNameBecomesAnUnderscore)
{
    TemporaryDirectory directory;
    fon_test::FonFont face = fon_test::ThreeGlyphFont();
    face.face = "Ms Sans-Serif";
    const fon_test::FonFile file = fon_test::WriteFon({face});
    const std::string path = directory.File("sans.fon");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    ASSERT_EQ(win32::AddFontResource(path.c_str()), 1);
    // Loaded after the font file is added, so that the new face is found. Mask 0 hides the
    // TrueType names but still lists this raster font.
    Load(0);
    const std::vector<std::string> names = Listed(&element, "-microsoft windows-ms sans*");
    // Removed before the assertions: a failed ASSERT leaves the test at once and would keep the
    // font installed for later tests.
    win32::RemoveFontResource(path.c_str());
    ASSERT_EQ(names.size(), 1u);
    // Searching backwards from position 0 can match just at the start, so this tests a prefix. The
    // 5 is the pixel size.
    EXPECT_EQ(names[0].rfind("-microsoft windows-ms sans_serif-medium-r-normal--5-", 0), 0u) << names[0];
    EXPECT_TRUE(Listed(&element, "-microsoft windows-ms sans-serif*").empty());
}

TEST_F(WindowsFontElement, AliasesEndAtALineOfOneWord)
{
    TemporaryDirectory directory;
    // The comment line and the blank line are passed over, and "sans" is defined. The single word
    // "lonely" then ends the reading, so "after" on the next line does not become a name.
    std::ofstream(directory.File("msfont.ali"))
        << "! aliases\n\nSans \"-Microsoft Windows-DejaVu Sans-medium-r-normal--0-0-96-96-p-0-iso8859-1\"\n"
           "lonely\nafter the-end\n";
    ServerConfig.DefaultDirectory = const_cast<char*>(directory.Path().c_str());
    Load(0x08);
    const std::vector<std::string> names = Listed(&element, "sans");
    EXPECT_EQ(names, std::vector<std::string>{"sans"});
    EXPECT_TRUE(Listed(&element, "after").empty());
    // The alias opens its font, the name lower-cased.
    FontRecord* font = nullptr;
    char* alias = nullptr;
    // An alias does not open a font here: the result is FontNameAlias and the full name comes back
    // for the caller to open. The upper-case request shows that case is ignored.
    ASSERT_EQ(WinFontOpenElementFont(nullptr, &element, 0, "SANS", 4, 0, 0, 0, &font, &alias, nullptr), FontNameAlias);
    EXPECT_STREQ(alias, "-microsoft windows-dejavu sans-medium-r-normal--0-0-96-96-p-0-iso8859-1");
}

TEST_F(WindowsFontElement, ASizedNameOpensAtThatHeightAndCodesOutsideTheFontHaveNoGlyph)
{
    Load(0x08);
    // The 20 is the pixel size and the stars leave the other fields open. The length passed on
    // leaves out the terminating zero.
    const char name[] = "-microsoft windows-dejavu sans-medium-r-normal--20-*-*-*-*-*-iso8859-1";
    FontRecord* font = nullptr;
    char* alias = nullptr;
    ASSERT_EQ(WinFontOpenElementFont(nullptr, &element, 0, name, static_cast<int>(sizeof name - 1), 0, 0, 0, &font,
                                     &alias, nullptr),
              Successful);
    ASSERT_NE(font, nullptr);
    // A character height of 20: the cell of GDI's font of that height.
    win32::HFONT reference = win32::CreateFont(-20, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans");
    win32::HDC context = win32::CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    win32::HGDIOBJ previous = win32::SelectObject(context, reference);
    win32::TEXTMETRIC metrics{};
    ASSERT_TRUE(win32::GetTextMetrics(context, &metrics));
    // GDI does not delete a font while it is selected into a context, so the previous object goes
    // back first.
    win32::SelectObject(context, previous);
    win32::DeleteObject(reference);
    win32::DeleteDC(context);
    // The negative height given to CreateFont asks for a character height of 20, which is the cell
    // height less the internal leading. This confirms the reference before the opened font is
    // compared with it.
    EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, 20);
    EXPECT_EQ(font->info.fontAscent, metrics.tmAscent);
    EXPECT_EQ(font->info.fontDescent, metrics.tmDescent);
    unsigned char codes[] = {0x05, 0x00, 'A', 0xFF};
    GlyphRecord* glyphs[4] = {};
    unsigned long got = 0;
    EXPECT_EQ(font->GetGlyphs(font, 4, codes, FontEncodingLinear8Bit, &got, glyphs), Successful);
    // Codes 0x05 and 0x00 are expected to have no glyph. 'A' and 0xFF count if the font's column
    // range reaches them, so the expected number is worked out from the font, at most 2 of the 4.
    const unsigned long inside = (font->info.firstCol <= 'A' ? 1u : 0u) + (font->info.lastCol >= 0xFF ? 1u : 0u);
    EXPECT_EQ(got, inside);
    // Two bytes per character, row first: 0x0141 is in row 1 and has no glyph, 0x0041 is 'A', so
    // one is found.
    unsigned char wide[] = {0x01, 'A', 0x00, 'A'};
    EXPECT_EQ(font->GetGlyphs(font, 2, wide, FontEncodingTwoD16Bit, &got, glyphs), Successful);
    EXPECT_EQ(got, 1u);
    // The font is closed while its element still exists; TearDown frees the element afterwards.
    WinFontCloseElementFont(&element, font);
}

}  // namespace
