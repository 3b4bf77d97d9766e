// Bitmap fonts exported as Windows font files by a real server: the font cache that later runs
// reuse while a file's key holds, temporary files that go with their fonts, and fonts the
// format cannot hold, which are drawn all the same.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gdi/device_wire.h"
#include "tests/support/prepared_fonts.h"
#include "tests/support/temporary_directory.h"

namespace gdiwire {
namespace {

namespace fs = std::filesystem;

// Runs a real server with a cache directory of the test's own and looks at the export from
// outside, through font files, trace text, open descriptors and pixels drawn. Run starts a server,
// Open and InkOf make it load a font and draw with it, and Stop ends it and checks its exit. The
// helpers all use the fixture's current connection, which VisitAndLeave swaps for a while. The
// WindowsFontTmp setting of "0" puts files in the cache by display; without it they are temporary
// files in "cachedir".
constexpr int Width = 200;
constexpr int Height = 40;

// A file that can't be opened gives an empty string and no exception, so a missing file shows up
// as a failed comparison.
std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream whole;
    whole << file.rdbuf();
    return whole.str();
}

// The face a written font file carries.
std::string FaceIn(const std::string& path)
{
    const std::string text = FileText(path);
    // The face is read from byte 470 up to the first zero byte. A file of 544 bytes or less gives
    // an empty name, which the callers can tell from a real one.
    return text.size() > 544 ? std::string(text.c_str() + 470) : std::string();
}

// A directory that is missing or can't be read counts as 0. The suffix alone is not a match, as
// the name must be longer.
int CountFiles(const std::string& directory, const std::string& suffix)
{
    int count = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        count += name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    return count;
}

// What the process's descriptors name, its sockets left out: clients come and go between two
// looks, and a departed client's socket is not what is looked for.
std::multiset<std::string> FileDescriptors(pid_t pid)
{
    // A multiset, so that two descriptors on one file count as two and a second handle on it can't
    // hide.
    std::multiset<std::string> named;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // A descriptor may close between listing and reading its link; such an entry is passed
        // over.
        std::error_code unreadable;
        const std::string target = fs::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.rfind("socket:", 0) != 0)
            named.insert(target);
    }
    return named;
}

class FontExport : public DeviceWire {
protected:
    void Run(std::vector<std::pair<std::string, std::string>> configuration)
    {
        // The trace filter makes the server write the font lines that the tests search for.
        Start(Profiles[0], std::move(configuration), {{"XSERVER_TRACE_FILTER", "errors,fonts,10000001"}});
    }

    void Stop()
    {
        // Disconnecting frees the connection, so the pointer is cleared at once. The exit status
        // then shows whether the server ended in order, with its error output as the message.
        xcb_disconnect(connection);
        connection = nullptr;
        const ovx::test::ExitStatus status = server->Stop();
        EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
    }

    xcb_font_t Open(const std::string& name)
    {
        const xcb_font_t font = xcb_generate_id(connection);
        // The checked request waits for the server's answer, so the font is loaded, or has failed,
        // when this returns. A failure is recorded but the id is still handed back.
        xcb_generic_error_t* error =
            xcb_request_check(connection,
                              xcb_open_font_checked(connection, font, static_cast<std::uint16_t>(name.size()),
                                                    name.c_str()));
        EXPECT_EQ(error, nullptr) << name;
        std::free(error);
        return font;
    }

