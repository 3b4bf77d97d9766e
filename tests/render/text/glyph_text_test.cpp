// Glyph by glyph text on the test device: glyphs through a 1-bit scratch pixmap onto a bitmap
// read back, background boxes, the GC restored, and glyphs whose metrics lie.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "render/text/mi_glyph_text.h"
#include "server/screen.h"
#include "tests/testdev/test_generation.h"
#include "windowing/font.h"
#include "windowing/gc.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

// A font made by hand: glyphs by character code, their bits in the font's padding.
struct HandFont {
    FontRecord font{};
    std::map<unsigned, GlyphRecord> glyphs;
    std::map<unsigned, std::vector<std::uint8_t>> bits;
    int lastEncoding = -1;
};

int HandGetGlyphs(FontRecord* font, unsigned long count, unsigned char* characters, int encoding,
                  unsigned long* outCount, GlyphRecord** glyphs)
{
    auto* hand = static_cast<HandFont*>(font->rendererPrivate);
    hand->lastEncoding = encoding;
    unsigned long got = 0;
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned code = encoding == FontEncodingLinear8Bit ? characters[i]
                                                                 : (characters[2 * i] << 8 | characters[2 * i + 1]);
        auto found = hand->glyphs.find(code);
        if (found != hand->glyphs.end())
            glyphs[got++] = &found->second;
    }
    *outCount = got;
    return Successful;
}

CharMetrics Metrics(int left, int right, int width, int ascent, int descent)
{
    return CharMetrics{static_cast<std::int16_t>(left),    static_cast<std::int16_t>(right),
                       static_cast<std::int16_t>(width),   static_cast<std::int16_t>(ascent),
                       static_cast<std::int16_t>(descent), 0};
}

class GlyphText : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(generation_.Ok());
        screen_ = generation_.Screen();
        target_ = screen_->CreatePixmap(screen_, 40, 12, 1);
        ASSERT_NE(target_, nullptr);
        target_->drawable.serialNumber = 1000;
        int error = 0;
        gc_ = dixCreateGC(&target_->drawable, 0, nullptr, &error);
        ASSERT_NE(gc_, nullptr);
        const std::uint32_t values[2] = {1, 0};
        ASSERT_EQ(dixChangeGCValues(gc_, GCForeground | GCBackground, values), 0);
        // Bounds of a 4 x 6 cell, ascent 5, descent 1.
        FontRecord& font = hand_.font;
        font.referenceCount = 100;  // never closed by the GC
        font.rendererPrivate = &hand_;
        font.GetGlyphs = HandGetGlyphs;
        font.glyphPad = 4;
        font.info.maxBounds = Metrics(0, 4, 4, 5, 1);
        font.info.minBounds = Metrics(0, 0, 4, 0, 0);
        font.info.fontAscent = 5;
        font.info.fontDescent = 1;
        if (gc_->font != nullptr)
            --gc_->font->referenceCount;
        gc_->font = &font;
        ++font.referenceCount;
        testdev::Device().log.clear();
    }
    void TearDown() override
    {
        if (gc_ != nullptr)
            (void)dixFreeGC(gc_, 0);
        if (target_ != nullptr)
            (void)screen_->DestroyPixmap(target_);
    }

    // A glyph whose rows are given as text ('#' set), stored in the font's padding.
    void AddGlyph(unsigned code, CharMetrics metrics, const std::vector<std::string>& rows = {})
    {
        const int width = metrics.rightSideBearing - metrics.leftSideBearing;
        const int pad = hand_.font.glyphPad;
        const int rowBytes = width > 0 ? ((width + 7) / 8 + pad - 1) / pad * pad : 0;
        const int height = metrics.ascent + metrics.descent;
        std::vector<std::uint8_t>& bits = hand_.bits[code];
        bits.assign(static_cast<std::size_t>(std::max(rowBytes * std::max(height, 0), 1)), 0);
        for (std::size_t row = 0; row < rows.size(); ++row) {
            for (std::size_t column = 0; column < rows[row].size(); ++column) {
                if (rows[row][column] == '#')
                    bits[row * rowBytes + column / 8] |= static_cast<std::uint8_t>(0x80u >> (column % 8));
            }
        }
        hand_.glyphs[code] = GlyphRecord{metrics, reinterpret_cast<char*>(bits.data())};
    }

    // The target's rows, '#' for pixel 1.
    std::vector<std::string> Picture() const
    {
        std::vector<std::string> rows;
        const auto* bits = static_cast<const std::uint8_t*>(target_->bits);
        for (int y = 0; y < target_->drawable.height; ++y) {
            std::string row;
            for (int x = 0; x < target_->drawable.width; ++x)
                row += (bits[y * target_->bytesPerRow + x / 8] >> (7 - x % 8)) & 1 ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }

    int PolyText(int x, int y, const std::string& text)
    {
        return miDrawPolyText8(&target_->drawable, gc_, x, y, static_cast<int>(text.size()),
                               reinterpret_cast<const std::uint8_t*>(text.data()));
    }
    void ImageText(int x, int y, const std::string& text)
    {
        miDrawImageText8(&target_->drawable, gc_, x, y, static_cast<int>(text.size()),
                         reinterpret_cast<const std::uint8_t*>(text.data()));
    }

    testdev::Generation generation_;
    ScreenRecord* screen_ = nullptr;
    PixmapRecord* target_ = nullptr;
    GCRecord* gc_ = nullptr;
    HandFont hand_;
};

