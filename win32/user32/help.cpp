#include "win32/user32/help.h"

namespace win32 {

namespace {

// Help calls are few; a bound keeps a program that calls in a loop from growing without end.
constexpr std::size_t RecordLimit = 1024;

std::vector<user::HelpCall>& Calls()
{
    static auto* calls = new std::vector<user::HelpCall>;
    return *calls;
}

}  // namespace

BOOL WinHelp(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData)
{
    user::HelpCall call{hWndMain, lpszHelp != nullptr ? lpszHelp : "", uCommand, {}, 0};
    if (uCommand == HELP_KEY || uCommand == HELP_PARTIALKEY) {
        if (const auto* key = reinterpret_cast<const char*>(dwData); key != nullptr)
            call.key = key;
    } else {
        call.data = dwData;
    }
    std::vector<user::HelpCall>& calls = Calls();
    if (calls.size() >= RecordLimit)
        calls.erase(calls.begin());
    calls.push_back(std::move(call));
    return TRUE;
}

namespace user {

const std::vector<HelpCall>& RecordedHelpCalls()
{
    return Calls();
}

void ClearRecordedHelpCalls()
{
    Calls().clear();
}

}  // namespace user

}  // namespace win32
