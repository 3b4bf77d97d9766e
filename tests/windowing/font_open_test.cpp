// Opening and querying fonts of the prepared directories.

#include <cstring>
#include <string>
#include <vector>

#include "server/protocol/errors.h"
#include "server/screen.h"
#include "tests/testdev/test_device.h"
#include "tests/windowing/font_fixture.h"
#include "windowing/fontlib/fontlib.h"

namespace {

// Puts three prepared directories on the font path and gives each test a client to open fonts for.
class PreparedFonts_ : public FontSystem {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the client is added through its state_.
        FontSystem::SetUp();
        // The order matters to later tests: misc comes first and so is element 0 of the path.
        const std::string path = PreparedFonts("misc") + "," + PreparedFonts("75dpi") + "," + PreparedFonts("Type1");
        ASSERT_EQ(SetFontPathFromString(path.c_str()), 0);
        ASSERT_EQ(FontPathCount, 3);
        client_ = state_->AddClient(1);
    }
    FontRecord* Open(const char* name, std::uint32_t id, int flags = 0)
    {
        // OpenFont returns 0 even for a font that cannot be opened. The failure shows only in
        // lastError and in the null this helper returns, so callers check those.
        EXPECT_EQ(OpenFont(client_, id, flags, static_cast<int>(std::strlen(name)), name), 0);
        return static_cast<FontRecord*>(LookupResourceByType(id, ResourceTypeFont));
    }
    ClientRecord* client_ = nullptr;
};

TEST_F(PreparedFonts_, FixedOpensSixByThirteenWhateverTheCase)
{
    FontRecord* fixed = Open("fixed", client_->idBase + 1);
    ASSERT_NE(fixed, nullptr);
    // Ascent 11 and descent 2 add up to the 13 pixels of the 6x13 font.
    EXPECT_EQ(fixed->info.fontAscent, 11);
    EXPECT_EQ(fixed->info.fontDescent, 2);
    ASSERT_NE(FontFilePathText(fixed), nullptr);
    EXPECT_NE(std::strstr(FontFilePathText(fixed), "6x13-ISO8859-1.pcf"), nullptr);
    // Another spelling of the name yields the same record with one more reference, not a second
    // copy of the font.
    FontRecord* upper = Open("FIXED", client_->idBase + 2);
    EXPECT_EQ(upper, fixed);
    EXPECT_EQ(fixed->referenceCount, 2);
    FontRecord* cursor = Open("cursor", client_->idBase + 3, FontOpenServerFlags);
    ASSERT_NE(cursor, nullptr);
    EXPECT_NE(cursor, fixed);
    FontRecord* cached = Open("fixed", client_->idBase + 4);  // through the name cache
    EXPECT_EQ(cached, fixed);
    EXPECT_EQ(fixed->referenceCount, 3);
    EXPECT_EQ(lastError.count, 0);
    // The error count was checked to be 0 just before, so the single error now belongs to this
    // open.
    Open("no-such-font", client_->idBase + 5);
    EXPECT_EQ(lastError.count, 1);
    EXPECT_EQ(lastError.errorCode, BadName);
    FreeClientResources(client_);
    // Once the client's fonts are gone, the name cache must have dropped its entry too, or a later
    // open would be handed a freed record.
    EXPECT_EQ(FontLibFindCachedName(FontNameCache, "fixed", 5), nullptr);
}

TEST_F(PreparedFonts_, QueriesAgreeWithGlyphMetrics)
{
    FontRecord* font = Open("fixed", client_->idBase + 1);
    ASSERT_NE(font, nullptr);
    const FontInfoRecord& info = font->info;
    // The range covers every cell from the first to the last row and column, including codes
    // without a glyph, since each cell takes a place in the reply.
    const int characters = (info.lastRow - info.firstRow + 1) * (info.lastCol - info.firstCol + 1);
    // The reply is sized as 60 fixed bytes, 8 for each property and 12 for each character.
    std::vector<std::uint8_t> reply(60 + 8 * static_cast<std::size_t>(info.propertyCount) +
                                    12 * static_cast<std::size_t>(characters));
    dixQueryFont(font, reply.data(), characters);
    std::uint16_t first = 0;
    // The value is copied out because a byte buffer gives no promise of alignment for a 16-bit
    // read.
    std::memcpy(&first, reply.data() + 40, 2);
    EXPECT_EQ(first, info.firstCol);
    const std::size_t infos = 60 + 8 * static_cast<std::size_t>(info.propertyCount);
    // Characters are two bytes with the row first, so this is row 0, column 'A'.
    unsigned char a[2] = {0, 'A'};
    unsigned long count = 0;
    CharMetrics* metrics = nullptr;
    font->GetMetrics(font, 1, a, FontEncodingTwoD16Bit, &count, &metrics);
    ASSERT_EQ(count, 1u);
    // The character records follow the properties in code order, so the one for 'A' lies 'A' minus
    // the first column records in, at 12 bytes each.
    EXPECT_EQ(std::memcmp(reply.data() + infos + 12 * ('A' - info.firstCol), metrics, 12), 0);

    unsigned char text[] = {0, 'A', 0, 'g', 0, 'W'};
    TextExtents extents{};
    // The length counts characters, not bytes: six bytes make 3 characters, each 6 wide, giving
    // 18.
    ASSERT_TRUE(dixQueryTextExtents(font, 3, text, &extents));
    EXPECT_EQ(extents.overallWidth, 18);
    EXPECT_EQ(extents.fontAscent, 11);
    EXPECT_EQ(extents.fontDescent, 2);
}