// A row of the 40-pixel target with the given pixels set.
std::string Row(std::initializer_list<int> set)
{
    std::string row(40, '.');
    for (const int x : set)
        row[static_cast<std::size_t>(x)] = '#';
    return row;
}

const std::vector<std::string> GlyphA = {".##.", "#..#", "####", "#..#", "#..#", "...."};

TEST_F(GlyphText, GlyphsLandAtTheirBearingsAndAdvance)
{
    AddGlyph('A', Metrics(0, 4, 5, 5, 1), GlyphA);
    AddGlyph(' ', Metrics(0, 0, 3, 0, 0));  // no ink
    AddGlyph('i', Metrics(1, 2, 3, 4, 0), {"#", ".", "#", "#"});
    EXPECT_EQ(PolyText(2, 6, "A iA"), 2 + 5 + 3 + 3 + 5);
    const std::vector<std::string> expected = {
        Row({}),
        Row({3, 4, 14, 15}),
        Row({2, 5, 11, 13, 16}),
        Row({2, 3, 4, 5, 13, 14, 15, 16}),
        Row({2, 5, 11, 13, 16}),
        Row({2, 5, 11, 13, 16}),
        Row({}),
        Row({}),
    };
    std::vector<std::string> picture = Picture();
    picture.resize(expected.size());
    EXPECT_EQ(picture, expected);
    // The space moved x without a transfer; each inked glyph went through the scratch once.
    ASSERT_EQ(testdev::Device().bitmapFills.size(), 3u);
    EXPECT_EQ(testdev::Device().bitmapFills[0].rows, GlyphA);
    EXPECT_EQ(std::count(testdev::Device().log.begin(), testdev::Device().log.end(), "PutImage=0,1,0"), 3);
}

TEST_F(GlyphText, MissingGlyphsDrawNothing)
{
    AddGlyph('A', Metrics(0, 4, 5, 5, 1), GlyphA);
    EXPECT_EQ(PolyText(7, 6, "xyz"), 7);
    EXPECT_EQ(PolyText(7, 6, ""), 7);
    EXPECT_TRUE(testdev::Device().bitmapFills.empty());
    EXPECT_EQ(PolyText(7, 6, "xAz"), 12);
}

// Rows of a glyph in a font not padded to 4 bytes are copied into 32-bit rows first.
TEST_F(GlyphText, RowsOfOtherPaddingsAreCopied)
{
    for (const int pad : {1, 2, 8}) {
        SCOPED_TRACE(pad);
        hand_.font.glyphPad = static_cast<char>(pad);
        hand_.font.info.maxBounds = Metrics(0, 12, 12, 3, 0);
        testdev::Device().bitmapFills.clear();
        const std::vector<std::string> rows = {"#..........#", ".#.#.#.#.#.#", "############"};
        AddGlyph('W', Metrics(0, 12, 12, 3, 0), rows);
        PolyText(0, 3, "W");
        ASSERT_EQ(testdev::Device().bitmapFills.size(), 1u);
        EXPECT_EQ(testdev::Device().bitmapFills[0].rows, rows);
    }
}

