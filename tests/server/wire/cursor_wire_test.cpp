// The cursor requests and QueryBestSize on the wire, against the test server (whose device
// draws glyphs, so that glyph cursors have their shapes), in both byte orders; and the Xlib
// tools that make cursors.

#include <cstring>
#include <fstream>
#include <vector>
#include <string>

#include "tests/support/temporary_directory.h"
#include "tests/testdev/test_server/test_server.h"
#include "tests/server/wire/wire_fixture.h"

namespace wire {
namespace {

// Sends cursor requests built byte by byte to a test server and checks the error codes and bad
// values that come back, then runs xsetroot and xdpyinfo against such a server. The builder
// methods only return bytes; a single helper sends them with a second request behind, so the
// outcome of one is known before the next goes out. Start has to run before any builder, since
// they write through the client it connects and use its root window and id base. Tables of steps
// run in order on one connection, and later rows depend on what earlier ones created or freed.
class CursorWire : public WireTest {
protected:
    void StartTestServer()
    {
        server = std::make_unique<ServerProcess>(testdev::TestServerOptions("rgb24"));
        ASSERT_TRUE(server->Start()) << server->Failure();
    }
};

// The parameter is the client's byte order, which Start hands to Connected. The builders write
// their fields through that client, so one test body serves both orders.
class CursorRequests : public CursorWire, public ::testing::WithParamInterface<char> {
protected:
    // A request that answers nothing on success, fenced by GetInputFocus: the error code (0
    // when the fence's reply came first) and its bad value.
    int ErrorOf(const Bytes& request, std::uint32_t* value = nullptr)
    {
        EXPECT_TRUE(c->Write(request));
        // GetInputFocus has a reply of its own, so the read below gets an answer even when the
        // request before it succeeds silently.
        EXPECT_TRUE(c->Write(c->Request(43, 1)));
        Bytes answer;
        EXPECT_TRUE(c->ReadAnswer(&answer));
        // An error starts with byte 0 and a reply with byte 1. A reply here is the fence's own,
        // already consumed, so nothing is left to read.
        if (answer.size() < 32 || answer[0] != 0)
            return 0;
        if (value != nullptr)
            *value = c->Get32(answer, 4);
        // After an error the fence's reply is still on its way. Left unread, it would be taken for
        // the answer to the next request and report a success.
        Bytes fence;
        EXPECT_TRUE(c->ReadAnswer(&fence));
        return answer[1];
    }

    // CreatePixmap carries the depth in its second byte; the root only tells the server which
    // screen is meant. The depth parameter hides the member of that name.
    Bytes Pixmap(std::uint32_t id, std::uint8_t depth, std::uint16_t width, std::uint16_t height)
    {
        Bytes r = c->Request(53, 4, depth);
        c->Put32(r, 4, id);
        c->Put32(r, 8, root);
        c->Put16(r, 12, width);
        c->Put16(r, 14, height);
        return r;
    }

    // CreateCursor is 32 bytes: the ids, two RGB colours from byte 16, then the hot spot at 28 and
    // 30. Byte 22 is the background's red. A mask of 0 means None.
    Bytes CreateCursor(std::uint32_t id, std::uint32_t source, std::uint32_t mask, std::uint16_t x, std::uint16_t y)
    {
        Bytes r = c->Request(93, 8);
        c->Put32(r, 4, id);
        c->Put32(r, 8, source);
        c->Put32(r, 12, mask);
        c->Put16(r, 22, 0xFFFF);
        c->Put16(r, 28, x);
        c->Put16(r, 30, y);
        return r;
    }

    // Source and mask glyphs come from the same font, so a bad font id is wrong in both fields.
    Bytes GlyphCursor(std::uint32_t id, std::uint32_t font, std::uint16_t glyph, std::uint16_t maskGlyph)
    {
        Bytes r = c->Request(94, 8);
        c->Put32(r, 4, id);
        c->Put32(r, 8, font);
        c->Put32(r, 12, font);
        c->Put16(r, 16, glyph);
        c->Put16(r, 18, maskGlyph);
        return r;
    }

    Bytes OneId(std::uint8_t opcode, std::uint32_t id)
    {
        Bytes r = c->Request(opcode, 2);
        c->Put32(r, 4, id);
        return r;
    }

    // The class goes in the second byte: 0 for cursor, 1 for tile, 2 for stipple.
    Bytes QueryBestSize(std::uint8_t sizeClass, std::uint32_t drawable, std::uint16_t width, std::uint16_t height)
    {
        Bytes r = c->Request(97, 3, sizeClass);
        c->Put32(r, 4, drawable);
        c->Put16(r, 8, width);
        c->Put16(r, 10, height);
        return r;
    }

    void Start()
    {
        StartTestServer();
        SetupAnswer answer;
        c = Connected(GetParam(), &answer);
        ASSERT_FALSE(answer.screens.empty());
        root = answer.screens[0].root;
        depth = answer.screens[0].rootDepth;
        base = answer.idBase;
    }

