#pragma once

// WinHelp. The desktop has no help viewer: each call is recorded, for the control channel, and
// answers TRUE.

#include <string>
#include <vector>

#include "win32/base/types.h"

namespace win32 {

constexpr UINT HELP_CONTEXT = 0x0001;
constexpr UINT HELP_QUIT = 0x0002;
constexpr UINT HELP_INDEX = 0x0003;
constexpr UINT HELP_CONTENTS = 0x0003;
constexpr UINT HELP_HELPONHELP = 0x0004;
constexpr UINT HELP_FINDER = 0x000B;
constexpr UINT HELP_KEY = 0x0101;
constexpr UINT HELP_PARTIALKEY = 0x0105;

// dwData is a key text for HELP_KEY and HELP_PARTIALKEY, else a number.
BOOL WinHelp(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData);

namespace user {

struct HelpCall {
    HWND window;
    std::string file;
    UINT command;
    std::string key;  // HELP_KEY and HELP_PARTIALKEY
    ULONG_PTR data;  // the other commands
};

// Layer addition: every call made, oldest first (the last 1024).
[[nodiscard]] const std::vector<HelpCall>& RecordedHelpCalls();
void ClearRecordedHelpCalls();

}  // namespace user

}  // namespace win32
