// Text in fonts of the Windows-fonts element, drawn by GDI: every fill path gives the same
// ink, strings advance by the sum of their widths, and characters the font lacks draw nothing.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/gdi/device_wire.h"

namespace gdiwire {
namespace {

// Asks for 20 pixels and leaves the remaining size, resolution and width fields to the server.
constexpr char SansName[] = "-microsoft windows-dejavu sans-medium-r-normal--20-*-*-*-*-*-iso8859-1";
constexpr int Width = 240;
constexpr int Height = 40;

class TextWire : public DeviceWire, public ::testing::WithParamInterface<const char*> {
protected:
    // The order matters: the font path is extended before the font is opened, and the font is
    // opened before the context that names it. The white fill comes last, to learn how GetImage
    // reports the white pixel.
    void SetUp() override
    {
        Start(ProfileNamed(GetParam()), {{"WindowsFontMask", "8"}});
        AddWindowsToThePath();
        depth = Screen()->root_depth;
        pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, depth, pixmap, Screen()->root, Width, Height);
        font = xcb_generate_id(connection);
        xcb_void_cookie_t opened = xcb_open_font_checked(connection, font, std::strlen(SansName), SansName);
        xcb_generic_error_t* error = xcb_request_check(connection, opened);
        ASSERT_EQ(error, nullptr) << "OpenFont failed";
        gc = xcb_generate_id(connection);
        const std::uint32_t values[] = {Screen()->white_pixel, 0, font};
        xcb_create_gc(connection, gc, pixmap, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);
        Clear(Screen()->white_pixel);
        // Index 240 * 2 + 2 is column 2 of row 2. An image that could not be fetched is empty, and
        // at() throws on it.
        white = Pixels().at(Width * 2 + 2);
    }

    // The white pixel as GetImage answers it.
    std::uint32_t White() const { return white; }

    // SetFontPath replaces the whole path, so the present elements are read, copied and sent back
    // with one more at the end. Each goes out as a length byte and its characters: 7, then
    // "windows".
    void AddWindowsToThePath()
    {
        xcb_get_font_path_reply_t* reply = xcb_get_font_path_reply(connection, xcb_get_font_path(connection), nullptr);
        ASSERT_NE(reply, nullptr);
        std::vector<std::uint8_t> names;
        int count = 0;
        for (auto it = xcb_get_font_path_path_iterator(reply); it.rem != 0; xcb_str_next(&it), ++count) {
            names.push_back(static_cast<std::uint8_t>(xcb_str_name_length(it.data)));
            names.insert(names.end(), xcb_str_name(it.data), xcb_str_name(it.data) + xcb_str_name_length(it.data));
        }
        std::free(reply);
        const std::string windows = "windows";
        names.push_back(static_cast<std::uint8_t>(windows.size()));
        names.insert(names.end(), windows.begin(), windows.end());
        xcb_generic_error_t* error =
            xcb_request_check(connection, xcb_set_font_path_checked(connection, static_cast<std::uint16_t>(count + 1),
                                                                    reinterpret_cast<const xcb_str_t*>(names.data())));
        ASSERT_EQ(error, nullptr);
    }