TEST_F(PreparedFonts_, AutoAliasingAddsTheStrippedNameOnce)
{
    ASSERT_TRUE(SetDefaultFont("fixed"));
    ASSERT_NE(DefaultFont, nullptr);
    AutoAliasing = 1;
    // The retry asks for the same pattern, which the new alias does not match: BadName.
    EXPECT_EQ(Open("*foo?", client_->idBase + 1), nullptr);
    EXPECT_EQ(lastError.count, 1);
    EXPECT_EQ(lastError.errorCode, BadName);
    // The alias is expected in the directory that the default font came from, reached through the
    // font's path element.
    auto* directory = static_cast<FontDirectory*>(DefaultFont->element->privateData);
    // The entries are read through the directory on each call, because adding an alias can move
    // the table and leave a saved entry pointer stale.
    auto countFoo = [directory] {
        int found = 0;
        for (int i = 0; i < directory->nonScalable.used; ++i)
            found += std::strcmp(directory->nonScalable.entries[i].name.name, "foo") == 0;
        return found;
    };
    EXPECT_EQ(countFoo(), 1);
    EXPECT_EQ(Open("foo", client_->idBase + 2), DefaultFont);
    // Asking again with the same pattern must find the alias already there and not add a second
    // one.
    Open("*foo?", client_->idBase + 3);
    EXPECT_EQ(countFoo(), 1);
    // Scaled instances still name bitmap entries of their own size after the table moved.
    const FontTable& bitmaps = directory->nonScalable;
    for (int i = 0; i < directory->scalable.used; ++i) {
        const FontScalableEntryData* data = directory->scalable.entries[i].u.scalable.data;
        for (int k = 0; k < data->instanceCount; ++k) {
            // Instances point straight into the bitmap table, so these pointers must be moved
            // along whenever the table is. An instance without a bitmap entry has null here and is
            // skipped.
            const FontEntry* bitmap = data->instances[k].bitmap;
            if (bitmap == nullptr)
                continue;
            ASSERT_TRUE(bitmap >= bitmaps.entries && bitmap < bitmaps.entries + bitmaps.used);
            EXPECT_EQ(bitmap->kind, FontEntryBitmap);
        }
    }
}

// Two screens of the test device, whose font slots log and can refuse, and the prepared
// misc directory.
class ScreenFonts : public PreparedFonts_ {
protected:
    // The screens must exist before any font is opened, since each font is offered to every
    // screen.
    void SetUp() override
    {
        testdev::Reset();
        screenTable.screenCount = 0;
        screenTable.arraySize = MaxScreens;
        ASSERT_EQ(testdev::SetUpScreens(), 0);
        // The return value 1 is the number of the second screen; the first has number 0.
        ASSERT_EQ(RegisterScreen(testdev::ScreenSetup, 0, nullptr), 1);
        PreparedFonts_::SetUp();
    }
    void TearDown() override
    {
        PreparedFonts_::TearDown();  // the fonts go while the screens are there
        // Screens are closed from the last to the first, each before its record is freed, and the
        // count drops to 0 only when the whole table is cleared.
        for (int i = screenTable.screenCount - 1; i >= 0; --i) {
            ScreenRecord* screen = screenTable.screens[i];
            screen->ScreenClose(i, screen);
            FreeScreenRecord(screen);
            screenTable.screens[i] = nullptr;
        }
        screenTable.screenCount = 0;
    }
    using Lines = std::vector<std::string>;
};

TEST_F(ScreenFonts, EachScreenLoadsAndUnloadsAFontOnce)
{
    const std::uint32_t first = client_->idBase + 1;
    ASSERT_NE(Open("fixed", first), nullptr);
    ASSERT_NE(Open("fixed", client_->idBase + 2), nullptr);  // the same font, through the name cache
    EXPECT_EQ(testdev::LogOf("FontLoaded"), (Lines{"FontLoaded 0", "FontLoaded 1"}));
    // The second id still refers to the font, so deleting the first must not unload it from the
    // screens.
    DeleteResource(first, ResourceTypeNone);
    EXPECT_TRUE(testdev::LogOf("FontUnloaded").empty());
    FreeClientResources(client_);
    EXPECT_EQ(testdev::LogOf("FontUnloaded"), (Lines{"FontUnloaded 0", "FontUnloaded 1"}));
}

