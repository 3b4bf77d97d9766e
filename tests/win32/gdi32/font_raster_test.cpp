// Raster fonts end to end: a font file from the test writer registered, mapped, measured and
// drawn, each lit pixel checked against the glyph rows it was written from.

#include "fon_writer.h"
#include "font_test_support.h"

#include "tests/support/open_descriptors.h"
#include "tests/support/temporary_directory.h"
#include "win32/gdi32/font_model.h"
#include "win32/gdi32/regions.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

namespace {

using namespace fon_test;
using namespace gdi_test;
using namespace win32;

constexpr int kWidth = 48;
constexpr int kHeight = 16;
// A pixel as read back, with red in the high byte; the COLORREF that RGB(255, 0, 0) makes has it
// in the low one.
constexpr std::uint32_t kRed = 0xFF0000;

// Font registrations outlast the object that made them, so this fixture notes each path it
// registers and takes them all back, whichever check a test stopped at.
class RasterFont : public TextTest {
protected:
    RasterFont() : TextTest(kWidth, kHeight) {}
    void TearDown() override
    {
        // A path registered twice has to be removed twice, so removal repeats until it fails. A
        // path that never registered fails at once and costs nothing.
        for (const std::string& path : registered)
            while (RemoveFontResource(path.c_str())) {
            }
        TextTest::TearDown();
    }
    std::string Save(const std::string& name, const std::vector<FonFont>& sizes)
    {
        const std::string path = dir.File(name);
        const FonFile file = WriteFon(sizes);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before a caller registers it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        return path;
    }
    int Register(const std::string& path)
    {
        // Noted before the call, so that a registration is undone even when the check on its
        // result fails.
        registered.push_back(path);
        return AddFontResource(path.c_str());
    }

    // Destroyed only after TearDown has run, so the files are still there while their
    // registrations are removed.
    TemporaryDirectory dir;
    std::vector<std::string> registered;
};

// The font file stores the default and break characters relative to the first, while TEXTMETRIC
// gives them as characters: 'A' + 1 is 'B' and 'A' + 0 is 'A'. The descent is the height less the
// ascent, 5 - 4 = 1.
TEST_F(RasterFont, MetricsAndWidthsComeFromTheFontHeader)
{
    ASSERT_EQ(Register(Save("three.fon", {ThreeGlyphFont()})), 1);
    Use("Three", 0);
    const TEXTMETRICA tm = Metrics();
    EXPECT_EQ(tm.tmHeight, 5);
    EXPECT_EQ(tm.tmAscent, 4);
    EXPECT_EQ(tm.tmDescent, 1);
    EXPECT_EQ(tm.tmInternalLeading, 1);
    EXPECT_EQ(tm.tmAveCharWidth, 5);
    EXPECT_EQ(tm.tmMaxCharWidth, 10);
    EXPECT_EQ(tm.tmWeight, 400);
    EXPECT_EQ(tm.tmOverhang, 0);
    EXPECT_EQ(tm.tmFirstChar, 'A');
    EXPECT_EQ(tm.tmLastChar, 'C');
    EXPECT_EQ(tm.tmDefaultChar, 'B');
    EXPECT_EQ(tm.tmBreakChar, 'A');
    EXPECT_EQ(tm.tmPitchAndFamily, 0x31);
    EXPECT_EQ(tm.tmDigitizedAspectX, 96);
    EXPECT_EQ(tm.tmDigitizedAspectY, 96);

    INT widths[5] = {};
    ASSERT_TRUE(GetCharWidth32(dc, 'A', 'E', widths));
    // 'D' and 'E' lie past the last character and take the width of the default 'B', 5.
    EXPECT_EQ(std::vector<INT>(widths, widths + 5), (std::vector<INT>{3, 5, 10, 5, 5}));
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32(dc, "ABCz", 4, &extent));
    // 3 + 5 + 10, and 5 more for 'z', which also falls back to 'B'.
    EXPECT_EQ(extent.cx, 23);
    EXPECT_EQ(extent.cy, 5);
    ABC abc[1];
    // ABC widths belong to TrueType fonts, so a raster face has to refuse the call.
    EXPECT_FALSE(GetCharABCWidths(dc, 'A', 'A', abc));
}

