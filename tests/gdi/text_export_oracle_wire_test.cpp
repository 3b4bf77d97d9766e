// Text in exported bitmap fonts, drawn by GDI, against the same text from a server whose
// exports cannot be written (drawn glyph by glyph): every text request, every GC function,
// fill style and a partial plane mask, on a window and a pixmap, must give the same pixels.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <set>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gdi/device_wire.h"
#include "tests/support/server_process.h"
#include "tests/support/temporary_directory.h"

namespace gdiwire {
namespace {

// The drawing area is a grid of 800 / 100 = 8 columns by 512 / 32 = 16 rows. Its 128 cells are
// just enough for 16 functions, 4 fill styles and 2 plane masks, so a change to one of these sizes
// has to keep that product.
constexpr int Width = 800;
constexpr int Height = 512;
constexpr int CellWidth = 100;
constexpr int CellHeight = 32;
constexpr int Columns = Width / CellWidth;

// The final file count expects the first entry to be exported before the test opens it. Another
// font put in front of it would make that count wrong.
constexpr const char* Fonts[] = {
    "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1",
    "-adobe-times-medium-r-normal--14-140-75-75-p-74-iso8859-1",
    "-misc-fixed-medium-r-normal--20-200-75-75-c-100-iso10646-1",
    "-bitstream-courier 10 pitch-medium-r-normal--20-*-*-*-*-*-iso8859-1",
    // Glyphs that hang over their neighbours and left of the origin.
    "-adobe-times-bold-i-normal--18-180-75-75-p-98-iso8859-1",
};

enum class Request { PolyText8, PolyText16, ImageText8, ImageText16 };
constexpr Request Requests[] = {Request::PolyText8, Request::PolyText16, Request::ImageText8, Request::ImageText16};

// Counts 0 for a directory that is missing or cannot be opened, since the error code overload
// yields an empty range there and does not throw. The last check of the test relies on this.
int CountTemporaryFiles(const std::string& directory)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        count += entry.path().extension() == ".tmp" ? 1 : 0;
    return count;
}

// One server with its connection, a mapped window, a pixmap of the same size, a tile and a
// stipple.
struct Side {
    std::unique_ptr<ovx::test::ServerProcess> server;
    xcb_connection_t* connection = nullptr;
    const xcb_screen_t* screen = nullptr;
    xcb_window_t window = 0;
    xcb_pixmap_t pixmap = 0;
    xcb_pixmap_t tile = 0;
    xcb_pixmap_t stipple = 0;
    // Changed for each cell of text; fills go through the other context, so neither disturbs the
    // other's state.
    xcb_gcontext_t gc = 0;
    xcb_gcontext_t plain = 0;

    // Disconnects first, then stops the server and checks that it exits with code 0, so a server
    // that fails on its way out fails the test too. EXPECT is used because a fatal assertion
    // cannot stand in a destructor.
    ~Side()
    {
        if (connection != nullptr)
            xcb_disconnect(connection);
        if (server != nullptr && server->Running()) {
            const ovx::test::ExitStatus status = server->Stop();
            EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
        }
    }

