// TrueType faces of the installed set (Debian's DejaVu fonts): the mapper's choices,
// metrics, the agreement of advances, ABC widths and extents with what ExtTextOut draws,
// and enumeration by family and style.

#include "font_test_support.h"

#include "win32/gdi32/font_model.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace gdi_test;
using namespace win32;

// Gives the tests a 400 by 60 canvas from TextTest. Fonts made through Use stay selected until the
// next one replaces them, and are deleted in TearDown, so tests do not delete them.
class TrueTypeFont : public TextTest {
protected:
    TrueTypeFont() : TextTest(kWidth, kHeight) {}
    // The face the font was mapped to, by its full name.
    static std::string FaceOf(HFONT f)
    {
        // The cast is unchecked, so f has to be a font handle. A handle that finds nothing, or a
        // font with no instance, gives an empty name, which then fails the caller's comparison.
        auto* font = static_cast<gdi::FontObject*>(gdi::LookupObject(f));
        return font != nullptr && font->instance != nullptr ? font->instance->face->fullName : "";
    }
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 60;
};

TEST_F(TrueTypeFont, HeightsFollowTheEmOrTheCell)
{
    // A negative height asks for the em, which is the cell height less the internal leading; the
    // cell itself comes out taller whenever there is leading.
    Use("DejaVu Sans", -20);
    TEXTMETRICA tm = Metrics();
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 20);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    EXPECT_EQ(tm.tmFirstChar, 32);
    EXPECT_EQ(tm.tmLastChar, 255);
    EXPECT_EQ(tm.tmDefaultChar, 31);
    EXPECT_EQ(tm.tmBreakChar, 32);
    EXPECT_EQ(tm.tmDigitizedAspectX, 96);
    EXPECT_EQ(tm.tmWeight, 400);
    EXPECT_NE(tm.tmPitchAndFamily & TMPF_TRUETYPE, 0);
    // The bit reads backwards from its name: TMPF_FIXED_PITCH set means variable pitch, which is
    // why the Mono face below expects it clear.
    EXPECT_NE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << "variable pitch";
    // A positive height asks for the whole cell, so tmHeight is compared directly, with no leading
    // taken off.
    for (LONG height : {20, 13, 37}) {
        Use("DejaVu Sans", height);
        EXPECT_EQ(Metrics().tmHeight, height);
    }
    Use("DejaVu Sans Mono", 0);
    tm = Metrics();
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 16) << "height 0 is a 16-pixel em";
    EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
    // Every character of a monospaced face advances equally, so the average and the maximum
    // coincide.
    EXPECT_EQ(tm.tmAveCharWidth, tm.tmMaxCharWidth);

    // A width asked scales the face horizontally to that average width.
    LOGFONTA lf{};
    lf.lfHeight = -20;
    lf.lfWidth = 20;
    std::strcpy(lf.lfFaceName, "DejaVu Sans");
    Use(lf);
    EXPECT_EQ(Metrics().tmAveCharWidth, 20);
    // The em is still 20, so the width stretched the face sideways only.
    EXPECT_EQ(Metrics().tmHeight - Metrics().tmInternalLeading, 20);
}

