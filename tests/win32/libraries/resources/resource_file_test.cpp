/*
 * Checks the parser of resource text, which turns lines for strings, accelerators, icons and menus
 * into a ResourceFile, and the functions that look entries up in the result. Good input is
 * compared field by field. Bad input must fail with the number of the offending line, counted from
 * 1 with comments and blank lines included.
 */
#include "win32/libraries/resources/resource_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ResourceFile, EscapesAsInC)
{
    struct Case {
        const char* line;
        std::string text;
    };
    // The lines are raw strings, so the parser sees the backslashes, while the expected texts are
    // decoded by the compiler. A hex escape takes at most two digits here, so \x4a2 gives J and
    // then 2. The expected text with a zero inside needs its length, 6, or it would end after the
    // A.
    const Case cases[] = {
        {R"(string 1 "plain")", "plain"},
        {R"(string 1 "two\nlines\ttab\r")", "two\nlines\ttab\r"},
        {R"(string 1 "\\ \" \' \? \a\b\f\v")", "\\ \" ' ? \a\b\f\v"},
        {R"(string 1 "\101\0x\x41\x4a2")", std::string("A\0xAJ2", 6)},
        {R"(string 1 "\377")", "\xff"},
        {R"(string 1 " leading blank")", " leading blank"},
        {R"(string 1 "")", ""},
        {"  string\t65535   \"spaced\"  ", "spaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ResourceFile file;
        ResourceError error;
        ASSERT_TRUE(ParseResourceText(c.line, file, error)) << error.message;
        ASSERT_EQ(file.strings.size(), 1u);
        EXPECT_EQ(file.strings[0].text, c.text);
    }
}

TEST(ResourceFile, AcceleratorsKeepTheirTableKeyCommandAndModifiers)
{
    ResourceFile file;
    ResourceError error;
    // The numbers are table, key and command, in that order. Entries of different tables may be
    // mixed and stay in the order of the text; modifier words are optional and combine as flags.
    ASSERT_TRUE(ParseResourceText("accelerator 358 39 30025 alt\n"
                                  "accelerator 7 65 1 shift control\n"
                                  "accelerator 358 36 0\n",
                                  file, error))
        << error.message;
    ASSERT_EQ(file.accelerators.size(), 3u);
    EXPECT_EQ(file.accelerators[0].table, 358u);
    EXPECT_EQ(file.accelerators[0].key, 39u);
    EXPECT_EQ(file.accelerators[0].command, 30025u);
    EXPECT_EQ(file.accelerators[0].modifiers, AcceleratorAlt);
    EXPECT_EQ(file.accelerators[1].modifiers, AcceleratorShift | AcceleratorControl);
    EXPECT_EQ(file.accelerators[2].modifiers, 0);
}

TEST(ResourceFile, BadLinesAreReportedByNumber)
{
    // Many of these sit just past a limit: 65536 for an id or command, 256 for a key or an octal
    // escape (\400), 65 for an icon side. Table 0 and icon side 0 are refused as well.
    const char* lines[] = {
        "strings 1 \"x\"",
        "string \"x\"",
        "string 65536 \"x\"",
        "string -1 \"x\"",
        "string 1x \"x\"",
        "string 1 x",
        "string 1 \"unterminated",
        "string 1 \"bad \\q escape\"",
        "string 1 \"\\400\"",
        "string 1 \"\\x\"",
        "string 1 \"x\" trailing",
        "icon ICON1 icon.ico",
        "icon ICON1 0 1",
        "icon ICON1 65 1",
        "icon 2 2",
        "row \"..\"",  // a row with no icon
        "accelerator 0 39 30025 alt",
        "accelerator 358 256 30025",
        "accelerator 358 39 65536",
        "accelerator 358 39",
        "accelerator 358 39 30025 meta",
        "accelerator 358 39x 30025",
        "menu",
        "menu A B",
        "end",  // no menu open
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        ResourceFile file;
        ResourceError error;
        // The three lines put in front are a comment, a blank and a good entry, so the bad line is
        // the fourth and must be reported as such.
        EXPECT_FALSE(ParseResourceText(std::string("# comment\n\nstring 7 \"fine\"\n") + line + "\n", file, error));
        EXPECT_EQ(error.line, 4);
        EXPECT_FALSE(error.message.empty());
    }
}

TEST(ResourceFile, RepeatedIdNamesBothLines)
{
    ResourceFile file;
    ResourceError error;
    EXPECT_FALSE(ParseResourceText("string 5 \"a\"\nstring 6 \"b\"\nstring 5 \"c\"\n", file, error));
    EXPECT_EQ(error.line, 3);
    // The error stands at the repeat, and the message points back to the first use.
    EXPECT_NE(error.message.find("line 1"), std::string::npos) << error.message;
}

