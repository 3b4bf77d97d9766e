// The prepared font directories: each loads with its source's fonts and aliases, its ".Z"
// files decode to the source's bytes, and the tool refuses alias files it cannot carry over.

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temporary_directory.h"
#include "tests/windowing/font_fixture.h"
#include "windowing/fontlib/fontlib.h"

namespace {

const std::string sourceFonts = "/usr/share/fonts/X11/";

int FontsListed(const std::string& fontsDir)
{
    std::ifstream in(fontsDir);
    int count = 0;
    in >> count;
    return count;
}

std::string RunShell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t got = 0;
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
    while (in != nullptr && (got = gzread(in, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(got));
    if (in != nullptr)
        gzclose(in);
    return out;
}

TEST_F(FontSystem, PreparedDirectoriesLoadTheSourcesFonts)
{
    for (const char* name : {"misc", "75dpi", "Type1"}) {
        FontDirectory* directory = nullptr;
        ASSERT_EQ(FontFileLoadDirectory(PreparedFonts(name).c_str(), &directory), Successful) << name;
        int bitmaps = 0;
        int aliases = 0;
        for (int i = 0; i < directory->nonScalable.used; ++i) {
            bitmaps += directory->nonScalable.entries[i].kind == FontEntryBitmap;
            aliases += directory->nonScalable.entries[i].kind == FontEntryAlias;
        }
        const std::string source = sourceFonts + name;
        if (std::string(name) != "Type1") {
            EXPECT_EQ(bitmaps, FontsListed(source + "/fonts.dir")) << name;
            const std::string aliasCount =
                RunShell("grep -cv -e '^!' -e '^[[:space:]]*$' " + source + "/fonts.alias");
            EXPECT_EQ(aliases, std::atoi(aliasCount.c_str())) << name;
        } else {
            EXPECT_EQ(directory->scalable.used, FontsListed(source + "/fonts.dir"));
            EXPECT_EQ(aliases, 0);
        }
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
        const std::string original = Gunzip(sourceFonts + "75dpi/" + file.substr(0, file.size() - 2) + ".gz");
        ASSERT_FALSE(original.empty()) << file;
        EXPECT_EQ(RunShell("gzip -dc " + directory + "/" + file), original) << file;
        ++checked;
    }
    EXPECT_EQ(checked, FontsListed(directory + "/fonts.dir"));
}

TEST(PreparedFonts, StreamsDecompressOnlyCapitalZ)
{
    const std::string path = PreparedFonts("75dpi/charB08.pcf.Z");
    const std::string original = Gunzip(sourceFonts + "75dpi/charB08.pcf.gz");
    FontLibStream* stream = FontFileOpenStream(path.c_str());
    ASSERT_NE(stream, nullptr);
    std::string decoded(original.size() + 16, '\0');
    const int got = FontLibReadStream(stream, decoded.data(), static_cast<int>(decoded.size()));
    FontFileCloseStream(stream);
    EXPECT_EQ(decoded.substr(0, static_cast<std::size_t>(got > 0 ? got : 0)), original);

    TemporaryDirectory scratch;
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
    std::ofstream(source.File("fonts.alias")) << "good alias\nthree words here\n";
    const char* build = std::getenv("XSERVER_BUILD_DIR");
    const std::string tool = std::string(build != nullptr ? build : ".") + "/tools/fontprep/fontprep";
    const std::string output = RunShell(tool + " " + source.Path() + " " + target.Path() + "/out copy 2>&1; echo status=$?");
    EXPECT_NE(output.find("three words here"), std::string::npos) << output;
    EXPECT_NE(output.find("status=1"), std::string::npos) << output;

    std::ofstream(source.File("fonts.alias"), std::ios::trunc) << "! comment\n\"a b\" c\nFILE_NAMES_ALIASES\n";
    EXPECT_EQ(RunShell(tool + " " + source.Path() + " " + target.Path() + "/out copy 2>&1; echo status=$?"), "status=0\n");
}

}  // namespace
