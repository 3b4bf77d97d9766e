// Opening sized names through the prepared directories: bitmaps recorded as instances, the
// library's scalers, instances kept for reuse, other directories' bitmaps, aliases that carry
// sizes, sized listings, and the streams of font files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/open_descriptors.h"
#include "tests/support/temporary_directory.h"
#include "tests/windowing/font_fixture.h"
#include "windowing/font_list.h"
#include "windowing/fontlib/fontlib.h"

namespace {

// The zeros in the size fields make this the name of a scalable font. The family holds blanks, so
// an alias file has to put the name in quotes.
constexpr const char* Courier0 = "-bitstream-courier 10 pitch-medium-r-normal--0-0-0-0-m-0-iso8859-1";

void Copy(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// Gives the tests two ways to open a font. OpenIn asks one element of the font path directly, and
// the test releases what it gets. OpenFontNamed goes through the server, which files the font as a
// resource of the client. Elements are numbered in the order of the string given to UsePath, from
// 0.
class ScaledOpens : public FontSystem {
protected:
    void SetUp() override
    {
        // The base sets up the state that the next line adds a client to, so it has to run first.
        FontSystem::SetUp();
        client_ = state_->AddClient(1);
    }
    // A failed assertion here returns from this helper and not from the test that called it.
    void UsePath(const std::string& path) { ASSERT_EQ(SetFontPathFromString(path.c_str()), 0); }
    FontPathElement* Element(int index) { return FontPathList[index]; }
    // The cast holds for the elements these tests use, which are all font directories.
    FontDirectory* DirectoryOf(int index) { return static_cast<FontDirectory*>(Element(index)->privateData); }
    // FontFileOpenFont of the element; Successful leaves the font in `font`.
    int OpenIn(int index, const std::string& name, FontRecord** font, char** alias = nullptr)
    {
        // Stands in when the caller passes no place for an alias. A name that turns out to be an
        // alias then still shows in the result, as FontNameAlias in place of Successful.
        char* aliasName = nullptr;
        *font = nullptr;
        // This bypasses the server's OpenFont, so no resource owns the font. Whoever opens one has
        // to give it back through FontFileReleaseFont, with the element that the font belongs to.
        return FontFileOpenFont(client_, Element(index), 0, name.data(), static_cast<int>(name.size()), FontFormat,
                                FontFormatMask, 0, font, alias != nullptr ? alias : &aliasName, nullptr);
    }
    FontRecord* OpenFontNamed(const std::string& name, std::uint32_t id)
    {
        // A failed open does not stop here. The lookup then finds nothing under the id, and the
        // caller gets null to check.
        EXPECT_EQ(OpenFont(client_, id, 0, static_cast<int>(name.size()), name.data()), 0);
        return static_cast<FontRecord*>(LookupResourceByType(id, ResourceTypeFont));
    }
    // Finds the entry of a scalable font by its name with zero sizes, to look at its instances or
    // to compare it with a font's elementPrivate. An unknown name gives null.
    FontEntry* Scalable(int index, const char* zeroName)
    {
        std::string name = zeroName;
        // A full font name has 14 dashes, and the reference carries that count beside the text and
        // its length. The text is copied first because the reference needs a writable pointer.
        FontNameRef pattern{name.data(), static_cast<std::int16_t>(name.size()), 14};
        return FontFileLookupName(&DirectoryOf(index)->scalable, &pattern);
    }
    ClientRecord* client_ = nullptr;
};

constexpr const char* Fixed0 = "-misc-fixed-medium-r-semicondensed--0-0-75-75-c-0-iso8859-1";

TEST_F(ScaledOpens, SizedNamesOpenBitmapsScaledFontsAndKeptInstances)
{
    UsePath(PreparedFonts("misc") + "," + PreparedFonts("Type1"));
    // A width of 0 matches no bitmap name, only the instance recorded from "fonts.dir".
    FontRecord* bitmap = nullptr;
    // The first open finds a real bitmap: its path is the file "6x13-ISO8859-1.pcf", and its
    // private entry is of the bitmap kind, not the scalable one.
    ASSERT_EQ(OpenIn(0, "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-0-iso8859-1", &bitmap), Successful);
    ASSERT_NE(FontFilePathText(bitmap), nullptr);
    EXPECT_NE(std::strstr(FontFilePathText(bitmap), "/6x13-ISO8859-1.pcf"), nullptr);
    EXPECT_EQ(static_cast<FontEntry*>(bitmap->elementPrivate)->kind, FontEntryBitmap);
    FontRecord* again = nullptr;
    ASSERT_EQ(OpenIn(0, "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-0-iso8859-1", &again), Successful);
    EXPECT_EQ(again, bitmap);  // the instance's bitmap entry holds it now
    // Both opens returned the same record, so it is released once, through `bitmap`.
    FontFileReleaseFont(Element(0), bitmap);

    FontRecord* scaled = nullptr;
    // The pixel size of 26 is twice that of the 6x13 bitmap, and the stars leave the point size
    // and the width open. The result is scaled, which shows in its private entry: it is the
    // scalable entry itself, unlike the bitmap above.
    ASSERT_EQ(OpenIn(0, "-misc-fixed-medium-r-semicondensed--26-*-75-75-c-*-iso8859-1", &scaled), Successful);
    // Ascent and descent together make the pixel height that was asked for.
    EXPECT_EQ(scaled->info.fontAscent + scaled->info.fontDescent, 26);
    EXPECT_EQ(scaled->element, Element(0));
    FontEntry* fixed = Scalable(0, Fixed0);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(scaled->elementPrivate, fixed);
    FontFileReleaseFont(Element(0), scaled);

    FontEntry* courier = Scalable(1, Courier0);
    ASSERT_NE(courier, nullptr);
    // The count is compared with its value at this point, so the test does not depend on how many
    // instances were recorded before.
    const int before = courier->u.scalable.data->instanceCount;
    FontRecord* first = nullptr;
    FontRecord* second = nullptr;
    const std::string courier20 = "-bitstream-courier 10 pitch-medium-r-normal--20-0-0-0-m-0-iso8859-1";
    ASSERT_EQ(OpenIn(1, courier20, &first), Successful);
    EXPECT_EQ(courier->u.scalable.data->instanceCount, before + 1);
    ASSERT_EQ(OpenIn(1, courier20, &second), Successful);
    EXPECT_EQ(second, first);  // rendered once: the second open found the instance
    EXPECT_EQ(courier->u.scalable.data->instanceCount, before + 1);
    FontFileReleaseFont(Element(1), first);
    // The instance goes when its font is released, so a later open of this size would have to
    // render again.
    EXPECT_EQ(courier->u.scalable.data->instanceCount, before);  // forgotten with its font
}

// A directory with only the scalable form of 6x13 asks the bitmap sources first.
TEST_F(ScaledOpens, AnotherDirectorysInstanceComesBeforeTheScaler)
{
    TemporaryDirectory own;
    Copy(PreparedFonts("misc/6x13-ISO8859-1.pcf"), own.File("6x13.pcf"));
    // The bitmap is listed under its name with zero sizes alone, so this directory has a scalable
    // entry for it but no recorded instance of size 13.
    std::ofstream(own.File("fonts.dir")) << "1\n6x13.pcf " << Fixed0 << "\n";
    std::ofstream(own.File("fonts.ali")) << "";
    UsePath(own.Path() + "," + PreparedFonts("misc"));
    // Both directories must have been accepted, since the test goes on to use the element at index
    // 1.
    ASSERT_EQ(FontPathCount, 2);
    FontRecord* font = nullptr;
    // The request goes to element 0, but the font that comes back belongs to element 1, where the
    // bitmap is recorded with its size. It is therefore released through element 1 below.
    ASSERT_EQ(OpenIn(0, "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-0-iso8859-1", &font), Successful);
    EXPECT_EQ(font->element, Element(1));
    ASSERT_NE(FontFilePathText(font), nullptr);
    EXPECT_EQ(std::string(FontFilePathText(font)).rfind(PreparedFonts("misc"), 0), 0u);
    FontFileReleaseFont(Element(1), font);
}

// An alias from a scalable name to one whose pixel size is the matrix [2 0 0 2] opens twice
// the requested size.
TEST_F(ScaledOpens, AliasToPixelMatrixDoublesTheSize)
{
    TemporaryDirectory own;
    // The directory holds an alias file and no fonts. The target is quoted because of the blanks
    // in its family name and in the matrix.
    std::ofstream(own.File("fonts.ali"))
        << "-ovx-courier-medium-r-normal--0-0-0-0-m-0-iso8859-1 "
           "\"-bitstream-courier 10 pitch-medium-r-normal--[2 0 0 2]-0-0-0-m-0-iso8859-1\"\n";
    UsePath(own.Path() + "," + PreparedFonts("Type1"));
    FontRecord* none = nullptr;
    char* alias = nullptr;
    // Asked directly, the element opens nothing and answers with the target's name, into which the
    // requested size has been worked: 10 times [2 0 0 2] gives [20 0 0 20].
    ASSERT_EQ(OpenIn(0, "-ovx-courier-medium-r-normal--10-0-0-0-m-0-iso8859-1", &none, &alias), FontNameAlias);
    ASSERT_NE(alias, nullptr);
    FontScalableValues carried{};
    // The parser takes a writable buffer, so the name is copied before it is read.
    std::string text = alias;
    ASSERT_TRUE(FontLibParseXLFD(text.data(), &carried, FontLibParseOnly)) << alias;
    // The pixel size must still be written as a matrix, and not as the plain number 20.
    EXPECT_EQ(carried.valuesSupplied & PixelSizeMask, PixelSizeArray) << alias;
    // The values have been through text, so they are compared with some tolerance.
    EXPECT_NEAR(carried.pixelMatrix[0], 20, 0.5) << alias;
    EXPECT_NEAR(carried.pixelMatrix[3], 20, 0.5) << alias;

    // Here the server follows the alias to the end. A font opened by name at size 20 must have the
    // same ascent, descent and widest character.
    FontRecord* viaAlias = OpenFontNamed("-ovx-courier-medium-r-normal--10-0-0-0-m-0-iso8859-1", client_->idBase + 1);
    FontRecord* direct =
        OpenFontNamed("-bitstream-courier 10 pitch-medium-r-normal--20-0-0-0-m-0-iso8859-1", client_->idBase + 2);
    ASSERT_NE(viaAlias, nullptr);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(viaAlias->info.fontAscent, direct->info.fontAscent);
    EXPECT_EQ(viaAlias->info.fontDescent, direct->info.fontDescent);
    EXPECT_EQ(viaAlias->info.maxBounds.characterWidth, direct->info.maxBounds.characterWidth);
}

// Listing a 14-dash pattern of pixel size 12: bitmap names, then sized scalable names, then
// sized names of aliases to scalable names.
TEST_F(ScaledOpens, SizedListingOrder)
{
    // The directory holds one font of each kind the listing has to order: a bitmap, an outline and
    // an alias to that outline.
    TemporaryDirectory own;
    Copy(PreparedFonts("misc/6x12-ISO8859-1.pcf"), own.File("6x12.pcf"));
    Copy(PreparedFonts("Type1/c0419bt_.pfb"), own.File("c0419bt_.pfb"));
    std::ofstream(own.File("fonts.dir"))
        << "2\n6x12.pcf -misc-fixed-medium-r-semicondensed--12-110-75-75-c-60-iso8859-1\n"
        << "c0419bt_.pfb " << Courier0 << "\n";
    std::ofstream(own.File("fonts.ali"))
        << "-ovx-courier-medium-r-normal--0-0-0-0-m-0-iso8859-1 \"" << Courier0 << "\"\n";
    UsePath(own.Path());
    FontNameList* names = FontLibMakeNameList(0);
    // The number stands in the seventh field, the pixel size, and stars fill the others.
    const std::string pattern = "-*-*-*-*-*-*-12-*-*-*-*-*-*-*";
    // The limit of 100 names is far above what this small directory needs, so it should not cut
    // the listing short.
    ASSERT_EQ(FontFileCollectNames(client_, Element(0), pattern.data(), static_cast<int>(pattern.size()), 100, names,
                                   1),
              Successful);
    int bitmap = -1;
    int courier = -1;
    int alias = -1;
    // Notes the first place of each kind. The tests against 0 matter: the alias is followed by its
    // target, which begins just like the outline's own name and would otherwise overwrite
    // `courier`.
    for (int i = 0; i < names->count; ++i) {
        const std::string name = names->names[i];
        if (name == "-misc-fixed-medium-r-semicondensed--12-110-75-75-c-60-iso8859-1" && bitmap < 0)
            bitmap = i;
        if (name.rfind("-bitstream-courier 10 pitch-medium-r-normal--12-", 0) == 0 && courier < 0)
            courier = i;
        if (name.rfind("-ovx-courier-medium-r-normal--12-", 0) == 0 && alias < 0) {
            alias = i;
            EXPECT_LT(names->lengths[i], 0);  // an alias, followed by its sized target
            // The target is read from the next place, so the list must reach that far.
            ASSERT_LT(i + 1, names->count);
            EXPECT_EQ(std::string(names->names[i + 1]).rfind("-bitstream-courier 10 pitch-medium-r-normal--12-", 0), 0u)
                << names->names[i + 1];
        }
    }
    // The three checks also prove that each name was found. Once `bitmap` is at least 0, a
    // `courier` or `alias` still at -1 fails the comparison.
    EXPECT_GE(bitmap, 0);
    EXPECT_GT(courier, bitmap);
    EXPECT_GT(alias, courier);
    FontLibFreeNameList(names);
}

// Fonts of every kind opened and listed, then left to the end of the generation: the
// sanitizer build finds nothing left over.
TEST_F(ScaledOpens, AGenerationOfScaledFontsEndsClean)
{
    UsePath(PreparedFonts("misc") + "," + PreparedFonts("75dpi") + "," + PreparedFonts("Type1"));
    std::uint32_t id = client_->idBase;
    // The ids start one above the client's base. None of the fonts is released here, as that is
    // what the end of the generation has to do.
    for (const char* name : {"fixed", "-misc-fixed-medium-r-semicondensed--26-*-75-75-c-*-iso8859-1",
                             "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-0-iso8859-1",
                             "-adobe-courier-medium-r-normal--17-*-75-75-m-*-iso8859-1",
                             "-bitstream-courier 10 pitch-medium-r-normal--20-0-0-0-m-0-iso8859-1"})
        EXPECT_NE(OpenFontNamed(name, ++id), nullptr) << name;
    const std::string pattern = "-*-*-*-*-*-*-17-*-*-*-*-*-*-*";
    EXPECT_EQ(ListFonts(client_, pattern.data(), static_cast<int>(pattern.size()), 1000), 0);
    // This call takes the length before the pattern, while ListFonts above takes the pattern
    // first.
    EXPECT_EQ(StartListFontsWithInfo(client_, static_cast<int>(pattern.size()), pattern.data(), 1000), 0);
    EXPECT_EQ(StartListFontsWithInfo(client_, 1, "*", 50), 0);
}

// Names are carried into a buffer of MaxFontNameLength bytes and a terminator; a longer
// target, or an alias with sizes of its own, passes unchanged.
TEST(CarryScaleToAlias, LongTargetsAndSizedAliasesPassUnchanged)
{
    const std::string zeroAlias = "-ovx-a-medium-r-normal--0-0-0-0-m-0-iso8859-1";
    std::string matrix =
        "-ovx-" + std::string(MaxFontNameLength, 'b') + "-medium-r-normal--[2 0 0 2]-0-0-0-m-0-iso8859-1";
    // Erasing starts behind "-ovx-", at position 5, and takes letters from the long family name
    // alone. The fixed parts are 52 characters long, so 51 letters go and MaxFontNameLength + 1
    // characters stay.
    matrix.erase(5, matrix.size() - MaxFontNameLength - 1);  // exactly one byte too long
    ASSERT_EQ(matrix.size(), static_cast<std::size_t>(MaxFontNameLength) + 1);
    FontScalableValues values{};
    values.valuesSupplied = PixelSizeScalar;
    // The first and last values of the matrix are the horizontal and vertical scale, so this is a
    // plain size of 10 pixels.
    values.pixelMatrix[0] = values.pixelMatrix[3] = 10;
    const char* out = nullptr;
    EXPECT_TRUE(FontFileCarryScaleToAlias(zeroAlias.data(), static_cast<int>(zeroAlias.size()), matrix.c_str(), &out,
                                          &values));
    // The pointers are compared, not the texts: an unchanged target is handed back itself and not
    // as a copy.
    EXPECT_EQ(out, matrix.c_str());

    // The target is short enough and has a matrix, so the alias decides. With a 10 in its pixel
    // size it passes the target through, and with zeros it takes the requested size.
    const std::string target = "-ovx-b-medium-r-normal--[2 0 0 2]-0-0-0-m-0-iso8859-1";
    const std::string sizedAlias = "-ovx-a-medium-r-normal--10-0-0-0-m-0-iso8859-1";
    EXPECT_TRUE(FontFileCarryScaleToAlias(sizedAlias.data(), static_cast<int>(sizedAlias.size()), target.c_str(), &out,
                                          &values));
    EXPECT_EQ(out, target.c_str());
    EXPECT_TRUE(FontFileCarryScaleToAlias(zeroAlias.data(), static_cast<int>(zeroAlias.size()), target.c_str(), &out,
                                          &values));
    EXPECT_NE(out, target.c_str());
    // The parser needs a writable buffer, so the carried name is copied out first. The size of 10
    // times the matrix [2 0 0 2] gives 20 on the diagonal and leaves the rest at 0.
    std::string carried = out;
    FontScalableValues parsed{};
    ASSERT_TRUE(FontLibParseXLFD(carried.data(), &parsed, FontLibParseOnly)) << carried;
    EXPECT_EQ(parsed.valuesSupplied & PixelSizeMask, PixelSizeArray) << carried;
    EXPECT_NEAR(parsed.pixelMatrix[0], 20, 0.5) << carried;
    EXPECT_NEAR(parsed.pixelMatrix[3], 20, 0.5) << carried;
    EXPECT_EQ(parsed.pixelMatrix[1], 0) << carried;
}

TEST(FontFileStreams, CreatedFilesRefuseLinksAndStayPrivate)
{
    TemporaryDirectory scratch;
    const std::string victim = scratch.File("victim");
    std::ofstream(victim) << "keep";
    const std::string planted = scratch.File("planted");
    // The link stands where the stream wants to create its file. Following it would empty or
    // overwrite the file it points to, so the call must fail and the text "keep" must survive.
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    EXPECT_EQ(FontFileCreateStream(planted.c_str()), nullptr);
    std::ifstream kept(victim);
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "keep");
    // Opening a pipe normally waits for the other end, and here nobody holds it. Both calls have
    // to refuse it and return.
    ASSERT_EQ(mkfifo(scratch.File("fifo").c_str(), 0600), 0);
    EXPECT_EQ(FontFileCreateStream(scratch.File("fifo").c_str()), nullptr);
    EXPECT_EQ(FontFileOpenStream(scratch.File("fifo").c_str()), nullptr);

    const std::string made = scratch.File("made.pcf");
    // The old text has 27 characters and the new one 7, so a file that was not emptied first would
    // show the remainder behind "written".
    std::ofstream(made) << "an older and longer content";
    // With the mask at 0, the process takes no permission bits away, so the file's mode depends on
    // the creating call alone. The former mask is put back straight after.
    const mode_t old = umask(0);
    FontLibStream* stream = FontFileCreateStream(made.c_str());
    umask(old);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(FontLibWriteStream(stream, "written", 7), 7);
    EXPECT_TRUE(FontFileCloseStream(stream));
    std::ifstream back(made);
    std::getline(back, content);
    EXPECT_EQ(content, "written");
    // An existing file keeps its mode when it is opened again. It has to go first, so that the
    // next call creates it and sets the mode checked below.
    std::remove(made.c_str());
    umask(0);
    stream = FontFileCreateStream(made.c_str());
    umask(old);
    ASSERT_NE(stream, nullptr);
    FontFileCloseStream(stream);
    struct stat status {};
    ASSERT_EQ(stat(made.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A stream owns its descriptor to its close, whichever way it reads or writes: the font
// export makes one for every font it writes.
TEST(FontFileStreams, ClosingAStreamClosesItsDescriptor)
{
    TemporaryDirectory scratch;
    const std::string plain = scratch.File("plain.pcf");
    std::ofstream(plain) << "plain bytes";
    // The openers capture `scratch` and `plain` by reference, and both outlive the loop that calls
    // them.
    const struct {
        const char* kind;
        std::function<FontLibStream*()> open;
    } streams[] = {
        {"written", [&] { return FontFileCreateStream(scratch.File("made.fon").c_str()); }},
        {"read", [&] { return FontFileOpenStream(plain.c_str()); }},
        {"decompressed", [] { return FontFileOpenStream(PreparedFonts("75dpi/charB08.pcf.Z").c_str()); }},
    };
    for (const auto& stream : streams) {
        const int before = OpenDescriptors();
        // Eight rounds make a descriptor lost at each close plain: the count would be 8 higher at
        // the end.
        for (int round = 0; round < 8; ++round) {
            FontLibStream* opened = stream.open();
            ASSERT_NE(opened, nullptr) << stream.kind;
            char bytes[4] = {'a', 'b', 'c', 'd'};
            // The kind decides the direction, since a stream made for writing is not read from.
            if (std::strcmp(stream.kind, "written") == 0)
                EXPECT_EQ(FontLibWriteStream(opened, bytes, 4), 4);
            else
                EXPECT_EQ(FontLibReadStream(opened, bytes, 4), 4) << stream.kind;
            FontFileCloseStream(opened);
        }
        EXPECT_EQ(OpenDescriptors(), before) << stream.kind;
    }
    std::ifstream written(scratch.File("made.fon"));
    std::string content;
    written >> content;
    // The same file was created eight times. Four bytes and not 32 show that each round started
    // from an empty file.
    EXPECT_EQ(content, "abcd");
}

// A write stream keeps its last bytes until its close, so only the close can tell that they
// never reached the file: a device that takes nothing accepts every write into the buffer and
// fails the close, while a file that took everything passes it.
TEST(FontFileStreams, TheCloseTellsWhetherTheLastBytesReachedTheFile)
{
    // The device accepts an open, but every write to it fails as if the disk were full. Systems
    // without it skip the test.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full";
    // The stream takes over the descriptor, so the test closes the stream and does not call close
    // itself.
    FontLibStream* refused = FontLibCreateStream(full);
    ASSERT_NE(refused, nullptr);
    // The write reports all ten bytes as taken, although none of them can reach the device.
    EXPECT_EQ(FontLibWriteStream(refused, "lost bytes", 10), 10);
    EXPECT_FALSE(FontLibCloseStream(refused));

    TemporaryDirectory scratch;
    const std::string path = scratch.File("whole.fon");
    // The temporary stream is closed at the end of this statement, so its text is in the file
    // before the descriptor below is opened.
    std::ofstream(path) << "kept before ";
    // Appending puts the stream's bytes behind the text that is already there, so the final
    // content shows both parts in order.
    const int descriptor = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    FontLibStream* taken = FontLibCreateStream(descriptor);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(FontLibWriteStream(taken, "and after", 9), 9);
    EXPECT_TRUE(FontLibCloseStream(taken));
    std::ifstream back(path);
    std::string content;
    // Reads the whole line, because extracting a word would stop at the first blank.
    std::getline(back, content);
    EXPECT_EQ(content, "kept before and after");
}

}  // namespace