    // False when the server does not know the request yet.
    bool OpenCursorFont(std::uint32_t font)
    {
        const std::string name = "cursor";
        // Three units of fixed part plus the name rounded up to whole units: for the 6 bytes of
        // "cursor", 3 + (6 + 3) / 4 = 5 units, or 20 bytes.
        Bytes open = c->Request(45, static_cast<std::uint16_t>(3 + (name.size() + 3) / 4));
        c->Put32(open, 4, font);
        c->Put16(open, 8, static_cast<std::uint16_t>(name.size()));
        std::copy(name.begin(), name.end(), open.begin() + 12);
        const int error = ErrorOf(open);
        // Code 1 is the Request error of an unserved opcode and lets the caller skip. Another
        // error is recorded as a failure and also returns false.
        EXPECT_TRUE(error == 0 || error == 1) << error;
        return error == 0;
    }

    struct Step {
        const char* what;
        Bytes request;
        int error;
        std::uint32_t badValue;  // checked for errors that carry one
    };
    // Steps share one connection, so their order matters. The checks are non-fatal: a failing row
    // is reported under its name and the rest still run.
    void RunSteps(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            std::uint32_t value = 0;
            const int error = ErrorOf(step.request, &value);
            EXPECT_EQ(error, step.error);
            // Match (8) and Length (16) errors carry no value worth comparing, so those rows leave
            // badValue at 0.
            if (error != 0 && step.error != 8 && step.error != 16) {
                EXPECT_EQ(value, step.badValue);
            }
        }
    }

    std::unique_ptr<RawClient> c;
    std::uint32_t root = 0;
    std::uint8_t depth = 0;
    // Ids are formed as base plus a small number. The tests never create 97, 98 or 99, which stand
    // for missing resources.
    std::uint32_t base = 0;
};

TEST_P(CursorRequests, BitmapCursorsAndBestSizesCheckInOrder)
{
    Start();
    ASSERT_EQ(ErrorOf(Pixmap(base + 2, 1, 16, 16)), 0);
    ASSERT_EQ(ErrorOf(Pixmap(base + 3, depth, 16, 16)), 0);
    Bytes inputOnly = c->Request(1, 8);
    c->Put32(inputOnly, 4, base + 4);
    c->Put32(inputOnly, 8, root);
    // A zero width or height would be refused with a Value error, so the window needs a real size.
    c->Put16(inputOnly, 16, 10);
    c->Put16(inputOnly, 18, 10);
    c->Put16(inputOnly, 22, 2);  // InputOnly
    ASSERT_EQ(ErrorOf(inputOnly), 0);

    // A hot spot of 16 on a 16 pixel wide source is accepted and 17 is a Match error, which fixes
    // the limit as inclusive. The failing creations can share base + 14 because none of them takes
    // the id. Class 3 comes with a missing drawable too, and the expected value 3 shows that the
    // class is checked first. The last two rows are one unit longer than their requests allow.
    RunSteps({
        {"without a mask, hot spot on the far corner", CreateCursor(base + 13, base + 2, 0, 16, 16), 0, 0},
        {"with a mask", CreateCursor(base + 15, base + 2, base + 2, 0, 0), 0, 0},
        {"hot spot past the width", CreateCursor(base + 14, base + 2, 0, 17, 0), 8, 0},
        {"source deeper than 1", CreateCursor(base + 14, base + 3, 0, 0, 0), 8, 0},
        {"source deeper than 1 with a mask", CreateCursor(base + 14, base + 3, base + 2, 0, 0), 8, 0},
        {"no source", CreateCursor(base + 14, base + 98, 0, 0, 0), 4, base + 98},
        {"no mask", CreateCursor(base + 14, base + 2, base + 98, 0, 0), 4, base + 98},
        {"free", OneId(95, base + 15), 0, 0},
        {"free again", OneId(95, base + 15), 6, base + 15},
        {"class 3 before the drawable", QueryBestSize(3, base + 97, 16, 16), 2, 3},
        {"no drawable", QueryBestSize(0, base + 97, 16, 16), 9, base + 97},
        {"tile on an InputOnly window", QueryBestSize(1, base + 4, 16, 16), 8, 0},
        {"stipple on an InputOnly window", QueryBestSize(2, base + 4, 16, 16), 8, 0},
        {"FreeCursor length", c->Request(95, 3), 16, 0},
        {"QueryBestSize length", c->Request(97, 4), 16, 0},
    });

    Bytes recolor = c->Request(96, 5);
    c->Put32(recolor, 4, base + 13);
    c->Put16(recolor, 8, 0xFFFF);
    EXPECT_EQ(ErrorOf(recolor), 0);
    // The same bytes with another id: base + 13 is still alive, while base + 15 was freed in the
    // table and must give a Cursor error.
    c->Put32(recolor, 4, base + 15);
    std::uint32_t value = 0;
    EXPECT_EQ(ErrorOf(recolor, &value), 6);
    EXPECT_EQ(value, base + 15);

    // The cursor size is answered as asked, on an InputOnly window too.
    ASSERT_TRUE(c->Write(QueryBestSize(0, base + 4, 16, 16)));
    Bytes reply;
    ASSERT_TRUE(c->ReadAnswer(&reply));
    ASSERT_EQ(reply[0], 1);
    EXPECT_EQ(c->Get32(reply, 4), 0u);
    EXPECT_EQ(c->Get16(reply, 8), 16);
    EXPECT_EQ(c->Get16(reply, 10), 16);
}

TEST_P(CursorRequests, GlyphCursorsFromTheCursorFont)
{
    Start();
    const std::uint32_t font = base + 1;
    if (!OpenCursorFont(font))
        GTEST_SKIP() << "the server does not serve OpenFont yet";
    // The first bad glyph row must report the source's 200 and not the mask's 201; the next has a
    // good source, so the mask's 300 is reported. Two cursors of the same glyphs are freed one
    // after the other, which shows that freeing the first leaves the second valid.
    RunSteps({
        {"glyph cursor", GlyphCursor(base + 10, font, 150, 151), 0, 0},
        {"same glyphs again", GlyphCursor(base + 11, font, 150, 151), 0, 0},
        {"glyph outside the font", GlyphCursor(base + 12, font, 200, 201), 2, 200},
        {"mask glyph outside the font", GlyphCursor(base + 12, font, 0, 300), 2, 300},
        {"no such font", GlyphCursor(base + 12, base + 99, 0, 1), 7, base + 99},
        {"free one", OneId(95, base + 10), 0, 0},
        {"free the other", OneId(95, base + 11), 0, 0},
        {"free again", OneId(95, base + 11), 6, base + 11},
    });
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, CursorRequests, ::testing::Values('l', 'B'));

TEST_F(CursorWire, XsetrootSetsACursorFromTheCursorFont)
{
    StartTestServer();
    SetupAnswer setup;
    auto keep = Connected('l', &setup);  // the last client leaving would reset the server
    Bytes open = keep->Request(45, 5);
    keep->Put32(open, 4, setup.idBase + 1);
    keep->Put16(open, 8, 6);
    std::memcpy(open.data() + 12, "cursor", 6);
    ASSERT_TRUE(keep->Write(open));
    ASSERT_TRUE(keep->Write(keep->Request(43, 1)));
    Bytes answer;
    ASSERT_TRUE(keep->ReadAnswer(&answer));
    // The font is opened only to learn whether OpenFont is served; the tool opens it again on its
    // own connection.
    if (answer[0] == 0 && answer[1] == 1)
        GTEST_SKIP() << "the server does not serve OpenFont yet";
    ToolOutput out = RunClientTool(server->Display(), "xsetroot -cursor_name watch");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text, "");
}