TEST_F(TrueTypeFont, MapperChoosesFacesByNameWeightAndSlant)
{
    // The expected full name tells which file was chosen, and overhang tells whether the weight
    // was made up: it is 1 only for the Light family, which has no bold face to offer. Weight 699
    // is not an exact match for any face but lies nearer 700 than 400, so it gets the real bold.
    struct Case {
        const char* face;
        LONG weight;
        BYTE italic;
        BYTE pitch;
        const char* expected;
        LONG overhang;
    } cases[] = {
        {"DejaVu Sans", FW_NORMAL, 0, 0, "DejaVu Sans", 0},
        {"dejavu SANS mono", FW_NORMAL, 0, 0, "DejaVu Sans Mono", 0},
        {"DejaVu Sans", FW_BOLD, 0, 0, "DejaVu Sans Bold", 0},
        {"DejaVu Sans", 699, 0, 0, "DejaVu Sans Bold", 0},
        {"DejaVu Sans", FW_NORMAL, 1, 0, "DejaVu Sans Oblique", 0},
        {"DejaVu Serif", FW_BOLD, 1, 0, "DejaVu Serif Bold Italic", 0},
        {"DejaVu Sans", FW_DONTCARE, 0, FIXED_PITCH, "DejaVu Sans", 0},  // the name wins over the pitch
        {"No Such Face", FW_NORMAL, 0, 0, "DejaVu Sans", 0},
        {"No Such Face", FW_NORMAL, 0, FIXED_PITCH | FF_MODERN, "DejaVu Sans Mono", 0},
        {"", FW_NORMAL, 0, 0, "DejaVu Sans", 0},
        {"DejaVu Sans Light", FW_BOLD, 0, 0, "DejaVu Sans ExtraLight", 1},  // no bold face: synthesised
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.face << " " << c.weight << " " << int{c.italic});
        HFONT f = Use(c.face, -16, c.weight, c.italic, c.pitch);
        // Use leaves the font selected, so the name read from f and the metrics read from the DC
        // describe the same font.
        EXPECT_EQ(FaceOf(f), c.expected);
        EXPECT_EQ(Metrics().tmOverhang, c.overhang);
    }
    // The stock font is the proportional fallback.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    // The stock font has the same 16-pixel em that a height of 0 gives.
    EXPECT_EQ(Metrics().tmHeight - Metrics().tmInternalLeading, 16);
    auto* stock = static_cast<gdi::FontObject*>(gdi::LookupObject(GetStockObject(SYSTEM_FONT)));
    EXPECT_EQ(stock->instance->face->fullName, "DejaVu Sans");
}