TEST_F(ScreenFonts, ARefusingScreenGivesBadAlloc)
{
    // The first case refuses at screen 0, so screen 1 is not asked and nothing is unloaded. In the
    // second, screen 0 has already taken the font when screen 1 refuses, so only screen 0 is told
    // to unload. The log holds refused calls as well.
    const struct {
        const char* failing;
        Lines loaded;
        Lines unloaded;  // only the screens that took the font
    } cases[] = {
        {"FontLoaded", {"FontLoaded 0"}, {}},
        {"FontLoaded 1", {"FontLoaded 0", "FontLoaded 1"}, {"FontUnloaded 0"}},
    };
    // Each case uses a fresh id, so badValue shows that the error names the open just made.
    std::uint32_t id = client_->idBase + 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        testdev::Device().log.clear();
        testdev::Device().failing = {c.failing};
        lastError = {};
        EXPECT_EQ(Open("fixed", id), nullptr);
        EXPECT_EQ(lastError.count, 1);
        EXPECT_EQ(lastError.majorOpcode, 45);
        EXPECT_EQ(lastError.badValue, id);
        EXPECT_EQ(lastError.errorCode, BadAlloc);
        EXPECT_EQ(testdev::LogOf("FontLoaded"), c.loaded);
        EXPECT_EQ(testdev::LogOf("FontUnloaded"), c.unloaded);
        EXPECT_EQ(FontLibFindCachedName(FontNameCache, "fixed", 5), nullptr);
        // A count of 1 is the path's own hold; the refused font must have given its reference
        // back.
        EXPECT_EQ(FontPathList[0]->referenceCount, 1);
        ++id;
    }
    // The refused font was freed whole: the next open reads it again.
    testdev::Device().failing.clear();
    testdev::Device().log.clear();
    FontRecord* font = Open("fixed", id);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->referenceCount, 1);
    EXPECT_EQ(testdev::LogOf("FontLoaded"), (Lines{"FontLoaded 0", "FontLoaded 1"}));
}

TEST_F(ScreenFonts, FontsAreScaledForTheFirstScreen)
{
    int count = 0;
    const FontResolution* resolution = ScreenFontResolutions(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(resolution->x, 100);  // 64 pixels on 16 mm
    EXPECT_EQ(resolution->y, 100);
    EXPECT_EQ(resolution->pointSize, 120);
    // 64 pixels on 22 mm are about 74 dots per inch, which comes out as 75. The changed height of
    // screen 1 leaves y at 100.
    screenTable.screens[0]->widthMM = 22;
    screenTable.screens[1]->heightMM = 22;  // the other screens do not count
    resolution = ScreenFontResolutions(&count);
    EXPECT_EQ(resolution->x, 75);
    EXPECT_EQ(resolution->y, 100);
    const int screens = screenTable.screenCount;
    // Without screens the resolution falls back to 75 by 75. The real count is put back at the end
    // because TearDown closes as many screens as it says.
    screenTable.screenCount = 0;
    resolution = ScreenFontResolutions(&count);
    EXPECT_EQ(resolution->x, 75);
    EXPECT_EQ(resolution->y, 75);
    screenTable.screenCount = screens;
}

// A font whose characters all lack glyphs and which has no default character.
int NoMetrics(FontRecord*, unsigned long count, unsigned char*, int, unsigned long* outCount, CharMetrics** metrics)
{
    // The record is static because the caller reads it through the pointers after this function
    // has returned.
    static CharMetrics empty{};
    for (unsigned long i = 0; i < count; ++i)
        metrics[i] = &empty;
    *outCount = count;
    return Successful;
}

TEST(TextExtentsOfMissingGlyphs, AreZero)
{
    FontRecord font{};
    font.GetMetrics = NoMetrics;
    font.info.fontAscent = 5;
    // Four bytes make two characters. Their ink extents must be zero, while the font's own ascent
    // of 5 still comes through.
    unsigned char text[] = {0, 1, 0, 2};
    TextExtents extents{};
    ASSERT_TRUE(dixQueryTextExtents(&font, 2, text, &extents));
    EXPECT_EQ(extents.overallWidth, 0);
    EXPECT_EQ(extents.overallLeft, 0);
    EXPECT_EQ(extents.overallRight, 0);
    EXPECT_EQ(extents.overallAscent, 0);
    EXPECT_EQ(extents.fontAscent, 5);
}

// Ink wider than the advance does not widen the string: the width sums the advances.
TEST(MeasureGlyphs, WidthSumsCharacterWidths)
{
    FontRecord font{};
    // The glyph has left -2, right 10 and width 6. Three of them start at 0, 6 and 12, so the
    // width is 18, the leftmost ink is -2 and the rightmost is 12 + 10 = 22.
    CharMetrics wide{-2, 10, 6, 8, 2, 0};
    CharMetrics* glyphs[] = {&wide, &wide, &wide};
    TextExtents extents{};
    MeasureGlyphs(&font, glyphs, 3, &extents);
    EXPECT_EQ(extents.overallWidth, 18);
    EXPECT_EQ(extents.overallLeft, -2);
    EXPECT_EQ(extents.overallRight, 22);
}

}  // namespace
