// Reading "fonts.dir" and "fonts.ali": the edge cases of both formats and the faults they
// must survive (long fields, bad counts, FIFOs, file names leaving the directory).

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/temporary_directory.h"
#include "tests/windowing/font_fixture.h"
#include "windowing/font_alias_lexer.h"

namespace {

// Loads small generated font directories through FontFileLoadDirectory and checks the status and
// the tables that come back. Most format cases are rows of one table, each written into a
// temporary directory of its own; FIFOs, alias spelling, aliases made from file names and scalable
// entries have tests of their own. Directories that load are given back through
// FontFileDisposeDirectory once their entries have been checked, as those entries belong to the
// loaded directory. The last test skips the loader and feeds a buffer straight to the alias lexer.
// EnableFontScale is global, and one test switches it before each load.
struct DirectoryCase {
    const char* what;
    const char* fontsDir;  // null: no "fonts.dir"
    const char* fontsAli;  // null: no "fonts.ali"
    int status;
    int bitmaps;  // non-scalable entries when Successful
};

std::string Repeat(char c, std::size_t count)
{
    return std::string(count, c);
}

const std::string longField = Repeat('f', 1024) + ".pcf -a-b\n";
// The short first word makes this a well-formed line of two words, so only the 1048576 bytes of
// the second can make the load fail.
const std::string longAlias = "a " + Repeat('w', 1 << 20) + "\n";
// 1019 letters and the four bytes of ".pcf" make a file name of exactly 1023 bytes, the longest
// that the table expects to load.
const std::string field1023 = "1\n" + Repeat('f', 1019) + ".pcf x\n";

// Some rows keep c_str() pointers into the strings above, so those must be defined earlier in this
// file: its globals are initialised in order of definition.
const DirectoryCase directoryCases[] = {
    {"empty alias file, no fonts.dir", nullptr, "", Successful, 0},
    {"no alias file", "0\n", nullptr, MissingAliasFile, 0},
    {"count smaller than the lines", "2\na.pcf -a\nb.pcf -b\nc.pcf -c\nd.pcf -d\ne.pcf -e\n", "", Successful, 5},
    {"blank lines are skipped", "1\n\n\na.pcf font name with spaces\n\n", "", Successful, 1},
    {"a line of one file name takes the next as font name", "1\na.pcf\nnext line\n", "", Successful, 1},
    {"file name without font name at the end", "1\na.pcf -a\nb.pcf\n", "", BadFontPath, 0},
    {"bad first line", "many\na.pcf -a\n", "", BadFontPath, 0},
    {"negative count", "-1\na.pcf -a\n", "", BadFontPath, 0},
    {"huge count", "2000000000\na.pcf -a\n", "", Successful, 1},
    {"unknown suffix", "1\na.ttf -a\n", "", BadFontPath, 0},
    {"suffix in capitals", "1\na.PCF -a\n", "", BadFontPath, 0},
    {"file name of 1024 bytes", longField.c_str(), "", BadFontPath, 0},
    {"file name of 1023 bytes", field1023.c_str(), "", Successful, 1},
    {"file name leaving the directory", "1\n../x.pcf -a\n", "", BadFontPath, 0},
    {"absolute file name", "1\n/etc/x.pcf -a\n", "", BadFontPath, 0},
    {"file name with a backslash", "1\nsub\\x.pcf -a\n", "", BadFontPath, 0},
    {"alias of two words", nullptr, "fixed 6x13\n", Successful, 1},
    {"alias with a quoted name", nullptr, "\"a b\" c\n", Successful, 1},
    {"alias comment lines", nullptr, "! comment\n  ! another\nx y\n", Successful, 1},
    {"alias of one word", nullptr, "lonely\n", BadFontPath, 0},
    {"alias of three words", nullptr, "a b c\n", BadFontPath, 0},
    {"alias last line of one word", nullptr, "a b\nc", BadFontPath, 0},
    {"alias word of a megabyte", nullptr, longAlias.c_str(), BadFontPath, 0},
    {"FILE_NAMES_ALIASES", "1\n6x13.pcf.Z -misc-fixed\n", "FILE_NAMES_ALIASES\n", Successful, 2},
};

class FontDirectories : public FontSystem {
protected:
    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream out(directory_.File(name), std::ios::binary);
        out << text;
    }
    // Takes the directory as an argument instead of using directory_, so that a row can't find
    // files left by the row before.
    static int Load(const TemporaryDirectory& where, const DirectoryCase& c, FontDirectory** loaded)
    {
        // Null leaves the file out, while "" creates an empty one; the expected status depends on
        // the difference. Each temporary stream is closed at the end of its statement, so the text
        // is on disk before the load.
        if (c.fontsDir != nullptr)
            std::ofstream(where.File("fonts.dir"), std::ios::binary) << c.fontsDir;
        if (c.fontsAli != nullptr)
            std::ofstream(where.File("fonts.ali"), std::ios::binary) << c.fontsAli;
        return FontFileLoadDirectory(where.Path().c_str(), loaded);
    }
    TemporaryDirectory directory_;
};

