/*
 * Runs the server as a series of generations until termination is requested. Each one applies the
 * configuration, rebuilds tables, screens, devices, fonts and root windows, and then stays in the
 * dispatch loop; the teardown afterwards frees these so that the next can start afresh. The client
 * table and the server client's record are made once and carried over. Failure of a required
 * set-up step is a fatal error, so later steps rely on the earlier ones having worked.
 */
#include "server/server_main.h"

#include <cstdio>
#include <cstring>

#include "gdi/device_caches.h"
#include "gdi/screen_setup.h"
#include "gdi/font_export.h"
#include "gdi/region_cache.h"
#include "render/input/input_queue.h"
#include "server/atom.h"
#include "server/callback.h"
#include "server/client.h"
#include "server/dispatch.h"
#include "server/drawable.h"
#include "server/os/color_database.h"
#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/os/options.h"
#include "server/os/wait.h"
#include "server/os/client_io.h"
#include "server/extension.h"
#include "server/property.h"
#include "server/protocol/atoms.h"
#include "server/setup.h"
#include "server/resource.h"
#include "server/screen.h"
#include "server/slot_checks.h"
#include "shell/apply_config.h"
#include "shell/entry.h"
#include "shell/event/input_devices.h"
#include "shell/side_tools.h"
#include "windowing/cursor.h"
#include "windowing/events.h"
#include "windowing/font_path.h"
#include "windowing/input_device.h"
#include "windowing/sprite.h"
#include "windowing/window.h"
#include "windowing/scratch.h"
#include "windowing/screen_saver.h"
#include "win32/kernel32/paths.h"

bool serverMainEntered = false;
std::uint32_t serverGeneration = 0;
int serverArgc = 0;
char** serverArgv = nullptr;
char displayName[DisplayNameSize] = "0";
CursorRecord* rootCursor = nullptr;
ScreenSetUpProcedure screenSetUpHook = ntfbSetUpScreens;

std::int32_t ScreenSaverTimeout = 0;
std::int32_t ScreenSaverInterval = 0;
std::int32_t SaverPreferBlanking = 0;
std::int32_t SaverAllowExposures = 0;
const char* CursorFontName = "cursor";
bool SaverLogoEnabled = true;
// In milliseconds: 600000 is ten minutes. RunGeneration copies these four defaults over the
// working values, so a change to a working value lasts for one generation at most.
std::int32_t defaultScreenSaverTime = 600000;
std::int32_t defaultScreenSaverInterval = 600000;
std::int32_t defaultScreenSaverBlanking = 1;
std::int32_t defaultScreenSaverExposures = 1;

char ReportedAliasFilesText[ReportedAliasFilesTextSize] = {};

