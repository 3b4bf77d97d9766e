// The query tools of x11-utils on the run configuration.

#include <xcb/xcb.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace e2e {
namespace {

// std::getline drops the newline, and a final newline adds no empty entry: "a\nb\n" gives {"a",
// "b"}, so lines.back() is the last line the tool wrote.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The whole line must be equal, with its leading spaces and tabs, so a name that is only part of a
// longer one does not count.
bool HasLine(const std::string& text, const std::string& line)
{
    for (const std::string& candidate : Lines(text)) {
        if (candidate == line)
            return true;
    }
    return false;
}

TEST_F(EndToEnd, XdpyinfoDescribesTheServerAndItsScreen)
{
    StartServer();
    const ToolOutput info = Tool("xdpyinfo");
    ASSERT_EQ(info.status, 0) << info.text;
    EXPECT_NE(info.text.find("vendor string:    Pernock Corporation\n"), std::string::npos) << info.text;
    EXPECT_NE(info.text.find("vendor release number:    6020\n"), std::string::npos);
    EXPECT_NE(info.text.find("focus:  PointerRoot\n"), std::string::npos);
    // The default desktop profile is 32-bit: the root has 24 planes, and in window mode 0 it is
    // the main window's client area.
    Area client;
    // The expected size comes from deskctl's window list and not from X, so the screen size the
    // server reports is held against the desktop's own view of the window.
    ASSERT_TRUE(MainClientArea(server->ControlSocket(), &client));
    EXPECT_NE(info.text.find("  dimensions:    " + std::to_string(client.width) + "x" + std::to_string(client.height) +
                             " pixels"),
              std::string::npos)
        << info.text;
    EXPECT_NE(info.text.find("  depth of root window:    24 planes\n"), std::string::npos);

    // The extensions it lists are those the server answers.
    xcb_connection_t* connection = Connect();
    xcb_list_extensions_reply_t* listed =
        xcb_list_extensions_reply(connection, xcb_list_extensions(connection), nullptr);
    ASSERT_NE(listed, nullptr);
    // A name listed twice would be kept once, and the size compared below would then fall short of
    // the number of names in the reply.
    std::set<std::string> registered;
    // The names in the reply have varying lengths and no terminating zero, so each is copied by
    // its length and xcb_str_next finds the next one.
    for (xcb_str_iterator_t it = xcb_list_extensions_names_iterator(listed); it.rem > 0; xcb_str_next(&it))
        registered.emplace(xcb_str_name(it.data), static_cast<std::size_t>(xcb_str_name_length(it.data)));
    std::free(listed);
    EXPECT_NE(info.text.find("number of extensions:    " + std::to_string(registered.size()) + "\n"),
              std::string::npos);
    for (const std::string& name : registered)
        EXPECT_TRUE(HasLine(info.text, "    " + name)) << name;
}

TEST_F(EndToEnd, XwininfoShowsTheRootAndTheTreeInStackingOrder)
{
    StartServer();
    // This connection stays open until TearDown. Closing it earlier would destroy the two windows
    // before xwininfo could list them.
    xcb_connection_t* connection = Connect();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const char* names[] = {"e2e-lower", "e2e-upper"};
    for (int index = 0; index < 2; ++index) {
        const xcb_window_t window = xcb_generate_id(connection);
        // A new window goes on top of its siblings, so the second is the upper one. They lie at x
        // = 10 and x = 40 and are 64 wide, so they overlap.
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root,
                          static_cast<std::int16_t>(10 + 30 * index), 20, 64, 48, 1, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        // Format 8 makes the length a count of bytes, and the terminating zero is left out of it.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(std::string(names[index]).size()), names[index]);
        xcb_map_window(connection, window);
    }
    // xcb buffers requests. Waiting for any reply sends them, and as the server handles one
    // client's requests in order, both windows are mapped before xwininfo connects.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    const ToolOutput tree = Tool("xwininfo -root -tree -stats");
    ASSERT_EQ(tree.status, 0) << tree.text;
    EXPECT_NE(tree.text.find("  Width: " + std::to_string(screen->width_in_pixels) + "\n"), std::string::npos)
        << tree.text;
    EXPECT_NE(tree.text.find("  Height: " + std::to_string(screen->height_in_pixels) + "\n"), std::string::npos);
    EXPECT_NE(tree.text.find("  Depth: 24\n"), std::string::npos);
    // The count is exact: a further child of the root, from the server or another client, would
    // fail the test.
    EXPECT_NE(tree.text.find("     2 children:\n"), std::string::npos);
    // The top of the stack comes first.
    const std::size_t upper = tree.text.find("\"e2e-upper\": ()  64x48+40+20  +40+20");
    const std::size_t lower = tree.text.find("\"e2e-lower\": ()  64x48+10+20  +10+20");
    // Both must be found before they are compared: npos is the largest size_t, so a missing lower
    // window would pass as coming after the upper one.
    ASSERT_NE(upper, std::string::npos) << tree.text;
    ASSERT_NE(lower, std::string::npos) << tree.text;
    EXPECT_LT(upper, lower);
}

TEST_F(EndToEnd, XpropSetsReadsAndRemovesARootProperty)
{
    StartServer();
    // A client stays connected: the server resets, and forgets the property, when the last
    // one leaves.
    Connect();
    // The first listing shows that the name is absent beforehand, so what is read later can only
    // come from the -set below.
    ToolOutput run = Tool("xprop -root");
    EXPECT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(run.text.find("E2E_NOTE"), std::string::npos) << run.text;

    // xprop has no format of its own for this name, so -f supplies one: 8-bit units, written as a
    // string. That is also why the type reads back as STRING.
    run = Tool("xprop -root -f E2E_NOTE 8s -set E2E_NOTE hello");
    EXPECT_EQ(run.status, 0) << run.text;
    // Each run is a separate client, so the value printed here was kept by the server after the
    // client that set it had left.
    run = Tool("xprop -root E2E_NOTE");
    EXPECT_EQ(run.text, "E2E_NOTE(STRING) = \"hello\"\n");
    run = Tool("xprop -root");
    EXPECT_TRUE(HasLine(run.text, "E2E_NOTE(STRING) = \"hello\"")) << run.text;

    run = Tool("xprop -root -remove E2E_NOTE");
    EXPECT_EQ(run.status, 0) << run.text;
    run = Tool("xprop -root E2E_NOTE");
    EXPECT_EQ(run.text, "E2E_NOTE:  not found.\n");
}

// The open connection matters here too: a server reset would forget the interned atoms before
// xlsatoms could list them.
TEST_F(EndToEnd, XlsatomsListsThePredefinedAtomsThenTheInternedOnes)
{
    StartServer();
    xcb_connection_t* connection = Connect();
    std::vector<std::uint32_t> interned;
    for (const char* name : {"E2E_FIRST", "E2E_SECOND"}) {
        // The 0 for only_if_exists makes the server create the atom when the name is new. The
        // names are interned one after the other, so the second gets the higher number.
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::string(name).size()), name),
            nullptr);
        ASSERT_NE(reply, nullptr);
        interned.push_back(reply->atom);
        std::free(reply);
    }
    const ToolOutput listed = Tool("xlsatoms");
    ASSERT_EQ(listed.status, 0) << listed.text;
    const std::vector<std::string> lines = Lines(listed.text);
    // The predefined atoms are numbered from 1 to 68 and the lines from 0, so atom 68 is
    // lines[67]. The size is asserted first because the indexing is unchecked.
    ASSERT_GE(lines.size(), 68u);
    EXPECT_EQ(lines[0], "1\tPRIMARY");
    EXPECT_EQ(lines[67], "68\tWM_TRANSIENT_FOR");
    EXPECT_GT(interned[1], interned[0]);
    // Only a number above the predefined ones is asked for, which leaves room for atoms the server
    // interned earlier.
    EXPECT_GT(interned[0], 68u);
    EXPECT_TRUE(HasLine(listed.text, std::to_string(interned[0]) + "\tE2E_FIRST")) << listed.text;
    EXPECT_TRUE(HasLine(listed.text, std::to_string(interned[1]) + "\tE2E_SECOND"));
    // Nothing may be interned after E2E_SECOND, so running xlsatoms must add no atom of its own.
    EXPECT_EQ(lines.back(), std::to_string(interned[1]) + "\tE2E_SECOND");
}

