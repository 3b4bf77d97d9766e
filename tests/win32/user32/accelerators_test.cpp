/*
 * Checks how accelerator tables are found, copied out and applied to key messages. A table comes
 * from the program itself or from a loaded resource module, looked up by number;
 * TranslateAccelerator then compares a key message with its entries and sends WM_COMMAND to the
 * window, whose procedure records it in a global list.
 */
#include "win32/user32/accelerators.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/support/temporary_directory.h"
#include "win32/base/errors.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/process.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

namespace {

using namespace win32;

// Carries a resource number in a name pointer, as MAKEINTRESOURCE does: the bits above the low
// word are zero, which tells it from a real string.
LPCSTR Id(WORD id)
{
    return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(id));
}

std::vector<WPARAM> commands;

LRESULT RecordCommands(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND)
        commands.push_back(wParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST(Accelerators, ProgramTableHoldsThePanKeysWithAlt)
{
    const HACCEL table = LoadAccelerators(nullptr, Id(358));
    ASSERT_NE(table, nullptr);
    // The null module and the program's own handle mean the same, and loading again returns the
    // same table.
    EXPECT_EQ(LoadAccelerators(GetModuleHandle(nullptr), Id(358)), table);
    ACCEL entries[8]{};
    // Without a buffer the call returns the number of entries instead of copying.
    ASSERT_EQ(CopyAcceleratorTable(table, nullptr, 0), 5);
    ASSERT_EQ(CopyAcceleratorTable(table, entries, 8), 5);
    const WORD keys[] = {0x27, 0x25, 0x28, 0x26, 0x24};  // right, left, down, up, home
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(entries[i].key, keys[i]);
        EXPECT_EQ(entries[i].cmd, 30025 + i);
        EXPECT_EQ(entries[i].fVirt, FVIRTKEY | FNOINVERT | FALT);
    }
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadAccelerators(nullptr, Id(359)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(LoadAccelerators(nullptr, "ByName"), nullptr);
    EXPECT_EQ(LoadAccelerators(reinterpret_cast<HINSTANCE>(0x1234), Id(358)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CopyAcceleratorTable(reinterpret_cast<HACCEL>(0x1234), entries, 8), 0);
}

TEST(Accelerators, ResourceModuleGivesItsOwnTable)
{
    TemporaryDirectory beside;
    // The module's table has the same number as the program's but one entry: key 65, which is 'A',
    // with Ctrl, for command 7.
    beside.Write("ntfb.dlr", "accelerator 358 65 7 control\n");
    ::setenv("XSERVER_PROGRAM_DIR", beside.Path().c_str(), 1);
    const HMODULE module = LoadLibrary("ntfb.dlr");
    ASSERT_NE(module, nullptr);
    const HACCEL table = LoadAccelerators(module, Id(358));
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table, LoadAccelerators(nullptr, Id(358)));
    ACCEL entry{};
    ASSERT_EQ(CopyAcceleratorTable(table, &entry, 1), 1);
    EXPECT_EQ(entry.key, 'A');
    EXPECT_EQ(entry.cmd, 7);
    EXPECT_EQ(entry.fVirt & (FALT | FCONTROL | FSHIFT), FCONTROL);
    EXPECT_TRUE(FreeLibrary(module));
    ::unsetenv("XSERVER_PROGRAM_DIR");
}

TEST(Accelerators, OnlyTheExactModifiersTranslate)
{
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = RecordCommands;
    windowClass.lpszClassName = "AcceleratorTest";
    ASSERT_NE(RegisterClass(&windowClass), 0);
    const HWND hwnd = CreateWindowEx(0, "AcceleratorTest", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                     nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    const HACCEL table = LoadAccelerators(nullptr, Id(358));
    commands.clear();
    // Bit 29 of lParam is set in a key message while Alt is held.
    constexpr LPARAM altDown = LPARAM{1} << 29;
    MSG withAlt{hwnd, WM_SYSKEYDOWN, 0x27, altDown, 0, {}};
    EXPECT_EQ(TranslateAccelerator(hwnd, table, &withAlt), 1);
    MSG withoutAlt{hwnd, WM_KEYDOWN, 0x27, 0, 0, {}};
    EXPECT_EQ(TranslateAccelerator(hwnd, table, &withoutAlt), 0);
    MSG otherKey{hwnd, WM_SYSKEYDOWN, 0x41, altDown, 0, {}};
    EXPECT_EQ(TranslateAccelerator(hwnd, table, &otherKey), 0);
    // Key 0x24 is in the table and Alt is down, so only the message being a release keeps it from
    // translating.
    MSG keyUp{hwnd, WM_SYSKEYUP, 0x24, altDown, 0, {}};
    EXPECT_EQ(TranslateAccelerator(hwnd, table, &keyUp), 0);
    EXPECT_EQ(TranslateAccelerator(hwnd, nullptr, &withAlt), 0);
    // Only the first call sent a command. The high word 1 marks it as coming from an accelerator;
    // a menu would give 0.
    EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(30025, 1)}));
    DestroyWindow(hwnd);
    UnregisterClass("AcceleratorTest", nullptr);
}

}  // namespace
