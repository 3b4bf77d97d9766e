// The bridge's text conversions and its choice of property.

#include "shell/clipboard.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/config.h"

namespace {

TEST(ClipboardText, ConversionsBothWays)
{
    struct Case {
        std::string clipboard;  // CF_TEXT bytes, its block's whole size
        std::string lines;  // what the bridge property holds
    };
    const Case toLines[] = {
        {std::string("a\r\nb", 4), "a\nb"},
        {"a\rb", "a\rb"},  // a lone CR is kept
        {"a\r", "a\r"},  // also at the end of the block
        {"a\r\r\nb", "a\r\nb"},  // only the CR before the LF goes
        {std::string("ab\x1A"
                     "cd",
                     5),
         "ab"},  // Ctrl-Z ends the text
        {std::string("ab\0cd", 5), "ab"},  // so does a NUL
        {"abc", "abc"},  // no NUL in the block: its size ends it
        {"", ""},
    };
    for (const Case& c : toLines)
        EXPECT_EQ(CrLfToLines(c.clipboard.data(), c.clipboard.size()), c.lines) << c.clipboard;

    const Case toCrLf[] = {
        {"a\r\nb", "a\nb"},
        {"\r\n\r\n", "\n\n"},
        {"a\r\r\nb", "a\r\nb"},
        {"ab", std::string("ab\0\ncd", 6)},  // the property's text ends at a NUL
        {"", ""},
    };
    for (const Case& c : toCrLf)
        EXPECT_EQ(LinesToCrLf(c.lines.data(), c.lines.size()), c.clipboard) << c.lines;
}

TEST(ClipboardText, SelectionModeNamesTheBridgeProperty)
{
    const int saved = ServerConfig.SelectionMode;
    const struct {
        int mode;
        std::uint32_t atom;
    } cases[] = {{0, 1}, {1, 2}, {2, 9}, {3, 10}, {9, 16}, {10, 9}, {-1, 9}};
    for (const auto& c : cases) {
        ServerConfig.SelectionMode = c.mode;
        EXPECT_EQ(SelectionAtom(), c.atom) << c.mode;
    }
    ServerConfig.SelectionMode = saved;
}

}  // namespace