TEST_F(FontDirectories, TableOfCases)
{
    for (const DirectoryCase& c : directoryCases) {
        TemporaryDirectory fresh;
        FontDirectory* loaded = nullptr;
        EXPECT_EQ(Load(fresh, c, &loaded), c.status) << c.what;
        if (c.status == Successful && loaded != nullptr) {
            // Aliases are counted beside bitmaps: the FILE_NAMES_ALIASES row expects 2, its one
            // font and the alias 6x13 made from the file name.
            EXPECT_EQ(loaded->nonScalable.used, c.bitmaps) << c.what;
            // The stored directory ends in a slash, so a file name can be appended to it directly.
            EXPECT_EQ(loaded->directory[std::strlen(loaded->directory) - 1], '/');
        }
        FontFileDisposeDirectory(loaded);
    }
}

TEST_F(FontDirectories, FifosDoNotBlock)
{
    // The FIFO has no writer, so a plain blocking open for reading would hang the test instead of
    // failing it.
    ASSERT_EQ(mkfifo(directory_.File("fonts.dir").c_str(), 0600), 0);
    // With a valid empty alias file present, the FIFO is the one thing left that can make the load
    // fail.
    Write("fonts.ali", "");
    FontDirectory* loaded = nullptr;
    EXPECT_EQ(FontFileLoadDirectory(directory_.Path().c_str(), &loaded), BadFontPath);
    // Both names must go first: mkfifo fails on a path that exists, and a remaining "fonts.dir"
    // FIFO would decide the result again.
    ASSERT_EQ(std::remove(directory_.File("fonts.dir").c_str()), 0);
    ASSERT_EQ(std::remove(directory_.File("fonts.ali").c_str()), 0);
    ASSERT_EQ(mkfifo(directory_.File("fonts.ali").c_str(), 0600), 0);
    // An alias file that is a FIFO counts as missing, not as a malformed one.
    EXPECT_EQ(FontFileLoadDirectory(directory_.Path().c_str(), &loaded), MissingAliasFile);
}

TEST_F(FontDirectories, AliasWordsAreLoweredAndUnquoted)
{
    // After C++ escaping the file holds "My Font" in quotes, and a backslash before the space in
    // the second target. Both spaces therefore stay inside their words, and each line still has
    // two.
    Write("fonts.ali", "\"My Font\" Target\nwo!rd back\\ slash\n");
    FontDirectory* loaded = nullptr;
    ASSERT_EQ(FontFileLoadDirectory(directory_.Path().c_str(), &loaded), Successful);
    ASSERT_EQ(loaded->nonScalable.used, 2);
    EXPECT_STREQ(loaded->nonScalable.entries[0].name.name, "my font");
    EXPECT_STREQ(loaded->nonScalable.entries[0].u.alias.resolved, "target");
    // An exclamation mark inside a word is an ordinary character; it starts a comment only where a
    // word could begin.
    EXPECT_STREQ(loaded->nonScalable.entries[1].name.name, "wo!rd");
    EXPECT_STREQ(loaded->nonScalable.entries[1].u.alias.resolved, "back slash");
    FontFileDisposeDirectory(loaded);
}