// For each font and string: the advances add up to the extent, A + B + C is each advance,
// and every pixel ExtTextOut lights lies in a character's ink box, in the text colour.
TEST_F(TrueTypeFont, AdvancesExtentsAndInkAgree)
{
    struct FontCase {
        const char* face;
        LONG height;
        LONG weight;
        BYTE italic;
    } fontCases[] = {
        {"DejaVu Sans", -20, FW_NORMAL, 0},
        {"DejaVu Sans Mono", 16, FW_NORMAL, 0},
        {"DejaVu Serif", -13, FW_BOLD, 1},
        {"DejaVu Sans Light", -18, FW_BOLD, 1},  // synthesised bold and slant
    };
    // The strings cover plain text, narrow beside wide letters, bytes above 0x7F, control and
    // other unusual codes, spaces alone with no ink, and descenders below the baseline.
    const char* strings[] = {"Hello, World", "ijl|WMQ@", "\xC0\xE9\xFF\xA9 x", "\x01\x7F\x81 \x9F", "  ", "gjpqy_"};
    for (const FontCase& fc : fontCases) {
        Use(fc.face, fc.height, fc.weight, fc.italic);
        const TEXTMETRICA tm = Metrics();
        for (const char* s : strings) {
            SCOPED_TRACE(testing::Message() << fc.face << " " << fc.height << " \"" << s << "\"");
            const int n = static_cast<int>(std::strlen(s));
            std::vector<INT> widths(static_cast<std::size_t>(n));
            std::vector<ABC> abc(static_cast<std::size_t>(n));
            LONG sum = 0;
            for (int i = 0; i < n; ++i) {
                // Plain char may be signed. Without this cast 0xC0 would turn negative and reach
                // the width calls as a huge character code.
                const auto ch = static_cast<unsigned char>(s[i]);
                ASSERT_TRUE(GetCharWidth32(dc, ch, ch, &widths[static_cast<std::size_t>(i)]));
                ASSERT_TRUE(GetCharABCWidths(dc, ch, ch, &abc[static_cast<std::size_t>(i)]));
                const ABC& a = abc[static_cast<std::size_t>(i)];
                // abcB is unsigned while A and C may be negative, so B is cast to keep the sum in
                // signed arithmetic.
                EXPECT_EQ(a.abcA + static_cast<int>(a.abcB) + a.abcC, widths[static_cast<std::size_t>(i)]);
                sum += widths[static_cast<std::size_t>(i)];
            }
            SIZE extent{};
            ASSERT_TRUE(GetTextExtentPoint32(dc, s, n, &extent));
            EXPECT_EQ(extent.cx, sum);
            EXPECT_EQ(extent.cy, tm.tmHeight);

            const RECT all{0, 0, kWidth, kHeight};
            SetBkColor(dc, RGB(255, 255, 255));
            // An opaque call with no characters only fills the rectangle, which wipes the previous
            // string to white. It has to come before the mode turns TRANSPARENT and before the
            // pixels are read.
            ExtTextOut(dc, 0, 0, ETO_OPAQUE, &all, "", 0, nullptr);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(0, 0, 160));
            SetTextAlign(dc, TA_BASELINE);
            // With TA_BASELINE, y is the baseline: 40 rows above it and 20 from it downwards hold
            // the tallest font here. The 10 columns on the left leave room for a negative A width.
            const int x = 10, y = 40;
            ASSERT_TRUE(ExtTextOut(dc, x, y, 0, nullptr, s, static_cast<UINT>(n), nullptr));
            const std::vector<std::uint32_t> pixels = Pixels();
            int lit = 0;
            for (int py = 0; py < kHeight; ++py)
                for (int px = 0; px < kWidth; ++px) {
                    const std::uint32_t p = pixels[static_cast<std::size_t>(py) * kWidth + px];
                    // A COLORREF keeps blue in its third byte, but the 32-bit pixel keeps it in
                    // the lowest, so RGB(0, 0, 160) is read back as 0x0000A0. Any shade in between
                    // would mean smoothed edges, which are not allowed here.
                    ASSERT_TRUE(p == 0xFFFFFFu || p == 0x0000A0u) << std::hex << p;
                    if (p != 0x0000A0u)
                        continue;
                    ++lit;
                    bool inside = false;
                    int pen = x;
                    // Walks the pen along the string as the drawing should. With the pen at 10, A
                    // 1, B 8 and an advance of 10, the first box covers columns 11 to 18 and the
                    // next pen is 20. Boxes may overlap, so one that holds the pixel is enough.
                    for (int i = 0; i < n && !inside; ++i) {
                        const ABC& a = abc[static_cast<std::size_t>(i)];
                        inside = px >= pen + a.abcA && px < pen + a.abcA + static_cast<int>(a.abcB) &&
                                 py >= y - tm.tmAscent && py < y + tm.tmDescent;
                        pen += widths[static_cast<std::size_t>(i)];
                    }
                    EXPECT_TRUE(inside) << px << "," << py;
                }
            // strspn equals the length only when the string is all spaces, and then no lit pixel
            // is demanded.
            if (std::strspn(s, " ") != static_cast<std::size_t>(n)) {
                EXPECT_GT(lit, 0);
            }
        }
    }
}