    // Uses a throwaway context, so a function, plane mask or fill style that a test has set on gc
    // does not affect the clearing.
    void Clear(std::uint32_t pixel)
    {
        const xcb_gcontext_t clear = xcb_generate_id(connection);
        xcb_create_gc(connection, clear, pixmap, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t all{0, 0, Width, Height};
        xcb_poly_fill_rectangle(connection, pixmap, clear, 1, &all);
        xcb_free_gc(connection, clear);
    }

    // One value per pixel, row by row, or an empty vector if the request fails.
    std::vector<std::uint32_t> Pixels()
    {
        xcb_get_image_reply_t* reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, Width, Height, ~0u),
                                nullptr);
        std::vector<std::uint32_t> pixels;
        if (reply == nullptr)
            return pixels;
        const std::uint8_t* data = xcb_get_image_data(reply);
        const int length = xcb_get_image_data_length(reply);
        // Finds the pixel size from the reply: 38400 bytes for 240 x 40 pixels is 4 bytes each.
        // This holds because rows of 240 pixels need no padding.
        const int bytes = length / (Width * Height);
        for (int i = 0; i + bytes <= length && static_cast<int>(pixels.size()) < Width * Height; i += bytes) {
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, data + i, static_cast<std::size_t>(std::min(bytes, 4)));
            // Drops the bits above the depth, such as the unused top byte at depth 24, so that
            // they cannot upset a comparison. Depth 32 is left out because shifting a 32-bit value
            // by 32 is undefined.
            pixels.push_back(depth < 32 ? pixel & ((1u << depth) - 1u) : pixel);
        }
        std::free(reply);
        return pixels;
    }

    // Each string becomes one item with no shift: "Wa" is sent as 2, 0, 'W', 'a'. A string must
    // stay below 255 characters, as the protocol uses a length of 255 for a font change.
    void PolyText(int x, int y, const std::vector<std::string>& items)
    {
        std::vector<std::uint8_t> bytes;
        for (const std::string& item : items) {
            bytes.push_back(static_cast<std::uint8_t>(item.size()));
            bytes.push_back(0);
            bytes.insert(bytes.end(), item.begin(), item.end());
        }
        xcb_poly_text_8(connection, pixmap, gc, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
    }

    // The values must be given in rising order of the mask bits.
    void Change(std::uint32_t mask, std::vector<std::uint32_t> values)
    {
        xcb_change_gc(connection, gc, mask, values.data());
    }

    static int Count(const std::vector<std::uint32_t>& pixels, std::uint32_t pixel)
    {
        int count = 0;
        for (std::uint32_t p : pixels)
            count += p == pixel ? 1 : 0;
        return count;
    }

    std::uint8_t depth = 0;
    // Kept as read back and masked by Pixels, so it can be compared with other pixels from there.
    std::uint32_t white = 0;
    xcb_pixmap_t pixmap = 0;
    xcb_font_t font = 0;
    xcb_gcontext_t gc = 0;
};

TEST_P(TextWire, EveryFillPathGivesTheSameInk)
{
    Clear(0);
    PolyText(4, 28, {"Wij Hello"});
    const std::vector<std::uint32_t> solid = Pixels();
    // Guards against a blank result, which every later comparison with it would also match.
    ASSERT_GT(Count(solid, White()), 20);

    // A stipple of all ones draws through the text's mask.
    const xcb_pixmap_t ones = xcb_generate_id(connection);
    xcb_create_pixmap(connection, 1, ones, pixmap, 8, 8);
    const xcb_gcontext_t fill = xcb_generate_id(connection);
    const std::uint32_t one = 1;
    xcb_create_gc(connection, fill, ones, XCB_GC_FOREGROUND, &one);
    const xcb_rectangle_t all{0, 0, 8, 8};
    xcb_poly_fill_rectangle(connection, ones, fill, 1, &all);
    Clear(0);
    Change(XCB_GC_FILL_STYLE | XCB_GC_STIPPLE, {XCB_FILL_STYLE_STIPPLED, ones});
    PolyText(4, 28, {"Wij Hello"});
    EXPECT_EQ(Pixels(), solid);

    // A partial plane mask changes only its planes, where the ink is: as a rectangle fill
    // under that mask does.
    Change(XCB_GC_PLANE_MASK | XCB_GC_FILL_STYLE, {0xF0F0F0F0u, XCB_FILL_STYLE_SOLID});
    Clear(0);
    const xcb_rectangle_t box{0, 0, Width, Height};
    xcb_poly_fill_rectangle(connection, pixmap, gc, 1, &box);
    // What white leaves on a zero ground under the partial mask. It is measured with a rectangle,
    // so the test need not work out the value for each display.
    const std::uint32_t planes = Pixels().at(Width * 2 + 2);
    ASSERT_NE(planes, 0u);
    Clear(0);
    PolyText(4, 28, {"Wij Hello"});
    const std::vector<std::uint32_t> masked = Pixels();
    ASSERT_EQ(masked.size(), solid.size());
    for (std::size_t i = 0; i < masked.size(); ++i)
        ASSERT_EQ(masked[i], solid[i] == White() ? planes : 0u) << i;
}

