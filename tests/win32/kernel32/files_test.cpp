/*
 * Exercises the file calls on real files in a scratch directory reached through C: paths, checking
 * both the returned values and what ends up on disk. The first group opens, writes and deletes
 * files and makes temporary names; the second covers the kernel helpers that make a private
 * directory, read a file's first bytes and identify a file. An error code is read straight after
 * the call that failed, because a later call may replace it. Some tests change the environment or
 * the umask, which the whole process shares, so they set these back before they end.
 */
#include "win32/kernel32/files.h"

#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/win32/kernel32/scratch_directory.h"
#include "win32/kernel32/errors.h"

using namespace win32;

namespace {

class Files : public DataDirectoryTest {};

// Follows one handle through open, read, close and reuse, then the three ways an open can fail,
// then a file's life from creation to deletion.
TEST_F(Files, ExistenceTestReadWriteAndDelete)
{
    // Written as ovx/Hestara.exe but opened as OVX\hestara.EXE, so the open works only if each
    // part of the path is matched without regard to case.
    scratch.Write("ovx/Hestara.exe", "tool");
    HANDLE file = CreateFile("C:\\OVX\\hestara.EXE", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    DWORD count = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "tool");
    EXPECT_TRUE(CloseHandle(file));
    // The variable still holds the old value after the first close; a second close and a read
    // through it must both be refused.
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));

    struct Missing {
        const char* path;
        DWORD error;
    };
    // The error tells what is wrong: only the last name missing, a directory on the way missing,
    // or a path that names a directory instead of a file.
    for (const Missing& m :
         {Missing{"C:\\ovx\\Lunomi.exe", ERROR_FILE_NOT_FOUND}, Missing{"C:\\none\\Lunomi.exe", ERROR_PATH_NOT_FOUND},
          Missing{"C:\\ovx", ERROR_ACCESS_DENIED}}) {
        SCOPED_TRACE(m.path);
        EXPECT_EQ(CreateFile(m.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), m.error);
    }

    file = CreateFile("C:\\ovx\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteFile(file, "abc", 3, &count, nullptr));
    EXPECT_EQ(count, 3u);
    CloseHandle(file);
    // Read back after CloseHandle and by its place in the scratch directory, which shows that the
    // bytes landed under the mapped name.
    EXPECT_EQ(scratch.Read("ovx/new.txt"), "abc");
    // CREATE_NEW insists on making the file, so the one just written makes the same call fail.
    EXPECT_EQ(CreateFile("C:\\ovx\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    EXPECT_TRUE(DeleteFile("c:\\OVX\\NEW.TXT"));
    EXPECT_FALSE(DeleteFile("c:\\OVX\\NEW.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Walks down the order of precedence from its end: no variable gives /tmp/, TEMP wins over TMPDIR,
// and TMP wins over both.
TEST_F(Files, TempPathFollowsTheEnvironment)
{
    // The shared temporary directory reads TMPDIR too: the variables are put back after.
    struct Saved {
        // The flag tells an unset variable from an empty one, so that restoring removes the first
        // instead of leaving it set to nothing.
        const char* name;
        std::string value;
        bool set;
    } saved[] = {{"TMP", "", false}, {"TEMP", "", false}, {"TMPDIR", "", false}};
    // The text is copied into a string because the pointer from getenv may not outlive the setenv
    // and unsetenv calls below.
    for (Saved& variable : saved)
        if (const char* value = std::getenv(variable.name))
            variable = {variable.name, value, true};
    char buffer[256];
    ::unsetenv("TMP");
    ::unsetenv("TEMP");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 5u);
    EXPECT_STREQ(buffer, "/tmp/");
    ::setenv("TMPDIR", "/var/x", 1);
    ::setenv("TEMP", "/temp/dir/", 1);
    // The value already ends in a slash and gets no second one, so the length stays 10.
    EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 10u);
    EXPECT_STREQ(buffer, "/temp/dir/");
    ::setenv("TMP", "C:\\TMP", 1);
    // No separator at the end here: a backslash is added, and the 6 characters of C:\TMP become 7.
    EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 7u);
    EXPECT_STREQ(buffer, "C:\\TMP\\");
    // Seven characters and the terminator need 8 bytes. A buffer of 7 is too short, and the answer
    // is then the size needed, not the length.
    EXPECT_EQ(GetTempPath(7, buffer), 8u);
    for (const Saved& variable : saved) {
        if (variable.set)
            ::setenv(variable.name, variable.value.c_str(), 1);
        else
            ::unsetenv(variable.name);
    }
}

// A number of 0 asks the call to choose one and create the file; any other number is used as
// given.
TEST_F(Files, TempFileNamesAreUniqueAndPrivate)
{
    scratch.Write("cachedir/.keep", "");
    const std::string directory = scratch.Path("cachedir");
    std::set<UINT> numbers;
    std::set<std::string> names;
    ::umask(0);
    // With the umask cleared nothing is masked off, so the mode 0600 seen below has to come from
    // the call itself.
    for (int index = 0; index < 200; ++index) {
        char name[MAX_PATH];
        const UINT number = GetTempFileName(directory.c_str(), "font", 0, name);
        ASSERT_NE(number, 0u);
        numbers.insert(number);
        names.insert(name);
        const std::string text(name);
        // Only three letters of the prefix "font" are used, so the name begins with "fon".
        // Searching backwards from position 0 can match only at the start.
        EXPECT_EQ(text.rfind(directory + "/fon", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 4), ".tmp");
        struct ::stat info;
        ASSERT_EQ(::stat(name, &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    ::umask(022);
    EXPECT_EQ(numbers.size(), 200u);
    EXPECT_EQ(names.size(), 200u);

    char name[MAX_PATH];
    // The caller's number 0x1A2B appears in the name as its hex digits, and the name keeps the
    // Windows form of the directory.
    EXPECT_EQ(GetTempFileName("C:\\Fonts", "fon", 0x1A2B, name), 0x1A2Bu);
    EXPECT_STREQ(name, "C:\\Fonts\\fon1A2B.tmp");
    EXPECT_EQ(GetTempFileName(scratch.Path("absent").c_str(), "fon", 0, name), 0u);
    EXPECT_EQ(GetTempFileName("\\\\host\\share", "fon", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
}

}  // namespace

namespace {

class PrivateFiles : public DataDirectoryTest {};

// Covers a directory that is made, one that exists with too wide a mode, and the paths that are
// refused.
TEST_F(PrivateFiles, APrivateDirectoryIsTheUsersOwnAndNoLink)
{
    const mode_t old = ::umask(0);
    EXPECT_TRUE(kernel::MakePrivateDirectory("C:\\made"));
    ::umask(old);
    struct ::stat info {};
    // lstat does not follow a link, so this describes the entry itself and not something it might
    // point to.
    ASSERT_EQ(::lstat(scratch.Path("made").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(kernel::MakePrivateDirectory("C:\\made"));  // again: it is there already

    ASSERT_EQ(::mkdir(scratch.Path("open").c_str(), 0777), 0);
    // mkdir's mode is cut by the umask while chmod's is not, so this makes sure the directory
    // starts at 0777 before it is narrowed to 0700.
    ASSERT_EQ(::chmod(scratch.Path("open").c_str(), 0777), 0);
    EXPECT_TRUE(kernel::MakePrivateDirectory("C:\\open"));
    ASSERT_EQ(::lstat(scratch.Path("open").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A link to a directory, and a file, are refused and left as they are.
    ASSERT_EQ(::symlink(scratch.Path("open").c_str(), scratch.Path("linked").c_str()), 0);
    EXPECT_FALSE(kernel::MakePrivateDirectory("C:\\linked"));
    scratch.Write("plain", "text");
    EXPECT_FALSE(kernel::MakePrivateDirectory("C:\\plain"));
    // Only the last part of a path is created; a missing parent makes the call fail.
    EXPECT_FALSE(kernel::MakePrivateDirectory("C:\\missing\\below"));
}

// The result is the number of bytes read, at most the buffer's size, or -1 for a link, a directory
// or a missing file.
TEST_F(PrivateFiles, FileStartsAreReadWithoutFollowingALink)
{
    scratch.Write("font.fon", "MZ and the rest");
    char start[8] = {};
    EXPECT_EQ(kernel::ReadFileStart("C:\\font.fon", start, 2), 2);
    EXPECT_EQ(std::string(start, 2), "MZ");
    EXPECT_EQ(kernel::ReadFileStart("C:\\font.fon", start, sizeof start), 8);
    char whole[64] = {};
    // The file has 15 bytes, so a buffer of 64 is filled only that far; a short file is no error.
    EXPECT_EQ(kernel::ReadFileStart("C:\\font.fon", whole, sizeof whole), 15);
    ASSERT_EQ(::symlink(scratch.Path("font.fon").c_str(), scratch.Path("link.fon").c_str()), 0);
    EXPECT_EQ(kernel::ReadFileStart("C:\\link.fon", start, 2), -1);
    EXPECT_EQ(kernel::ReadFileStart("C:\\", start, 2), -1);
    EXPECT_EQ(kernel::ReadFileStart("C:\\none.fon", start, 2), -1);

    kernel::FileIdentity viaLink;
    kernel::FileIdentity direct;
    // Unlike ReadFileStart, IdentifyFile goes through the link, so the link and a differently
    // cased spelling lead to one canonical path.
    ASSERT_TRUE(kernel::IdentifyFile("C:\\link.fon", viaLink));
    ASSERT_TRUE(kernel::IdentifyFile("C:\\FONT.FON", direct));
    EXPECT_EQ(viaLink.canonicalPath, direct.canonicalPath);
    EXPECT_EQ(direct.size, 15u);
    EXPECT_GT(direct.writeTime, 0);
    EXPECT_FALSE(kernel::IdentifyFile("C:\\", direct));
}

}  // namespace
