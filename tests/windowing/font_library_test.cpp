// The adapter's self-test: the library's renderer records, a PCF opened through them, and
// the library's bitmap scaler working from a directory the server built.

#include <cstring>
#include <string>

#include "tests/windowing/font_fixture.h"
#include "windowing/fontlib/fontlib.h"

namespace {

// Checks the font library's renderers from suffix lookup to opened fonts. One test opens a
// prepared PCF directly with a hand-made entry; the others scale a bitmap to 26 pixels from a
// directory table that FontFileInitElement builds and keeps in the element's privateData. Scaling
// looks up the zero-sized name, parses the wanted name, fills its gaps from the entry's defaults
// and calls the renderer. Each opened font belongs to the test, which unloads it before the
// element and the font system are torn down.
TEST(FontLibrary, RenderersFitTheServersRecords)
{
    EXPECT_TRUE(FontLibCheckRenderers());
    const FontRenderer* pcf = FontLibRendererForSuffix(".pcf");
    ASSERT_NE(pcf, nullptr);
    EXPECT_STREQ(pcf->suffix, ".pcf");
    EXPECT_EQ(pcf->suffixLength, 4);
    // The lookup is case-sensitive, which agrees with the directory loader refusing "a.PCF".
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
    // 14 is the number of hyphens in a full font name.
    entry.name = {name, static_cast<std::int16_t>(std::strlen(name)), 14};
    entry.kind = FontEntryBitmap;
    entry.u.bitmap.renderer = renderer;
    entry.u.bitmap.fileName = file;
    FontPathElement element{};
    // The entry holds the bare file name; the renderer is given the full path separately.
    std::string path = PreparedFonts("misc/") + file;
    FontRecord* font = nullptr;
    ASSERT_EQ(renderer->OpenBitmap(&element, &font, FontOpenServerFlags, &entry, path.data(), FontFormat,
                                   FontFormatMask, nullptr),
              Successful);
    ASSERT_NE(font, nullptr);
    // 11 and 2 add up to the pixel size 13 in the name.
    EXPECT_EQ(font->info.fontAscent, 11);
    EXPECT_EQ(font->info.fontDescent, 2);
    // Two-byte character codes have the row first: row 0, column 'A'.
    unsigned char a[2] = {0, 'A'};
    unsigned long count = 0;
    CharMetrics* metrics = nullptr;
    font->GetMetrics(font, 1, a, FontEncodingTwoD16Bit, &count, &metrics);
    ASSERT_EQ(count, 1u);
    // The name gives the average width as 60 tenths of a pixel, hence 6.
    EXPECT_EQ(metrics->characterWidth, 6);
    font->UnloadFont(font);
}

// The prepared misc directory as an element of its own, and 6x13 scaled from it by the
// library's bitmap scaler.
class ScaledFonts : public FontSystem {
protected:
    void SetUp() override
    {
        // The font system must be running before an element can be initialised.
        FontSystem::SetUp();
        name_ = PreparedFonts("misc");
        // The element borrows the text of name_, so name_ must stay unchanged for as long as the
        // element is in use.
        element_.name = name_.data();
        element_.nameLength = static_cast<std::int32_t>(name_.size());
        ASSERT_EQ(FontFileInitElement(&element_), Successful);
    }
    void TearDown() override
    {
        // privateData is still null if SetUp stopped early. The element is freed before the base
        // class shuts the font system down.
        if (element_.privateData != nullptr)
            FontFileFreeElement(&element_);
        FontSystem::TearDown();
    }
    // Returns a font the caller must unload, or null after recording a failure.
    FontRecord* Scale26()
    {
        auto* directory = static_cast<FontDirectory*>(element_.privateData);
        char zero[] = "-misc-fixed-medium-r-semicondensed--0-0-75-75-c-0-iso8859-1";
        FontNameRef pattern{zero, static_cast<std::int16_t>(std::strlen(zero)), 14};
        FontEntry* entry = FontFileLookupName(&directory->scalable, &pattern);
        if (entry == nullptr || entry->kind != FontEntryScalable) {
            ADD_FAILURE() << "no scalable entry";
            return nullptr;
        }
        // Only the pixel size is given; point size and average width are wildcards.
        char request[] = "-misc-fixed-medium-r-semicondensed--26-*-75-75-c-*-iso8859-1";
        FontScalableValues values{};
        EXPECT_TRUE(FontLibParseXLFD(request, &values, FontLibParseOnly));
        // Fills what the request left open from the defaults of the scalable entry found above.
        EXPECT_TRUE(FontFileCompleteScalable(&values, &entry->u.scalable.data->defaults));
        // Borrows the local array, which therefore has to last until OpenScalable returns.
        values.xlfdName = request;
        std::string path = std::string(directory->directory) + entry->u.scalable.fileName;
        FontRecord* font = nullptr;
        EXPECT_EQ(entry->u.scalable.renderer->OpenScalable(&element_, &font, FontOpenServerFlags, entry, path.data(),
                                                           &values, FontFormat, FontFormatMask, nullptr),
                  Successful);
        return font;
    }
    std::string name_;
    FontPathElement element_{};
};

TEST_F(ScaledFonts, LibraryScalerMakesSizesFromServerDirectory)
{
    FontRecord* font = Scale26();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->info.fontAscent + font->info.fontDescent, 26);
    unsigned char a[2] = {0, 'A'};
    unsigned long count = 0;
    CharMetrics* metrics = nullptr;
    font->GetMetrics(font, 1, a, FontEncodingTwoD16Bit, &count, &metrics);
    ASSERT_EQ(count, 1u);
    // The scaler picks the nearest source of the family (6x12 or 6x13): twice 6 or a little more.
    EXPECT_TRUE(GlyphExists(metrics));
    // From 6x13 the width is 6 * 26 / 13 = 12, from 6x12 it is 6 * 26 / 12 = 13.
    EXPECT_GE(metrics->characterWidth, 12);
    EXPECT_LE(metrics->characterWidth, 13);
    font->UnloadFont(font);
}

// The value of the property of that name, or -1.
long PropertyValue(const FontRecord* font, const char* name)
{
    for (int i = 0; i < font->info.propertyCount; ++i) {
        // Compares texts and not atom numbers, because a number has a meaning only within one atom
        // table.
        const char* text = AtomString(static_cast<std::uint32_t>(font->info.properties[i].name));
        if (text != nullptr && std::strcmp(text, name) == 0)
            return font->info.properties[i].value;
    }
    return -1;
}

// Every generation has a new atom table: the scaler's property names follow it.
TEST_F(ScaledFonts, ScaledPropertiesNameAtomsOfTheirGeneration)
{
    FontRecord* font = Scale26();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(PropertyValue(font, "PIXEL_SIZE"), 26);
    // The first font goes before the atom table its property names refer to.
    font->UnloadFont(font);

    FreeAtomTable();
    // The new generation number goes with the new table; the library has to make its property
    // atoms again.
    ++serverGeneration;
    InitAtomTable();
    // Atoms made in another order, so that the old numbers name other texts.
    for (int i = 0; i < 64; ++i) {
        const std::string filler = "OVX_FILLER_" + std::to_string(i);
        ASSERT_NE(FindOrCreateAtom(filler.c_str(), static_cast<unsigned>(filler.size()), true), 0u);
    }
    font = Scale26();
    ASSERT_NE(font, nullptr);
    // A number kept from the old table would now name a filler or nothing, and the result would be
    // -1.
    EXPECT_EQ(PropertyValue(font, "PIXEL_SIZE"), 26);
    font->UnloadFont(font);
}

}  // namespace