namespace {

// A property counts its items in 32 bits.
constexpr long MaxResourceFileBytes = 0x3FFFFFFF;

constexpr int StringServerRestarted = 266;
constexpr int StringNoClientArray = 267;
constexpr int StringNoServerClient = 268;
constexpr int StringNoServerResources = 269;
constexpr int StringNoRootWindowTable = 270;
constexpr int StringNoScreens = 271;
constexpr int StringNoServerClientPrivates = 272;
constexpr int StringNoScratchPixmaps = 273;
constexpr int StringNoScreenResources = 274;
constexpr int StringNoScratchGCs = 275;
constexpr int StringNoDefaultStipple = 276;
constexpr int StringNoRootWindow = 277;
constexpr int StringNoCoreDevices = 278;
constexpr int StringFontPathMissing = 279;
constexpr int StringNoDefaultFont = 280;
constexpr int StringNoCursorFont = 281;

constexpr int StringNoSetupBlock = 282;

// Two words that never match, so that input counts as pending until the input queue puts
// its own head and tail in their place.
const volatile std::int32_t alwaysDifferent[2] = {0, 1};

// Runs in the first generation only; the table and the server client's record then serve the later
// ones too. The table is zeroed so that unused slots read as null.
void CreateClientTable()
{
    clientSlots =
        static_cast<ClientRecord**>(xallocZeroed(std::int64_t{MaxClients} * std::int64_t{sizeof(ClientRecord*)}));
    if (clientSlots == nullptr)
        FatalErrorById(StringNoClientArray);
    serverClient = static_cast<ClientRecord*>(xalloc(sizeof(ClientRecord)));
    if (serverClient == nullptr)
        FatalErrorById(StringNoServerClient);
    InitClientRecord(serverClient, 0, nullptr);
}

// Shows the font-path box once per distinct text of missing alias files.
void ReportMissingAliasFiles()
{
    if (MissingAliasFilesText[0] == '\0') {
        // With nothing missing the last text is forgotten, so a problem that was cured and comes
        // back is shown again, while one that persists over generations is shown once.
        ReportedAliasFilesText[0] = '\0';
    } else if (std::strcmp(MissingAliasFilesText, ReportedAliasFilesText) != 0) {
        ErrorBoxById(StringFontPathMissing, MissingAliasFilesText);
        std::snprintf(ReportedAliasFilesText, sizeof ReportedAliasFilesText, "%s", MissingAliasFilesText);
    }
    MissingAliasFilesText[0] = '\0';
}

void StartSessionTool()
{
    if (!StartSession || ServerConfig.Session == nullptr || ServerConfig.Session[0] == '\0')
        return;
    LaunchSideTool("Lunomi", SessionArguments().c_str(), DisplayInfo.mainWindow);
}

// The resource file's text becomes the first root's RESOURCE_MANAGER, every byte read (an
// embedded NUL included). Any failure leaves the property unset, without a message.
void LoadResourceFile()
{
    const char* path = ServerConfig.ResourceFile;
    if (!ServerConfig.EnableResourceLoad || path == nullptr || path[0] == '\0' || rootWindows[0] == nullptr)
        return;
    std::FILE* file = win32::fopen(path, "rb");
    if (file == nullptr)
        return;
    char* text = nullptr;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    // One byte more than the file holds, for the terminator that the trace output needs; the
    // property itself gets exactly size bytes. An empty file thus gives a one-byte buffer and an
    // empty property.
    if (size >= 0 && size <= MaxResourceFileBytes && std::fseek(file, 0, SEEK_SET) == 0)
        text = static_cast<char*>(xalloc(std::int64_t{size} + 1));
    if (text != nullptr &&
        std::fread(text, 1, static_cast<std::size_t>(size), file) == static_cast<std::size_t>(size)) {
        text[size] = '\0';
        TraceLogF(TraceResources, "Loading resources from <%s>\n%s", path, text);
        (void)SetWindowProperty(rootWindows[0], ResourceManagerAtom, StringAtom, 8, PropModeReplace,
                                static_cast<std::uint32_t>(size), text, false);
    }
    xfree(text);
    std::fclose(file);
}

// Brings one generation up and returns when DispatchRequests does. The order matters: private
// counts and callback chains are reset before screens and extensions start, and the root windows
// exist before the sprite, the setup block and the resource property use them.
void RunGeneration()
{
    SetupMainWindowFromConfig();
    ApplyConfiguration(&ServerConfig);
    ++serverGeneration;
    ScreenSaverTimeout = defaultScreenSaverTime;
    ScreenSaverInterval = defaultScreenSaverInterval;
    SaverPreferBlanking = defaultScreenSaverBlanking;
    SaverAllowExposures = defaultScreenSaverExposures;

    ResetWaitHandlers();
    InitOsLayer();
    if (serverGeneration == 1) {
        OpenListeningSockets();
        FillRequestTables();
        CreateClientTable();
    } else {
        ResetListeningSockets();
    }
    // Slot 0 belongs to the server client itself, so the count of slots in use starts at 1.
    clientSlots[0] = serverClient;
    clientSlotsInUse = 1;
    if (!InitClientResourceTable(serverClient))
        FatalErrorById(StringNoServerResources);
    SetPendingInputCheck(&alwaysDifferent[0], &alwaysDifferent[1]);

    screenTable.screenCount = 0;
    screenTable.arraySize = MaxScreens;
    // Zeroed so that a slot without a root reads as null, which LoadResourceFile and
    // BuildSetupBlock test for. TearDownGeneration frees the array, hence a new one each time.
    rootWindows =
        static_cast<WindowNode**>(xallocZeroed(std::int64_t{MaxScreens} * std::int64_t{sizeof(WindowNode*)}));
    if (rootWindows == nullptr)
        FatalErrorById(StringNoRootWindowTable);

    InitAtomTable();
    ResetEventState();
    ResetGlyphCachingMode();
    ResetClientPrivateSizes();
    screenPrivateCount = 0;
    windowPrivateCount = 0;
    gcPrivateCount = 0;
    ResetCallbackChains();

    screenSetUpHook(&screenTable, serverArgc, serverArgv);
    if (screenTable.screenCount == 0)
        FatalErrorById(StringNoScreens);
    StartExtensions(serverArgc, serverArgv);
    // Follows the start of the extensions, so that client private space reserved since
    // ResetClientPrivateSizes is part of the layout.
    if (!AttachClientPrivates(serverClient))
        FatalErrorById(StringNoServerClientPrivates);

    for (int i = 0; i < screenTable.screenCount; ++i) {
        ScreenRecord* screen = screenTable.screens[i];
        if (!ResetScratchPixmapSlot(i))
            FatalErrorById(StringNoScratchPixmaps);
        if (screen->MakeScreenResources != nullptr && !screen->MakeScreenResources(screen))
            FatalErrorById(StringNoScreenResources);
        if (!MakeScratchGCs(i))
            FatalErrorById(StringNoScratchGCs);
        if (!MakeDefaultStipple(i))
            FatalErrorById(StringNoDefaultStipple);
        if (!MakeScreenRootWindow(screen))
            FatalErrorById(StringNoRootWindow);
    }

    ntfbInitInputDevices(serverArgc, serverArgv);
    if (StartInputDevices() != 0)
        FatalErrorById(StringNoCoreDevices);

    InitFontSystem();
    // Emptied first so that the report covers only what setting this font path finds missing.
    MissingAliasFilesText[0] = '\0';
    SetFontPathFromString(DefaultFontPathText);
    ReportMissingAliasFiles();
    if (!SetDefaultFont(DefaultFontName))
        FatalErrorById(StringNoDefaultFont, DefaultFontName);
    rootCursor = MakeRootCursor(CursorFontName, ServerConfig.WindowMode == 0 ? 0 : 2);
    if (rootCursor == nullptr)
        FatalErrorById(StringNoCursorFont, CursorFontName);

    // The root windows were made above but are started only now, with input devices, default font
    // and root cursor in place.
    for (int i = 0; i < screenTable.screenCount; ++i)
        StartRootWindow(rootWindows[i]);
    InitSpriteOnRoot(rootWindows[0]);
    CheckSlotContracts();
    // Copies root window ids and screen data, so it needs the screens complete. Without the block
    // SendConnectionSetup turns clients away.
    if (!BuildSetupBlock())
        FatalErrorById(StringNoSetupBlock);
    LoadResourceFile();
    StartSessionTool();

    ClearPendingSockets();
    DispatchRequests();
}

// Undoes a generation in order of dependence: extensions and resources go while the screens still
// exist, and the screens go before the array of root windows and the font system.
void TearDownGeneration()
{
    if (ScreenSaverMode == ScreenSaverOn)
        SwitchScreenSaver(ScreenSaverOff, 0);
    CloseAllExtensions();
    DeleteAllResources();
    // The sprite's reference is the last one on the cursor it shows; screens unrealise it.
    ReleaseSpriteCursor();
    // Its resource and the root windows held the root cursor; nothing does any longer.
    rootCursor = nullptr;
    CloseAllInputDevices();
    CloseAllScreens();
    xfree(rootWindows);
    rootWindows = nullptr;
    ShutdownFontSystem();
    // The record itself lives on; only its private area goes, and the next generation lays out a
    // new one through AttachClientPrivates.
    xfree(serverClient->privates);
    serverClient->privates = nullptr;
    ntfbScratchPixmapFreeAll();
    ntfbRegionStatistics();
    ntfbPixmapStatistics();
    ntfbBitmapStatistics();
    ntfbFontStatistics();
}

}  // namespace

