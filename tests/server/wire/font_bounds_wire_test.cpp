// The minimum and maximum bounds of QueryFont and ListFontsWithInfo leave out the characters a
// font does not have: hand-made BDF fonts, prepared with fontprep, read through libxcb.

#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/server/wire/xcb_client.h"
#include "tests/support/temporary_directory.h"

namespace wire {
namespace {

// Writes three small BDF fonts, has fontprep prepare them, points the server's font path at the
// result and compares the bounds from QueryFont and ListFontsWithInfo with values worked out by
// hand. The fonts mix real glyphs, glyphs with all-zero metrics and missing encodings, chosen so
// that counting a zero glyph would change a bound. The files have to be written and prepared
// before the font path is set, and the temporary directories must last until the fonts have been
// read.
struct Glyph {
    int encoding;
    int width;  // DWIDTH
    int boxWidth, boxHeight, xOffset, yOffset;  // BBX
};

// A BDF font of these glyphs; a glyph of all-zero metrics is written as such (no bitmap rows).
std::string Bdf(const std::string& name, const std::vector<Glyph>& glyphs)
{
    // Only the name and the glyph count vary in the header; the other properties are the same for
    // all three fonts.
    std::string text = "STARTFONT 2.1\nFONT " + name + "\nSIZE 8 75 75\nFONTBOUNDINGBOX 8 8 -6 -2\n" +
                       "STARTPROPERTIES 2\nFONT_ASCENT 7\nFONT_DESCENT 1\nENDPROPERTIES\nCHARS " +
                       std::to_string(glyphs.size()) + "\n";
    for (const Glyph& g : glyphs) {
        // SWIDTH is in thousandths of the 8 point size, so one pixel is 125: a width of 3 gives
        // 375.
        text += "STARTCHAR c" + std::to_string(g.encoding) + "\nENCODING " + std::to_string(g.encoding) + "\nSWIDTH " +
                std::to_string(g.width * 125) + " 0\nDWIDTH " + std::to_string(g.width) + " 0\nBBX " +
                std::to_string(g.boxWidth) + " " + std::to_string(g.boxHeight) + " " + std::to_string(g.xOffset) +
                " " + std::to_string(g.yOffset) + "\nBITMAP\n";
        // One byte makes a whole row because no box here is wider than 8 pixels.
        for (int row = 0; row < g.boxHeight; ++row)
            text += "FF\n";
        text += "ENDCHAR\n";
    }
    return text + "ENDFONT\n";
}

// The five metrics under test. The defaulted comparison lets a single EXPECT_EQ cover them, and
// the stream operator below makes a failure readable.
struct Bounds {
    int leftBearing, rightBearing, width, ascent, descent;
    bool operator==(const Bounds&) const = default;
};

Bounds From(const xcb_charinfo_t& info)
{
    return {info.left_side_bearing, info.right_side_bearing, info.character_width, info.ascent, info.descent};
}

std::ostream& operator<<(std::ostream& out, const Bounds& b)
{
    return out << "{" << b.leftBearing << ", " << b.rightBearing << ", " << b.width << ", " << b.ascent << ", "
               << b.descent << "}";
}

TEST_F(WireTest, FontBoundsLeaveOutCharactersThatDoNotExist)
{
    TemporaryDirectory source;
    const std::string holes = "-ovx-holes-medium-r-normal--8-80-75-75-p-40-iso8859-1";
    const std::string negative = "-ovx-negative-medium-r-normal--8-80-75-75-p-50-iso8859-1";
    const std::string empty = "-ovx-empty-medium-r-normal--8-80-75-75-p-0-iso8859-1";
    // 65 and 70 exist, 66 and 68 are all zeros, 67 and 69 are not in the file at all.
    std::ofstream(source.File("holes.bdf"))
        << Bdf(holes, {{65, 3, 2, 5, 0, 0}, {66, 0, 0, 0, 0, 0}, {68, 0, 0, 0, 0, 0}, {70, 5, 4, 7, 0, -1}});
    std::ofstream(source.File("negative.bdf"))
        << Bdf(negative, {{97, -4, 3, 4, -3, 0}, {98, -6, 5, 6, -5, -1}, {99, 0, 0, 0, 0, 0}});
    std::ofstream(source.File("empty.bdf")) << Bdf(empty, {{32, 0, 0, 0, 0, 0}});
    // A fonts.dir starts with the number of entries, then has one line for each file and its font
    // name. Each stream is a temporary, closed at the end of its statement, so the files are
    // complete when fontprep reads them.
    std::ofstream(source.File("fonts.dir"))
        << "3\nholes.bdf " << holes << "\nnegative.bdf " << negative << "\nempty.bdf " << empty << "\n";
    TemporaryDirectory target;
    const std::string prepared = target.Path() + "/bdf";
    // Without the variable, the tool is looked for below the current directory.
    const char* build = std::getenv("XSERVER_BUILD_DIR");
    const std::string tool = std::string(build != nullptr ? build : ".") + "/tools/fontprep/fontprep";
    ASSERT_EQ(std::system((tool + " " + source.Path() + " " + prepared + " copy").c_str()), 0);

    StartServer();
    XcbClient x;
    ASSERT_TRUE(x.Connect(server->Display()));
    // The request takes each path as a length byte followed by the characters, without a
    // terminator.
    std::vector<std::uint8_t> path(1, static_cast<std::uint8_t>(prepared.size()));
    path.insert(path.end(), prepared.begin(), prepared.end());
    ASSERT_EQ(x.Checked(xcb_set_font_path_checked(x.connection, 1, reinterpret_cast<xcb_str_t*>(path.data()))),
              nullptr);

    // Right bearing is x offset plus box width, ascent is box height plus y offset, and descent is
    // the negated y offset. In the first font, 65 gives {0, 2, 3, 5, 0} and 70 gives {0, 4, 5, 6,
    // 1}. In the second, a zero glyph that counted would raise the maximum left bearing from -3 to
    // 0 and the width from -4 to 0. The last has no real glyph, so its bounds are all zero.
    const struct {
        std::string name;
        Bounds minimum;
        Bounds maximum;
    } cases[] = {
        {holes, {0, 2, 3, 5, 0}, {0, 4, 5, 6, 1}},
        {negative, {-5, 0, -6, 4, 0}, {-3, 0, -4, 5, 1}},
        {empty, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const xcb_font_t font = xcb_generate_id(x.connection);
        ASSERT_EQ(x.Checked(xcb_open_font_checked(x.connection, font, static_cast<std::uint16_t>(c.name.size()),
                                                  c.name.c_str())),
                  nullptr)
            << c.name;
        XcbOwned<xcb_query_font_reply_t> query{xcb_query_font_reply(x.connection, xcb_query_font(x.connection, font),
                                                                    nullptr),
                                               &std::free};
        ASSERT_NE(query, nullptr) << c.name;
        EXPECT_EQ(From(query->min_bounds), c.minimum) << c.name;
        EXPECT_EQ(From(query->max_bounds), c.maximum) << c.name;
        xcb_close_font(x.connection, font);

        // The pattern is the full name and the limit is 1, so one font is listed.
        const xcb_list_fonts_with_info_cookie_t listed =
            xcb_list_fonts_with_info(x.connection, 1, static_cast<std::uint16_t>(c.name.size()), c.name.c_str());
        XcbOwned<xcb_list_fonts_with_info_reply_t> info{xcb_list_fonts_with_info_reply(x.connection, listed, nullptr),
                                                        &std::free};
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(From(info->min_bounds), c.minimum) << c.name;
        EXPECT_EQ(From(info->max_bounds), c.maximum) << c.name;
        // ListFontsWithInfo sends one reply for each font and then a closing one with an empty
        // name, so the same cookie is read twice.
        XcbOwned<xcb_list_fonts_with_info_reply_t> last{xcb_list_fonts_with_info_reply(x.connection, listed, nullptr),
                                                        &std::free};
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->name_len, 0);
    }
}

}  // namespace
}  // namespace wire
