// Cursors on the test device: glyph boxes, shapes drawn from the cursor font, bitmaps read
// back from pixmaps, shared glyph shapes and their font, realisation on every screen, and what
// a generation leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/atom.h"
#include "server/client.h"
#include "server/cursor_requests.h"
#include "server/gc_requests.h"
#include "server/protocol/errors.h"
#include "server/resource.h"
#include "server/screen.h"
#include "tests/testdev/test_generation.h"
#include "tests/windowing/font_fixture.h"
#include "tests/windowing/request_builder.h"
#include "windowing/cursor.h"
#include "windowing/font.h"
#include "windowing/font_path.h"
#include "windowing/input_device.h"
#include "windowing/pixmap.h"
#include "windowing/window.h"

namespace {

using testreq::Request;

// A font whose every glyph has the same metrics, for the box arithmetic.
CharMetrics fakeMetrics{};
// Chooses whether FakeGetMetrics reports one glyph or none.
bool fakeHasGlyph = true;

// Ignores the font and the character code and answers from the two globals above, so a test must
// set both before the code under test asks. A missing glyph is still reported as Successful, with
// a count of 0.
int FakeGetMetrics(FontRecord*, unsigned long, unsigned char*, int, unsigned long* count, CharMetrics** metrics)
{
    *count = fakeHasGlyph ? 1 : 0;
    // Fills the first entry only, so this stands in for a query about a single character.
    metrics[0] = fakeHasGlyph ? &fakeMetrics : nullptr;
    return Successful;
}

// Runs GlyphCursorMetrics over a table of fake fonts. The first rows check the box arithmetic, the
// later ones the row and column bounds, and the last a glyph that is within bounds but that the
// font does not have.
TEST(GlyphCursorBox, HoldsTheGlyphAndItsOrigin)
{
    struct Case {
        const char* what;
        std::uint16_t firstRow, lastRow, firstCol, lastCol;
        // For two-byte fonts the high byte is the row and the low byte the column: 0x0205 is row
        // 2, column 5, inside rows 1 to 2 and columns 0 to 10, while 0x010B is column 11 and falls
        // outside.
        std::uint16_t glyph;
        CharMetrics metrics;  // left, right, width, ascent, descent
        bool exists;
        bool ok;
        CursorMetrics box;
    };
    // In the first row the width is 5 - (-2) = 7, the height 7 + 3 = 10 and the hot spot (2, 7). A
    // left bearing of 1 does not shrink the box: it still starts at the origin, giving width 5 and
    // xhot 0. With an ascent of -2 the box likewise reaches up to the origin, giving height 6 and
    // yhot 0.
    const Case cases[] = {
        {"negative left bearing", 0, 0, 0, 255, 65, {-2, 5, 6, 7, 3, 0}, true, true, {7, 10, 2, 7}},
        {"positive left bearing", 0, 0, 0, 255, 65, {1, 5, 6, 7, 3, 0}, true, true, {5, 10, 0, 7}},
        {"glyph below the origin", 0, 0, 0, 255, 65, {0, 4, 4, -2, 6, 0}, true, true, {4, 6, 0, 0}},
        {"one-byte font, below the first column", 0, 0, 32, 126, 31, {0, 4, 4, 4, 0, 0}, true, false, {}},
        {"one-byte font, past the last column", 0, 0, 32, 126, 127, {0, 4, 4, 4, 0, 0}, true, false, {}},
        {"two-byte font, inside", 1, 2, 0, 10, 0x0205, {0, 4, 4, 4, 0, 0}, true, true, {4, 4, 0, 4}},
        {"two-byte font, row outside", 1, 2, 0, 10, 0x0305, {0, 4, 4, 4, 0, 0}, true, false, {}},
        {"two-byte font, column outside", 1, 2, 0, 10, 0x010B, {0, 4, 4, 4, 0, 0}, true, false, {}},
        {"glyph missing in the font", 0, 0, 0, 255, 65, {0, 4, 4, 4, 0, 0}, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FontRecord font{};
        font.info.firstRow = c.firstRow;
        font.info.lastRow = c.lastRow;
        font.info.firstCol = c.firstCol;
        font.info.lastCol = c.lastCol;
        font.GetMetrics = FakeGetMetrics;
        // Both globals are set before the call below, because FakeGetMetrics reads them during it.
        fakeMetrics = c.metrics;
        fakeHasGlyph = c.exists;
        CursorMetrics box{};
        ASSERT_EQ(GlyphCursorMetrics(&font, c.glyph, &box), c.ok);
        // A refused glyph has no box to compare; its row in the table leaves the box empty.
        if (!c.ok)
            continue;
        EXPECT_EQ(box.width, c.box.width);
        EXPECT_EQ(box.height, c.box.height);
        EXPECT_EQ(box.xhot, c.box.xhot);
        EXPECT_EQ(box.yhot, c.box.yhot);
    }
}

// A bitmap as the test device lays it out: rows padded to 32 bits, most significant bit first.
bool BitAt(const std::uint8_t* bits, int width, int x, int y)
{
    // Rounds up to whole 32-bit units: a width of 16 takes 4 bytes a row, a width of 33 takes 8.
    const int rowBytes = (width + 31) / 32 * 4;
    // For x = 10 this reads byte 1 and shifts by 5, since the leftmost pixel of a byte is its
    // highest bit.
    return (bits[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
}

// The font's glyph as a cursor of this box would show it: its ink placed so that the glyph
// origin sits on the hot spot, clipped to the box.
std::vector<bool> GlyphPlaced(FontRecord* font, std::uint16_t glyph, const CursorBitsRecord& box)
{
    // Starts clear, so box pixels that the ink does not reach count as unset.
    std::vector<bool> expected(static_cast<std::size_t>(box.width) * box.height, false);
    // The code goes in high byte first, to match the 16-bit linear encoding asked for below.
    unsigned char bytes[2] = {static_cast<unsigned char>(glyph >> 8), static_cast<unsigned char>(glyph & 0xFF)};
    unsigned long got = 0;
    GlyphRecord* record = nullptr;
    font->GetGlyphs(font, 1, bytes, FontEncodingLinear16Bit, &got, &record);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded and
    // a blank bitmap returned.
    if (got != 1 || record == nullptr) {
        ADD_FAILURE() << "no glyph " << glyph;
        return expected;
    }
    const CharMetrics& m = record->metrics;
    const int inkWidth = m.rightSideBearing - m.leftSideBearing;
    const int padBits = 8 * font->glyphPad;
    // Glyph rows are padded to the font's own glyphPad, not to the device's 32 bits. Ink 10 pixels
    // wide takes 2 bytes a row with a pad of 1, and 4 bytes with a pad of 4.
    const int rowBytes = (inkWidth + padBits - 1) / padBits * font->glyphPad;
    const auto* rows = reinterpret_cast<const std::uint8_t*>(record->bits);
    for (int row = 0; row < m.ascent + m.descent; ++row) {
        for (int column = 0; column < inkWidth; ++column) {
            const std::uint8_t byte = rows[row * rowBytes + column / 8];
            // The font states its own bit order: column 0 is the bit 0x80 when bitOrder is not 0,
            // and 0x01 otherwise.
            const bool set = font->bitOrder != 0 ? (byte >> (7 - column % 8)) & 1 : (byte >> (column % 8)) & 1;
            // Moves from ink to box coordinates. With a hot spot of (2, 7), a left bearing of -2
            // and an ascent of 7, the first ink pixel lands on (0, 0).
            const int x = box.xhot + m.leftSideBearing + column;
            const int y = box.yhot - m.ascent + row;
            // The box may come from a different glyph, the mask, so ink can stick out of it.
            // Without the bounds test such a pixel would wrap into a neighbouring row or index
            // outside the vector.
            if (set && x >= 0 && y >= 0 && x < box.width && y < box.height)
                expected[static_cast<std::size_t>(y) * box.width + x] = true;
        }
    }
    return expected;
}

// Unpacks a device bitmap into the same unpadded, row-by-row layout that GlyphPlaced returns, so
// the two can be compared with ==.
std::vector<bool> BitmapOf(const std::uint8_t* bits, const CursorBitsRecord& box)
{
    std::vector<bool> got(static_cast<std::size_t>(box.width) * box.height, false);
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x)
            got[static_cast<std::size_t>(y) * box.width + x] = BitAt(bits, box.width, x, y);
    return got;
}

// Fixture with one generation, one client and the cursor font opened under FontId. The helpers
// build request bytes and pass them to the request handlers, so tests see the returned error code
// and the errorValue left on the client, then look up the resulting records by id.
class CursorRecords : public ::testing::Test {
protected:
    // The order matters: the client comes from the generation, and the font path has to be in
    // place before OpenFont can find "cursor" by name.
    void SetUp() override
    {
        testdev::Options options;
        options.pointerLayer = false;  // the screens' own cursor slots are what these tests read
        generation_ = std::make_unique<testdev::Generation>(options);
        ASSERT_TRUE(generation_->Ok());
        InitAtomTable();
        InitFontSystem();
        ASSERT_EQ(SetFontPathFromString(PreparedFonts("misc").c_str()), 0);
        client_ = generation_->AddClient(1);
        ASSERT_EQ(OpenFont(client_, FontId, 0, 6, "cursor"), 0);
        font_ = static_cast<FontRecord*>(LookupResourceByType(FontId, ResourceTypeFont));
        ASSERT_NE(font_, nullptr);
    }
    // Takes things down in dependency order: resources go while the font system, the atoms and the
    // generation still exist, and the generation goes last.
    void TearDown() override
    {
        // The second screen is a member of the fixture, so the global table must drop it before
        // the fixture is destroyed. Tests that never added one are unaffected by the reset.
        screenTable.screenCount = 1;
        screenTable.screens[1] = nullptr;
        DeleteAllResources();
        // With the cursors gone no shared shape may remain; one left here means a reference was
        // taken and not given back.
        EXPECT_EQ(SharedGlyphCursorList, nullptr);
        ShutdownFontSystem();
        FreeAtomTable();
        generation_.reset();
    }

    // Combines a small number with the client's id base, so ids made here belong to that client.
    std::uint32_t Id(std::uint32_t n) const { return client_->idBase | n; }

    int Run(RequestHandler handler, std::vector<std::uint8_t> bytes)
    {
        return testreq::RunRequest(client_, handler, bytes);
    }

    // Sends a black foreground and a white background, the six values after the glyph numbers. A
    // maskFont of 0 asks for a cursor without a mask glyph. Returns the handler's error code, 0 on
    // success.
    int GlyphCursor(std::uint32_t id, std::uint16_t glyph, std::uint32_t maskFont, std::uint16_t maskGlyph)
    {
        return Run(HandleCreateGlyphCursor, Request(94)
                                                .Card32(id)
                                                .Card32(FontId)
                                                .Card32(maskFont)
                                                .Card16(glyph)
                                                .Card16(maskGlyph)
                                                .Card16(0)
                                                .Card16(0)
                                                .Card16(0)
                                                .Card16(0xFFFF)
                                                .Card16(0xFFFF)
                                                .Card16(0xFFFF)
                                                .Done());
    }

    // The colours are 1 to 6, all different, so that a component stored in the wrong field shows
    // up when a test reads it back. A mask of 0 means None.
    int CreateCursor(std::uint32_t id, std::uint32_t source, std::uint32_t mask, std::uint16_t x, std::uint16_t y)
    {
        return Run(HandleCreateCursor, Request(93)
                                           .Card32(id)
                                           .Card32(source)
                                           .Card32(mask)
                                           .Card16(1)
                                           .Card16(2)
                                           .Card16(3)
                                           .Card16(4)
                                           .Card16(5)
                                           .Card16(6)
                                           .Card16(x)
                                           .Card16(y)
                                           .Done());
    }

    // Creates the pixmap through its request and returns the record, so a test can write bits into
    // it directly. A failed request is only recorded here and the lookup may give null, so callers
    // assert on the result.
    PixmapRecord* Pixmap(std::uint32_t id, int depth, int width, int height)
    {
        auto bytes = Request(53, depth)
                         .Card32(id)
                         .Card32(generation_->Root()->drawable.id)
                         .Card16(static_cast<std::uint16_t>(width))
                         .Card16(static_cast<std::uint16_t>(height))
                         .Done();
        EXPECT_EQ(Run(HandleCreatePixmap, bytes), 0);
        return static_cast<PixmapRecord*>(LookupResourceByType(id, ResourceTypePixmap));
    }

    // Gives null when no cursor has this id, which the tests use to check that a failed request
    // left nothing behind.
    CursorRecord* Cursor(std::uint32_t id) const
    {
        return static_cast<CursorRecord*>(LookupResourceByType(id, ResourceTypeCursor));
    }

    // A second screen that realises cursors through the test device's slots.
    void AddSecondScreen()
    {
        // Starts from an empty record, so a repeated call carries nothing over. Only the three
        // cursor hooks are filled in, and the index is what tells the two screens apart in the
        // device log.
        second_ = ScreenRecord{};
        second_.index = 1;
        second_.CursorCreated = generation_->Screen()->CursorCreated;
        second_.CursorFreed = generation_->Screen()->CursorFreed;
        second_.RecolorCursor = generation_->Screen()->RecolorCursor;
        // The slot is filled before the count is raised, so the table never counts an empty slot.
        screenTable.screens[1] = &second_;
        screenTable.screenCount = 2;
    }

    static constexpr std::uint32_t FontId = 0x00300001;  // the server's own, not the client's
    // Held by pointer so that SetUp can pass options and TearDown can choose the moment it ends.
    std::unique_ptr<testdev::Generation> generation_;
    ClientRecord* client_ = nullptr;
    FontRecord* font_ = nullptr;
    ScreenRecord second_{};
};

// Compares the stored bitmaps with ones drawn independently by GlyphPlaced, for a mask from the
// same font, no mask, and a mask from another font, and then tries glyphs and fonts that must be
// refused.
TEST_F(CursorRecords, AGlyphCursorShowsTheGlyphAtItsHotSpotWithTheNextGlyphAsMask)
{
    // Glyph 0 of the cursor font is the X, glyph 1 its outline.
    ASSERT_EQ(GlyphCursor(Id(1), 0, FontId, 1), 0);
    CursorRecord* cursor = Cursor(Id(1));
    ASSERT_NE(cursor, nullptr);
    const CursorBitsRecord& bits = *cursor->bits;
    CursorMetrics maskBox{};
    // The expected box is that of glyph 1, the mask, not that of the source glyph 0.
    ASSERT_TRUE(GlyphCursorMetrics(font_, 1, &maskBox));
    EXPECT_EQ(bits.width, maskBox.width);
    EXPECT_EQ(bits.height, maskBox.height);
    EXPECT_EQ(bits.xhot, maskBox.xhot);
    EXPECT_EQ(bits.yhot, maskBox.yhot);
    const std::vector<bool> source = GlyphPlaced(font_, 0, bits);
    // Guards the comparison below: two blank bitmaps would be equal and prove nothing.
    EXPECT_NE(std::count(source.begin(), source.end(), true), 0);
    EXPECT_EQ(BitmapOf(bits.source, bits), source);
    EXPECT_EQ(BitmapOf(bits.mask, bits), GlyphPlaced(font_, 1, bits));
    EXPECT_EQ(cursor->backRed, 0xFFFF);

    // Without a mask font the mask covers the whole box.
    ASSERT_EQ(GlyphCursor(Id(2), 0, 0, 0), 0);
    const CursorBitsRecord& alone = *Cursor(Id(2))->bits;
    EXPECT_EQ(BitmapOf(alone.mask, alone), std::vector<bool>(std::size_t{alone.width} * alone.height, true));
    EXPECT_EQ(BitmapOf(alone.source, alone), GlyphPlaced(font_, 0, alone));
    EXPECT_EQ(alone.referenceCount, -1);  // its own shape, not shared

    // A mask from another font gives its glyph's box, and a shape of the cursor's own.
    ASSERT_EQ(OpenFont(client_, Id(60), 0, 5, "fixed"), 0);
    auto* fixed = static_cast<FontRecord*>(LookupResourceByType(Id(60), ResourceTypeFont));
    ASSERT_NE(fixed, nullptr);
    // The box now belongs to the 'W' of the other font, and the cursor font's glyph only supplies
    // the source.
    ASSERT_EQ(GlyphCursor(Id(4), 0, Id(60), 'W'), 0);
    const CursorBitsRecord& mixed = *Cursor(Id(4))->bits;
    CursorMetrics wBox{};
    ASSERT_TRUE(GlyphCursorMetrics(fixed, 'W', &wBox));
    EXPECT_EQ(mixed.width, wBox.width);
    EXPECT_EQ(mixed.height, wBox.height);
    EXPECT_EQ(mixed.xhot, wBox.xhot);
    EXPECT_EQ(mixed.yhot, wBox.yhot);
    EXPECT_EQ(mixed.referenceCount, -1);
    EXPECT_EQ(BitmapOf(mixed.mask, mixed), GlyphPlaced(fixed, 'W', mixed));

    // A glyph outside the font, and fonts that are not fonts.
    EXPECT_EQ(GlyphCursor(Id(3), 200, FontId, 1), BadValue);
    EXPECT_EQ(client_->errorValue, 200u);
    // The source glyph is fine here, so the reported value has to be the mask's glyph number.
    EXPECT_EQ(GlyphCursor(Id(3), 0, FontId, 300), BadValue);
    EXPECT_EQ(client_->errorValue, 300u);
    // Nothing was opened under this id, so the error names the font id rather than a glyph.
    EXPECT_EQ(GlyphCursor(Id(3), 0, Id(50), 1), BadFont);
    EXPECT_EQ(client_->errorValue, Id(50));
    // The failed requests shared one id, and none of them may have left a cursor under it.
    EXPECT_EQ(Cursor(Id(3)), nullptr);
}

// Follows two reference counts: the shape's, which counts the cursors using it, and the font's,
// which counts the shapes drawn from it. The cursors are then freed one at a time to see when each
// count lets go.
TEST_F(CursorRecords, IdenticalGlyphCursorsShareOneShapeThatKeepsTheFontOpen)
{
    // Later counts are compared with this value, because the fixture's own opening of the font
    // already holds references.
    const std::int32_t heldBefore = font_->referenceCount;
    ASSERT_EQ(GlyphCursor(Id(1), 4, FontId, 5), 0);
    ASSERT_EQ(GlyphCursor(Id(2), 4, FontId, 5), 0);
    ASSERT_EQ(GlyphCursor(Id(3), 6, FontId, 7), 0);
    CursorRecord* first = Cursor(Id(1));
    CursorRecord* second = Cursor(Id(2));
    // Sharing stops at the bits: each request still makes a cursor record of its own.
    ASSERT_NE(first, second);
    EXPECT_EQ(first->bits, second->bits);
    EXPECT_EQ(first->bits->referenceCount, 2);
    EXPECT_NE(Cursor(Id(3))->bits, first->bits);
    EXPECT_EQ(font_->referenceCount, heldBefore + 2);  // one for each shape
    // Frees the odd shape, so that from here on only the shape shared by the first two cursors
    // holds the font beyond its resource.
    ASSERT_EQ(Run(HandleFreeCursor, Request(95).Card32(Id(3)).Done()), 0);

    // The font outlives its resource while a shape draws from it.
    DeleteResource(FontId, ResourceTypeNone);
    testdev::Device().log.clear();
    ASSERT_EQ(Run(HandleFreeCursor, Request(95).Card32(Id(1)).Done()), 0);
    // The shape's count drops from 2 to 1, so the shape stays and the font with it.
    EXPECT_EQ(second->bits->referenceCount, 1);
    EXPECT_TRUE(testdev::LogOf("FontUnloaded").empty());
    ASSERT_EQ(Run(HandleFreeCursor, Request(95).Card32(Id(2)).Done()), 0);
    // The last cursor takes the shape along, and the shape's hold was the last one on the font, so
    // the font is unloaded exactly once.
    EXPECT_EQ(SharedGlyphCursorList, nullptr);
    EXPECT_EQ(testdev::LogOf("FontUnloaded"), std::vector<std::string>{"FontUnloaded 0"});
    // The id went with the cursor, so freeing it again is an error that names the id.
    EXPECT_EQ(Run(HandleFreeCursor, Request(95).Card32(Id(2)).Done()), BadCursor);
    EXPECT_EQ(client_->errorValue, Id(2));
}

// Draws two corner pixels into a one-bit pixmap, checks which combinations of source, mask and hot
// spot are accepted, and finally compares the shape read back with the pixels drawn.
TEST_F(CursorRecords, CreateCursorReadsTheBitmapsBackAndChecksTheirShape)
{
    PixmapRecord* source = Pixmap(Id(10), 1, 16, 16);
    ASSERT_NE(source, nullptr);
    auto* bits = static_cast<std::uint8_t*>(source->bits);
    bits[0] = 0x80;  // (0, 0)
    // The last row starts at 15 * bytesPerRow; the stride is used instead of 2 because rows may be
    // padded. In its second byte the lowest bit is x = 15.
    bits[source->bytesPerRow * 15 + 1] = 0x01;  // (15, 15)
    ASSERT_NE(Pixmap(Id(11), 1, 16, 16), nullptr);
    ASSERT_NE(Pixmap(Id(12), 1, 8, 16), nullptr);
    ASSERT_NE(Pixmap(Id(13), generation_->Screen()->rootDepth, 16, 16), nullptr);

    struct Case {
        const char* what;
        std::uint32_t source, mask;
        std::uint16_t x, y;
        int error;
        std::uint32_t badValue;  // checked when not 0
    };
    // The hot spot limit is inclusive: on a 16 by 16 source 16 is accepted and 17 gives BadMatch.
    // The rows without a pixmap use ids 40 and 41, which are never created.
    const Case cases[] = {
        {"hot spot on the far corner", Id(10), 0, 16, 16, 0, 0},
        {"hot spot past the width", Id(10), 0, 17, 0, BadMatch, 0},
        {"hot spot past the height", Id(10), Id(11), 0, 17, BadMatch, 0},
        {"deep source", Id(13), 0, 0, 0, BadMatch, 0},
        {"deep source with a mask", Id(13), Id(11), 0, 0, BadMatch, 0},
        {"deep mask", Id(10), Id(13), 0, 0, BadMatch, 0},
        {"mask of another size", Id(10), Id(12), 0, 0, BadMatch, 0},
        {"no source", Id(40), Id(11), 0, 0, BadPixmap, Id(40)},
        {"no mask", Id(10), Id(41), 0, 0, BadPixmap, Id(41)},
    };
    // Each case gets a new id, so an earlier cursor cannot cause BadIDChoice. The nine cases use
    // 20 to 28, clear of the pixmap ids and of the missing ones.
    std::uint32_t next = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t id = Id(next++);
        EXPECT_EQ(CreateCursor(id, c.source, c.mask, c.x, c.y), c.error);
        if (c.badValue != 0) {
            EXPECT_EQ(client_->errorValue, c.badValue);
        }
        // Checked both ways: a cursor exists exactly when the request reported no error.
        EXPECT_EQ(Cursor(id) != nullptr, c.error == 0);
    }
    EXPECT_EQ(CreateCursor(Id(1), Id(10), 0, 16, 16), 0);
    // The hot spot and source are valid, so the only thing wrong is that the id is already taken.
    EXPECT_EQ(CreateCursor(Id(1), Id(10), 0, 0, 0), BadIDChoice);
    EXPECT_EQ(client_->errorValue, Id(1));

    const CursorBitsRecord& shape = *Cursor(Id(1))->bits;
    EXPECT_EQ(shape.width, 16);
    EXPECT_EQ(shape.xhot, 16);
    std::vector<bool> expected(256, false);
    // Pixel (15, 15) is entry 15 * 16 + 15 = 255 in the unpadded layout.
    expected[0] = expected[255] = true;
    EXPECT_EQ(BitmapOf(shape.source, shape), expected);
    EXPECT_EQ(BitmapOf(shape.mask, shape), std::vector<bool>(256, true));  // mask None
    EXPECT_EQ(Cursor(Id(1))->foreGreen, 2);
    EXPECT_EQ(Cursor(Id(1))->backBlue, 6);
}

// Makes screen 1 refuse and checks that screen 0 is undone and no shape, font reference or cursor
// id remains, first for a glyph cursor and then for one made from a pixmap.
TEST_F(CursorRecords, AScreenThatRefusesTheCursorUndoesTheScreensBefore)
{
    AddSecondScreen();
    // The entry has the same form as the device's log lines, hook name and then screen index, so
    // only screen 1 fails.
    testdev::Device().failing.insert("CursorCreated 1");
    const std::int32_t heldBefore = font_->referenceCount;
    testdev::Device().log.clear();
    EXPECT_EQ(GlyphCursor(Id(1), 0, FontId, 1), BadAlloc);
    EXPECT_EQ(testdev::LogOf("CursorCreated"), (std::vector<std::string>{"CursorCreated 0", "CursorCreated 1"}));
    // Screen 1 never accepted the cursor, so it gets no CursorFreed.
    EXPECT_EQ(testdev::LogOf("CursorFreed"), std::vector<std::string>{"CursorFreed 0"});
    EXPECT_EQ(SharedGlyphCursorList, nullptr);
    EXPECT_EQ(font_->referenceCount, heldBefore);
    EXPECT_EQ(Cursor(Id(1)), nullptr);

    ASSERT_NE(Pixmap(Id(10), 1, 4, 4), nullptr);
    testdev::Device().log.clear();
    // A cursor made from a pixmap has to undo screen 0 in the same way.
    EXPECT_EQ(CreateCursor(Id(2), Id(10), 0, 0, 0), BadAlloc);
    EXPECT_EQ(testdev::LogOf("CursorFreed"), std::vector<std::string>{"CursorFreed 0"});

    // Accepted everywhere, freed everywhere.
    testdev::Device().failing.clear();
    testdev::Device().log.clear();
    ASSERT_EQ(GlyphCursor(Id(3), 0, FontId, 1), 0);
    ASSERT_EQ(Run(HandleFreeCursor, Request(95).Card32(Id(3)).Done()), 0);
    EXPECT_EQ(testdev::LogOf("CursorCreated"), (std::vector<std::string>{"CursorCreated 0", "CursorCreated 1"}));
    EXPECT_EQ(testdev::LogOf("CursorFreed"), (std::vector<std::string>{"CursorFreed 0", "CursorFreed 1"}));
}

// Recolours the same cursor twice, first while the sprite does not show it and then while it does,
// and reads from the log what each screen was told.
TEST_F(CursorRecords, RecolouringTellsEveryScreenWhetherItShowsTheCursor)
{
    AddSecondScreen();
    ASSERT_EQ(GlyphCursor(Id(1), 0, FontId, 1), 0);
    // Sends 10, 20, 30 as the foreground and 40, 50, 60 as the background, so foreBlue must become
    // 30 and backRed 40.
    auto recolor = [&](std::uint32_t id) {
        return Run(HandleRecolorCursor,
                   Request(96).Card32(id).Card16(10).Card16(20).Card16(30).Card16(40).Card16(50).Card16(60).Done());
    };
    testdev::Device().log.clear();
    ASSERT_EQ(recolor(Id(1)), 0);
    EXPECT_EQ(testdev::LogOf("RecolorCursor"),
              (std::vector<std::string>{"RecolorCursor 0 hidden", "RecolorCursor 1 hidden"}));
    EXPECT_EQ(Cursor(Id(1))->foreBlue, 30);
    EXPECT_EQ(Cursor(Id(1))->backRed, 40);

    const PointerSprite saved = sprite;
    // Being shown takes both the sprite's current cursor and the sprite's screen: screen 1 is
    // still told hidden, because the pointer is on screen 0.
    sprite.currentCursor = Cursor(Id(1));
    sprite.logical.screen = generation_->Screen();
    testdev::Device().log.clear();
    ASSERT_EQ(recolor(Id(1)), 0);
    // The sprite is global, so it is put back before TearDown frees the cursor it was pointing to.
    sprite = saved;
    EXPECT_EQ(testdev::LogOf("RecolorCursor"),
              (std::vector<std::string>{"RecolorCursor 0 shown", "RecolorCursor 1 hidden"}));
    EXPECT_EQ(recolor(Id(9)), BadCursor);
    EXPECT_EQ(client_->errorValue, Id(9));
}

// Checks that the root cursor opens its font by itself and that the font stays loaded until the
// last reference to the cursor is dropped.
TEST_F(CursorRecords, TheRootCursorAndItsFontGoWithTheServerResources)
{
    // Removes the fixture's own resource for the font, so that it cannot be what keeps the font
    // loaded later.
    DeleteResource(FontId, ResourceTypeNone);
    // Cleared after the deletion, so an unload caused by it is not counted with the root cursor's
    // font.
    testdev::Device().log.clear();
    CursorRecord* root = MakeRootCursor("cursor", 2);
    ASSERT_NE(root, nullptr);
    EXPECT_NE(SharedGlyphCursorList, nullptr);
    EXPECT_EQ(root->foreRed, 0);
    EXPECT_EQ(root->backGreen, 0xFFFF);
    AddCursorReference(root);  // as a window naming it would
    // Gives up the server's own hold on the cursor; the reference added above keeps the cursor,
    // its shape and the font alive.
    DeleteAllResources();
    EXPECT_TRUE(testdev::LogOf("FontUnloaded").empty());
    (void)dixFreeCursor(root, 0);
    EXPECT_EQ(SharedGlyphCursorList, nullptr);
    EXPECT_EQ(testdev::LogOf("FontUnloaded"), std::vector<std::string>{"FontUnloaded 0"});
    // A font name that cannot be opened gives a null cursor.
    EXPECT_EQ(MakeRootCursor("no-such-cursor-font", 0), nullptr);
}

}  // namespace