int ServerMain(int argc, char** argv)
{
    // The flag is not lowered again here, so a second call in the same process is fatal even after
    // the first has returned.
    if (serverMainEntered)
        FatalErrorById(StringServerRestarted);
    serverMainEntered = true;
    // Takes both by address and may replace them, so it must come before they are kept for the
    // later generations.
    ExpandConfigOptions(&argc, &argv);
    serverArgc = argc;
    serverArgv = argv;
    std::snprintf(displayName, DisplayNameSize, "0");
    ParseServerOptions(argc, argv);

    for (;;) {
        RunGeneration();
        TearDownGeneration();
        // Tested after the teardown, so the last generation is freed like the ones before it.
        if (dispatchFlags & TerminateRequested) {
            ShutdownConnections();
            return 0;
        }
        FreeSetupBlock();
    }
}

void CloseAllScreens()
{
    // Going down lets the count follow the screens still present: with two screens it runs 2, 1,
    // 0. The scratch objects of a screen are dropped before its close procedure and its record go.
    for (int i = screenTable.screenCount - 1; i >= 0; --i) {
        ScreenRecord* screen = screenTable.screens[i];
        DropScratchPixmapSlot(i);
        DropScratchGCs(i);
        DropDefaultStipple(i);
        if (screen->ScreenClose != nullptr)
            screen->ScreenClose(i, screen);
        FreeScreenRecord(screen);
        screenTable.screens[i] = nullptr;
        screenTable.screenCount = i;
    }
}