    // Returns false if the server does not start or the connection fails; the destructor copes
    // with a half-built side. Errors of the later setup requests are not checked here.
    bool Start(const WireProfile& profile, const std::string& cacheDirectory)
    {
        ovx::test::ServerProcessOptions options;
        // The root has to hold the whole 800 x 512 window, because GetImage on a window fails
        // where its area leaves the screen.
        options.configuration = {{"RootWindowWidth", "800"},
                                 {"RootWindowHeight", "600"},
                                 {"Color24Bit", "0"},
                                 {"FontCacheDir", cacheDirectory}};
        options.environment = {{"XSERVER_DESKTOP", profile.desktop}};
        server = std::make_unique<ovx::test::ServerProcess>(options);
        if (!server->Start())
            return false;
        // An empty record passed explicitly keeps xcb from looking up authority data for the
        // display.
        xcb_auth_info_t none = {};
        const std::string display = "127.0.0.1:" + std::to_string(server->Display());
        connection = xcb_connect_to_display_with_auth_info(display.c_str(), &none, nullptr);
        if (xcb_connection_has_error(connection) != 0)
            return false;
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        // The values follow the order of the mask bits, background before override-redirect.
        // Override-redirect keeps a window manager from moving or framing the window.
        const std::uint32_t attributes[] = {screen->black_pixel, 1};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, Width, Height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, attributes);
        xcb_map_window(connection, window);
        pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root, Width, Height);
        // Created against the pixmap but good for the window as well, as both have the root's
        // depth.
        plain = xcb_generate_id(connection);
        xcb_create_gc(connection, plain, pixmap, 0, nullptr);
        tile = xcb_generate_id(connection);
        xcb_create_pixmap(connection, screen->root_depth, tile, screen->root, 8, 8);
        // Leaves Pixel(2) in the top left quarter, Pixel(3) in the bottom right and Pixel(1) in
        // the other two, so a shifted tile origin shows in both directions.
        Fill(tile, Pixel(1), 0, 0, 8, 8);
        Fill(tile, Pixel(2), 0, 0, 4, 4);
        Fill(tile, Pixel(3), 4, 4, 4, 4);
        stipple = xcb_generate_id(connection);
        xcb_create_pixmap(connection, 1, stipple, screen->root, 8, 8);
        // The stipple has depth 1, so it needs a context of its own; one made for the root's depth
        // would be a mismatch.
        const xcb_gcontext_t bits = xcb_generate_id(connection);
        std::uint32_t zero = 0;
        xcb_create_gc(connection, bits, stipple, XCB_GC_FOREGROUND, &zero);
        const xcb_rectangle_t all{0, 0, 8, 8};
        // A new pixmap's contents are undefined, so the bits are cleared before the pattern is
        // set.
        xcb_poly_fill_rectangle(connection, stipple, bits, 1, &all);
        std::uint32_t one = 1;
        xcb_change_gc(connection, bits, XCB_GC_FOREGROUND, &one);
        // Columns 0, 1 and 4 and the whole of row 5. The uneven spacing makes a stipple drawn at
        // the wrong offset give different pixels.
        const xcb_rectangle_t dots[] = {{0, 0, 2, 8}, {4, 0, 1, 8}, {0, 5, 8, 1}};
        xcb_poly_fill_rectangle(connection, stipple, bits, 3, dots);
        xcb_free_gc(connection, bits);
        gc = xcb_generate_id(connection);
        xcb_create_gc(connection, gc, pixmap, 0, nullptr);
        // The reply to this small request arrives after the server has handled everything sent
        // before it, so the setup is done when Start returns.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        return true;
    }

    // Distinct pixel values of the visual: TrueColor mixes, palette indices.
    std::uint32_t Pixel(int n) const
    {
        // Indexed modulo 7, so Pixel(9) equals Pixel(2); n must not be negative.
        static constexpr std::uint32_t Rgb[] = {0x000000, 0xFF8040, 0x2060C0, 0x40FF20, 0xC0C0C0, 0x804000, 0x00FFFF};
        static constexpr std::uint32_t Index[] = {0, 5, 200, 77, 131, 250, 18};
        return screen->root_depth == 8 ? Index[n % 7] : Rgb[n % 7];
    }

    // Takes some planes and leaves others in each colour byte: the upper halves of red and green,
    // the lower half of blue. On 8 planes it is the middle four.
    std::uint32_t PartialMask() const { return screen->root_depth == 8 ? 0x3C : 0x00F0F00F; }

    void Fill(xcb_drawable_t drawable, std::uint32_t pixel, int x, int y, int w, int h)
    {
        // Sets all the state a fill depends on, in rising order of the mask bits, which is how the
        // server reads the list.
        const std::uint32_t values[] = {XCB_GX_COPY, ~0u, pixel, XCB_FILL_STYLE_SOLID};
        xcb_change_gc(connection, plain, XCB_GC_FUNCTION | XCB_GC_FOREGROUND | XCB_GC_PLANE_MASK | XCB_GC_FILL_STYLE,
                      values);
        const xcb_rectangle_t box{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                  static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
        xcb_poly_fill_rectangle(connection, drawable, plain, 1, &box);
    }

    // Stripes under every cell, so that each function's use of the destination shows.
    void Ground(xcb_drawable_t drawable)
    {
        // Stripes cycle through Pixel(2) to Pixel(6): the one at x = 12 is 12 / 6 % 5 + 2 = 4. The
        // last begins at 798 and is clipped at the edge.
        for (int x = 0; x < Width; x += 6)
            Fill(drawable, Pixel(x / 6 % 5 + 2), x, 0, 6, Height);
        // Bands 5 rows high lie over the stripes every 16 rows, two to a cell, and use Pixel(4) to
        // Pixel(6).
        for (int y = 0; y < Height; y += 16)
            Fill(drawable, Pixel(y / 16 % 3 + 4), 0, y, Width, 5);
    }

    // Waits for the server's answer. A failure is recorded against the font's name, and the id is
    // returned all the same.
    xcb_font_t Open(const char* name)
    {
        const xcb_font_t font = xcb_generate_id(connection);
        xcb_generic_error_t* error =
            xcb_request_check(connection, xcb_open_font_checked(connection, font,
                                                                static_cast<std::uint16_t>(std::strlen(name)), name));
        EXPECT_EQ(error, nullptr) << name;
        std::free(error);
        return font;
    }

    // Repaints the ground, then draws one text per cell, numbered function * 8 + fill * 2 + mask.
    // FirstDifference works back from that number, so the nesting of these loops and its
    // arithmetic must change together. Function 6 with fill style 1 and the partial mask is cell
    // 51: column 3, row 6, text origin 304,214.
    void Draw(xcb_drawable_t drawable, xcb_font_t font, Request request)
    {
        Ground(drawable);
        int cell = 0;
        for (std::uint32_t function = 0; function < 16; ++function) {
            for (std::uint32_t fill = 0; fill < 4; ++fill) {
                for (const std::uint32_t mask : {~0u, PartialMask()}) {
                    // The margin of 4 leaves room for ink left of the origin, and the baseline 22
                    // rows down leaves 10 rows for descenders.
                    const int x = cell % Columns * CellWidth + 4;
                    const int y = cell / Columns * CellHeight + 22;
                    ++cell;
                    // Listed in rising order of the mask bits, as the protocol demands, with the
                    // font last. The tile origin's x is 4 in each cell, since x is a multiple of
                    // 100 plus 4; its y runs 1, 0, 2 down the rows.
                    const std::uint32_t values[] = {function,
                                                    mask,
                                                    Pixel(1),
                                                    Pixel(2),
                                                    fill,
                                                    tile,
                                                    stipple,
                                                    static_cast<std::uint32_t>(x % 5),
                                                    static_cast<std::uint32_t>(y % 3),
                                                    font};
                    xcb_change_gc(connection, gc,
                                  XCB_GC_FUNCTION | XCB_GC_PLANE_MASK | XCB_GC_FOREGROUND | XCB_GC_BACKGROUND |
                                      XCB_GC_FILL_STYLE | XCB_GC_TILE | XCB_GC_STIPPLE | XCB_GC_TILE_STIPPLE_ORIGIN_X |
                                      XCB_GC_TILE_STIPPLE_ORIGIN_Y | XCB_GC_FONT,
                                  values);
                    Text(drawable, request, x, y);
                }
            }
        }
    }

    void Text(xcb_drawable_t drawable, Request request, int x, int y)
    {
        const auto at = [](int v) { return static_cast<std::int16_t>(v); };
        switch (request) {
        case Request::PolyText8: {
            // An empty item that only moves, then characters, a missing one among them.
            const std::uint8_t items[] = {0, 10, 3, 0, 'A', 'g', 'j', 3, 2, 0x05, 'x', '!'};
            xcb_poly_text_8(connection, drawable, gc, at(x), at(y), sizeof items, items);
            break;
        }
        case Request::PolyText16: {
            // Row 0, another row, and a character of no font here.
            const std::uint8_t items[] = {5, 0, 0, 'W', 0, 'i', 1, 0x41, 0x25, 0x00, 0, 'y'};
            xcb_poly_text_16(connection, drawable, gc, at(x), at(y), sizeof items, items);
            break;
        }
        case Request::ImageText8:
            // The space after \x05 also ends the escape; with the f straight behind it, the
            // compiler would read the single character 0x5F.
            xcb_image_text_8(connection, 6, drawable, gc, at(x), at(y), "Qj\x05 f,");
            break;
        case Request::ImageText16: {
            const xcb_char2b_t text[] = {{0, 'M'}, {0, 'j'}, {1, 0x41}, {0, 'f'}, {0x25, 0x00}, {0, ';'}};
            xcb_image_text_16(connection, 6, drawable, gc, at(x), at(y), text);
            break;
        }
        }
    }

    // Gives an empty vector if the request fails. Waiting for the reply also makes sure that the
    // drawing sent before it is finished.
    std::vector<std::uint8_t> Image(xcb_drawable_t drawable)
    {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(connection,
                                                           xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                                         drawable, 0, 0, Width, Height, ~0u),
                                                           nullptr);
        std::vector<std::uint8_t> bytes;
        if (reply != nullptr) {
            const std::uint8_t* data = xcb_get_image_data(reply);
            bytes.assign(data, data + xcb_get_image_data_length(reply));
            std::free(reply);
        }
        return bytes;
    }
};

