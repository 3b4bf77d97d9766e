#include "shell/entry.h"
#include "win32/desktop/desktop.h"
#include "win32/kernel32/process.h"
#include "win32/libraries/dialogs/dialog_library.h"

// What the platform does around a Windows program: the desktop it runs on (with the control
// channel of a test, when one is asked for; the program runs on without it), the libraries it
// may load, and the run-time library's start-up that calls WinMain.
int main(int argc, char** argv)
{
    static_cast<void>(win32::desktop::StartDesktop());
    RegisterLibraryStandIns();
    const int status = win32::RunWinMain(argc, argv, WinMain);
    win32::desktop::StopDesktop();
    return status;
}
