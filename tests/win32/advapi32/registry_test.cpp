/*
 * Tests the registry calls against a store kept in a REGEDIT4 file. The fixture points the process
 * at a file in its own scratch directory before each test and back to a memory-only store
 * afterwards. Tests go through the public calls, and some also read or replace the file directly,
 * to check what is written and that outside edits are picked up. Others reselect the store so that
 * values have to come from disk, or fork processes that write to the same file at once.
 */
#include "win32/advapi32/registry.h"

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/win32/kernel32/scratch_directory.h"

using namespace win32;

namespace {

// The path is several levels deep, in mixed case and with a space and a dot in it, so both key
// creation and the spelling kept in the file are put to the test.
constexpr char ProductKey[] = "Software\\Pernock\\Ovela X\\3.0\\X\\xserver";

class Registry : public ::testing::Test {
protected:
    void SetUp() override { RegistryUseStore(StorePath().c_str()); }
    // A null path detaches the store from the file before the scratch directory, a member
    // destroyed after TearDown, goes away.
    void TearDown() override { RegistryUseStore(nullptr); }
    std::string StorePath() const { return scratch.Path("registry.reg"); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // creation the test therefore goes on with whatever key was filled in, null if nothing was.
    HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        DWORD disposition = 0;
        EXPECT_EQ(RegCreateKeyEx(root, path, 0, const_cast<char*>("REG_SZ"), REG_OPTION_NON_VOLATILE, access, nullptr,
                                 &key, &disposition),
                  ERROR_SUCCESS);
        return key;
    }

    // Any failure gives "<missing>", including a value larger than the 512-byte buffer, so this
    // suits short texts only.
    std::string QueryText(HKEY key, const char* name)
    {
        char buffer[512];
        DWORD size = sizeof buffer;
        DWORD type = 0;
        if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
            return "<missing>";
        // The size returned counts the terminator: "xterm" comes back as 6 bytes and gives 5
        // characters. The test for zero keeps the unsigned subtraction from wrapping on an empty
        // value.
        return std::string(buffer, size > 0 ? size - 1 : 0);
    }

