/*
 * Checks how the colour database is parsed and how names are found in it. A test sets rgbFilePath
 * to a path without its ".txt" extension, has InitOsLayer load the file, and then queries the
 * result through Lookup or Entry. The loaded table is global and outlives a test, so the fixture
 * resets it before and after each one. The last test checks the Latin-1 lowering by itself.
 */
#include "server/os/color_database.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "server/os/latin1.h"
#include "tests/server/trace_capture.h"
#include "tests/support/temporary_directory.h"

namespace {

struct Rgb {
    std::uint16_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

// Lets a failed comparison print the three values instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << c.red << ", " << c.green << ", " << c.blue;
}

// Passes the name with its length, so a name with a zero byte inside reaches the look-up whole.
bool Lookup(const std::string& name, Rgb& colour)
{
    return LookupNamedColor(nullptr, name.data(), static_cast<std::uint32_t>(name.size()), &colour.red, &colour.green,
                            &colour.blue);
}

// Gives the entry itself, so a test can tell whether two spellings lead to the same one.
ColorDatabaseEntry* Entry(const std::string& name)
{
    return FindColorEntry(name.data(), static_cast<std::uint32_t>(name.size()), false);
}

void SetPath(const std::string& path)
{
    std::snprintf(rgbFilePath, sizeof rgbFilePath, "%s", path.c_str());
}

class ColorDatabase : public testing::Test {
protected:
    TemporaryDirectory directory;

    void SetUp() override { ResetColorDatabase(); }
    void TearDown() override { ResetColorDatabase(); }

    // Writes <name>.txt and answers the database path for it, without the extension.
    std::string WriteDatabase(const std::string& name, const std::string& text)
    {
        directory.Write(name + ".txt", text);
        return directory.File(name);
    }
};

TEST_F(ColorDatabase, DebianDatabase)
{
    if (!std::filesystem::exists("/usr/share/X11/rgb.txt"))
        GTEST_SKIP() << "x11-common's rgb.txt is not installed";
    SetPath("/usr/share/X11/rgb");
    InitOsLayer();
    ASSERT_TRUE(colorDatabaseLoaded);
    Rgb snow{};
    ASSERT_TRUE(Lookup("snow", snow));
    // Each 8-bit value is widened to 16 bits by multiplying by 257: 255 becomes 65535 and 250
    // becomes 64250.
    EXPECT_EQ(snow, (Rgb{65535, 64250, 64250}));
    ASSERT_NE(Entry("red"), nullptr);
    EXPECT_EQ(Entry("Red"), Entry("red"));
    EXPECT_EQ(Entry("RED"), Entry("red"));
    ASSERT_NE(Entry("light blue"), nullptr);
    ASSERT_NE(Entry("lightblue"), nullptr);
    // Case is ignored but spaces are not, so these are two separate entries.
    EXPECT_NE(Entry("light blue"), Entry("lightblue"));
    Rgb none{};
    EXPECT_FALSE(Lookup("no such colour", none));
}

TEST_F(ColorDatabase, FixtureLinesAndTheirMessages)
{
    const std::string longName(700, 'x');
    const std::string base = WriteDatabase("fixture", "! a comment\n"
                                                      "# another\n"
                                                      "\n"
                                                      "255 250 250\t\tsnow\n"
                                                      "1 2 3 \xC9"
                                                      "cole\n"
                                                      "4 5 6 \xD7times\n"
                                                      "256 0 0 too red\n"
                                                      "oneword\n"
                                                      "10 20 30 twice\n"
                                                      "40 50 60 twice\n"
                                                      "128 0 255 light  grey \n"
                                                      "7 8 9 crlf\r\n"
                                                      "1 1 1 " +
                                                          longName + "\n");
    SetPath(base);
    TraceCapture trace;
    InitOsLayer();
    const std::string text = trace.Text();
    ASSERT_TRUE(colorDatabaseLoaded);

    const std::string path = base + ".txt";
    EXPECT_NE(text.find("Value for \"too red\" out of range: " + path + ":7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Syntax Error: " + path + ":8\n"), std::string::npos) << text;
    // The long line is read as a first part of 511 characters and a rest; only the rest is
    // a syntax error, and nothing else is reported.
    EXPECT_NE(text.find("Syntax Error: " + path + ":14\n"), std::string::npos) << text;
    std::size_t messages = 0;
    for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1))
        ++messages;
    EXPECT_EQ(messages, 3u) << text;

    // Of two lines with the same name the later wins, so "twice" is 40 50 60 times 257. Inner and
    // trailing spaces belong to the name, as in "Light  Grey ". 0xD7 is the multiplication sign
    // and has no other case, so 0xF7 does not find it. The long name is stored with 505
    // characters, the 511 read less the 6 of "1 1 1 ".
    const struct {
        std::string name;
        bool found;
        Rgb colour;
    } cases[] = {
        {"snow", true, {65535, 64250, 64250}},
        {"\xE9"
         "cole",
         true,
         {257, 514, 771}},
        {"\xC9"
         "COLE",
         true,
         {257, 514, 771}},
        {"\xD7times", true, {1028, 1285, 1542}},
        {"\xD7TIMES", true, {1028, 1285, 1542}},
        {"\xF7times", false, {}},
        {"too red", false, {}},
        {"oneword", false, {}},
        {"twice", true, {10280, 12850, 15420}},
        {"Light  Grey ", true, {32896, 0, 65535}},
        {"light grey", false, {}},
        {"crlf", true, {1799, 2056, 2313}},
        {longName.substr(0, 511 - 6), true, {257, 257, 257}},
        {longName, false, {}},
        {std::string("snow\0", 5), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rgb colour{};
        EXPECT_EQ(Lookup(c.name, colour), c.found);
        // For a name that is not found only the result is checked, not what is left in the colour.
        if (c.found) {
            EXPECT_EQ(colour, c.colour);
        }
    }
}

