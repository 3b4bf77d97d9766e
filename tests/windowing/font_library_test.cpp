// The adapter's self-test: the library's renderer records, a PCF opened through them, and
// the library's bitmap scaler working from a directory the server built.

#include <cstring>

#include "tests/windowing/font_fixture.h"
#include "windowing/fontlib/fontlib.h"

namespace {

TEST(FontLibrary, RenderersFitTheServersRecords)
{
    EXPECT_TRUE(FontLibCheckRenderers());
    const FontRenderer* pcf = FontLibRendererForSuffix(".pcf");
    ASSERT_NE(pcf, nullptr);
    EXPECT_STREQ(pcf->suffix, ".pcf");
    EXPECT_EQ(pcf->suffixLength, 4);
    EXPECT_EQ(FontLibRendererForSuffix(".PCF"), nullptr);
    EXPECT_EQ(FontLibRendererForSuffix(".snf"), nullptr);
}

TEST_F(FontSystem, PreparedPcfOpensThroughItsRenderer)
{
    FontRenderer* renderer = FontFileRendererForName("6x13.pcf");
    ASSERT_NE(renderer, nullptr);
    char name[] = "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1";
    char file[] = "6x13-ISO8859-1.pcf";
    FontEntry entry{};
    entry.name = {name, static_cast<std::int16_t>(std::strlen(name)), 14};
    entry.kind = FontEntryBitmap;
    entry.u.bitmap.renderer = renderer;
    entry.u.bitmap.fileName = file;
    FontPathElement element{};
    std::string path = PreparedFonts("misc/") + file;
    FontRecord* font = nullptr;
    ASSERT_EQ(renderer->OpenBitmap(&element, &font, FontOpenServerFlags, &entry, path.data(), FontFormat,
                                   FontFormatMask, nullptr),
              Successful);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->info.fontAscent, 11);
    EXPECT_EQ(font->info.fontDescent, 2);
    unsigned char a[2] = {0, 'A'};
    unsigned long count = 0;
    CharMetrics* metrics = nullptr;
    font->GetMetrics(font, 1, a, FontEncodingTwoD16Bit, &count, &metrics);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(metrics->characterWidth, 6);
    font->UnloadFont(font);
}

TEST_F(FontSystem, LibraryScalerMakesSizesFromServerDirectory)
{
    FontPathElement element{};
    std::string name = PreparedFonts("misc");
    element.name = name.data();
    element.nameLength = static_cast<std::int32_t>(name.size());
    ASSERT_EQ(FontFileInitElement(&element), Successful);
    auto* directory = static_cast<FontDirectory*>(element.privateData);
    char zero[] = "-misc-fixed-medium-r-semicondensed--0-0-75-75-c-0-iso8859-1";
    FontNameRef pattern{zero, static_cast<std::int16_t>(std::strlen(zero)), 14};
    FontEntry* entry = FontFileLookupName(&directory->scalable, &pattern);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->kind, FontEntryScalable);

    char request[] = "-misc-fixed-medium-r-semicondensed--26-*-75-75-c-*-iso8859-1";
    FontScalableValues values{};
    ASSERT_TRUE(FontLibParseXLFD(request, &values, FontLibParseOnly));
    ASSERT_TRUE(FontFileCompleteScalable(&values, &entry->u.scalable.data->defaults));
    values.xlfdName = request;
    std::string path = std::string(directory->directory) + entry->u.scalable.fileName;
    FontRecord* font = nullptr;
    ASSERT_EQ(entry->u.scalable.renderer->OpenScalable(&element, &font, FontOpenServerFlags, entry, path.data(),
                                                       &values, FontFormat, FontFormatMask, nullptr),
              Successful);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->info.fontAscent + font->info.fontDescent, 26);
    unsigned char a[2] = {0, 'A'};
    unsigned long count = 0;
    CharMetrics* metrics = nullptr;
    font->GetMetrics(font, 1, a, FontEncodingTwoD16Bit, &count, &metrics);
    ASSERT_EQ(count, 1u);
    // The scaler picks the nearest source of the family (6x12 or 6x13): twice 6 or a little more.
    EXPECT_TRUE(GlyphExists(metrics));
    EXPECT_GE(metrics->characterWidth, 12);
    EXPECT_LE(metrics->characterWidth, 13);
    font->UnloadFont(font);
    FontFileFreeElement(&element);
}

}  // namespace
