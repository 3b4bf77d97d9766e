/*
 * Checks where LoadIcon finds its icons: in the program's compiled table or in a loaded resource
 * module, each searched by name alone without falling back to the other. Failures are told apart
 * by the last error.
 */
#include "win32/user32/icons.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "shell/resources/program_resources.h"
#include "tests/support/temporary_directory.h"
#include "win32/base/errors.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/process.h"

namespace {

using namespace win32;

TEST(Icons, ProgramIconIsSharedAndFoundInAnyCase)
{
    const HICON icon = LoadIcon(nullptr, "ICON1");
    ASSERT_NE(icon, nullptr);
    // The same handle, not just an equal icon: repeated loads share one, whatever the case of the
    // name.
    EXPECT_EQ(LoadIcon(nullptr, "Icon1"), icon);
    EXPECT_EQ(LoadIcon(GetModuleHandle(nullptr), "icon1"), icon);
    const CompiledIcon* entry = FindCompiledIcon(programIconTable, "ICON1");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->width, 32u);
    EXPECT_EQ(entry->height, 32u);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadIcon(nullptr, "NOSUCHICON"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(LoadIcon(nullptr, reinterpret_cast<LPCSTR>(32512)), nullptr);  // by number: none
    EXPECT_EQ(LoadIcon(reinterpret_cast<HINSTANCE>(0x1234), "ICON1"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Icons, ResourceModuleGivesItsOwn)
{
    TemporaryDirectory beside;
    // Uses the program's icon name on purpose, so that the different handle below shows which
    // table was searched.
    beside.Write("ntfb.dlr", "icon ICON1 2 1\nrow \"0f\"\n");
    ::setenv("XSERVER_PROGRAM_DIR", beside.Path().c_str(), 1);
    HMODULE module = LoadLibrary("ntfb.dlr");
    ASSERT_NE(module, nullptr);
    const HICON own = LoadIcon(module, "ICON1");
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, LoadIcon(nullptr, "ICON1"));
    // A name the module lacks gives null, even though the module itself is valid.
    EXPECT_EQ(LoadIcon(module, "ICON2"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(LoadIcon(module, "ICON1"), nullptr);  // the module is gone
    ::unsetenv("XSERVER_PROGRAM_DIR");
}

}  // namespace
