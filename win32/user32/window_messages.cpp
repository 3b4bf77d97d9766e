/*
 * Hands out message numbers for registered names: a number is the name's index in one list plus
 * 0xC000, so a repeated name, in any letter case, gets the same number.
 */
#include "win32/user32/window_state.h"

#include <string>
#include <vector>

namespace win32 {

namespace {

constexpr UINT FirstRegisteredMessage = 0xC000;
constexpr UINT LastRegisteredMessage = 0xFFFF;

std::vector<std::string> registeredNames;

}  // namespace

UINT RegisterWindowMessage(LPCSTR lpString)
{
    if (lpString == nullptr || *lpString == '\0')
        return 0;
    const std::string name = lpString;
    for (std::size_t index = 0; index < registeredNames.size(); ++index) {
        if (user::EqualsIgnoringCase(registeredNames[index], name))
            return FirstRegisteredMessage + static_cast<UINT>(index);
    }
    // The range holds 0x4000 names; when it is full a new name gets 0, while known names are still
    // found above.
    if (FirstRegisteredMessage + registeredNames.size() > LastRegisteredMessage)
        return 0;
    registeredNames.push_back(name);
    return FirstRegisteredMessage + static_cast<UINT>(registeredNames.size() - 1);
}

}  // namespace win32