TEST_F(EndToEnd, XlsfontsFindsTheConfiguredDirectories)
{
    StartServer();
    const ToolOutput all = Tool("xlsfonts");
    ASSERT_EQ(all.status, 0) << all.text;
    // Short names and full names must each fill a line, so "fixed" is not satisfied by the longer
    // -misc-fixed- name.
    for (const char* name :
         {"fixed", "cursor", "6x13", "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1",
          "-adobe-courier-bold-o-normal--10-100-75-75-m-60-iso8859-1"})
        EXPECT_TRUE(HasLine(all.text, name)) << name;

    const ToolOutput helvetica = Tool("xlsfonts -fn '-adobe-helvetica-bold-r-normal--14-*'");
    EXPECT_EQ(helvetica.status, 0) << helvetica.text;
    EXPECT_TRUE(HasLine(helvetica.text, "-adobe-helvetica-bold-r-normal--14-140-75-75-p-82-iso8859-1"))
        << helvetica.text;

    // An outline font given with a size is listed at that size.
    const ToolOutput scaled =
        Tool("xlsfonts -fn '-bitstream-bitstream charter-medium-r-normal--24-*-*-*-p-*-iso8859-1'");
    EXPECT_EQ(scaled.status, 0) << scaled.text;
    const std::vector<std::string> names = Lines(scaled.text);
    ASSERT_EQ(names.size(), 1u) << scaled.text;
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // fields between it and the ending, which the pattern left open, are not checked.
    EXPECT_EQ(names[0].rfind("-bitstream-bitstream charter-medium-r-normal--24-", 0), 0u) << names[0];
    EXPECT_TRUE(names[0].ends_with("-p-0-iso8859-1")) << names[0];
}

}  // namespace
}  // namespace e2e