TEST_P(TextWire, ItemsAdvanceByTheSumOfTheWidths)
{
    Clear(0);
    PolyText(4, 28, {"Wave AV"});
    const std::vector<std::uint32_t> whole = Pixels();
    Clear(0);
    // The same text in three items, each starting where the one before ended. Spacing adjusted
    // between the letters a and v would show up as a difference.
    PolyText(4, 28, {"Wa", "ve", " AV"});
    EXPECT_EQ(Pixels(), whole);
    // Nothing lies past the string's width.
    xcb_char2b_t characters[7];
    const char* text = "Wave AV";
    for (int i = 0; i < 7; ++i)
        characters[i] = {0, static_cast<std::uint8_t>(text[i])};
    xcb_query_text_extents_reply_t* extents =
        xcb_query_text_extents_reply(connection, xcb_query_text_extents(connection, font, 7, characters), nullptr);
    ASSERT_NE(extents, nullptr);
    // The text starts at x = 4, so the width the server reports is counted from there. The loop
    // begins one column further on, and the check before it makes sure that the string ends inside
    // the pixmap.
    const int end = 4 + extents->overall_width;
    std::free(extents);
    ASSERT_LT(end, Width);
    for (int row = 0; row < Height; ++row)
        for (int column = end + 1; column < Width; ++column)
            ASSERT_EQ(whole[static_cast<std::size_t>(row * Width + column)], 0u) << column;
}

TEST_P(TextWire, CharactersTheFontLacksDrawNothing)
{
    Clear(0);
    PolyText(4, 28, {std::string("\x05\x01", 2)});
    EXPECT_EQ(Count(Pixels(), 0), Width * Height);
    // 16-bit text: a character of another row has no glyph; row 0 draws as 8-bit text.
    PolyText(4, 28, {"AB"});
    const std::vector<std::uint32_t> eight = Pixels();
    Clear(0);
    // Three characters: 'A', then 'A' from row 1, then 'B'. Equality with "AB" shows that the
    // missing one adds no width either.
    const std::uint8_t items[] = {3, 0, 0, 'A', 1, 'A', 0, 'B'};
    xcb_poly_text_16(connection, pixmap, gc, 4, 28, sizeof items, items);
    EXPECT_EQ(Pixels(), eight);
}

TEST_P(TextWire, ImageTextIsACopyWhateverTheFunction)
{
    Clear(0);
    xcb_image_text_8(connection, 5, pixmap, gc, 4, 28, "Hello");
    const std::vector<std::uint32_t> copied = Pixels();
    ASSERT_GT(Count(copied, White()), 20);
    // NoOp and Clear would leave no ink if the function were obeyed. The loop ends with Clear
    // still set, so the next change of the context puts Copy back.
    for (std::uint32_t function : {XCB_GX_NOOP, XCB_GX_XOR, XCB_GX_CLEAR}) {
        Change(XCB_GC_FUNCTION, {function});
        Clear(0);
        xcb_image_text_8(connection, 5, pixmap, gc, 4, 28, "Hello");
        EXPECT_EQ(Pixels(), copied) << function;
    }
    // The background fills the string's box.
    Clear(1);
    const std::uint32_t one = Pixels().at(Width * 2 + 2);
    // The background was 0 until now, which cannot be told from the cleared pixmap. With 1 the
    // string's box becomes visible and can be counted.
    Change(XCB_GC_FUNCTION | XCB_GC_BACKGROUND, {XCB_GX_COPY, 1});
    Clear(0);
    xcb_image_text_8(connection, 5, pixmap, gc, 4, 28, "Hello");
    EXPECT_GT(Count(Pixels(), one), 100);
}

INSTANTIATE_TEST_SUITE_P(Displays, TextWire, ::testing::Values("xrgb32", "pal8"));

}  // namespace
}  // namespace gdiwire