// Draws "ABCZ" ('Z' is out of range and draws as the default 'B') and compares every pixel
// with the glyph rows placed by hand.
TEST_F(RasterFont, ExtTextOutLightsExactlyTheGlyphBits)
{
    const FonFont font = ThreeGlyphFont();
    ASSERT_EQ(Register(Save("three.fon", {font})), 1);
    Use("Three", 0);
    // Unlike the glyph widths on purpose. 12 leaves a gap after 'A', and 4 is one less than the
    // width of 'B', so 'C' starts on the last column of 'B'.
    const INT dx[4] = {12, 4, 11, 7};
    struct Case {
        UINT align;
        bool withDx;
        bool clipped;
        int bkMode;
    } cases[] = {
        {TA_BASELINE, false, false, TRANSPARENT}, {TA_TOP, false, false, TRANSPARENT},
        {TA_BASELINE, true, false, TRANSPARENT},  {TA_TOP, true, true, TRANSPARENT},
        {TA_BASELINE, false, true, OPAQUE},       {TA_TOP, true, false, OPAQUE},
    };
    const int x = 3, y = 7;
    // The two boxes catch the two alignments. With TA_BASELINE the cells cover rows 3 to 7 and
    // only this box, rows 4 to 6, meets them; with TA_TOP they cover rows 7 to 11 and only the
    // second, rows 8 to 11, does.
    const RECT clip{5, 4, 30, 7};
    const RECT clip2{10, 8, 40, 12};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << c.align << " dx " << c.withDx << " clip " << c.clipped
                                        << " mode " << c.bkMode);
        // Clears the whole bitmap, which works only because no clip is selected at this point.
        PatBlt(dc, 0, 0, kWidth, kHeight, BLACKNESS);
        if (c.clipped) {
            // Two boxes: the glyphs are cut inside and between them.
            HRGN region = CreateRectRgn(clip.left, clip.top, clip.right, clip.bottom);
            HRGN second = CreateRectRgn(clip2.left, clip2.top, clip2.right, clip2.bottom);
            CombineRgn(region, region, second, RGN_OR);
            SelectClipRgn(dc, region);
            // Selecting a clip region copies it, so both handles can go before the text is drawn.
            DeleteObject(region);
            DeleteObject(second);
        }
        SetTextAlign(dc, c.align);
        SetTextColor(dc, RGB(255, 0, 0));
        SetBkColor(dc, RGB(0, 0, 255));
        SetBkMode(dc, c.bkMode);
        ASSERT_TRUE(ExtTextOut(dc, x, y, 0, nullptr, "ABCZ", 4, c.withDx ? dx : nullptr));
        // Taken off at once, or the next case would clear only the part inside this clip.
        SelectClipRgn(dc, nullptr);

        std::vector<std::uint32_t> expected(kWidth * kHeight, 0);
        // y is the top of the cell or the baseline, which lies ascent rows further down: 7 - 4 =
        // 3.
        const int top = c.align == TA_TOP ? y : y - font.ascent;
        auto inClip = [&](int px, int py) {
            // Right and bottom edges are outside, as in the regions made from the same rectangles.
            auto in = [&](const RECT& r) { return px >= r.left && px < r.right && py >= r.top && py < r.bottom; };
            return !c.clipped || in(clip) || in(clip2);
        };
        auto set = [&](int px, int py, std::uint32_t v) {
            if (px >= 0 && px < kWidth && py >= 0 && py < kHeight && inClip(px, py))
                expected[static_cast<std::size_t>(py) * kWidth + px] = v;
        };
        // Indexes into the font's glyphs: 'Z' is past 'C' and uses entry 1, the default 'B'.
        const int glyphOf[4] = {0, 1, 2, 1};
        int pen = x;
        // All the backgrounds are laid before any glyph. With the dx array 'B' covers columns 15
        // to 19 and the cell of 'C' starts at 19, so painting cell by cell would wipe out the last
        // column of 'B'.
        if (c.bkMode == OPAQUE) {
            for (int k = 0; k < 4; ++k) {
                // The background is as wide as the advance and not the glyph, so with dx it fills
                // the gap after 'A' too.
                const int advance = c.withDx ? dx[k] : static_cast<int>(font.glyphs[glyphOf[k]][0].size());
                for (int py = top; py < top + font.pixHeight; ++py)
                    for (int px = pen; px < pen + advance; ++px)
                        set(px, py, 0x0000FF);
                pen += advance;
            }
        }
        // Back to the start, for a second walk over the same advances.
        pen = x;
        for (int k = 0; k < 4; ++k) {
            const auto& rows = font.glyphs[glyphOf[k]];
            for (int r = 0; r < font.pixHeight; ++r)
                for (int col = 0; col < static_cast<int>(rows[0].size()); ++col)
                    if (rows[r][col] == '#')
                        set(pen + col, top + r, kRed);
            pen += c.withDx ? dx[k] : static_cast<int>(rows[0].size());
        }
        EXPECT_EQ(Pixels(), expected);
    }
}

