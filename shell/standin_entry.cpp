#include "shell/standin_entry.h"

#include <string>
#include <string_view>

#include "gdi/device_caches.h"
#include "gdi/fills.h"
#include "gdi/palettes.h"
#include "gdi/pens_brushes.h"
#include "server/os/client_io.h"
#include "server/os/trace.h"
#include "server/server_main.h"
#include "shell/config.h"
#include "win32/desktop/desktop.h"
#include "win32/user32/message_box.h"

bool StartSession = true;

namespace {

int RunWithCaches(int kept, char** argv)
{
    // The default configuration is made when missing; a named one must exist.
    SetConfigDefaults(&ServerConfig);
    FillDisplayInfo(&DisplayInfo, false);
    ReadConfiguration(&DisplayInfo, &ServerConfig, nullptr, false, true);
    if (ConfigurationName != nullptr &&
        ReadConfiguration(&DisplayInfo, &ServerConfig, ConfigurationName, false, false) != 0) {
        std::string text = std::string("Cannot open configuration ") + ConfigurationName;
        const char* title = ServerConfig.Title != nullptr && ServerConfig.Title[0] != '\0' ? ServerConfig.Title
                                                                                         : "Vantrel X";
        win32::MessageBox(nullptr, text.c_str(), title, win32::MB_OK);
        FreeConfigStrings(&ServerConfig);
        return -1;
    }
    ntfbSetReservedEntries(ServerConfig.PreserveSystemColors != 0);
    SetupMainWindowFromConfig();
    // The control channel of a test, when one is asked for; the server runs on without it.
    static_cast<void>(win32::desktop::StartDesktop());
    if (!CreateMainWindow())
        return 1;
    StartWinsock(SocketTransport);
    const int status = ServerMain(kept, argv);
    DestroyMainWindow();
    win32::desktop::StopDesktop();
    FreeConfigStrings(&ServerConfig);
    return status;
}

}  // namespace

int RunServerProgram(int argc, char** argv)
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
    // The device layer's caches live for the process, across generations.
    static_cast<void>(ntfbBitmapCacheInit(BitmapCacheSize));
    ntfbDCCacheInit();
    ntfbClearBrushCache();
    ntfbClearRectsRegionCache();
    const int status = RunWithCaches(kept, argv);
    ntfbFreeRectsRegionCache();
    ntfbFreeBrushCache();
    ntfbFreePenCache();
    ntfbDCCacheFree();
    ntfbBitmapCacheFree();
    return status;
}