TEST_F(FontDirectories, FileNamesAliasesSkipNamesThatExist)
{
    Write("fonts.dir", "2\n6x13.pcf.Z -misc-fixed\n7x14.pcf 7x14\n");
    Write("fonts.ali", "FILE_NAMES_ALIASES\n");
    FontDirectory* loaded = nullptr;
    ASSERT_EQ(FontFileLoadDirectory(directory_.Path().c_str(), &loaded), Successful);
    // Two fonts and one alias: 6x13 is new and becomes an alias of -misc-fixed, while 7x14 is
    // already a font name and gets none.
    ASSERT_EQ(loaded->nonScalable.used, 3);
    char name[] = "6x13";
    // The length is 4, and the last value is the number of hyphens in the name, here 0.
    FontNameRef pattern{name, 4, 0};
    FontEntry* alias = FontFileLookupName(&loaded->nonScalable, &pattern);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->kind, FontEntryAlias);
    EXPECT_STREQ(alias->u.alias.resolved, "-misc-fixed");
    FontFileDisposeDirectory(loaded);
}

TEST_F(FontDirectories, SizedNamesMakeScalableEntriesUnlessScalingIsOff)
{
    const char* line = "1\nf.pcf -misc-fixed-medium-r-normal--12-120-75-75-c-60-iso8859-1\n";
    for (int scale : {0, 1}) {
        TemporaryDirectory fresh;
        std::ofstream(fresh.File("fonts.dir")) << line;
        std::ofstream(fresh.File("fonts.ali")) << "";
        EnableFontScale = scale;
        FontDirectory* loaded = nullptr;
        ASSERT_EQ(FontFileLoadDirectory(fresh.Path().c_str(), &loaded), Successful);
        EXPECT_EQ(loaded->nonScalable.used, 1);
        // The loop value doubles as the expected count: no scalable entry with scaling off, one
        // with it on.
        ASSERT_EQ(loaded->scalable.used, scale);
        if (scale == 1) {
            FontEntry& entry = loaded->scalable.entries[0];
            // Pixel size 12, point size 120 and average width 60 become 0; the resolutions 75-75
            // stay.
            EXPECT_STREQ(entry.name.name, "-misc-fixed-medium-r-normal--0-0-75-75-c-0-iso8859-1");
            ASSERT_EQ(entry.u.scalable.data->instanceCount, 1);
            // The instance points into the bitmap table itself, so that array must not move once
            // the link is made.
            EXPECT_EQ(entry.u.scalable.data->instances[0].bitmap, &loaded->nonScalable.entries[0]);
        }
        FontFileDisposeDirectory(loaded);
    }
    EnableFontScale = 1;
}

TEST(FontAliasLexer, WordsAndEnds)
{
    const char text[] = "a\\ b \"c d\"e wo!rd !comment\n!line\nend\\";
    // The size leaves out the terminating null, so the final backslash is really the last byte of
    // the input.
    FontAliasInput input{text, sizeof text - 1, 0, {}, 0};
    const struct {
        int token;
        // Quoted text joins the letters touching it, giving "c de". Each comment ends as one
        // end-of-line token, and the backslash with nothing after it adds nothing to "end".
        const char* word;
    } expected[] = {{AliasWord, "a b"},   {AliasWord, "c de"}, {AliasWord, "wo!rd"}, {AliasEndOfLine, ""},
                    {AliasEndOfLine, ""}, {AliasWord, "end"},  {AliasEndOfFile, ""}};
    for (const auto& e : expected) {
        EXPECT_EQ(FontFileAliasToken(&input), e.token);
        if (e.token == AliasWord) {
            EXPECT_STREQ(input.word, e.word);
        }
    }
}

}  // namespace