// Drawing over a varied background shows that the mix reads the destination: each lit bit flips by
// the text pixel, blank bits change nothing, and a second drawing flips the same pixels back.
TEST_F(RasterFont, XorTextTwiceRestoresTheDestination)
{
    ASSERT_EQ(Register(Save("three.fon", {ThreeGlyphFont()})), 1);
    Use("Three", 0);
    // Every fourth byte stays 0, so the pixels hold nothing above their 24 colour bits and the
    // differences below can be compared exactly.
    std::vector<std::uint8_t> noise(kWidth * kHeight * 4);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = (i % 4 == 3) ? 0 : static_cast<std::uint8_t>(i * 37 + 11);
    SetBitmapBits(bitmap, static_cast<DWORD>(noise.size()), noise.data());
    const std::vector<std::uint32_t> before = Pixels();
    SetROP2(dc, R2_XORPEN);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0x12, 0x34, 0x56));
    ASSERT_TRUE(ExtTextOut(dc, 2, 1, 0, nullptr, "CAB", 3, nullptr));
    const std::vector<std::uint32_t> once = Pixels();
    int changed = 0;
    for (std::size_t i = 0; i < once.size(); ++i) {
        if (once[i] != before[i]) {
            ++changed;
            // RGB(0x12, 0x34, 0x56) has the pixel 0x123456, and xor with it leaves exactly that
            // difference.
            EXPECT_EQ(once[i] ^ before[i], 0x123456u);
        }
    }
    // 38 in all. The glyphs stand side by side without overlap, so no bit is flipped twice and
    // lost from the count.
    EXPECT_EQ(changed, 14 + 8 + 16) << "the lit bits of C, A and B";
    ASSERT_TRUE(ExtTextOut(dc, 2, 1, 0, nullptr, "CAB", 3, nullptr));
    EXPECT_EQ(Pixels(), before);
}

TEST_F(RasterFont, OpaqueRectangleIsExactlyFilledInEitherMode)
{
    ASSERT_EQ(Register(Save("three.fon", {ThreeGlyphFont()})), 1);
    Use("Three", 0);
    // In logical units. The viewport moves it by one each way, so columns 5 to 19 and rows 3 to 11
    // are filled, with the right and bottom edges left out.
    const RECT rect{4, 2, 19, 11};
    for (int mode : {TRANSPARENT, OPAQUE}) {
        SCOPED_TRACE(mode);
        PatBlt(dc, 0, 0, kWidth, kHeight, BLACKNESS);
        SetBkMode(dc, mode);
        SetBkColor(dc, RGB(0, 255, 0));
        SetROP2(dc, R2_XORPEN);  // the rectangle is a copy whatever the mix
        SetViewportOrgEx(dc, 1, 1, nullptr);
        // A count of 0 leaves only the rectangle to draw, so the background mode must make no
        // difference.
        ASSERT_TRUE(ExtTextOut(dc, 0, 0, ETO_OPAQUE, &rect, "", 0, nullptr));
        // Put back before the next pass, whose PatBlt would otherwise start at 1, 1 and leave the
        // first row and column uncleared.
        SetViewportOrgEx(dc, 0, 0, nullptr);
        SetROP2(dc, R2_COPYPEN);
        const std::vector<std::uint32_t> pixels = Pixels();
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px) {
                const bool inside = px >= rect.left + 1 && px < rect.right + 1 && py >= rect.top + 1 &&
                                    py < rect.bottom + 1;
                EXPECT_EQ(pixels[static_cast<std::size_t>(py) * kWidth + px], inside ? 0x00FF00u : 0u)
                    << px << "," << py;
            }
    }
}

