// The installed Windows fonts (DejaVu through the platform's TrueType support) as the
// "windows" font path element, through the stock tools.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

// A newline at the end of the text adds no empty last line, and an empty text gives no lines at
// all.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

int CountPrefixed(const std::string& text, const std::string& prefix)
{
    int count = 0;
    // rfind with position 0 can match only at the line's start, so a prefix further along does not
    // count.
    for (const std::string& line : Lines(text))
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

// The whole line must be equal: a longer name that merely contains the wanted one is no match.
bool HasLine(const std::string& text, const std::string& wanted)
{
    for (const std::string& line : Lines(text)) {
        if (line == wanted)
            return true;
    }
    return false;
}

// Gives the first line that starts with "live font ", or an empty string when there is none.
// Callers compare the line as text before and after some work, so they must first rule out the
// empty one.
std::string LiveFonts(const std::string& gdi)
{
    for (const std::string& line : Lines(gdi)) {
        if (line.rfind("live font ", 0) == 0)
            return line;
    }
    return {};
}

// Pixel size, point size and average width are all 0, which is how an XLFD name marks a scalable
// font.
constexpr char Sans[] = "-microsoft windows-dejavu sans-medium-r-normal--0-0-96-96-p-0-iso8859-1";

// The font path lasts while the server does not reset: each tool is a client of its own.
class WindowsFonts : public EndToEnd {
protected:
    // The mask goes to the server as text. The tests add the element to the font path themselves,
    // with xset, once the server runs.
    void Start(const char* mask) { StartServer({{"WindowsFontMask", mask}, {"EnableServerReset", "0"}}); }
};

TEST_F(WindowsFonts, TheElementIsAcceptedInAnyCaseAndOthersAreNot)
{
    Start("8");
    EXPECT_EQ(Tool("xset fp+ windows").status, 0);
    const ToolOutput listed = Tool("xlsfonts -fn '-microsoft windows-*'");
    EXPECT_TRUE(HasLine(listed.text, Sans)) << listed.text;
    // Taken out again first, so that the second listing can find the font only through the
    // upper-case spelling.
    EXPECT_EQ(Tool("xset fp- windows").status, 0);
    EXPECT_EQ(Tool("xset fp+ WINDOWS").status, 0);
    EXPECT_TRUE(HasLine(Tool("xlsfonts -fn '-microsoft windows-*'").text, Sans));
    // Begins with the accepted word, which shows that the element is matched whole and not by its
    // prefix.
    const ToolOutput refused = Tool("xset fp+ windows2");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.text.find("bad font path element"), std::string::npos) << refused.text;  // BadValue
}

TEST_F(WindowsFonts, TheMaskChoosesTheTrueTypeNames)
{
    struct Case {
        const char* mask;
        bool scalable;
        bool sized;
    };
    // The three masks give no names, the scalable name alone, and the scalable name together with
    // sized ones.
    for (const Case& c : {Case{"0", false, false}, Case{"8", true, false}, Case{"40", true, true}}) {
        SCOPED_TRACE(c.mask);
        Start(c.mask);
        ASSERT_EQ(Tool("xset fp+ windows").status, 0);
        const ToolOutput listed = Tool("xlsfonts -fn '-microsoft windows-dejavu sans-medium-r-*'");
        EXPECT_EQ(HasLine(listed.text, Sans), c.scalable) << listed.text;
        // 12 pixels at 96 dots per inch are 12 * 72 / 96 = 9 points, which XLFD writes in tenths
        // as 90.
        EXPECT_EQ(HasLine(listed.text, "-microsoft windows-dejavu sans-medium-r-normal--12-90-96-96-p-0-iso8859-1"),
                  c.sized)
            << listed.text;
        // The scalable name has the same prefix and is counted too: the 8 are that one and seven
        // more.
        EXPECT_EQ(CountPrefixed(listed.text, "-microsoft windows-dejavu sans-medium-r-normal--"),
                  c.sized ? 8 : (c.scalable ? 1 : 0));
        const ovx::test::ExitStatus status = server->Stop();
        EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
        // The old server has to be gone before the next round starts another with its own mask.
        server.reset();
    }
}

TEST_F(WindowsFonts, ABoldVariantIsOffered)
{
    Start("10");
    ASSERT_EQ(Tool("xset fp+ windows").status, 0);
    const ToolOutput listed = Tool("xlsfonts -fn '-microsoft windows-dejavu sans-bold-r-normal--0-*'");
    EXPECT_TRUE(HasLine(listed.text, "-microsoft windows-dejavu sans-bold-r-normal--0-0-96-96-p-0-iso8859-1"))
        << listed.text;
}