TEST(ResourceFile, IconsTakeTheirRows)
{
    ResourceFile file;
    ResourceError error;
    ASSERT_TRUE(ParseResourceText("icon Icon1 3 2\nrow \".0f\"\n# between rows\nrow \"a9.\"\nstring 1 \"after\"\n"
                                  "icon other 1 1\nrow \"0\"\n",
                                  file, error))
        << error.message;
    ASSERT_EQ(file.icons.size(), 2u);
    EXPECT_EQ(file.icons[0].width, 3);
    EXPECT_EQ(file.icons[0].height, 2);
    // Rows are joined from top to bottom without separators, so the pixel at row y and column x is
    // at y * width + x: row 1, column 0 is index 3, the a.
    EXPECT_EQ(file.icons[0].pixels, ".0fa9.");
    // Names match without case but only as a whole, so "icon" below does not find Icon1. The
    // result points into file.icons and is good only as long as that vector is unchanged.
    EXPECT_EQ(FindResourceIcon(file, "ICON1"), &file.icons[0]);
    EXPECT_EQ(FindResourceIcon(file, "icon"), nullptr);
    EXPECT_EQ(file.strings.size(), 1u);

    const struct {
        const char* text;
        int line;
    } bad[] = {
        {"icon A 2 2\nrow \"..\"\n", 2},  // a row short at the end
        {"icon A 2 1\nrow \"...\"\n", 2},  // too wide
        {"icon A 2 1\nrow \".g\"\n", 2},  // not a pixel
        {"icon A 1 2\nrow \".\"\nstring 1 \"x\"\n", 3},  // an entry before the rows are done
        {"icon A 1 1\nrow \".\"\nicon a 1 1\nrow \".\"\n", 3},
    };
    // The same file is passed to each case and each names its icon A, so icons from an earlier
    // parse must not count as repeats.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(ParseResourceText(c.text, file, error));
        EXPECT_EQ(error.line, c.line);
    }
}

TEST(ResourceFile, CompiledTableFindsById)
{
    // The entries are in ascending order of id, each with its text length. The ids tried below
    // fall before the first entry, in the gaps and after the last one.
    const CompiledString entries[] = {{2, "two", 3}, {5, "five", 4}, {9, "nine", 4}};
    const CompiledStringTable table{entries, 3};
    for (std::uint32_t id : {0u, 1u, 3u, 6u, 10u})
        EXPECT_EQ(FindCompiledString(table, id), nullptr) << id;
    for (const CompiledString& entry : entries)
        EXPECT_EQ(FindCompiledString(table, entry.id), &entry);
}

TEST(ResourceFile, MenusNestTheirPopups)
{
    ResourceFile file;
    ResourceError error;
    ASSERT_TRUE(ParseResourceText("menu Main\n  popup \"&File\"\n    item \"E&xit\" 30015\n    separator\n"
                                  "    popup \"&More\"\n      item \"x\" 0\n    end\n  end\n  item \"Top\" 7\nend\n"
                                  "menu Empty\nend\n",
                                  file, error))
        << error.line << ": " << error.message;
    ASSERT_EQ(file.menus.size(), 2u);
    const std::vector<ResourceMenuEntry>& entries = file.menus[0].entries;
    // A menu is stored as a flat list in which End closes the nearest open Popup. The first End
    // closes More and the second File, so Top is back at the outer level. The end of the menu
    // itself adds no entry, which is why Empty has none.
    const MenuEntryKind kinds[] = {MenuEntryKind::Popup, MenuEntryKind::Item, MenuEntryKind::Separator,
                                   MenuEntryKind::Popup, MenuEntryKind::Item, MenuEntryKind::End,
                                   MenuEntryKind::End,   MenuEntryKind::Item};
    // Stops the test on a different count, since the loop below indexes both arrays with the same
    // i.
    ASSERT_EQ(entries.size(), std::size(kinds));
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].kind, kinds[i]) << i;
    EXPECT_EQ(entries[1].text, "E&xit");
    EXPECT_EQ(entries[1].id, 30015u);
    EXPECT_EQ(entries[7].id, 7u);
    EXPECT_TRUE(file.menus[1].entries.empty());
    EXPECT_EQ(FindResourceMenu(file, "main"), &file.menus[0]);
    EXPECT_EQ(FindResourceMenu(file, "Other"), nullptr);
}

TEST(ResourceFile, BadMenusAreReportedByLine)
{
    const struct {
        const char* text;
        int line;
    } cases[] = {
        {"menu M\n  item \"a\"\nend\n", 2},  // no id
        {"menu M\n  item \"a\" 65536\nend\n", 2},
        {"menu M\n  item \"a\"7\nend\n", 2},
        {"menu M\n  popup \"a\" 7\nend\nend\n", 2},
        {"menu M\n  string 1 \"a\"\nend\n", 2},  // only menu lines inside a menu
        {"menu M\n  popup \"a\"\nend\n", 3},  // the popup closed, the menu not
        {"menu M\nend\nmenu m\nend\n", 3},  // names are compared without case
    };
    // A menu still open when the text runs out is reported at the last line, and a repeated name
    // at the line that opens the second menu.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ResourceFile file;
        ResourceError error;
        EXPECT_FALSE(ParseResourceText(c.text, file, error));
        EXPECT_EQ(error.line, c.line);
        EXPECT_FALSE(error.message.empty());
    }
}

}  // namespace