const char* RequestName(Request request)
{
    switch (request) {
    case Request::PolyText8:
        return "PolyText8";
    case Request::PolyText16:
        return "PolyText16";
    case Request::ImageText8:
        return "ImageText8";
    case Request::ImageText16:
        return "ImageText16";
    }
    return "";
}

// Where the first difference lies: the cell's function, fill style and mask.
std::string FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int bytesPerPixel)
{
    // Counts bytes, not pixels, over the length both images share; the caller has already checked
    // that the sizes agree. Equal images give an empty string.
    int differing = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) {
            if (differing++ == 0)
                first = i;
        }
    }
    if (differing == 0)
        return {};
    std::set<int> cells;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) {
            const int p = static_cast<int>(i) / bytesPerPixel;
            // Turns a pixel's position into its cell. Pixel 160310 is row 200, column 310, so 200
            // / 32 * 8 + 310 / 100 = 51, reported as 6/1/1. Ink that hangs over into a
            // neighbouring cell is reported under the neighbour.
            cells.insert(p / Width / CellHeight * Columns + p % Width / CellWidth);
        }
    }
    const int pixel = static_cast<int>(first) / bytesPerPixel;
    const int x = pixel % Width;
    const int y = pixel / Width;
    const int cell = y / CellHeight * Columns + x / CellWidth;
    std::ostringstream text;
    text << differing << " bytes differ; first at " << x << "," << y << ": function " << cell / 8 << ", fill style "
         << cell / 2 % 4 << (cell % 2 ? ", partial plane mask" : ", all planes") << "; cells (function/fill/mask):";
    for (const int c : cells)
        text << " " << c / 8 << "/" << c / 2 % 4 << "/" << c % 2;
    return text.str();
}

class ExportedTextOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(ExportedTextOracle, GdiTextEqualsGlyphText)
{
    const WireProfile& profile = ProfileNamed(GetParam());
    TemporaryDirectory cache;
    // Creates an empty plain file. The second server gets this path as its cache directory, and
    // nothing can be created beneath a file, so it has to draw its glyphs one by one.
    std::ofstream(cache.File("not-a-directory")) << "";
    // Declared after the temporary directory, so both servers stop before the directory is
    // destroyed.
    Side exporting;
    Side glyphs;
    ASSERT_TRUE(exporting.Start(profile, cache.Path())) << exporting.server->Failure();
    ASSERT_TRUE(glyphs.Start(profile, cache.File("not-a-directory"))) << glyphs.server->Failure();
    const int bytesPerPixel = profile.bitsPerPixel / 8;
    // Taken with both servers up, so fonts exported during startup are already in it.
    const int before = CountTemporaryFiles(cache.File("cachedir"));
    for (const char* name : Fonts) {
        SCOPED_TRACE(name);
        const xcb_font_t exported = exporting.Open(name);
        const xcb_font_t drawn = glyphs.Open(name);
        for (const Request request : Requests) {
            SCOPED_TRACE(RequestName(request));
            for (const bool onWindow : {false, true}) {
                SCOPED_TRACE(onWindow ? "window" : "pixmap");
                exporting.Draw(onWindow ? exporting.window : exporting.pixmap, exported, request);
                glyphs.Draw(onWindow ? glyphs.window : glyphs.pixmap, drawn, request);
                const std::vector<std::uint8_t> gdi = exporting.Image(onWindow ? exporting.window : exporting.pixmap);
                const std::vector<std::uint8_t> mi = glyphs.Image(onWindow ? glyphs.window : glyphs.pixmap);
                // Catches a failed GetImage: two empty images would otherwise compare as equal.
                // Rows of 800 pixels need no padding, so the size is a plain product.
                ASSERT_EQ(gdi.size(), static_cast<std::size_t>(Width) * Height * bytesPerPixel);
                ASSERT_EQ(gdi.size(), mi.size());
                EXPECT_EQ(FirstDifference(gdi, mi, bytesPerPixel), "");
                // With OVX_ORACLE_DUMP naming an existing directory, the first mismatch is written
                // there as gdi.ppm and mi.ppm. The FAIL that follows ends the test, so later
                // mismatches do not overwrite the pair.
                if (const char* dump = std::getenv("OVX_ORACLE_DUMP"); dump != nullptr && gdi != mi) {
                    for (const auto& [image, side] : {std::pair{&gdi, "gdi"}, std::pair{&mi, "mi"}}) {
                        std::ofstream out(std::string(dump) + "/" + side + ".ppm", std::ios::binary);
                        out << "P6 " << Width << " " << Height << " 255\n";
                        for (std::size_t i = 0; i + bytesPerPixel <= image->size(); i += bytesPerPixel) {
                            const std::uint8_t* p = image->data() + i;
                            // Four-byte pixels lie in memory as blue, green, red, while PPM wants
                            // red first. Other pixels are palette indices and come out as grey
                            // levels, not as their colours.
                            const char rgb[3] = {static_cast<char>(bytesPerPixel == 4 ? p[2] : p[0]),
                                                 static_cast<char>(bytesPerPixel == 4 ? p[1] : p[0]),
                                                 static_cast<char>(p[0])};
                            out.write(rgb, 3);
                        }
                    }
                    FAIL() << "dumped";
                }
            }
        }
    }
    // Every font went through GDI on one side (the first is "fixed", exported at the start) and
    // glyph by glyph on the other.
    EXPECT_EQ(CountTemporaryFiles(cache.File("cachedir")), before + static_cast<int>(std::size(Fonts)) - 1);
    // Confirms that the comparison side exported nothing; had it done so, the test would have
    // compared GDI with itself.
    EXPECT_EQ(CountTemporaryFiles(cache.File("not-a-directory/cachedir")), 0);
}

// One TrueColor and one palette display, to take both branches of Pixel and PartialMask.
INSTANTIATE_TEST_SUITE_P(Profiles, ExportedTextOracle, ::testing::Values("xrgb32", "pal8"));

}  // namespace
}  // namespace gdiwire