    // The pixels a line of text in the font sets on a cleared pixmap.
    int InkOf(xcb_font_t font, const std::string& text = "Hello, exported world")
    {
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        xcb_create_pixmap(connection, Screen()->root_depth, pixmap, Screen()->root, Width, Height);
        const xcb_gcontext_t gc = xcb_generate_id(connection);
        // Values follow the order of the mask bits, foreground before font, whatever order the
        // mask is written in.
        const std::uint32_t values[] = {Screen()->black_pixel, font};
        xcb_create_gc(connection, gc, pixmap, XCB_GC_FOREGROUND | XCB_GC_FONT, values);
        const xcb_rectangle_t all{0, 0, Width, Height};
        // A new pixmap's contents are undefined, so it is painted black before any text.
        xcb_poly_fill_rectangle(connection, pixmap, gc, 1, &all);
        const std::uint32_t white = Screen()->white_pixel;
        xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &white);
        // The request holds the length in one byte, so the text can have at most 255 characters.
        xcb_image_text_8(connection, static_cast<std::uint8_t>(text.size()), pixmap, gc, 2, 30, text.c_str());
        xcb_get_image_reply_t* reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, Width, Height, ~0u),
                                nullptr);
        int ink = 0;
        // Without a reply the result stays 0, which fails the callers' lower limits.
        if (reply != nullptr) {
            const std::uint8_t* data = xcb_get_image_data(reply);
            // Four bytes make a pixel and the fourth is left out, so this fits a screen with 32
            // bits per pixel.
            for (int i = 0; i + 4 <= xcb_get_image_data_length(reply); i += 4)
                ink += (data[i] | data[i + 1] | data[i + 2]) != 0 ? 1 : 0;
            std::free(reply);
        }
        xcb_free_gc(connection, gc);
        xcb_free_pixmap(connection, pixmap);
        return ink;
    }

    // A client of its own that opens the fonts, draws with them and leaves without closing
    // them; back when the server has let it go, and its fonts with it.
    void VisitAndLeave(const std::vector<std::string>& names)
    {
        // Open, InkOf and Sync use the member connection, so the visitor takes its place and the
        // first client is put back after the visitor leaves.
        xcb_connection_t* const stays = connection;
        ASSERT_TRUE(Connect());
        for (const std::string& name : names)
            EXPECT_GT(InkOf(Open(name)), 20) << name;
        // The window belongs to the visitor and is destroyed with its other resources, so the
        // first client can watch for its end.
        const xcb_window_t marker = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, marker, Screen()->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        // Makes sure the window exists before the client goes; otherwise an error below could mean
        // it had not been made yet.
        Sync();
        xcb_disconnect(connection);
        connection = stays;
        bool gone = false;
        // Each question is a round trip that lets the server get on with the cleanup. The limit
        // keeps a client that is never let go from hanging the test.
        for (int ask = 0; ask < 100000 && !gone; ++ask) {
            xcb_generic_error_t* error = nullptr;
            std::free(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, marker), &error));
            gone = error != nullptr;
            std::free(error);
        }
        EXPECT_TRUE(gone);
    }

    // The display number is part of the path, so it must be asked again after each Run.
    std::string MiscCache(const std::string& cache) const
    {
        return cache + "/Display" + std::to_string(server->Display()) + "/misc";
    }
};

