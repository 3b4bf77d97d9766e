/*
 * Shows a fixed text in a message box and registers that function for lookup by name or ordinal.
 */
#include "win32/libraries/about/about_library.h"

#include "win32/kernel32/modules.h"
#include "win32/user32/message_box.h"

void ShowAboutBox(win32::HMODULE, win32::HWND owner)
{
    win32::MessageBox(owner, AboutBoxText, AboutBoxCaption, win32::MB_OK | win32::MB_ICONINFORMATION);
}

void RegisterAboutLibrary()
{
    // The entry loses the function's type, so a caller must cast it back before calling.
    const win32::ModuleExport exports[] = {
        {"ShowAboutBox", AboutBoxOrdinal,
         reinterpret_cast<win32::FARPROC>(reinterpret_cast<void (*)()>(ShowAboutBox))},
    };
    win32::RegisterModule(AboutLibraryName, exports, sizeof exports / sizeof exports[0]);
}
