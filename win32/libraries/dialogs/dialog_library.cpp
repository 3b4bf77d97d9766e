/*
 * Registers the dialog library's functions, and the about library with them, in the module table.
 * The splash screen is a trace record instead of a window.
 */
#include "win32/libraries/dialogs/dialog_library.h"

#include <cstdio>

#include "win32/kernel32/modules.h"
#include "win32/libraries/about/about_library.h"
#include "win32/libraries/dialogs/host_chooser_dialog.h"
#include "win32/libraries/trace/trace_library.h"

namespace {

// The trace library's general text category.
constexpr win32::DWORD GeneralCategory = 0x10000009;

}  // namespace

void ShowSplashScreen(win32::HWND, int bitsPerPixel)
{
    // Checking the filter first saves formatting a text that would not be recorded.
    if (!TrInFilter(GeneralCategory))
        return;
    char text[96];
    // The longest text, with an 11-character number, has 56 characters, so it fits and the length
    // is that of the whole text without its terminator.
    const int length =
        std::snprintf(text, sizeof text, "Panterel.dll: splash screen, %d bits per pixel\n", bitsPerPixel);
    TraceRecordDescriptor descriptor{};
    descriptor.dataLength = static_cast<std::uint32_t>(length);
    TrRecord(GeneralCategory, &descriptor, text);
}

void RegisterLibraryStandIns()
{
    const win32::ModuleExport exports[] = {
        {"CreateHostChooser", CreateHostChooserOrdinal,
         reinterpret_cast<win32::FARPROC>(reinterpret_cast<void (*)()>(CreateHostChooser))},
        {"AddChooserHost", AddChooserHostOrdinal,
         reinterpret_cast<win32::FARPROC>(reinterpret_cast<void (*)()>(AddChooserHost))},
        {"ShowSplashScreen", SplashScreenOrdinal,
         reinterpret_cast<win32::FARPROC>(reinterpret_cast<void (*)()>(ShowSplashScreen))},
    };
    win32::RegisterModule(DialogLibraryName, exports, sizeof exports / sizeof exports[0]);
    // The about library registers itself, so one call here covers both.
    RegisterAboutLibrary();
}