TEST_F(FontExport, CacheFilesServeLaterRunsWhileTheirKeyHolds)
{
    TemporaryDirectory cache;
    // The first run fills the cache; the second, on the same directory, has to choose between
    // reusing, replacing and refusing what it finds.
    Run({{"WindowsFontTmp", "0"}, {"FontCacheDir", cache.Path()}});
    const std::string firstMisc = MiscCache(cache.Path());
    // "fixed", opened at the start.
    EXPECT_TRUE(fs::is_regular_file(firstMisc + "/6x13-ISO8859-1.fon"));
    const xcb_font_t eight = Open("8x13");
    EXPECT_GT(InkOf(eight), 20);
    const std::string eightFile = firstMisc + "/8x13-ISO8859-1.fon";
    ASSERT_TRUE(fs::is_regular_file(eightFile));
    const std::string eightFace = FaceIn(eightFile);
    EXPECT_EQ(eightFace.rfind("XsrvFont", 0), 0u) << eightFace;
    EXPECT_NE(FaceIn(firstMisc + "/6x13-ISO8859-1.fon"), eightFace);
    EXPECT_NE(TraceText().find("as face " + eightFace), std::string::npos) << TraceText();
    Stop();

    Run({{"WindowsFontTmp", "0"}, {"FontCacheDir", cache.Path()}});
    const std::string misc = MiscCache(cache.Path());
    const std::string reused = misc + "/8x13-ISO8859-1.fon";
    // The second server may have another display number and so another directory; the file is
    // moved to where this run will look for it.
    if (reused != eightFile)
        fs::rename(eightFile, reused);
    // A file of another key where 9x15's goes, and a link where 10x20's goes.
    fs::copy_file(reused, misc + "/9x15-ISO8859-1.fon");
    std::ofstream(cache.File("victim")) << "keep";
    // The link points to a file outside the font directory, which the export must neither write
    // through nor replace.
    ASSERT_EQ(symlink(cache.File("victim").c_str(), (misc + "/10x20-ISO8859-1.fon").c_str()), 0);
    struct stat before {};
    // Inode and modification time are taken before the font is opened; both staying the same shows
    // the file was neither replaced nor rewritten.
    ASSERT_EQ(stat(reused.c_str(), &before), 0);

    EXPECT_GT(InkOf(Open("8x13")), 20);
    EXPECT_GT(InkOf(Open("9x15")), 20);
    EXPECT_GT(InkOf(Open("10x20")), 20);  // drawn glyph by glyph

    struct stat after {};
    ASSERT_EQ(stat(reused.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    const std::string trace = TraceText();
    EXPECT_NE(trace.find("as face " + eightFace), std::string::npos) << trace;
    // The file began as a copy of 8x13's, so a different face shows that it was written anew.
    const std::string nineFace = FaceIn(misc + "/9x15-ISO8859-1.fon");
    EXPECT_NE(nineFace, eightFace);
    EXPECT_NE(trace.find("as face " + nineFace), std::string::npos) << trace;
    EXPECT_EQ(FileText(cache.File("victim")), "keep");
    EXPECT_TRUE(fs::is_symlink(misc + "/10x20-ISO8859-1.fon"));
    EXPECT_NE(trace.find("Can't open fon sink file"), std::string::npos) << trace;
}

TEST_F(FontExport, ASourceOfTheSameNameElsewhereGetsAFaceOfItsOwn)
{
    TemporaryDirectory cache;
    TemporaryDirectory own;
    // A font directory of a client's own, named misc too, whose 6x13 is another font.
    const std::string misc = own.Path() + "/misc";
    ASSERT_TRUE(fs::create_directory(misc));
    // The file name is that of the server's 6x13 but the content is 9x15, so both sources lead to
    // the same place in the cache.
    fs::copy_file(PreparedFonts("misc/9x15-ISO8859-1.pcf"), misc + "/6x13-ISO8859-1.pcf");
    // A fonts.dir starts with the number of entries, then has a file name and a font name on each
    // line.
    std::ofstream(misc + "/fonts.dir") << "1\n6x13-ISO8859-1.pcf "
                                          "-own-fixed-medium-r-normal--15-140-75-75-c-90-iso8859-1\n";
    std::ofstream(misc + "/fonts.ali") << "";
    Run({{"WindowsFontTmp", "0"}, {"FontCacheDir", cache.Path()}});
    const std::string cached = MiscCache(cache.Path()) + "/6x13-ISO8859-1.fon";
    const std::string fixedFace = FaceIn(cached);
    // An empty face would make the later comparison pass with no file at all.
    ASSERT_FALSE(fixedFace.empty());
    const xcb_font_t fixedFont = Open("fixed");
    const int fixedInk = InkOf(fixedFont);

    // The request takes each directory as a length byte followed by its characters, with no
    // terminating null; here there is one.
    std::vector<std::uint8_t> path;
    path.push_back(static_cast<std::uint8_t>(misc.size()));
    path.insert(path.end(), misc.begin(), misc.end());
    xcb_generic_error_t* error =
        xcb_request_check(connection,
                          xcb_set_font_path_checked(connection, 1, reinterpret_cast<const xcb_str_t*>(path.data())));
    ASSERT_EQ(error, nullptr);
    const xcb_font_t ownFont = Open("-own-fixed-medium-r-normal--15-140-75-75-c-90-iso8859-1");
    EXPECT_NE(InkOf(ownFont), fixedInk);
    // The open "fixed" keeps its file; the other source went to a temporary file.
    EXPECT_EQ(FaceIn(cached), fixedFace);
    EXPECT_EQ(InkOf(fixedFont), fixedInk);
    EXPECT_EQ(CountFiles(cache.Path() + "/cachedir", ".tmp"), 1);
    EXPECT_EQ(CountFiles(MiscCache(cache.Path()), ".fon"), 2);  // "fixed" and "cursor"
}

TEST_F(FontExport, TemporaryFilesGoWithTheirFontsAndThePrivateDirectory)
{
    TemporaryDirectory cache;
    Run({{"FontCacheDir", cache.Path()}});
    const std::string directory = cache.Path() + "/cachedir";
    struct stat info {};
    // lstat does not follow links, so a link to a directory would fail the check below.
    ASSERT_EQ(lstat(directory.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask takes in the set-id and sticky bits too, so exactly owner-only access passes.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // A baseline, so that the counts below don't depend on how many fonts the server opens for
    // itself.
    const int started = CountFiles(directory, ".tmp");  // "fixed" and "cursor"
    EXPECT_GE(started, 1);
    const xcb_font_t font = Open("8x13");
    EXPECT_GT(InkOf(font), 20);
    EXPECT_EQ(CountFiles(directory, ".tmp"), started + 1);
    xcb_close_font(connection, font);
    // Closing a font has no reply; the round trip makes the server handle it before the files are
    // counted.
    Sync();
    EXPECT_EQ(CountFiles(directory, ".tmp"), started);
    // The server's own fonts go at exit, which takes the count from the baseline to 0.
    Stop();
    EXPECT_EQ(CountFiles(directory, ".tmp"), 0);
    const std::string trace = FileText(server->TraceFile());
    // The total takes in fonts already closed: those from the start plus 8x13.
    EXPECT_NE(trace.find("Total Fonts Used:  " + std::to_string(started + 1)), std::string::npos) << trace;
    EXPECT_NE(trace.find("Fonts Still Used:  0"), std::string::npos) << trace;
}

TEST_F(FontExport, AGlyphWiderThanTheFormatLeavesNoFileAndNoBox)
{
    TemporaryDirectory cache;
    Run({{"FontCacheDir", cache.Path()}});
    const std::string directory = cache.Path() + "/cachedir";
    const int started = CountFiles(directory, ".tmp");
    const xcb_font_t font = Open("-bitstream-courier 10 pitch-medium-r-normal--64-*-*-*-*-*-iso8859-1");
    // The text still has to appear although no font file can be made for it.
    EXPECT_GT(InkOf(font, "MW"), 100);
    EXPECT_EQ(CountFiles(directory, ".tmp"), started);
    // An oversized glyph is an expected case, so it must raise no message box and no write error.
    EXPECT_TRUE(Control("boxes").empty());
    EXPECT_EQ(TraceText().find("Can't write"), std::string::npos);
}

// Without a place to write them, fonts are not exported and nothing is asked of the user.
TEST_F(FontExport, NoPlaceForTemporaryFilesMeansGlyphTextQuietly)
{
    TemporaryDirectory cache;
    // A plain file stands where the directory should be, so nothing can be created below it.
    std::ofstream(cache.File("not-a-directory")) << "";
    Run({{"FontCacheDir", cache.File("not-a-directory")}});
    EXPECT_GT(InkOf(Open("8x13")), 20);
    EXPECT_TRUE(Control("boxes").empty());
    EXPECT_NE(TraceText().find("Could not create temporary pathname from"), std::string::npos);
    EXPECT_EQ(TraceText().find("as face"), std::string::npos);
}

// Every exported font lets go of its file once it is closed, whether its file is temporary or
// the cache's, and whether its own client closed it or left: a long-running server must not
// gather descriptors.
TEST_F(FontExport, ClosedFontsLeaveNoDescriptorsBehind)
{
    // "fixed" and "6x13" lead to the same font file, so one font is also opened under two names.
    const std::vector<std::string> names = {"fixed", "6x13", "8x13", "9x15", "10x20"};
    const struct {
        const char* kind;
        bool temporary;
    } kinds[] = {{"temporary files", true}, {"cache files", false}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        TemporaryDirectory cache;
        std::vector<std::pair<std::string, std::string>> configuration = {{"FontCacheDir", cache.Path()}};
        if (!kind.temporary)
            configuration.emplace_back("WindowsFontTmp", "0");
        // A fatal failure inside Run returns only from Run; this wrapper ends the test as well.
        ASSERT_NO_FATAL_FAILURE(Run(std::move(configuration)));
        Sync();
        // Taken once the server has settled, so its own fonts and logs are in both looks.
        const std::multiset<std::string> before = FileDescriptors(server->Pid());
        for (int round = 0; round < 12; ++round) {
            for (const std::string& name : names) {
                const xcb_font_t font = Open(name);
                EXPECT_GT(InkOf(font), 20) << name;
                xcb_close_font(connection, font);
            }
            // One font open twice at once, closed in turn.
            const xcb_font_t first = Open("8x13");
            const xcb_font_t second = Open("8x13");
            EXPECT_GT(InkOf(second), 20);
            // Closing one id must leave the font working for the other, and closing the second
            // must release the file.
            xcb_close_font(connection, first);
            EXPECT_GT(InkOf(second), 20);
            xcb_close_font(connection, second);
        }
        // Eight visits go through the five names and start over. Visit 3 picks "9x15" too, so that
        // client holds the same font twice when it leaves.
        for (int visit = 0; visit < 8; ++visit)
            VisitAndLeave({names[static_cast<std::size_t>(visit) % names.size()], "9x15"});
        Sync();
        const std::multiset<std::string> after = FileDescriptors(server->Pid());
        EXPECT_EQ(after, before);
        std::vector<std::string> fontFiles;
        // Names the font files among what is left, including those already unlinked but still
        // open, to make a failure easier to read.
        for (const std::string& target : after)
            if (target.find(cache.Path()) != std::string::npos || target.find("(deleted)") != std::string::npos)
                fontFiles.push_back(target);
        // The message is built only on failure, when the list has a first entry.
        EXPECT_TRUE(fontFiles.empty()) << fontFiles.size() << " font files held, the first " << fontFiles.front();
        if (kind.temporary) {
            EXPECT_EQ(CountFiles(cache.Path() + "/cachedir", ".tmp"), 2);  // "fixed" and "cursor"
        }
        // Ends this server before the next kind starts its own and before the cache directory goes
        // out of scope.
        Stop();
    }
}

}  // namespace
}  // namespace gdiwire