TEST_F(GlyphText, ImageTextFillsTheMeasuredBoxAndRestoresTheGC)
{
    // Background 1 on a cleared bitmap shows the box; the glyph is drawn in foreground 0.
    const std::uint32_t values[4] = {6 /* xor */, 0, 1, FillStippled};
    ASSERT_EQ(dixChangeGCValues(gc_, GCFunction | GCForeground | GCBackground | GCFillStyle, values), 0);
    AddGlyph('A', Metrics(0, 4, 5, 5, 1), GlyphA);
    AddGlyph('e', Metrics(0, 0, 0, 0, 0));  // no metrics at all
    AddGlyph('<', Metrics(0, 0, -6, 0, 0));  // moves left
    ImageText(2, 6, "eA");
    std::vector<std::string> picture = Picture();
    // The box spans the measured width (the empty first glyph adds nothing), font ascent
    // above the baseline and descent below; the glyph is cut out of it.
    EXPECT_EQ(picture[0], Row({}));
    EXPECT_EQ(picture[1], Row({2, 5, 6}));
    EXPECT_EQ(picture[2], Row({3, 4, 6}));
    EXPECT_EQ(picture[3], Row({6}));
    EXPECT_EQ(picture[6], Row({2, 3, 4, 5, 6}));
    EXPECT_EQ(picture[7], Row({}));
    EXPECT_EQ(gc_->function, 6);
    EXPECT_EQ(gc_->foreground, 0u);
    EXPECT_EQ(FillStyleOf(gc_), FillStippled);

    ImageText(30, 10, "<");  // negative width: the box lies left of x
    picture = Picture();
    EXPECT_EQ(picture[4].substr(20), Row({}).substr(20));
    EXPECT_EQ(picture[5].substr(20), Row({24, 25, 26, 27, 28, 29}).substr(20));
    EXPECT_EQ(picture[10].substr(20), Row({24, 25, 26, 27, 28, 29}).substr(20));
}

// Glyphs whose metrics do not fit the font's bounds, or make no sense, are skipped; x still
// moves by their widths. Run under the sanitizer, nothing is written outside the scratch.
TEST_F(GlyphText, HostileMetricsDrawNothing)
{
    AddGlyph('A', Metrics(0, 4, 5, 5, 1), GlyphA);
    AddGlyph('w', Metrics(0, 40, 1, 5, 1));  // wider than the bounds
    AddGlyph('t', Metrics(0, 4, 1, 30, 1));  // taller
    AddGlyph('n', Metrics(4, 0, 1, 5, 1));  // negative width
    AddGlyph('h', Metrics(0, 4, 1, -3, 1));  // negative height
    AddGlyph('m', Metrics(-32768, 32767, 1, 32767, 32767));
    EXPECT_EQ(PolyText(0, 6, "wtnhmA"), 10);
    ASSERT_EQ(testdev::Device().bitmapFills.size(), 1u);
    EXPECT_EQ(testdev::Device().bitmapFills[0].x, 5);

    // Bounds that describe no box at all draw nothing.
    hand_.font.info.maxBounds = Metrics(0, -4, 5, -5, 0);
    testdev::Device().bitmapFills.clear();
    EXPECT_EQ(PolyText(0, 6, "A"), 5);
    EXPECT_TRUE(testdev::Device().bitmapFills.empty());
}

TEST_F(GlyphText, SixteenBitTextUsesTheFontsEncoding)
{
    AddGlyph(0x41, Metrics(0, 4, 5, 5, 1), GlyphA);
    AddGlyph(0x0141, Metrics(0, 4, 7, 5, 1), GlyphA);
    const std::uint8_t characters[4] = {0x00, 0x41, 0x01, 0x41};
    const auto* text = reinterpret_cast<const std::uint16_t*>(characters);
    EXPECT_EQ(miDrawPolyText16(&target_->drawable, gc_, 0, 6, 2, text), 12);
    EXPECT_EQ(hand_.lastEncoding, FontEncodingLinear16Bit);
    hand_.font.info.lastRow = 1;
    EXPECT_EQ(miDrawPolyText16(&target_->drawable, gc_, 0, 6, 2, text), 12);
    EXPECT_EQ(hand_.lastEncoding, FontEncodingTwoD16Bit);
}

}  // namespace
