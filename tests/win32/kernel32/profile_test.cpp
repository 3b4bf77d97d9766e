/*
 * Checks the private profile calls on an ini file on disk: reading strings and numbers, listing
 * names, changing and deleting lines, and choosing the folder a file lives in. The fixture points
 * the data directory into a temporary folder and writes xserver.ini there before each test. Reads
 * go through the calls themselves, while writes are judged by comparing the whole file text, so a
 * disturbed comment or blank also fails.
 */
#include "win32/kernel32/profile.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "tests/win32/kernel32/scratch_directory.h"

using namespace win32;

namespace {

class Profiles : public DataDirectoryTest {
protected:
    void SetUp() override
    {
        // This override replaces the base one, so the base has to be called by hand; without it
        // XSERVER_DATA_DIR would not point at scratch.
        DataDirectoryTest::SetUp();
        scratch.Write("WINDOWS/xserver.ini", "; written by hand\n"
                                             "[XServer]\n"
                                             "DefaultDirectory = \"c:\\ovx\"\n"
                                             "Minus=-5\n"
                                             "Trailing=12abc\n"
                                             "Text=plain text \n"
                                             "\n"
                                             "[Other]\n"
                                             "; keep me\n"
                                             "Key=1\n");
    }
    // Builds the string from the returned count, not from the terminator, so a wrong count shows
    // as a wrong string. A smaller size forces a cut; it must not exceed the 256 bytes of the
    // buffer.
    std::string Read(const char* section, const char* key, const char* fallback, DWORD size = 256,
                     DWORD* count = nullptr)
    {
        char buffer[256] = {};
        const DWORD copied = GetPrivateProfileString(section, key, fallback, buffer, size, "xserver.ini");
        if (count)
            *count = copied;
        return std::string(buffer, copied);
    }
};

TEST_F(Profiles, ReadsValuesAndDefaults)
{
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        DWORD size;
        std::string expected;
    };
    // Size 6 leaves room for five characters and the terminator, so "plain text" comes back as
    // "plain" with a count of 5. A null fallback reads as an empty string.
    const Case cases[] = {
        {"XServer", "DefaultDirectory", " ", 256, "c:\\ovx"},  // quotes dropped
        {"xserver", "defaultdirectory", " ", 256, "c:\\ovx"},  // names without case
        {"XServer", "Text", "", 256, "plain text"},
        {"XServer", "Missing", " ", 256, " "},  // the default as given
        {"XServer", "Text", "", 6, "plain"},  // cut to size - 1
        {"Nowhere", "Text", "d", 256, "d"},
        {"XServer", "Missing", nullptr, 256, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        DWORD count = 0;
        EXPECT_EQ(Read(c.section, c.key, c.fallback, c.size, &count), c.expected);
        EXPECT_EQ(count, c.expected.size());
    }
    char buffer[16];
    EXPECT_EQ(GetPrivateProfileString("XServer", "Text", "none", buffer, sizeof buffer, "missing.ini"), 4u);
    EXPECT_STREQ(buffer, "none");
}

TEST_F(Profiles, ReadsLeadingSignedDecimals)
{
    EXPECT_EQ(static_cast<int>(GetPrivateProfileInt("XServer", "Minus", 7, "xserver.ini")), -5);
    EXPECT_EQ(GetPrivateProfileInt("XServer", "Trailing", 7, "xserver.ini"), 12u);
    // The key exists, so the fallback is not used: text without leading digits reads as 0, where
    // the missing key below gives 7.
    EXPECT_EQ(GetPrivateProfileInt("XServer", "Text", 7, "xserver.ini"), 0u);
    EXPECT_EQ(GetPrivateProfileInt("XServer", "Missing", 7, "xserver.ini"), 7u);
    EXPECT_EQ(static_cast<int>(GetPrivateProfileInt("XServer", "Missing", -1, "nofile.ini")), -1);
}

TEST_F(Profiles, ListsSectionsAndKeys)
{
    char buffer[64];
    DWORD count = GetPrivateProfileString(nullptr, nullptr, "", buffer, sizeof buffer, "xserver.ini");
    // Each name ends in a zero and one more closes the list: 8 + 6 + 1 = 15 bytes. The count
    // leaves out only the last zero, so it is 14.
    EXPECT_EQ(std::string(buffer, count + 1), std::string("XServer\0Other\0\0", 15));
    count = GetPrivateProfileString("Other", nullptr, "", buffer, sizeof buffer, "xserver.ini");
    EXPECT_EQ(std::string(buffer, count + 1), std::string("Key\0\0", 5));
    // A list that does not fit is cut to size - 2, here 4 characters, which leaves room for both
    // closing zeros.
    count = GetPrivateProfileString(nullptr, nullptr, "", buffer, 6, "xserver.ini");
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 6), std::string("XSer\0\0", 6));
}

