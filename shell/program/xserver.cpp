// FIXME: stand-in for the process entry, which is not written yet: it identifies the process
// to the trace library, takes the shell's own options, makes the main window, starts Winsock
// and runs the server.

#include <string_view>

#include "server/os/trace.h"
#include "server/server_main.h"
#include "shell/standin_entry.h"
#include "server/os/client_io.h"
#include "server/placeholders.h"
#include "win32/desktop/desktop.h"

int main(int argc, char** argv)
{
    // The shell's own options are cut out before the server sees the rest.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-Hestara" && i + 1 < argc)
            ConfigurationName = argv[++i];
        else if (argument == "-nosession")
            StartSession = false;
        else if (argument != "-nosplash")
            argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    RegisterWithTraceLibrary(argv[0], nullptr);
    // The control channel of a test, when one is asked for; the server runs on without it.
    static_cast<void>(win32::desktop::StartDesktop());
    if (!CreateMainWindow())
        return 1;
    StartWinsock(SocketTransport);
    const int status = ServerMain(kept, argv);
    DestroyMainWindow();
    win32::desktop::StopDesktop();
    return status;
}