TEST_F(TrueTypeFont, EnumerationGivesOneCallbackPerStyle)
{
    struct Seen {
        std::string face, full, style;
        LONG weight;
        BYTE italic;
        DWORD type;
        UINT sizeEm;
    };
    // The lambda captures nothing so that it converts to a plain callback pointer; the vector
    // travels through the LPARAM instead. Returning 1 keeps the enumeration going.
    auto collect = [](const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD type, LPARAM p) {
        // The callback's two pointers are typed as the short structures but lead into the longer
        // ones, which carry the full name, style and em size. The names are copied into strings,
        // so nothing depends on the pointers after the callback.
        const auto* elf = reinterpret_cast<const ENUMLOGFONTA*>(lf);
        const auto* ntm = reinterpret_cast<const NEWTEXTMETRICA*>(tm);
        reinterpret_cast<std::vector<Seen>*>(p)->push_back(
            Seen{lf->lfFaceName, reinterpret_cast<const char*>(elf->elfFullName),
                 reinterpret_cast<const char*>(elf->elfStyle), lf->lfWeight, lf->lfItalic, type, ntm->ntmSizeEM});
        return 1;
    };
    std::vector<Seen> seen;
    EXPECT_EQ(EnumFontFamilies(dc, "dejavu sans", collect, reinterpret_cast<LPARAM>(&seen)), 1);
    // Stops the test here on a wrong count, since the loop below indexes four entries.
    ASSERT_EQ(seen.size(), 4u);
    const char* styles[] = {"Book", "Oblique", "Bold", "Bold Oblique"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].face, "DejaVu Sans");
        EXPECT_EQ(seen[i].style, styles[i]);
        EXPECT_EQ(seen[i].type, TRUETYPE_FONTTYPE);
        EXPECT_EQ(seen[i].sizeEm, 2048u);
    }
    EXPECT_EQ(seen[2].full, "DejaVu Sans Bold");
    EXPECT_EQ(seen[2].weight, 700);
    EXPECT_EQ(seen[1].italic, 1);

    seen.clear();
    // With no family named there is one callback per family rather than per style, hence the count
    // of exactly 1 for each name below.
    EXPECT_EQ(EnumFontFamilies(dc, nullptr, collect, reinterpret_cast<LPARAM>(&seen)), 1);
    std::vector<std::string> families;
    for (const Seen& s : seen)
        families.push_back(s.face);
    for (const char* family : {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif", "DejaVu Sans Condensed"})
        EXPECT_EQ(std::count(families.begin(), families.end(), family), 1) << family;
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }));

    // The LPARAM is 0, so collect would write through a null vector if it were called. An unknown
    // family must therefore make no callback and still return 1, while a null DC returns 0.
    EXPECT_EQ(EnumFontFamilies(dc, "No Such Face", collect, 0), 1);
    EXPECT_EQ(EnumFontFamilies(nullptr, nullptr, collect, 0), 0);
}

}  // namespace

namespace {

class FontArguments : public GdiTest {};

TEST_F(FontArguments, BadHandlesAndArgumentsGiveTheFailureValue)
{
    UseProfile(PixelFormat::Xrgb32);
    HDC info = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    HDC memory = CreateCompatibleDC(nullptr);
    HDC stale = CreateCompatibleDC(nullptr);
    // Deleted at once to leave a handle value that names nothing; no object is created after it
    // that could take the value over.
    DeleteDC(stale);
    TEXTMETRICA tm{};
    INT width = 0;
    ABC abc{};
    SIZE size{};
    EXPECT_TRUE(GetTextMetrics(info, &tm)) << "an information context answers queries";
    EXPECT_FALSE(ExtTextOut(info, 0, 0, 0, nullptr, "a", 1, nullptr)) << "but draws nothing";
    // Null text fails when a character has to be read from it, but a count of 0 reads nothing and
    // succeeds.
    EXPECT_FALSE(ExtTextOut(memory, 0, 0, 0, nullptr, nullptr, 1, nullptr));
    EXPECT_TRUE(ExtTextOut(memory, 0, 0, 0, nullptr, nullptr, 0, nullptr));
    for (HDC dc : {static_cast<HDC>(nullptr), stale}) {
        EXPECT_FALSE(GetTextMetrics(dc, &tm));
        EXPECT_FALSE(GetCharWidth32(dc, 'a', 'a', &width));
        EXPECT_FALSE(GetCharABCWidths(dc, 'a', 'a', &abc));
        EXPECT_FALSE(GetTextExtentPoint32(dc, "a", 1, &size));
        EXPECT_FALSE(ExtTextOut(dc, 0, 0, 0, nullptr, "a", 1, nullptr));
        // The callback returns 1, so a 0 can only come from the call rejecting the DC.
        EXPECT_EQ(EnumFontFamilies(
                      dc, nullptr, [](const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM) { return 1; }, 0),
                  0);
    }
    // The last character comes before the first, which makes the range empty.
    EXPECT_FALSE(GetCharWidth32(memory, 'b', 'a', &width));
    EXPECT_FALSE(GetTextExtentPoint32(memory, "a", -1, &size));
    EXPECT_FALSE(GetTextMetrics(memory, nullptr));
    EXPECT_EQ(CreateFontIndirect(nullptr), nullptr);
    EXPECT_EQ(AddFontResource(nullptr), 0);
    EXPECT_FALSE(RemoveFontResource(nullptr));
    DeleteDC(memory);
    DeleteDC(info);
}

}  // namespace