TEST_F(Profiles, WritesKeepOtherLines)
{
    ASSERT_TRUE(WritePrivateProfileString("xserver", "minus", "3", "xserver.ini"));
    ASSERT_TRUE(WritePrivateProfileString("XServer", "StartSizeX", "10", "xserver.ini"));
    ASSERT_TRUE(WritePrivateProfileString("New", "A", "b", "xserver.ini"));
    // The changed line keeps its place and its spelling of the key, a new key goes ahead of the
    // blank line that ends its section, and a new section is set off by a blank line.
    EXPECT_EQ(scratch.Read("WINDOWS/xserver.ini"), "; written by hand\n"
                                                   "[XServer]\n"
                                                   "DefaultDirectory = \"c:\\ovx\"\n"
                                                   "Minus=3\n"
                                                   "Trailing=12abc\n"
                                                   "Text=plain text \n"
                                                   "StartSizeX=10\n"
                                                   "\n"
                                                   "[Other]\n"
                                                   "; keep me\n"
                                                   "Key=1\n"
                                                   "\n"
                                                   "[New]\n"
                                                   "A=b\n");
}

TEST_F(Profiles, DeletesKeysAndSections)
{
    ASSERT_TRUE(WritePrivateProfileString("XServer", "Trailing", nullptr, "xserver.ini"));
    // A null key deletes the whole section, with the comment inside it. The blank line ahead of
    // [Other] counts as part of the section before and stays.
    ASSERT_TRUE(WritePrivateProfileString("Other", nullptr, nullptr, "xserver.ini"));
    ASSERT_TRUE(WritePrivateProfileString("Other", "Absent", nullptr, "xserver.ini"));
    EXPECT_EQ(scratch.Read("WINDOWS/xserver.ini"), "; written by hand\n"
                                                   "[XServer]\n"
                                                   "DefaultDirectory = \"c:\\ovx\"\n"
                                                   "Minus=-5\n"
                                                   "Text=plain text \n"
                                                   "\n");
    EXPECT_EQ(GetPrivateProfileInt("XServer", "Trailing", 99, "xserver.ini"), 99u);
}

TEST_F(Profiles, CreatesFileInWindowsDirectoryAndByPath)
{
    ASSERT_TRUE(WritePrivateProfileString("XServer", "PassKey0", "63", "lab.ini"));
    EXPECT_EQ(scratch.Read("WINDOWS/lab.ini"), "[XServer]\nPassKey0=63\n");
    EXPECT_FALSE(WritePrivateProfileString("S", "K", "v", "C:\\ovx\\my.ini"));
    EXPECT_EQ(scratch.Read("ovx/my.ini"), "");  // the directory does not exist: nothing written
    // Writing this file makes the folder, so the call that failed above now succeeds: a profile
    // write creates a file but not its directory.
    scratch.Write("ovx/keep", "");
    ASSERT_TRUE(WritePrivateProfileString("S", "K", "v", "C:\\ovx\\my.ini"));
    EXPECT_EQ(scratch.Read("ovx/my.ini"), "[S]\nK=v\n");
}

}  // namespace
