/*
 * Exercises the REGEDIT4 text format in both directions: text is parsed into a tree of roots, keys
 * and values, and the tree is formatted back into text. The parser returns false on bad input and
 * fills in a line number and a message, which the tests print or compare. Accepted value forms,
 * deletion entries and malformed input are covered separately, each on a fresh tree.
 */
#include "win32/advapi32/regedit4.h"

#include <string>

#include <gtest/gtest.h>

using namespace win32::registry;

namespace {

TEST(Regedit4, ParsesEveryValueFormAndRoundTrips)
{
    const std::string text = "REGEDIT4\n"
                             "; a comment\n"
                             "[HKEY_USERS\\.DEFAULT\\Software]\n"
                             "@=\"default\"\n"
                             "\"Dword\" = dword:0000002a\n"
                             "\"Bin\"=hex:01,02,\\\n"
                             "   03,04\n"
                             "\"Multi\"=hex(7):61,00,00\n"
                             "\"Empty\"=hex:\n"
                             "[HKEY_LOCAL_MACHINE\\A\\B]\n";
    Tree tree;
    int line = 0;
    std::string message;
    ASSERT_TRUE(ParseRegedit4(text, tree, line, message)) << line << ": " << message;
    // The lookups spell both names in another case than the text does, so they succeed only if key
    // names match without regard to case.
    const Key* software = tree.roots[Users].FindSubkey(".default")->FindSubkey("SOFTWARE");
    ASSERT_NE(software, nullptr);
    ASSERT_EQ(software->values.size(), 5u);
    // Quoted text is held with its terminating NUL, hence eight bytes for seven letters.
    EXPECT_EQ(software->values[0].data, (std::vector<win32::BYTE>{'d', 'e', 'f', 'a', 'u', 'l', 't', 0}));
    // 0x2a is 42, stored low byte first.
    EXPECT_EQ(software->values[1].data, (std::vector<win32::BYTE>{42, 0, 0, 0}));
    EXPECT_EQ(software->values[2].data, (std::vector<win32::BYTE>{1, 2, 3, 4}));
    EXPECT_EQ(software->values[3].type, 7u);
    EXPECT_TRUE(software->values[4].data.empty());
    EXPECT_NE(tree.roots[LocalMachine].FindSubkey("a")->FindSubkey("b"), nullptr);

    Tree again;
    const std::string formatted = FormatRegedit4(tree);
    ASSERT_TRUE(ParseRegedit4(formatted, again, line, message)) << line << ": " << message;
    // The two formatted texts are compared, not the input, which has a comment, loose spacing and
    // a continued line that formatting need not keep.
    EXPECT_EQ(FormatRegedit4(again), formatted);
}

TEST(Regedit4, ImportDeletionsApply)
{
    Tree tree;
    int line = 0;
    std::string message;
    // Deleting a key that does not exist, as with Never, must not fail the import.
    ASSERT_TRUE(ParseRegedit4("REGEDIT4\n[HKEY_CURRENT_USER\\A\\B]\n\"x\"=\"1\"\n\"y\"=\"2\"\n\"x\"=-\n"
                              "[-HKEY_CURRENT_USER\\A\\B]\n[-HKEY_CURRENT_USER\\Never]\n",
                              tree, line, message))
        << message;
    EXPECT_EQ(tree.roots[CurrentUser].FindSubkey("A")->FindSubkey("B"), nullptr);
}

TEST(Regedit4, RefusesMalformedTextWithItsLine)
{
    struct Case {
        const char* text;
        int line;
    };
    const std::string longName = "REGEDIT4\n[HKEY_USERS\\" + std::string(256, 'k') + "]\n";
    const Case cases[] = {
        {"", 1},
        {"\n\nREGEDIT5\n", 3},
        {"REGEDIT4\n\"A\"=\"outside a key\"\n", 2},
        {"REGEDIT4\n[HKEY_NOWHERE\\A]\n", 2},
        {"REGEDIT4\n[HKEY_USERS\\A\n", 2},
        {"REGEDIT4\n[HKEY_USERS\\A]\n\"A\"=\"unterminated\n", 3},
        {"REGEDIT4\n[HKEY_USERS\\A]\n\"A\"=\"bad \\n escape\"\n", 3},
        {"REGEDIT4\n[HKEY_USERS\\A]\n\"A\"=dword:123456789\n", 3},
        {"REGEDIT4\n[HKEY_USERS\\A]\n\"A\"=hex:1,2\n", 3},
        {"REGEDIT4\n[HKEY_USERS\\A]\n\"A\"=hex:01,\\\n02,\n", 3},
        {"REGEDIT4\n[HKEY_USERS\\A]\n\"A\"=hex(zz):01\n", 3},
        {"REGEDIT4\n[HKEY_USERS\\A]\n\"A\"=\"x\" trailing\n", 3},
        {"REGEDIT4\n[HKEY_USERS\\A]\nplain words\n", 3},
        {"REGEDIT4\n[-HKEY_USERS]\n", 2},
        {longName.c_str(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Tree tree;
        int line = 0;
        std::string message;
        EXPECT_FALSE(ParseRegedit4(c.text, tree, line, message));
        EXPECT_EQ(line, c.line);
        EXPECT_FALSE(message.empty());
    }
}

}  // namespace