TEST_F(ColorDatabase, LoadedOncePerProcessOnceItSucceeds)
{
    const std::string missing = directory.File("missing");
    SetPath(missing);
    {
        TraceCapture trace;
        InitOsLayer();
        EXPECT_NE(trace.Text().find("Couldn't open RGB_DB <" + missing + ">\n"), std::string::npos);
    }
    // A failed load leaves the flag unset, which is why the next InitOsLayer tries again.
    EXPECT_FALSE(colorDatabaseLoaded);
    Rgb colour{};
    EXPECT_FALSE(Lookup("first", colour));

    SetPath(WriteDatabase("first", "1 2 3 first\n"));
    InitOsLayer();
    EXPECT_TRUE(colorDatabaseLoaded);
    EXPECT_TRUE(Lookup("first", colour));

    // Gives "first" other values as well, so a second load would show as 1028, 1285, 1542 instead
    // of the 257, 514, 771 expected below.
    SetPath(WriteDatabase("second", "4 5 6 first\n7 8 9 second\n"));
    InitOsLayer();
    EXPECT_FALSE(Lookup("second", colour));
    ASSERT_TRUE(Lookup("first", colour));
    EXPECT_EQ(colour, (Rgb{257, 514, 771}));
}

TEST(Latin1, LowersLettersOnly)
{
    // The extra byte is for the terminator written after the 256 characters.
    char all[257];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i == 0 ? 'A' : i);
    char lowered[257];
    CopyLatin1Lowered(lowered, all, 256);
    EXPECT_EQ(lowered[256], '\0');
    for (int i = 1; i < 256; ++i) {
        // Capitals are A to Z and 0xC0 to 0xDE without 0xD7, and each lies 0x20 below its small
        // letter: 0xC9 becomes 0xE9. Index 0 holds an "A" in place of the zero byte, so the loop
        // starts at 1.
        const bool letter = (i >= 'A' && i <= 'Z') || (i >= 0xC0 && i <= 0xDE && i != 0xD7);
        EXPECT_EQ(static_cast<unsigned char>(lowered[i]), letter ? i + 0x20 : i) << i;
    }
    CopyLatin1Lowered(all, all, 256);  // in place
    EXPECT_EQ(std::string(all, 256), std::string(lowered, 256));
}

}  // namespace