TEST_F(CursorWire, XsetrootSetsABitmapCursorAndXdpyinfoRunsToTheEnd)
{
    StartTestServer();
    auto keep = Connected();
    const int display = server->Display();
    ToolOutput out;

    TemporaryDirectory directory;
    // Writes an XBM file of 16 by 16 pixels. A negative hotX leaves out both hot spot lines, as
    // for the mask.
    auto bitmap = [&](const std::string& name, int hotX, int hotY, unsigned char fill) {
        const std::string path = directory.File(name);
        std::ofstream file(path);
        file << "#define " << name << "_width 16\n#define " << name << "_height 16\n";
        if (hotX >= 0)
            file << "#define " << name << "_x_hot " << hotX << "\n#define " << name << "_y_hot " << hotY << "\n";
        file << "static unsigned char " << name << "_bits[] = {\n";
        // Two bytes per row, the fill and its complement: 0x0F gives 0xf,0xf0. The cast drops the
        // high bits that ~ sets when it promotes to int, and int{} prints a number, not a
        // character. std::hex stays in force on the stream, so the decimal sizes and hot spot are
        // written before it.
        for (int i = 0; i < 32; ++i)
            file << "0x" << std::hex << int{i % 2 == 0 ? fill : static_cast<unsigned char>(~fill)}
                 << (i < 31 ? "," : "");
        file << "};\n";
        return path;
    };
    const std::string shape = bitmap("shape", 3, 4, 0x0F);
    const std::string mask = bitmap("mask", -1, -1, 0xFF);
    out = RunClientTool(display, "xsetroot -cursor " + shape + " " + mask + " -fg red -bg blue");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text, "");
    out = RunClientTool(display, "xsetroot -def");
    EXPECT_EQ(out.status, 0) << out.text;

    out = RunClientTool(display, "xdpyinfo");
    EXPECT_EQ(out.status, 0) << out.text;
    // xdpyinfo gets its cursor line from a QueryBestSize request.
    EXPECT_NE(out.text.find("largest cursor:"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("number of visuals:"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace wire