TEST_F(WindowsFonts, XfdOpensASizedNameAndDrawsItsGrid)
{
    Start("8");
    ASSERT_EQ(Tool("xset fp+ windows").status, 0);
    // Only the pixel size is given, 20, and the wildcards leave the other measures to the server,
    // so the font must be scaled from its outline.
    const std::string name = "-microsoft windows-dejavu sans mono-medium-r-normal--20-*-*-*-*-*-iso8859-1";
    const ToolOutput info = Tool("xlsfonts -l -fn '" + name + "'");
    EXPECT_EQ(info.status, 0) << info.text;
    EXPECT_NE(info.text.find("dejavu sans mono"), std::string::npos) << info.text;
    // timeout exits with 124 when it had to end the command itself. An xfd that gave up over the
    // font would have ended before the 3 seconds with a status of its own.
    const ToolOutput shown = Tool("timeout 3 xfd -fn '" + name + "'");
    EXPECT_EQ(shown.status, 124) << shown.text;  // still drawing when ended
}

TEST_F(WindowsFonts, XfontselFindsTheElementsNamesAndShowsItsSample)
{
    Start("8");
    ASSERT_EQ(Tool("xset fp+ windows").status, 0);
    const ToolOutput shown = Tool("timeout 3 xfontsel -pattern '-microsoft windows-dejavu sans-*' -print");
    EXPECT_EQ(shown.status, 124) << shown.text;  // still showing when ended
    std::ifstream file(server->TraceFile());
    std::stringstream trace;
    trace << file.rdbuf();
    // The sample is opened from the element by the pattern xfontsel was given.
    EXPECT_NE(trace.str().find("ListFonts: <-microsoft windows-dejavu sans-*"), std::string::npos);
    // Stops before the "*" of the pattern, so an open by a more exact name matches as well.
    EXPECT_NE(trace.str().find("OpenFont: <-microsoft windows-dejavu sans-"), std::string::npos);
    EXPECT_EQ(trace.str().find("doOpenFont: Send error to client"), std::string::npos);
}

TEST_F(WindowsFonts, ListingsAndOpensLeaveNoGdiFontsBehind)
{
    Start("8");
    ASSERT_EQ(Tool("xset fp+ windows").status, 0);
    // Taken once the element is in the path, so whatever adding it creates belongs to the
    // baseline.
    const std::string before = LiveFonts(Deskctl(server->ControlSocket(), "gdi").text);
    // Without this, two missing lines would compare equal below and the test would pass without
    // measuring anything.
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(Tool("xlsfonts -l -fn '-microsoft windows-*'").status, 0);
    // -o makes xlsfonts open the font, where -l above asks for listings with font information: the
    // two ways to a font are both covered.
    ASSERT_EQ(Tool("xlsfonts -o -fn '" + std::string(Sans) + "'").status, 0);
    EXPECT_EQ(LiveFonts(Deskctl(server->ControlSocket(), "gdi").text), before);
    // A thousand rounds more, over one connection: a font kept by any of them would show.
    xcb_connection_t* connection = Connect();
    const std::string sans = Sans;
    const std::string bitmap = "8x13";
    for (int i = 0; i < 1000; ++i) {
        xcb_list_fonts_with_info_cookie_t listed =
            xcb_list_fonts_with_info(connection, 4, static_cast<std::uint16_t>(sans.size()), sans.c_str());
        // The replies end with one of an empty name.
        for (;;) {
            // One request is answered by a series of replies, so the same cookie is waited on
            // again until the last one. Each reply is allocated by xcb and freed here.
            xcb_list_fonts_with_info_reply_t* reply = xcb_list_fonts_with_info_reply(connection, listed, nullptr);
            ASSERT_NE(reply, nullptr);
            const bool last = reply->name_len == 0;
            std::free(reply);
            if (last)
                break;
        }
        // The scalable name and a bitmap font take turns, so opens through both kinds of font are
        // counted.
        for (const std::string& name : {sans, bitmap}) {
            const xcb_font_t font = xcb_generate_id(connection);
            // The check waits for the server's answer, so a refused open stops the test in its own
            // round.
            xcb_generic_error_t* error =
                xcb_request_check(connection,
                                  xcb_open_font_checked(connection, font, static_cast<std::uint16_t>(name.size()),
                                                        name.c_str()));
            ASSERT_EQ(error, nullptr) << name;
            xcb_close_font(connection, font);
        }
    }
    // The closes are sent unchecked and may still be buffered. Requests of one connection are
    // handled in order, so once this reply is here the last close has been done and the count
    // below is final.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    EXPECT_EQ(LiveFonts(Deskctl(server->ControlSocket(), "gdi").text), before);
}

}  // namespace
}  // namespace e2e
