/*
 * Checks how Windows paths become host paths and that the file calls and runtime functions built
 * on this agree. A drive letter picks a root directory, from the XSERVER_DRIVES table or else the
 * data directory; the remaining parts are then matched against what is on disk without regard to
 * case. Network paths are refused throughout. The size-returning calls give a length on success
 * and the size needed when the buffer is short.
 */
#include "win32/kernel32/paths.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/win32/kernel32/scratch_directory.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"

using namespace win32;

namespace {

class PathMapping : public DataDirectoryTest {};

TEST_F(PathMapping, MapsDrivesCaseAndParents)
{
    scratch.Write("ovx/rgb.txt", "");
    struct Case {
        const char* windowsPath;
        std::string expected;
    };
    const std::string root = scratch.Path();
    // Parts that exist take their spelling on disk, so OVX becomes ovx, while "missing" and
    // "Deeper" match nothing and stay as typed. Parent steps stop at the root: ovx, x and then
    // three steps up still end there. A leading forward slash marks a host path that is left
    // alone, a leading backslash the drive's root, and a relative path only has its separators
    // changed.
    const Case cases[] = {
        {"C:\\ovx\\rgb", root + "/ovx/rgb"},
        {"c:/OVX/RGB.TXT", root + "/ovx/rgb.txt"},
        {"C:\\OVX\\missing\\Deeper", root + "/ovx/missing/Deeper"},
        {"/usr/share/X11/rgb.txt", "/usr/share/X11/rgb.txt"},
        {"C:\\..\\..\\etc\\passwd", root + "/etc/passwd"},
        {"C:\\ovx\\.\\x\\..\\..\\..\\rgb.txt", root + "/rgb.txt"},
        {"\\ovx\\rgb.txt", root + "/ovx/rgb.txt"},
        {"D:fonts", root + "/fonts"},
        {"relative\\name", "relative/name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowsPath);
        std::string mapped;
        ASSERT_TRUE(kernel::MapPathTo(c.windowsPath, mapped));
        EXPECT_EQ(mapped, c.expected);
    }
}

TEST_F(PathMapping, RefusesUncPathsInEveryFunction)
{
    // Two leading separators make a network path, whichever way each of them leans.
    for (const char* unc : {"\\\\host\\share", "//host/x", "\\/host/x"}) {
        SCOPED_TRACE(unc);
        char buffer[64];
        SetLastError(0);
        EXPECT_EQ(MapPath(unc, buffer, sizeof buffer), 0u);
        EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
        SetLastError(0);
        EXPECT_EQ(CreateFile(unc, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
        SetLastError(0);
        EXPECT_FALSE(DeleteFile(unc));
        EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
        // The runtime functions report refusal in their own way, with a null pointer or -1.
        EXPECT_EQ(win32::fopen(unc, "r"), nullptr);
        struct ::stat info;
        EXPECT_EQ(win32::stat(unc, &info), -1);
        EXPECT_EQ(win32::_mkdir(unc), -1);
    }
}

TEST_F(PathMapping, DriveTableChoosesRoots)
{
    ScratchDirectory other;
    // The table mixes an upper-case C with a lower-case d, and the lookups below use the opposite
    // case, so letters must match either way.
    const std::string table = "C=" + scratch.Path() + ";d=" + other.Path();
    ::setenv("XSERVER_DRIVES", table.c_str(), 1);
    std::string mapped;
    ASSERT_TRUE(kernel::MapPathTo("D:\\a", mapped));
    EXPECT_EQ(mapped, other.Path() + "/a");
    ASSERT_TRUE(kernel::MapPathTo("c:\\a", mapped));
    EXPECT_EQ(mapped, scratch.Path() + "/a");
    // A drive the table does not name falls back to the data directory.
    ASSERT_TRUE(kernel::MapPathTo("E:\\a", mapped));
    EXPECT_EQ(mapped, scratch.Path() + "/a");
}

// With XSERVER_DATA_DIR gone, the data directory is XDG_DATA_HOME with xserver added.
TEST_F(PathMapping, DataDirectoryFollowsXdgWhenUnset)
{
    ::unsetenv("XSERVER_DATA_DIR");
    ::setenv("XDG_DATA_HOME", "/some/where", 1);
    EXPECT_EQ(kernel::DataDirectory(), "/some/where/xserver");
}

TEST_F(PathMapping, MapPathAnswersSizeForShortBuffer)
{
    const std::string expected = scratch.Path() + "/a";
    char small[4];
    // A short buffer yields the length plus one for the terminator, so a caller sees failure when
    // the result exceeds the size it passed.
    EXPECT_EQ(MapPath("C:\\a", small, sizeof small), expected.size() + 1);
    char buffer[512];
    EXPECT_EQ(MapPath("C:\\a", buffer, sizeof buffer), expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    char windows[32];
    EXPECT_EQ(GetWindowsDirectory(windows, sizeof windows), 10u);
    EXPECT_STREQ(windows, "C:\\WINDOWS");
    // C:\WINDOWS has 10 characters, so a buffer of 10 lacks room for the terminator and the answer
    // is 11.
    EXPECT_EQ(GetWindowsDirectory(windows, 10), 11u);
}

TEST_F(PathMapping, RuntimeFunctionsMapTheirPaths)
{
    EXPECT_EQ(win32::_mkdir("C:\\Fonts"), 0);
    // The directory was made as Fonts and is named fonts here; the file must land in the existing
    // one, as the last check confirms.
    std::FILE* file = win32::fopen("c:\\fonts\\fonts.dir", "w");
    ASSERT_NE(file, nullptr);
    std::fputs("0\n", file);
    std::fclose(file);
    struct ::stat info;
    EXPECT_EQ(win32::stat("C:\\FONTS\\FONTS.DIR", &info), 0);
    // Two bytes, the digit and the newline: no carriage return is added in writing.
    EXPECT_EQ(info.st_size, 2);
    EXPECT_EQ(scratch.Read("Fonts/fonts.dir"), "0\n");
}

}  // namespace