// Follows one file through two registrations and their removal. Removing the last one hides the
// face from enumeration and from fonts made later, but a font made earlier keeps drawing with it.
TEST_F(RasterFont, RegistrationsCountAndAFontOutlivesItsFile)
{
    const std::string path = Save("three.fon", {ThreeGlyphFont()});
    ASSERT_EQ(Register(path), 1);
    // Adding the same file again reports its one font once more and raises the count, so two
    // removals are needed below.
    ASSERT_EQ(Register(path), 1);
    // Made while the face is registered, and used again after it is gone.
    HFONT early = Use("Three", 0);
    auto listed = [&] {
        int calls = 0;
        // The callback has no captures, as it must become a plain function pointer, so the counter
        // travels through the LPARAM. Its comma expression counts and then returns 1 to go on.
        EnumFontFamilies(
            dc, "Three",
            [](const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM p) { return ++*reinterpret_cast<int*>(p), 1; },
            reinterpret_cast<LPARAM>(&calls));
        return calls;
    };
    EXPECT_TRUE(RemoveFontResource(path.c_str()));
    EXPECT_EQ(listed(), 1) << "one registration is left";
    EXPECT_TRUE(RemoveFontResource(path.c_str()));
    EXPECT_EQ(listed(), 0);
    // Both registrations are used up, so a third removal has nothing to take.
    EXPECT_FALSE(RemoveFontResource(path.c_str()));
    EXPECT_FALSE(RemoveFontResource(dir.File("never.fon").c_str()));

    // The older handle is selected again and must still measure and draw from the removed face.
    SelectObject(dc, early);
    EXPECT_EQ(Metrics().tmHeight, 5);
    PatBlt(dc, 0, 0, kWidth, kHeight, BLACKNESS);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 0, 0));
    ASSERT_TRUE(ExtTextOut(dc, 0, 0, 0, nullptr, "A", 1, nullptr));
    const std::vector<std::uint32_t> pixels = Pixels();
    // The top row of 'A' is ".#.", so column 1 is lit and column 0 is not; the next row, "#.#",
    // starts lit.
    EXPECT_EQ(pixels[1], kRed);
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels[kWidth], kRed);

    Use("Three", 0);
    // The mapper has to fall back to some other face, so the test asks only that the height
    // differs.
    EXPECT_NE(Metrics().tmHeight, 5) << "a font made now finds the face gone";
}

// A registration reads its file whole and holds no descriptor, so a file removed from the
// set can be deleted at once, while a font selected into a DC still draws from its faces.
TEST_F(RasterFont, RegistrationsHoldNoDescriptorOfTheirFile)
{
    // Taken before any font is registered, so the count can be compared both while files are
    // registered and after they are gone.
    const int before = OpenDescriptors();
    // Each round uses a new file, so a descriptor kept per file would show as a count that grows.
    for (int round = 0; round < 6; ++round) {
        const std::string path = Save("round" + std::to_string(round) + ".fon", {ThreeGlyphFont()});
        ASSERT_EQ(Register(path), 1);
        ASSERT_EQ(Register(path), 1);
        Use("Three", 0);
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_TRUE(RemoveFontResource(path.c_str()));
        EXPECT_TRUE(RemoveFontResource(path.c_str()));
        // The file is deleted before the metrics and the drawing below, so both can come only from
        // memory.
        ASSERT_EQ(std::remove(path.c_str()), 0);
        EXPECT_EQ(Metrics().tmHeight, 5);
        PatBlt(dc, 0, 0, kWidth, kHeight, BLACKNESS);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 0, 0));
        ASSERT_TRUE(ExtTextOut(dc, 0, 0, 0, nullptr, "A", 1, nullptr));
        EXPECT_EQ(Pixels()[1], kRed) << round;
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(RasterFont, FilesThatAreNoFontsRegisterNothing)
{
    FonFile bad = WriteFon({ThreeGlyphFont()});
    // Puts the first character above the last, one of the faults the parser turns down.
    bad.bytes[bad.fonts[0] + 95] = 'Z';
    const std::string broken = dir.File("broken.fon");
    std::ofstream(broken, std::ios::binary)
        .write(reinterpret_cast<const char*>(bad.bytes.data()), static_cast<std::streamsize>(bad.bytes.size()));
    dir.Write("text.fon", "not a font at all");
    EXPECT_EQ(Register(broken), 0);
    EXPECT_EQ(Register(dir.File("text.fon")), 0);
    EXPECT_EQ(Register(dir.File("missing.fon")), 0);
    // A directory exists and may even open, but it is no font file.
    EXPECT_EQ(Register(dir.Path()), 0);
    // A failed registration must not leave a count behind that a removal could take.
    EXPECT_FALSE(RemoveFontResource(broken.c_str()));
}