    ScratchDirectory scratch;
};

TEST_F(Registry, QueryAnswersSizesAndMissingValues)
{
    HKEY key = Create(HKEY_CURRENT_USER, ProductKey);
    const std::string longText(600, 'x');
    // 600 characters and the terminator make 601 bytes, deliberately more than the 512-byte buffer
    // used below.
    ASSERT_EQ(RegSetValueEx(key, "Title", 0, REG_SZ, reinterpret_cast<const BYTE*>(longText.c_str()), 601),
              ERROR_SUCCESS);

    BYTE buffer[512];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    // A buffer that is too small is an error, yet size still comes back as the number of bytes
    // needed.
    EXPECT_EQ(RegQueryValueEx(key, "Title", nullptr, &type, buffer, &size), static_cast<LSTATUS>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 601u);
    // With no data pointer the call is a pure size query and succeeds even though size starts at
    // zero.
    size = 0;
    EXPECT_EQ(RegQueryValueEx(key, "Title", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 601u);
    EXPECT_EQ(type, REG_SZ);
    // The size argument is both input and output, so it must be set back to the buffer's capacity
    // before each query that passes a buffer. Here it would otherwise still say 601.
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, &type, buffer, &size),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));

    // Text stored without its terminator gets one.
    ASSERT_EQ(RegSetValueEx(key, "Short", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueEx(key, "Short", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    // The explicit length of 4 keeps the NUL in both strings, so the added terminator itself is
    // compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), std::string("abc\0", 4));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, NamesMatchInAnyCaseAndKeepTheirCase)
{
    HKEY key = Create(HKEY_CURRENT_USER, ProductKey);
    ASSERT_EQ(RegSetValueEx(key, "DefaultDirectory", 0, REG_SZ, reinterpret_cast<const BYTE*>("c:\\ovx"), 7),
              ERROR_SUCCESS);
    RegCloseKey(key);

    HKEY again = nullptr;
    // Each part of the path differs in case from the one the key was created with, wherever it has
    // letters.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\pernock\\OVELA x\\3.0\\x\\XSERVER", 0, KEY_READ, &again),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryText(again, "defaultdirectory"), "c:\\ovx");
    RegCloseKey(again);
    const std::string file = scratch.Read("registry.reg");
    // The file must show the spelling used at creation, not the one used by the later open.
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Pernock\\Ovela X\\3.0\\X\\xserver]"), std::string::npos);
    // Backslashes are doubled inside quoted text, so c:\ovx is written with two of them.
    EXPECT_NE(file.find("\"DefaultDirectory\"=\"c:\\\\ovx\""), std::string::npos);
}

TEST_F(Registry, KeyWithSubkeysIsNotDeleted)
{
    HKEY parent = Create(HKEY_USERS, ".DEFAULT\\Software\\Pernock");
    HKEY child = Create(parent, "Child");
    // The deletion is refused while Child exists, and the counts below show that the parent is
    // left as it was.
    EXPECT_EQ(RegDeleteKey(HKEY_USERS, ".DEFAULT\\Software\\Pernock"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    // Both start at 99 so that a call that leaves its outputs untouched cannot pass for a correct
    // answer.
    DWORD subkeys = 99, values = 99;
    ASSERT_EQ(RegQueryInfoKey(parent, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 1u);
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(RegDeleteKey(parent, "CHILD"), ERROR_SUCCESS);
    // The handle to the deleted key is still known, so the error is ERROR_KEY_DELETED and not
    // ERROR_INVALID_HANDLE. It still has to be closed, as happens at the end.
    EXPECT_EQ(RegQueryValueEx(child, "x", nullptr, nullptr, nullptr, nullptr),
              static_cast<LSTATUS>(ERROR_KEY_DELETED));
    // With the child gone the same call succeeds, even though a handle to the parent is still
    // open.
    EXPECT_EQ(RegDeleteKey(HKEY_USERS, ".DEFAULT\\Software\\Pernock"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_USERS, ".DEFAULT\\Software\\Pernock", 0, KEY_READ, &gone),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    RegCloseKey(child);
    RegCloseKey(parent);
}

TEST_F(Registry, ClosedOrForeignKeysAreInvalidHandles)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    const auto invalid = static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(key), invalid);
    EXPECT_EQ(RegQueryValueEx(key, "Shell", nullptr, nullptr, nullptr, nullptr), invalid);
    EXPECT_EQ(RegSetValueEx(key, "Shell", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), invalid);
    HKEY reused = Create(HKEY_LOCAL_MACHINE, "SOFTWARE");  // takes the freed slot
    // The new handle must differ in value from the closed one. If they were equal, the stale
    // handle would silently reach the new key, and the query below would not be refused.
    EXPECT_NE(reused, key);
    EXPECT_EQ(RegQueryValueEx(key, "Shell", nullptr, nullptr, nullptr, nullptr), invalid);
    // This value did not come from any registry call, so it must be turned down like a closed
    // handle.
    EXPECT_EQ(RegQueryValueEx(reinterpret_cast<HKEY>(0x1234), "x", nullptr, nullptr, nullptr, nullptr), invalid);
    RegCloseKey(reused);
}

TEST_F(Registry, ReadOnlyKeyRefusesWrites)
{
    // Opening does not create a key, so the key is created and closed first, then opened with read
    // access alone.
    RegCloseKey(Create(HKEY_CURRENT_USER, ProductKey));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, ProductKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(key, "A", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
              static_cast<LSTATUS>(ERROR_ACCESS_DENIED));
    RegCloseKey(key);
}

TEST_F(Registry, ValuesSurviveRereadingTheFile)
{
    HKEY key = Create(HKEY_CURRENT_USER, ProductKey);
    const BYTE geometry[4] = {0x58, 0x02, 0, 0};
    // All four bytes differ, so a mistake in byte order would show. The expected data below is EF
    // BE AD DE, low byte first.
    const DWORD number = 0xDEADBEEF;
    // A NUL and a newline inside a text value cannot stand as they are in a quoted line, yet all
    // five bytes have to come back with the type still REG_SZ.
    const BYTE odd[5] = {'a', 0, 'b', '\n', 0};
    ASSERT_EQ(RegSetValueEx(key, "StartSizeWidth", 0, REG_BINARY, geometry, 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, "Odd", 0, REG_SZ, odd, 5), ERROR_SUCCESS);
    // A null name addresses the key's default value, which is read back below under the empty
    // name. The 14 bytes are 13 characters and the terminator, and both the quote and the
    // backslash need escaping in the file.
    ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("quote \" and \\"), 14),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // Switching to the memory store and back makes the registry load the file again, so the checks
    // below do not merely see what was left in memory.
    RegistryUseStore(nullptr);
    RegistryUseStore(StorePath().c_str());
    key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, ProductKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    struct Expected {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    const Expected expected[] = {
        {"StartSizeWidth", REG_BINARY, {0x58, 0x02, 0, 0}},
        {"Number", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}},
        {"Odd", REG_SZ, {'a', 0, 'b', '\n', 0}},
        {"", REG_SZ, {'q', 'u', 'o', 't', 'e', ' ', '"', ' ', 'a', 'n', 'd', ' ', '\\', 0}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        BYTE buffer[64];
        DWORD size = sizeof buffer, type = 0;
        ASSERT_EQ(RegQueryValueEx(key, e.name, nullptr, &type, buffer, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, e.type);
        // Only the bytes reported by size are compared, so a wrong length fails as well as wrong
        // content.
        EXPECT_EQ(std::vector<BYTE>(buffer, buffer + size), e.data);
    }
    RegCloseKey(key);
}

TEST_F(Registry, HandEditIsSeenAndChangesApplyToCurrentContent)
{
    HKEY key = Create(HKEY_CURRENT_USER, ProductKey);
    ASSERT_EQ(RegSetValueEx(key, "Title", 0, REG_SZ, reinterpret_cast<const BYTE*>("first"), 6), ERROR_SUCCESS);
    // Another program replaces the file: its value is seen, and our next change keeps it.
    scratch.Write("registry.reg",
                  "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Pernock\\Ovela X\\3.0\\X\\xserver]\r\n"
                  "\"Title\"=\"edited by hand\"\r\n\"Session\"=\"xterm\"\r\n");
    // The key was opened before the file was replaced, and the handle must still lead to the key
    // of that path in the new content.
    EXPECT_EQ(QueryText(key, "Title"), "edited by hand");
    ASSERT_EQ(RegSetValueEx(key, "Title", 0, REG_SZ, reinterpret_cast<const BYTE*>("second"), 7), ERROR_SUCCESS);
    // The added section is unknown to the process when it sets Third. A writer that saved its old
    // tree without reading the file again would wipe the section out.
    scratch.Write("registry.reg",
                  scratch.Read("registry.reg") + "\n[HKEY_CURRENT_USER\\Software\\Other]\n\"A\"=dword:00000001\n");
    ASSERT_EQ(RegSetValueEx(key, "Third", 0, REG_SZ, reinterpret_cast<const BYTE*>("3"), 2), ERROR_SUCCESS);
    RegCloseKey(key);

    RegistryUseStore(StorePath().c_str());
    key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, ProductKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(key, "Title"), "second");
    EXPECT_EQ(QueryText(key, "Session"), "xterm");
    EXPECT_EQ(QueryText(key, "Third"), "3");
    RegCloseKey(key);
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Other", 0, KEY_READ, &other), ERROR_SUCCESS);
    RegCloseKey(other);
}

// Each child repeatedly changes the shared file. If two of them read the same content and both
// wrote it back, one change would vanish and the final count would fall short.
TEST_F(Registry, ProcessesWritingAtOnceLoseNothing)
{
    constexpr int Writers = 4;
    constexpr int ValuesEach = 25;
    pid_t children[Writers];
    for (int writer = 0; writer < Writers; ++writer) {
        children[writer] = ::fork();
        ASSERT_GE(children[writer], 0);
        // The child leaves through _exit on every path, so it never returns into the test
        // framework or removes the parent's scratch directory. It reports by exit code, because a
        // failed check inside it would not reach the parent: 2 for the key, 3 for a value.
        if (children[writer] == 0) {
            RegistryUseStore(StorePath().c_str());
            HKEY key = nullptr;
            if (RegCreateKeyEx(HKEY_CURRENT_USER, ProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
                ERROR_SUCCESS)
                ::_exit(2);
            for (int index = 0; index < ValuesEach; ++index) {
                // Names run from W0_0 to W3_24 and none is shared between writers, so every
                // successful write must add a value.
                const std::string name = "W" + std::to_string(writer) + "_" + std::to_string(index);
                const DWORD value = static_cast<DWORD>(index);
                if (RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) !=
                    ERROR_SUCCESS)
                    ::_exit(3);
            }
            ::_exit(0);
        }
    }
    // All children have to finish before the key is counted, otherwise the number could be read
    // too early.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, ProductKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    // 4 writers with 25 values each leave 100.
    EXPECT_EQ(values, static_cast<DWORD>(Writers * ValuesEach));
    RegCloseKey(key);
}

TEST_F(Registry, BrokenFileStopsTheProcessAndStaysUnchanged)
{
    const std::string broken = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\"A\"=dword:xyz\n";
    scratch.Write("broken.reg", broken);
    const std::string path = scratch.Path("broken.reg");
    EXPECT_EXIT(
        {
            RegistryUseStore(path.c_str());
            HKEY key = nullptr;
            RegCreateKeyEx(HKEY_CURRENT_USER, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "broken.reg, line 4");
    // The content must be byte for byte the same, so a file that cannot be parsed is not
    // overwritten with an empty or partial registry.
    EXPECT_EQ(scratch.Read("broken.reg"), broken);
}

TEST_F(Registry, MemoryOnlyStoreWritesNoFile)
{
    RegistryUseStore(nullptr);
    HKEY key = Create(HKEY_CURRENT_USER, ProductKey);
    ASSERT_EQ(RegSetValueEx(key, "A", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(key, "A"), "x");
    RegCloseKey(key);
    // Nothing may be written to the path that SetUp had selected earlier either.
    EXPECT_EQ(scratch.Read("registry.reg"), "");
}

}  // namespace
