/*
 * Covers how modules are found by name, how their loads are counted, and how exports, strings and
 * compiled-in resources are reached through a handle. Modules come from a registered table of
 * functions, from a resource file in the directory XSERVER_PROGRAM_DIR names, or are the program
 * itself. Each successful LoadLibrary adds a load that one FreeLibrary must give back, and after
 * the last one the handle leads to nothing.
 */
#include "win32/kernel32/modules.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/win32/kernel32/scratch_directory.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/process.h"
#include "win32/user32/strings.h"

using namespace win32;

namespace {

// Each of the two exports returns its own ordinal, so calling what GetProcAddress found shows
// which entry it picked.
INT_PTR Twelve()
{
    return 12;
}
INT_PTR TwentyOne()
{
    return 21;
}

// An ordinal travels as the pointer's value itself: 12 becomes the address 12, which must never be
// read as text.
LPCSTR Ordinal(WORD ordinal)
{
    return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal));
}

class Modules : public ::testing::Test {
protected:
    // Runs even if an ASSERT ends the test early. The registration and the variable belong to the
    // process, and AbsentLibrariesAreNotFound needs CTL3D32.DLL to be gone.
    void TearDown() override
    {
        UnregisterModule("CTL3D32.DLL");
        ::unsetenv("XSERVER_PROGRAM_DIR");
    }
};

TEST_F(Modules, StandInsAreFoundByAnySpellingAndCounted)
{
    // The second entry has no name and can be found only by its ordinal, 21.
    const ModuleExport exports[] = {{"Ctl3dRegister", 12, Twelve}, {nullptr, 21, TwentyOne}};
    ASSERT_TRUE(RegisterModule("CTL3D32.DLL", exports, 2));
    HMODULE first = LoadLibrary("ctl3d32");
    ASSERT_NE(first, nullptr);
    for (const char* name : {"CTL3D32.DLL", "C:\\WINDOWS\\SYSTEM\\CTL3D32.DLL", "Ctl3d32.dll"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadLibrary(name), first);
    }
    // GetModuleHandle adds no load: the count stays at four, one from the first call and three
    // from the loop, as the frees below show.
    EXPECT_EQ(GetModuleHandle("ctl3d32.dll"), first);
    EXPECT_EQ(GetProcAddress(first, Ordinal(12))(), 12);
    EXPECT_EQ(GetProcAddress(first, "Ctl3dRegister")(), 12);
    EXPECT_EQ(GetProcAddress(first, Ordinal(21))(), 21);
    EXPECT_EQ(GetProcAddress(first, Ordinal(3)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Module names are matched in any case, export names exactly.
    EXPECT_EQ(GetProcAddress(first, "ctl3dregister"), nullptr);

    for (int loads = 0; loads < 3; ++loads)
        EXPECT_TRUE(FreeLibrary(first));
    ASSERT_NE(GetProcAddress(first, Ordinal(12)), nullptr);  // the fourth load still holds it
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetProcAddress(first, Ordinal(12)), nullptr);
}

TEST_F(Modules, AbsentLibrariesAreNotFound)
{
    SetLastError(0);
    EXPECT_EQ(LoadLibrary("CTL3D32.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
    EXPECT_EQ(GetModuleHandle(nullptr), kernel::ProgramInstance());
}

TEST_F(Modules, ResourceFileBesideTheProgramServesLoadString)
{
    ScratchDirectory beside;
    // In the file the inner quote is written as a backslash and a quote; loading turns the pair
    // into one quote character. The line starting with # is skipped.
    beside.Write("ntfb.dlr", "# the resource library\nstring 376 \"Kann Konfiguration %s nicht \\\"offnen\"\n");
    beside.Write("broken.dlr", "string 376 unquoted\n");
    ::setenv("XSERVER_PROGRAM_DIR", beside.Path().c_str(), 1);

    HMODULE module = LoadLibrary("NTFB.DLR");
    ASSERT_NE(module, nullptr);
    // The same handle comes back, but this is a second load, which is why FreeLibrary is called
    // twice at the end.
    EXPECT_EQ(LoadLibrary("ntfb.dlr"), module);
    char path[4096];
    ASSERT_GT(GetModuleFileName(module, path, sizeof path), 0u);
    EXPECT_EQ(std::string(path), beside.Path("ntfb.dlr"));
    char text[64];
    // The count is 35 characters, with the unescaped quote as one and the terminator left out.
    EXPECT_EQ(LoadString(module, 376, text, sizeof text), 35);
    EXPECT_STREQ(text, "Kann Konfiguration %s nicht \"offnen");
    EXPECT_EQ(LoadString(module, 377, text, sizeof text), 0);  // missing: the caller falls back
    EXPECT_GT(LoadString(GetModuleHandle(nullptr), 376, text, sizeof text), 0);  // the program's own

    // A file that is found but cannot be parsed gives ERROR_BAD_FORMAT, which sets it apart from
    // one that is not there.
    EXPECT_EQ(LoadLibrary("broken.dlr"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
    EXPECT_EQ(LoadLibrary("absent.dlr"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetResourceModuleFile(module), nullptr);
    EXPECT_EQ(LoadString(module, 376, text, sizeof text), 0);
}

// The program's compiled-in resources are registered as the process starts and reached only
// through the program's instance; a resource module's handle never leads to them.
TEST_F(Modules, ProgramResourcesAreFoundThroughTheProgramsInstance)
{
    const ProgramResources* program = GetProgramResources(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(GetProgramResources(GetModuleHandle(nullptr)), program);
    EXPECT_NE(program->strings, nullptr);
    EXPECT_NE(program->icons, nullptr);
    EXPECT_NE(program->accelerators, nullptr);

    ScratchDirectory beside;
    beside.Write("ntfb.dlr", "string 376 \"x\"\n");
    ::setenv("XSERVER_PROGRAM_DIR", beside.Path().c_str(), 1);
    // A live handle is needed here, so that the null answer comes from the kind of module and not
    // from a dead handle.
    HMODULE module = LoadLibrary("ntfb.dlr");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProgramResources(module), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