// The drive letter stands for a directory, and the rest of the path is matched without regard to
// case. A registration is known by the file it leads to, so it can be removed under a different
// spelling.
TEST_F(RasterFont, WindowsPathsGoThroughTheDriveTable)
{
    Save("three.fon", {ThreeGlyphFont()});
    // The results are collected first and the variable is cleared before they are checked, so the
    // setting does not reach later tests.
    setenv("XSERVER_DRIVES", ("F=" + dir.Path()).c_str(), 1);
    const int added = Register("F:\\THREE.FON");
    const BOOL removed = RemoveFontResource("f:/three.fon");
    // A network path has no drive letter to look up, so nothing is registered.
    const int unc = Register("\\\\host\\share\\three.fon");
    unsetenv("XSERVER_DRIVES");
    EXPECT_EQ(added, 1);
    EXPECT_TRUE(removed) << "the same file by another spelling";
    EXPECT_EQ(unc, 0);
}

TEST_F(RasterFont, MapperPicksSizesWithoutScalingAndSynthesisesBold)
{
    // The two sizes are told apart by cell height and by character height, the cell less its
    // internal leading: 5 - 1 = 4 and 8 - 2 = 6. A positive height asks for a cell and a negative
    // one for a character height.
    FonFont small = ThreeGlyphFont();  // cell 5, character height 4
    FonFont large = ThreeGlyphFont();  // cell 8, character height 6
    large.pixHeight = 8;
    large.ascent = 6;
    large.internalLeading = 2;
    // The rows have to grow with the cell, from 5 to 8, because the writer reads pixHeight of
    // them.
    for (auto& rows : large.glyphs)
        for (int i = 0; i < 3; ++i)
            rows.push_back(std::string(rows[0].size(), '.'));
    // The larger size is written first, so a mapper that simply took the first face would fail at
    // height 0.
    ASSERT_EQ(Register(Save("two.fon", {large, small})), 2);
    // The largest size not above the request wins, and the smallest when none fits. -5 takes
    // character height 4 because 6 is too tall, -3 fits neither and gets the small one, 7 stays
    // with cell 5, and -100 gets 8 because nothing is scaled up.
    struct Case {
        LONG height;
        LONG expectedCell;
    } cases[] = {{0, 5}, {-3, 5}, {-4, 5}, {-5, 5}, {-6, 8}, {-100, 8}, {3, 5}, {5, 5}, {7, 5}, {8, 8}, {9, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        // In lower case, while the file says "Three": face names match without regard to case.
        Use("three", c.height);
        EXPECT_EQ(Metrics().tmHeight, c.expectedCell);
    }

    // How the exported fonts ask for themselves: the cell height negated, though a raster
    // face's character height leaves the internal leading out.
    FonFont exported = ThreeGlyphFont();
    exported.face = "6x13";
    // Without leading the cell and character heights are both 5, so asking for -5 finds this face
    // exactly.
    exported.internalLeading = 0;
    ASSERT_EQ(Register(Save("6x13.fon", {exported})), 1);
    LOGFONTA lf{};
    lf.lfHeight = -5;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = ANSI_CHARSET;
    lf.lfOutPrecision = OUT_STRING_PRECIS;
    lf.lfClipPrecision = CLIP_STROKE_PRECIS;
    lf.lfQuality = 17;
    lf.lfPitchAndFamily = FF_MODERN | FIXED_PITCH;
    std::strcpy(lf.lfFaceName, "6x13");
    Use(lf);
    EXPECT_EQ(Metrics().tmHeight, 5);
    EXPECT_EQ(Metrics().tmInternalLeading, 0);

    // The file has weight 400 only, so bold is made by drawing each glyph a second time one pixel
    // to the right. That widens the cell by one, seen as an overhang of 1 and a width of 3 + 1 =
    // 4.
    Use("Three", 5, FW_BOLD);
    const TEXTMETRICA tm = Metrics();
    EXPECT_EQ(tm.tmHeight, 5);
    EXPECT_EQ(tm.tmWeight, FW_BOLD);
    EXPECT_EQ(tm.tmOverhang, 1);
    INT width = 0;
    ASSERT_TRUE(GetCharWidth32(dc, 'A', 'A', &width));
    EXPECT_EQ(width, 4);
    PatBlt(dc, 0, 0, kWidth, kHeight, BLACKNESS);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 0, 0));
    ASSERT_TRUE(ExtTextOut(dc, 0, 0, 0, nullptr, "A", 1, nullptr));
    const std::vector<std::uint32_t> pixels = Pixels();
    // For "#.#" the shifted copy is ".#.#", and the two together light all four columns. The loop
    // goes on to column 5 to see that nothing spills over.
    const char* rows[5] = {".##.", "####", "####", "####", "...."};  // ".#.", "#.#", "###", "#.#" painted twice
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(pixels[static_cast<std::size_t>(y) * kWidth + x], x < 4 && rows[y][x] == '#' ? kRed : 0u)
                << x << "," << y;
}

