// The installed set as the settings make it: the font directory's .fon and .ttf files, the
// fallback faces, and the blank face when nothing at all is installed.

#include "fon_writer.h"
#include "gdi_test_support.h"

#include "tests/support/temporary_directory.h"
#include "win32/gdi32/font_model.h"

#include <stdlib.h>

#include <cstring>
#include <fstream>

namespace {

using namespace fon_test;
using namespace gdi_test;
using namespace win32;

// Sets the two font settings for one test and puts the installed set back afterwards.
class FontSettings : public GdiTest {
protected:
    // The variables go before ReloadFontSet because the reload reads them; the other way round,
    // later tests in the same process would keep this test's fonts. The base TearDown comes last
    // so that its count of live objects sees the finished state.
    void TearDown() override
    {
        unsetenv("XSERVER_WINDOWS_FONTS");
        unsetenv("XSERVER_FALLBACK_FACES");
        gdi::ReloadFontSet();
        GdiTest::TearDown();
    }
    // The variables have no effect until ReloadFontSet runs, so it must follow both. A null
    // fallbacks leaves that variable untouched rather than setting it to an empty list.
    void Install(const char* fonts, const char* fallbacks)
    {
        setenv("XSERVER_WINDOWS_FONTS", fonts, 1);
        if (fallbacks != nullptr)
            setenv("XSERVER_FALLBACK_FACES", fallbacks, 1);
        gdi::ReloadFontSet();
    }
    // The face name and cell height the font of this LOGFONT gets.
    static std::pair<std::string, LONG> Mapped(const char* face, BYTE pitch)
    {
        LOGFONTA lf{};
        lf.lfPitchAndFamily = pitch;
        // lf starts zeroed and strncpy stops one short of the array, so even an overlong name
        // stays terminated.
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
        const std::shared_ptr<gdi::FontInstance> f = gdi::MapFont(lf);
        // The pair holds its own copy of the family name, so it stays valid after f lets go of the
        // instance.
        return {f->face->family, f->metrics.tmHeight};
    }
    // Outlives TearDown, since members are destroyed with the fixture, so the font files exist for
    // as long as the test reads them.
    TemporaryDirectory dir;
};

TEST_F(FontSettings, TheDirectoryAndTheFallbacksMakeTheInstalledSet)
{
    const FonFile three = WriteFon({ThreeGlyphFont()});
    FonFont fixed = ThreeGlyphFont();
    fixed.face = "Fixed Three";
    const FonFile fixedFile = WriteFon({fixed});
    // The upper-case extension is deliberate input: "Three" is expected below, so the directory
    // scan has to ignore the case of the extension.
    std::ofstream(dir.File("three.FON"), std::ios::binary)
        .write(reinterpret_cast<const char*>(three.bytes.data()), static_cast<std::streamsize>(three.bytes.size()));
    std::ofstream(dir.File("fixed.fon"), std::ios::binary)
        .write(reinterpret_cast<const char*>(fixedFile.bytes.data()),
               static_cast<std::streamsize>(fixedFile.bytes.size()));
    // Starts like an executable but holds no font. It must be skipped without stopping the files
    // beside it from loading.
    dir.Write("broken.fon", "MZ but nothing else");
    dir.Write("notes.txt", "not looked at");
    Install(dir.Path().c_str(), "Three,Fixed Three");

    std::vector<std::string> families;
    for (const auto& face : gdi::InstalledFaces())
        families.push_back(face->family);
    EXPECT_EQ(families, (std::vector<std::string>{"Fixed Three", "Three"})) << "files in name order";
    // Pitch 0 falls to the first fallback name and FIXED_PITCH to the second. The third check asks
    // for an installed name in another case: the name matches and outranks the pitch.
    EXPECT_EQ(Mapped("Missing", 0).first, "Three");
    EXPECT_EQ(Mapped("Missing", FIXED_PITCH).first, "Fixed Three");
    EXPECT_EQ(Mapped("three", FIXED_PITCH).first, "Three");

    // Fallbacks that are not installed: the first installed family serves.
    Install(dir.Path().c_str(), "Nowhere,Nothing");
    // "Fixed Three" is first because fixed.fon sorts before three.FON; the pitch asked for was 0,
    // so pitch plays no part.
    EXPECT_EQ(Mapped("Missing", 0).first, "Fixed Three");
}

TEST_F(FontSettings, WithNoFontsAtAllTextStillAnswers)
{
    Install("", nullptr);
    EXPECT_TRUE(gdi::InstalledFaces().empty());
    EXPECT_EQ(Mapped("DejaVu Sans", 0), (std::pair<std::string, LONG>{"System", 16}));

    UseProfile(PixelFormat::Xrgb32);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(8, 8, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    LOGFONTA lf{};
    HFONT font = CreateFontIndirect(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    TEXTMETRICA tm{};
    EXPECT_TRUE(GetTextMetrics(dc, &tm));
    EXPECT_EQ(tm.tmHeight, 16);
    SIZE extent{};
    EXPECT_TRUE(GetTextExtentPoint32(dc, "ab", 2, &extent));
    // Two characters make 16 pixels, so the blank face still advances the pen by 8 for each.
    EXPECT_EQ(extent.cx, 16);
    EXPECT_TRUE(ExtTextOut(dc, 0, 0, 0, nullptr, "ab", 2, nullptr));
    // The callback would return 0, and the enumeration hands back the last callback's answer, so a
    // result of 1 shows that the callback did not run.
    EXPECT_EQ(EnumFontFamilies(
                  dc, nullptr, [](const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM) { return 0; }, 0),
              1);
    // A selected object cannot be deleted, so the old font and bitmap go back first; a leftover
    // would fail the fixture's live object check.
    SelectObject(dc, oldFont);
    DeleteObject(font);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

}  // namespace
