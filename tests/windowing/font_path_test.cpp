// The font path, its element types, and opening fonts: through a scripted element type and
// through the prepared font directories of the build.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "server/protocol/errors.h"
#include "tests/support/temporary_directory.h"
#include "tests/windowing/font_fixture.h"
#include "windowing/fontlib/fontlib.h"

namespace {

// Packs names as the font path calls take them, a length byte and then the bytes without a
// terminator: "ab" and "c" become 2, 'a', 'b', 1, 'c'. One byte of length limits a name to 255
// bytes.
std::vector<std::uint8_t> Counted(const std::vector<std::string>& names)
{
    std::vector<std::uint8_t> out;
    for (const std::string& name : names) {
        out.push_back(static_cast<std::uint8_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
    }
    return out;
}

// Gives each test a temporary directory that the font path accepts, and a short way to build a
// path from a list of names.
class FontPath : public FontSystem {
protected:
    void SetUp() override
    {
        FontSystem::SetUp();
        // An empty alias file is enough to make the directory usable; without one it is left out
        // of the path.
        std::ofstream(directory_.File("fonts.ali")) << "";
    }
    // On refusal, bad receives the zero-based index of the entry at fault.
    int Build(const std::vector<std::string>& names, int* bad)
    {
        const std::vector<std::uint8_t> counted = Counted(names);
        return BuildFontPathElements(static_cast<int>(names.size()), counted.data(), bad);
    }
    TemporaryDirectory directory_;
};

TEST_F(FontPath, HeldUnchangedDirectoryNamedTwiceIsOneElement)
{
    const std::string d = directory_.Path();
    int bad = -1;
    ASSERT_EQ(Build({d}, &bad), 0);
    FontPathElement* element = FontPathList[0];
    // The element already held is reused for both places, with one reference for each place it
    // fills in the path.
    ASSERT_EQ(Build({d, d}, &bad), 0);
    ASSERT_EQ(FontPathCount, 2);
    EXPECT_EQ(FontPathList[0], element);
    EXPECT_EQ(FontPathList[1], element);
    EXPECT_EQ(element->referenceCount, 2);

    // The empty third name refuses the whole path, and the references taken for the first two must
    // be given back, so the old path and its count of 2 remain.
    EXPECT_EQ(Build({d, d, ""}, &bad), BadValue);
    EXPECT_EQ(bad, 2);
    EXPECT_EQ(FontPathCount, 2);
    EXPECT_EQ(FontPathList[0], element);
    EXPECT_EQ(element->referenceCount, 2);

    int count = 0;
    int total = 0;
    const std::uint8_t* reply = dixGetFontPath(&count, &total);
    EXPECT_EQ(count, 2);
    // The total counts the bytes of the names without their length bytes, although the reply
    // itself starts with one.
    EXPECT_EQ(total, static_cast<int>(2 * d.size()));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply[0], d.size());
}

TEST_F(FontPath, TextEntries)
{
    EXPECT_EQ(SetFontPathFromString(",,"), BadValue);
    EXPECT_EQ(SetFontPathFromString((directory_.Path() + ",").c_str()), BadValue);
    // The name of 301 bytes is too long for its one length byte, so it must be refused and not cut
    // short.
    EXPECT_EQ(SetFontPathFromString(("/" + std::string(300, 'x')).c_str()), BadValue);
    EXPECT_EQ(FontPathCount, 0);
    // Starting from -1 shows that the call itself writes both zeros when the path is empty.
    int count = -1;
    int total = -1;
    EXPECT_EQ(dixGetFontPath(&count, &total), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(total, 0);
}

TEST_F(FontPath, DirectoryWithoutAliasFileIsReported)
{
    TemporaryDirectory bare;
    // The same directory is spelled with backslashes, to show that the report keeps the separator
    // of the entry as it was written.
    std::string backslashed = bare.Path();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // A missing alias file is no error for the configured path: the call returns 0, yet neither
    // entry is taken.
    EXPECT_EQ(SetFontPathFromString((bare.Path() + "," + backslashed).c_str()), 0);
    EXPECT_EQ(FontPathCount, 0);
    EXPECT_EQ(std::string(MissingAliasFilesText), bare.Path() + "/fonts.ali, " + backslashed + "\\fonts.ali");
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += (i ? "," : "") + bare.Path();
    EXPECT_EQ(SetFontPathFromString(many.c_str()), 0);
    // Forty reports do not fit in the text, which must stop at 1023 characters and still end with
    // a terminator.
    EXPECT_EQ(std::strlen(MissingAliasFilesText), 1023u);
}

TEST_F(FontPath, TypePrecedence)
{
    // The form of the name decides the type: a leading slash or drive letter means a directory,
    // while a slash further in means a font server. A name of no known type gives -1.
    const struct {
        const char* name;  // as the path stores it, backslashes already turned
        int type;
    } cases[] = {{"C:/f", FontDirectoryType},
                 {"/f", FontDirectoryType},
                 {"fonts/misc", FontServerType},
                 {"tcp/h:7100", FontServerType},
                 {"windows", WindowsFontsType},
                 {"WINDOWS", WindowsFontsType},
                 {"windows2", -1},
                 {"//h/s", FontDirectoryType}};
    for (const auto& c : cases)
        EXPECT_EQ(FontPathElementTypeOf(c.name), c.type) << c.name;
    int bad = -1;
    // Network shares and font servers are left out without an error; Windows fonts are
    // taken, named in any case.
    EXPECT_EQ(Build({"\\\\h\\s", "tcp/h:7100", "windows"}, &bad), 0);
    EXPECT_EQ(FontPathCount, 1);
    EXPECT_EQ(Build({"WINDOWS"}, &bad), 0);
    EXPECT_EQ(FontPathCount, 1);
    EXPECT_EQ(Build({"windows2"}, &bad), BadValue);
}

// A path set by a client is stricter than the configured one, which leaves out entries such as a
// directory without an alias file.
TEST_F(FontPath, ClientPathIsRefusedAtTheFirstUnusableEntry)
{
    const std::string good = directory_.Path();
    int bad = -1;
    ASSERT_EQ(Build({good}, &bad), 0);
    FontPathElement* element = FontPathList[0];
    TemporaryDirectory bare;  // no alias file
    // Each unusable entry stands third, behind two good ones, so references are already taken when
    // the call fails. The old path must come back with its count at 1.
    for (const std::string& unusable : {std::string("/nonexistent"), bare.Path(), std::string("/dev/null"),
                                        std::string("tcp/host:7100"), std::string("windows2")}) {
        const std::vector<std::uint8_t> counted = Counted({good, good, unusable, good});
        bad = -1;
        EXPECT_EQ(dixSetFontPath(nullptr, 4, counted.data(), &bad), BadValue) << unusable;
        EXPECT_EQ(bad, 2) << unusable;
        ASSERT_EQ(FontPathCount, 1);
        EXPECT_EQ(FontPathList[0], element);
        EXPECT_EQ(element->referenceCount, 1) << unusable;
    }
    EXPECT_STREQ(MissingAliasFilesText, "");  // reported only for the configured path
}

TEST(FontPathOptions, DeferGlyphs)
{
    const struct {
        const char* value;
        bool accepted;
        // Refused values leave the default as it was, so the last three cases expect the 2 set by
        // "all"; the order of the cases matters.
        int mode;
    } cases[] = {{"none", true, 0}, {"16", true, 1}, {"all", true, 2},
                 {"ALL", false, 2}, {"8", false, 2}, {"", false, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDeferGlyphs(c.value), c.accepted) << c.value;
        EXPECT_EQ(GlyphCachingModeDefault, c.mode);
    }
    // Parsing changes only the default, and this call carries it over to the mode in use.
    // Afterwards "none" is put through both steps, so that the 2 does not leak into later tests.
    ResetGlyphCachingMode();
    EXPECT_EQ(GlyphCachingMode, 2);
    ParseDeferGlyphs("none");
    ResetGlyphCachingMode();
}

// A scripted element type: each open answers the next status of the script.
struct Script {
    std::vector<int> answers;
    std::size_t next = 0;
    int calls = 0;
    int forgotten = 0;
    // The font is part of the global script and not allocated, so tests can still read its
    // reference count after it has been closed.
    FontRecord font{};
} script;

int ScriptCheck(const char* name)
{
    // Only the first six bytes are compared, so any path entry that begins with "script" belongs
    // to this type.
    return std::strncmp(name, "script", 6) == 0;
}

int ScriptInit(FontPathElement*)
{
    return Successful;
}

int ScriptFree(FontPathElement*)
{
    return Successful;
}

int ScriptOpen(ClientRecord*, FontPathElement*, int, const char* name, int length, std::uint32_t, std::uint32_t,
               std::uint32_t, FontRecord** font, char** alias, FontRecord*)
{
    ++script.calls;
    // Once the answers run out, each further open is told that the name is unknown.
    const int answer = script.next < script.answers.size() ? script.answers[script.next++] : BadFontName;
    // The alias text is static because the caller reads it after this function has returned.
    static char other[8];
    if (answer == FontNameAlias) {
        // "a" leads to "b" and any other name to "a", so a script of nothing but alias answers
        // sends the open back and forth without end. The name is cut by its length, as it may lack
        // a terminator.
        std::strcpy(other, std::string(name, static_cast<std::size_t>(length)) == "a" ? "b" : "a");
        *alias = other;
    }
    if (answer == Successful)
        *font = &script.font;
    return answer;
}

void ScriptClose(FontPathElement*, FontRecord*)
{
}

void ScriptForget(ClientRecord*, FontPathElement*)
{
    // Counting the calls lets a test see that an abandoned open was reported to the element type
    // exactly once.
    ++script.forgotten;
}

// Registers the scripted element type and makes it the only element of the path, so every open by
// name is answered by the script.
class ScriptedFonts : public FontSystem {
protected:
    void SetUp() override
    {
        FontSystem::SetUp();
        // The script is global, so answers and counts left by the previous test must be cleared
        // first.
        script = Script{};
        // Marking the font cachable lets the tests find it in the name cache after an open.
        script.font.info.cachable = 1;
        RegisterFontPathType(ScriptCheck, ScriptInit, ScriptFree, nullptr, ScriptOpen, ScriptClose, nullptr, nullptr,
                             nullptr, nullptr, ScriptForget, nullptr, nullptr, nullptr, nullptr);
        // The path can name "script" only after its type has been registered.
        ASSERT_EQ(SetFontPathFromString("script"), 0);
        client_ = state_->AddClient(1);
    }
    ClientRecord* client_ = nullptr;
};

TEST_F(ScriptedFonts, EmptyNameAndEmptyPath)
{
    EXPECT_EQ(OpenFont(client_, client_->idBase + 1, 0, 0, ""), BadName);
    ASSERT_EQ(SetFontPathFromString("tcp/h:7100"), 0);  // refused: the path is empty
    ASSERT_EQ(FontPathCount, 0);
    // With no path element to ask, OpenFont returns the error directly, unlike a name that is
    // merely not found.
    EXPECT_EQ(OpenFont(client_, client_->idBase + 1, 0, 5, "fixed"), BadAlloc);
}

TEST_F(ScriptedFonts, MutualAliasesEndAtTheTwentiethAnswer)
{
    // Forty answers are more than the open may use, so it is the limit of 20 that ends it and not
    // the end of the script.
    script.answers.assign(40, FontNameAlias);
    const std::uint32_t id = client_->idBase + 7;
    EXPECT_EQ(OpenFont(client_, id, 0, 1, "a"), 0);
    EXPECT_EQ(script.calls, 20);
    EXPECT_EQ(lastError.count, 1);
    EXPECT_EQ(lastError.majorOpcode, 45);
    EXPECT_EQ(lastError.badValue, id);
    EXPECT_EQ(lastError.errorCode, BadName);
    EXPECT_EQ(FontPathList[0]->referenceCount, 1);
}

TEST_F(ScriptedFonts, SuspendedOpenSleepsAndTheWakeCompletes)
{
    // The first call suspends the open, and the wake asks again and gets the font.
    script.answers = {Suspended, Successful};
    const std::uint32_t id = client_->idBase + 8;
    char request[] = "x";
    EXPECT_EQ(OpenFont(client_, id, 0, 1, request), 0);
    ASSERT_TRUE(IsClientSleeping(client_));
    request[0] = 'y';  // the request buffer is reused while the client sleeps
    EXPECT_EQ(FontPathList[0]->referenceCount, 2);  // the open's snapshot holds it
    WakeSleeper(client_);
    EXPECT_EQ(LookupResourceByType(id, ResourceTypeFont), &script.font);
    EXPECT_EQ(script.font.referenceCount, 1);
    EXPECT_EQ(lastError.count, 0);
    // The cache holds the font under "x", so the open kept its own copy of the name and did not
    // read the 'y' now in the buffer.
    EXPECT_EQ(FontLibFindCachedName(FontNameCache, "x", 1), &script.font);
    EXPECT_EQ(FontPathList[0]->referenceCount, 2);  // now the font holds it
    FreeClientResources(client_);
    // Freeing the client closes the font, which gives up its hold on the element and leaves only
    // the path's own.
    EXPECT_EQ(script.font.referenceCount, 0);
    EXPECT_EQ(FontPathList[0]->referenceCount, 1);
}

TEST_F(ScriptedFonts, ClientGoneWhileAsleepBalancesReferences)
{
    script.answers = {Suspended};
    EXPECT_EQ(OpenFont(client_, client_->idBase + 9, 0, 1, "x"), 0);
    ASSERT_TRUE(IsClientSleeping(client_));
    // The client is marked gone before the wake, so the open must be dropped: the element type is
    // told to forget it, the snapshot's reference is returned and no error is sent.
    client_->gone = 1;
    WakeSleeper(client_);
    EXPECT_EQ(script.forgotten, 1);
    EXPECT_EQ(FontPathList[0]->referenceCount, 1);
    EXPECT_EQ(lastError.count, 0);
}

}  // namespace

namespace {

TEST_F(FontPath, DriveLetterDirectoriesAreMappedWhenRead)
{
    // The variable maps drive F to the temporary directory, whose alias file makes the entry
    // usable. It must be set before the path is read, and is removed afterwards so that later
    // tests do not see the drive.
    ASSERT_EQ(setenv("XSERVER_DRIVES", ("F=" + directory_.Path()).c_str(), 1), 0);
    EXPECT_EQ(SetFontPathFromString("F:\\"), 0);
    EXPECT_EQ(FontPathCount, 1);
    // The element keeps the drive name, with its backslash turned, and not the mapped directory.
    EXPECT_STREQ(FontPathList[0]->name, "F:/");
    unsetenv("XSERVER_DRIVES");
}

}  // namespace