TEST_F(RasterFont, LongFaceNamesMatchOnTheirFirst31Characters)
{
    // A LOGFONT has room for 31 characters and a terminator, so a longer face name can be asked
    // for only by its beginning.
    FonFont font = ThreeGlyphFont();
    font.face = "A Face Name Of Forty Characters In Total";
    ASSERT_EQ(font.face.size(), 40u);
    ASSERT_EQ(Register(Save("long.fon", {font})), 1);
    // The whole array used, with no terminator: nothing past it may be read (the LOGFONT
    // ends its allocation, so the sanitizer build would see it).
    auto* lf = new LOGFONTA{};
    // Copies 32 bytes, which fills the array with part of the name and no zero. The lower case
    // also has to match.
    std::memcpy(lf->lfFaceName, "a face name of forty characters in total", LF_FACESIZE);
    Use(*lf);
    // Freed before the font is measured, so nothing may go on using the caller's structure.
    delete lf;
    EXPECT_EQ(Metrics().tmHeight, 5);
    // Exactly 31 characters, the full length that is compared.
    Use("A Face Name Of Forty Characters", 0);
    EXPECT_EQ(Metrics().tmHeight, 5);
    // One character short. A name that merely begins like the face is a different name, so the
    // mapper must choose another font.
    Use("A Face Name Of Forty Character", 0);
    EXPECT_NE(Metrics().tmHeight, 5);
}

TEST_F(RasterFont, EnumerationListsEachSizeAscendingAndStopsWhenAsked)
{
    FonFont small = ThreeGlyphFont();
    small.face = "Ms Sans-Serif";
    FonFont large = small;
    // Written first in the file although it is the taller one, so the ascending order checked
    // below has to come from sorting.
    large.pixHeight = 7;
    large.avgWidth = 6;
    for (auto& rows : large.glyphs)
        rows.insert(rows.end(), 2, std::string(rows[0].size(), '.'));
    ASSERT_EQ(Register(Save("sans.fon", {large, small})), 2);

    struct Seen {
        std::string face;
        LONG height, width, weight;
        DWORD type;
    };
    // Returning 1 asks for the next font. The vector comes through the LPARAM, since a callback
    // cannot capture it.
    auto collect = [](const LOGFONTA* lf, const TEXTMETRICA*, DWORD type, LPARAM p) {
        auto* seen = reinterpret_cast<std::vector<Seen>*>(p);
        seen->push_back(Seen{lf->lfFaceName, lf->lfHeight, lf->lfWidth, lf->lfWeight, type});
        return 1;
    };
    std::vector<Seen> seen;
    // Asked for in capitals, but the callback must receive the name as the file spells it. The
    // result is what the last callback returned.
    EXPECT_EQ(EnumFontFamilies(dc, "MS SANS-SERIF", collect, reinterpret_cast<LPARAM>(&seen)), 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].face, "Ms Sans-Serif");
    EXPECT_EQ(seen[0].height, 5);
    EXPECT_EQ(seen[0].width, 5);
    EXPECT_EQ(seen[1].height, 7);
    EXPECT_EQ(seen[1].width, 6);
    EXPECT_EQ(seen[0].weight, 400);
    EXPECT_EQ(seen[0].type, RASTER_FONTTYPE);

    seen.clear();
    // Without a family name each family is listed once, so the two sizes of this face count as
    // one.
    EXPECT_EQ(EnumFontFamilies(dc, nullptr, collect, reinterpret_cast<LPARAM>(&seen)), 1);
    int sansFamilies = 0;
    for (const Seen& s : seen)
        if (s.face == "Ms Sans-Serif") {
            ++sansFamilies;
            EXPECT_EQ(s.type, RASTER_FONTTYPE);
        }
    EXPECT_EQ(sansFamilies, 1);

    int calls = 0;
    // The callback returns 0 at the first of two sizes. The enumeration must stop there and pass
    // that 0 back.
    EXPECT_EQ(EnumFontFamilies(
                  dc, "Ms Sans-Serif",
                  [](const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM p) { return ++*reinterpret_cast<int*>(p), 0; },
                  reinterpret_cast<LPARAM>(&calls)),
              0);
    EXPECT_EQ(calls, 1);
}

}  // namespace

