// The prepared font directories: each loads with the fonts and aliases the preparation carried
// over from its source, its ".Z" files decode to the source's bytes, the tool refuses alias
// files it cannot carry over, and it prepares again only when the source changed.

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"
#include "tests/windowing/font_fixture.h"
#include "windowing/font_alias_lexer.h"
#include "windowing/fontlib/fontlib.h"

namespace {

// The line of a prepared directory's stamp that begins with `key` and a blank, without them.
std::string StampLineIn(const std::string& path, const std::string& key)
{
    // A stamp that cannot be opened leaves the stream failed, so the loop does not run and the
    // result is empty, the same answer as for a key that is absent.
    std::ifstream in(path + "/fontprep.stamp");
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match at the start of the line alone, which
        // makes this a prefix test. The blank is part of the prefix, so a longer key that begins
        // with the same letters does not match. With the key "carried", the line "carried 2 of 4"
        // gives "2 of 4".
        if (line.rfind(key + " ", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return {};
}

std::string StampLine(const std::string& directory, const std::string& key)
{
    return StampLineIn(PreparedFonts(directory), key);
}

// The source directory the preparation read.
std::string SourceOf(const std::string& directory)
{
    return StampLine(directory, "source");
}

// Reads the number that heads a "fonts.dir" and does not count the entries below it. A file that
// cannot be opened gives 0.
int FontsListed(const std::string& fontsDir)
{
    std::ifstream in(fontsDir);
    int count = 0;
    in >> count;
    return count;
}

std::string Lower(std::string text)
{
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // for which its behaviour is undefined.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The font names of a prepared "fonts.dir", lower-cased as the server keeps them.
std::vector<std::string> PreparedFontNames(const std::string& directory)
{
    std::ifstream in(PreparedFonts(directory + "/fonts.dir"));
    std::string line;
    // The first line holds the number of entries and names no font, so it is dropped.
    std::getline(in, line);
    std::vector<std::string> names;
    while (std::getline(in, line)) {
        // The file name ends at the first blank. The font name is the whole rest of the line,
        // because names such as "-bitstream-courier 10 pitch-..." hold blanks themselves.
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos)
            names.push_back(Lower(line.substr(line.find_first_not_of(' ', blank))));
    }
    return names;
}

// The alias lines (two words) of a prepared "fonts.ali", read with the server's lexer.
int PreparedAliasCount(const std::string& directory)
{
    std::ifstream in(PreparedFonts(directory + "/fonts.ali"), std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    // The input points into `text` without owning it, so the string must outlive the loop.
    FontAliasInput input{text.data(), text.size(), 0, {}, 0};
    int count = 0;
    int words = 0;
    // Words add up until some other token ends the line, which is then counted if it had exactly
    // two. An empty line has none and counts for nothing.
    for (int token = FontFileAliasToken(&input); token != AliasEndOfFile; token = FontFileAliasToken(&input)) {
        if (token == AliasWord) {
            ++words;
            continue;
        }
        count += words == 2;
        words = 0;
    }
    // The end of the file also ends a line: a last alias without a newline is still waiting here
    // with its two words.
    return count + (words == 2);
}

// Returns what the command wrote to its standard output. The exit status is dropped, so callers
// that need it append "echo ok" or "echo status=$?", and callers that want error messages redirect
// them with "2>&1". A pipe that cannot be opened gives an empty string.
std::string RunShell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t got = 0;
        // Appending by length keeps zero bytes, which matters when the output is a decoded font.
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        pclose(pipe);
    }
    return out;
}

std::string Gunzip(const std::string& path)
{
    std::string out;
    gzFile in = gzopen(path.c_str(), "rb");
    char buffer[65536];
    int got = 0;
    // The read gives 0 at the end and a negative number on an error, and both stop the loop. A
    // missing file therefore comes back empty, which callers have to check before they compare.
    while (in != nullptr && (got = gzread(in, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(got));
    if (in != nullptr)
        gzclose(in);
    return out;
}

// Each prepared directory loads with every font and alias the preparation carried over from
// its source, whatever other font packages put into the source.
TEST_F(FontSystem, PreparedDirectoriesLoadTheSourcesFonts)
{
    for (const char* name : {"misc", "75dpi", "Type1"}) {
        ASSERT_FALSE(SourceOf(name).empty()) << name << ": no stamp";
        const std::vector<std::string> names = PreparedFontNames(name);
        // The stamp has the form "2 of 4". With " of " in the prefix, a count of 12 cannot pass
        // for 120.
        EXPECT_EQ(StampLine(name, "carried").rfind(std::to_string(names.size()) + " of ", 0), 0u) << name;
        EXPECT_EQ(FontsListed(PreparedFonts(std::string(name) + "/fonts.dir")), static_cast<int>(names.size()));
        EXPECT_GT(names.size(), 10u) << name;

        FontDirectory* directory = nullptr;
        ASSERT_EQ(FontFileLoadDirectory(PreparedFonts(name).c_str(), &directory), Successful) << name;
        int bitmaps = 0;
        int aliases = 0;
        for (int i = 0; i < directory->nonScalable.used; ++i) {
            bitmaps += directory->nonScalable.entries[i].kind == FontEntryBitmap;
            aliases += directory->nonScalable.entries[i].kind == FontEntryAlias;
        }
        EXPECT_EQ(aliases, PreparedAliasCount(name)) << name;
        // Outline fonts are entered in the scalable table, so the names of "Type1" are looked up
        // there and those of the two bitmap directories in the other table.
        const bool outlines = std::string(name) == "Type1";
        FontTable* table = outlines ? &directory->scalable : &directory->nonScalable;
        // The name reference needs a writable pointer, which the const `names` cannot give, so the
        // loop runs over a copy.
        for (std::string& font : std::vector<std::string>(names)) {
            FontNameRef pattern{font.data(), static_cast<std::int16_t>(font.size()),
                                static_cast<std::int16_t>(
                                    FontFileDashCount(font.data(), static_cast<int>(font.size())))};
            EXPECT_NE(FontFileLookupName(table, &pattern), nullptr) << name << ": " << font;
        }
        // The scalable table holds one entry for each distinct name, so names listed twice are
        // folded by the set before the comparison. Bitmap entries are compared with the full
        // number of lines.
        if (outlines)
            EXPECT_EQ(directory->scalable.used,
                      static_cast<int>(std::set<std::string>(names.begin(), names.end()).size()));
        else
            EXPECT_EQ(bitmaps, static_cast<int>(names.size())) << name;
        FontFileDisposeDirectory(directory);
    }
}

TEST(PreparedFonts, CompressedFilesDecodeToTheSourceBytes)
{
    const std::string directory = PreparedFonts("75dpi");
    const std::string list = RunShell("cd " + directory + " && ls *.pcf.Z");
    std::istringstream files(list);
    std::string file;
    int checked = 0;
    while (files >> file) {
        // Dropping the two characters of ".Z" and adding ".gz" turns "charB08.pcf.Z" into
        // "charB08.pcf.gz", the name in the source directory.
        const std::string original = Gunzip(SourceOf("75dpi") + "/" + file.substr(0, file.size() - 2) + ".gz");
        // Without this check, a source that failed to open and a decode that failed would both be
        // empty and compare equal.
        ASSERT_FALSE(original.empty()) << file;
        // The gzip program reads the ".Z" format as well, so the files are judged by a decoder
        // other than the font library's own.
        EXPECT_EQ(RunShell("gzip -dc " + directory + "/" + file), original) << file;
        ++checked;
    }
    // Ties the files found to the number listed, so a directory where "ls" found nothing cannot
    // pass unless it also lists no fonts.
    EXPECT_EQ(checked, FontsListed(directory + "/fonts.dir"));
}

TEST(PreparedFonts, StreamsDecompressOnlyCapitalZ)
{
    const std::string path = PreparedFonts("75dpi/charB08.pcf.Z");
    const std::string original = Gunzip(SourceOf("75dpi") + "/charB08.pcf.gz");
    FontLibStream* stream = FontFileOpenStream(path.c_str());
    ASSERT_NE(stream, nullptr);
    // The 16 spare bytes let a decoder that yields too much show itself: with a buffer of the
    // exact size, the surplus would go unseen.
    std::string decoded(original.size() + 16, '\0');
    const int got = FontLibReadStream(stream, decoded.data(), static_cast<int>(decoded.size()));
    FontFileCloseStream(stream);
    // A negative result counts as no bytes, so a failed read shows as a mismatch and not as a huge
    // length.
    EXPECT_EQ(decoded.substr(0, static_cast<std::size_t>(got > 0 ? got : 0)), original);

    TemporaryDirectory scratch;
    // The bytes are the same and just the suffix differs, so the name alone decides whether the
    // stream decompresses. Compressed files begin with the byte 0x1f, which the raw read must
    // show.
    const std::string lower = scratch.File("copy.pcf.z");
    ASSERT_EQ(RunShell("cp " + path + " " + lower + " && echo ok"), "ok\n");
    stream = FontFileOpenStream(lower.c_str());
    ASSERT_NE(stream, nullptr);
    char magic[2] = {};
    EXPECT_EQ(FontLibReadStream(stream, magic, 2), 2);
    EXPECT_EQ(magic[0], '\x1f');  // read as it is
    FontFileCloseStream(stream);
}

TEST(FontPrep, RefusesAliasLinesItCannotCarry)
{
    TemporaryDirectory source;
    TemporaryDirectory target;
    std::ofstream(source.File("fonts.dir")) << "0\n";
    // The first line is a proper pair. The second has three words, so it does not name one alias
    // and one target, and the tool has to report it by its text.
    std::ofstream(source.File("fonts.alias")) << "good alias\nthree words here\n";
    const char* build = std::getenv("XSERVER_BUILD_DIR");
    const std::string tool = std::string(build != nullptr ? build : ".") + "/tools/fontprep/fontprep";
    // The error output is merged in and the exit status added as a last line, so one string shows
    // both the complaint and the failure.
    const std::string output =
        RunShell(tool + " " + source.Path() + " " + target.Path() + "/out copy 2>&1; echo status=$?");
    EXPECT_NE(output.find("three words here"), std::string::npos) << output;
    EXPECT_NE(output.find("status=1"), std::string::npos) << output;

    // A comment, a quoted name with a blank inside and the single word FILE_NAMES_ALIASES are all
    // acceptable. The exact comparison below also demands that the tool prints no message.
    std::ofstream(source.File("fonts.alias"), std::ios::trunc) << "! comment\n\"a b\" c\nFILE_NAMES_ALIASES\n";
    EXPECT_EQ(RunShell(tool + " " + source.Path() + " " + target.Path() + "/out copy 2>&1; echo status=$?"),
              "status=0\n");
}

// The tool leaves out what the server cannot read, and prepares again exactly when the source
// changed: a marker left in the target stays while the source stays as it was.
TEST_F(FontSystem, FontPrepPreparesAgainOnlyWhenTheSourceChanged)
{
    TemporaryDirectory source;
    TemporaryDirectory scratch;
    const std::string target = scratch.Path() + "/Type1";
    // The entry that must load is a copy of a real outline font, while "b.t1" and "c.otf" hold a
    // single word each, since the tool is expected to leave them out.
    const std::string font = PreparedFonts("Type1/c0419bt_.pfb");
    ASSERT_EQ(RunShell("cp " + font + " " + source.File("a.pfb") + " && echo t1 > " + source.File("b.t1") +
                       " && echo otf > " + source.File("c.otf") + " && echo ok"),
              "ok\n");
    std::ofstream(source.File("fonts.dir")) << "3\na.pfb -ovx-a-medium-r-normal--0-0-0-0-m-0-iso8859-1\n"
                                            << "b.t1 -ovx-b-medium-r-normal--0-0-0-0-p-0-iso8859-1\n"
                                            << "c.otf -ovx-c-medium-r-normal--0-0-0-0-p-0-iso8859-1\n";
    const char* build = std::getenv("XSERVER_BUILD_DIR");
    const std::string tool = std::string(build != nullptr ? build : ".") + "/tools/fontprep/fontprep " +
                             source.Path() + " " + target + " copy 2>&1; echo status=$?";
    const std::string first = RunShell(tool);
    EXPECT_NE(first.find("leaves out " + source.Path() + "/b.t1"), std::string::npos) << first;
    EXPECT_NE(first.find("leaves out " + source.Path() + "/c.otf"), std::string::npos) << first;
    EXPECT_NE(first.find("status=0"), std::string::npos) << first;
    EXPECT_EQ(FontsListed(target + "/fonts.dir"), 1);
    FontDirectory* directory = nullptr;
    ASSERT_EQ(FontFileLoadDirectory(target.c_str(), &directory), Successful);  // nothing the server refuses
    EXPECT_EQ(directory->scalable.used, 1);
    FontFileDisposeDirectory(directory);

    const std::string marker = target + "/marker";
    // Opens the path afresh at each call, so it reports whether the marker exists at that moment.
    auto marked = [&marker] { return std::ifstream(marker).good(); };
    std::ofstream(marker) << "";
    // The exact output shows that the messages about left-out fonts are not repeated when nothing
    // is prepared.
    EXPECT_EQ(RunShell(tool), "status=0\n");
    EXPECT_TRUE(marked());

    // A font added, an alias file written, a file removed: each prepares again.
    const std::vector<std::string> changes = {
        "cp " + font + " " + source.File("d.pfb") +
            " && echo 'd.pfb -ovx-d-medium-r-normal--0-0-0-0-m-0-iso8859-1' >> " + source.File("fonts.dir"),
        "echo 'ovx-a -ovx-a-medium-r-normal--0-0-0-0-m-0-iso8859-1' > " + source.File("fonts.alias"),
        "rm " + source.File("c.otf")};
    // The changes build on each other. The marker is written anew each time because the
    // preparation before has removed it.
    for (const std::string& change : changes) {
        ASSERT_EQ(RunShell(change + " && echo ok"), "ok\n") << change;
        std::ofstream(marker) << "";
        EXPECT_NE(RunShell(tool).find("status=0"), std::string::npos) << change;
        EXPECT_FALSE(marked()) << change;
    }
    // Of the four lines now in the source's "fonts.dir", those of "a.pfb" and "d.pfb" are carried
    // over.
    EXPECT_EQ(FontsListed(target + "/fonts.dir"), 2);
    EXPECT_EQ(StampLineIn(target, "carried"), "2 of 4");  // c.otf is still listed
}

}  // namespace