namespace {

// Glyph pixels become the text colour's device pixel in every format, and nothing else
// changes; an italic asked of an upright face is sheared, its advances kept.
class RasterFontFormats : public GdiTest {};

// The two fonts are made once and used under every format, so nothing about a format may stay
// behind in them.
TEST_F(RasterFontFormats, GlyphsTakeTheTextPixelOfEveryFormatAndItalicShears)
{
    TemporaryDirectory dir;
    const FonFile file = WriteFon({ThreeGlyphFont()});
    const std::string path = dir.File("three.fon");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    ASSERT_EQ(AddFontResource(path.c_str()), 1);
    LOGFONTA lf{};
    std::strcpy(lf.lfFaceName, "Three");
    HFONT upright = CreateFontIndirect(&lf);
    lf.lfItalic = 1;
    HFONT italic = CreateFontIndirect(&lf);
    // One column wider than the glyph, since the shifted rows reach column 3.
    const char* shearedA[5] = {"..#.", ".#.#", "###.", "#.#.", "...."};  // the two top rows one pixel right
    for (PixelFormat format : kAllFormats) {
        SCOPED_TRACE(desktop::FormatName(format));
        // Set before the DC and bitmap are made, so that both are created under this format.
        UseProfile(format);
        HDC dc = CreateCompatibleDC(nullptr);
        // Wider than the glyph, so stray pixels beside it would show. The upright check relies on
        // a new bitmap starting out as 0; only the italic pass clears it first.
        HBITMAP bitmap = CreateBitmap(8, 5, 1, static_cast<UINT>(desktop::BitsPerPixel(format)), nullptr);
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        // A value that each format can hold and that differs from the background: the one set bit
        // of a monochrome pixel, a palette index, or a pattern cut down to the bits the format
        // uses.
        const std::uint32_t text = format == PixelFormat::Mono   ? 1
                                   : format == PixelFormat::Pal8 ? 9
                                                                 : 0x5A & desktop::SignificantMask(format);
        // Goes from pixel to colour, so drawing has to turn the colour back into exactly that
        // pixel.
        SetTextColor(dc, ColorForPixel(format, text));
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ oldFont = SelectObject(dc, upright);
        ASSERT_TRUE(ExtTextOut(dc, 0, 0, 0, nullptr, "A", 1, nullptr));
        std::vector<std::uint32_t> pixels = gdi::BitmapSnapshotDevice(bitmap);
        const char* rows[5] = {".#.", "#.#", "###", "#.#", "..."};
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(pixels[static_cast<std::size_t>(y) * 8 + x], x < 3 && rows[y][x] == '#' ? text : 0u)
                    << x << "," << y;

        PatBlt(dc, 0, 0, 8, 5, BLACKNESS);
        SelectObject(dc, italic);
        TEXTMETRICA tm{};
        ASSERT_TRUE(GetTextMetrics(dc, &tm));
        EXPECT_EQ(tm.tmItalic, 1);
        INT width = 0;
        ASSERT_TRUE(GetCharWidth32(dc, 'A', 'A', &width));
        // The advance stays 3 although the sheared glyph is 4 wide, so the slant may lean over the
        // next character.
        EXPECT_EQ(width, 3);
        ASSERT_TRUE(ExtTextOut(dc, 0, 0, 0, nullptr, "A", 1, nullptr));
        pixels = gdi::BitmapSnapshotDevice(bitmap);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(pixels[static_cast<std::size_t>(y) * 8 + x], x < 4 && shearedA[y][x] == '#' ? text : 0u)
                    << x << "," << y;
        // The old objects go back first, because a bitmap should not be deleted while a DC holds
        // it. The fonts are freed after the loop, as the next format needs them again.
        SelectObject(dc, oldFont);
        SelectObject(dc, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    DeleteObject(upright);
    DeleteObject(italic);
    // This fixture keeps no list of paths, so the test takes back its own registration, or later
    // tests would still find the face.
    EXPECT_TRUE(RemoveFontResource(path.c_str()));
}

}  // namespace
