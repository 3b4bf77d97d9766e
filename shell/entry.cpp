/*
 * Runs the process around the X server, from command line to final clean-up. WinMain takes the
 * shell's own options out of the line, sets up the device caches, calls StartAndServe and then
 * releases the caches whether or not start-up succeeded. StartAndServe reads the configuration,
 * looks for a running server on the same display, makes the main window and loads the optional
 * libraries before it hands the remaining arguments to ServerMain. The steps communicate through
 * the globals DisplayInfo and ServerConfig, so their order matters: the window takes its size,
 * title and style from the configuration, and the optional libraries rely on the resource module
 * chosen while the window is made.
 */
#include "shell/entry.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "gdi/device_caches.h"
#include "gdi/font_export.h"
#include "gdi/fills.h"
#include "gdi/palettes.h"
#include "gdi/pens_brushes.h"
#include "server/os/client_io.h"
#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/os/trace.h"
#include "server/os/wait.h"
#include "server/server_main.h"
#include "shell/compose/compose_table.h"
#include "shell/clipboard.h"
#include "shell/config.h"
#include "win32/gdi32/gdi32.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/process.h"
#include "win32/kernel32/system_info.h"
#include "win32/user32/accelerators.h"
#include "win32/user32/icons.h"
#include "win32/user32/input.h"
#include "win32/user32/message_box.h"
#include "win32/user32/messages.h"
#include "win32/user32/painting.h"
#include "win32/user32/strings.h"
#include "win32/user32/clipboard.h"
#include "win32/user32/windows.h"

using namespace win32;

bool ShowSplash = true;
bool StartSession = true;
bool DisplayInUse = false;
std::uint32_t SideToolMask = 0;
char* HelpFilePath = nullptr;
bool ResourceLibraryLoaded = false;
HICON ServerIcon = nullptr;
UINT TraceCommandMessage = 0;
HGDIOBJ StockWhiteBrush = nullptr;
HGDIOBJ StockBlackBrush = nullptr;
HGDIOBJ StockWhitePen = nullptr;
HGDIOBJ StockBlackPen = nullptr;

namespace {

constexpr int PlatformWin32s = 0;
constexpr UINT StringDisplayInUse = 378;
constexpr const char* DisplayInUseText = "Display #%d already in use, quitting";
constexpr int ClassNameLimit = 80;

// The position in this list is the bit number in SideToolMask, so reordering the entries changes
// the meaning of the mask.
constexpr const char* SideTools[] = {"Hestara.exe", "Lunomi.exe", "Tarvik.exe", "Zolmer.exe"};
constexpr const char* HelpFileName = "x.hlp";
constexpr const char* ResourceLibraryName = "ntfb.dlr";
constexpr const char* SplashLibraryName = "Panterel.dll";
constexpr WORD SplashOrdinal = 4;
constexpr const char* Ctl3dLibraryName = "CTL3D32.DLL";

// The splash library while its screen may still show.
HMODULE splashLibrary = nullptr;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// The first place where `word` stands as a whole word outside double quotes, or null.
char* FindWord(char* line, const char* word)
{
    const std::size_t length = std::strlen(word);
    bool quoted = false;
    for (char* at = line; *at != '\0'; ++at) {
        if (*at == '"') {
            quoted = !quoted;
            continue;
        }
        // A match may begin only at the start of the line or after a blank, so neither
        // "x-nosplash" nor a word directly after a closing quote counts.
        if (quoted || (at != line && !IsBlank(at[-1])))
            continue;
        if (std::strncmp(at, word, length) == 0 && (at[length] == '\0' || IsBlank(at[length])))
            return at;
    }
    return nullptr;
}

// Every whole-word `word` removed; true when there was one.
bool RemoveWord(char* line, const char* word)
{
    const std::size_t length = std::strlen(word);
    bool found = false;
    // The search restarts from the beginning after each cut, so repeated options all go. The
    // blanks on both sides stay: "a -nosplash b" keeps two blanks between a and b. The extra byte
    // in the move carries the terminator along.
    while (char* at = FindWord(line, word)) {
        std::memmove(at, at + length, std::strlen(at + length) + 1);
        found = true;
    }
    return found;
}

// "-Hestara <name>" cut out of the line; the name, or null when none follows.
char* CutConfigurationOption(char* line)
{
    constexpr const char* option = "-Hestara";
    char* at = FindWord(line, option);
    if (at == nullptr)
        return nullptr;
    char* start = at + std::strlen(option);
    while (IsBlank(*start))
        ++start;
    char* end = start;
    char* rest = start;
    if (*start == '"') {
        // A quote left open ends at the end of the line.
        ++start;
        end = start;
        while (*end != '\0' && *end != '"')
            ++end;
        rest = *end == '"' ? end + 1 : end;
    } else {
        while (*end != '\0' && !IsBlank(*end))
            ++end;
        rest = end;
    }
    char* name = nullptr;
    if (end > start) {
        const auto length = static_cast<std::size_t>(end - start);
        name = static_cast<char*>(xalloc(static_cast<std::int64_t>(length) + 1));
        if (name != nullptr) {
            std::memcpy(name, start, length);
            name[length] = '\0';
        }
    } else {
        TraceLogF(TraceGeneral, "No argument to %s, using default\n", option);
    }
    std::memmove(at, rest, std::strlen(rest) + 1);
    return name;
}

void ShowDisplayInUse()
{
    char format[256];
    // The resource text serves as the printf format below, so a translated string must contain one
    // conversion for an int, as the built-in text does. The fallback is copied through "%s" to
    // keep its own %d intact for the second formatting.
    if (LoadString(DisplayInfo.ResourceModule, StringDisplayInUse, format, sizeof format) == 0)
        std::snprintf(format, sizeof format, "%s", DisplayInUseText);
    char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format, static_cast<int>(ServerConfig.DisplayNumber));
#pragma GCC diagnostic pop
    MessageBox(nullptr, text, ServerConfig.Title != nullptr ? ServerConfig.Title : "", MB_OK);
}

// The program's path with its file name replaced, or empty.
std::string BesideProgram(const char* name)
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileName(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return {};
    std::string result(path, length);
    const std::size_t separator = result.find_last_of("\\/");
    result.erase(separator == std::string::npos ? 0 : separator + 1);
    return result + name;
}

// The 3D-controls library and its entries, by ordinal.
struct Ctl3dEntries {
    HMODULE library;
    FARPROC registerModule;  // 12
    FARPROC unregisterModule;  // 13
    FARPROC autoSubclass;  // 16
    FARPROC endAutoSubclass;  // 24
    FARPROC colorChange;  // 6
    FARPROC subclassDialog;  // 21
    FARPROC settingChange;  // 22
    FARPROC subclassControl;  // 3
    FARPROC dialogColor;  // 25
};
// The library field is non-null only after LoadCtl3d has registered successfully. From then on the
// five entries that LoadCtl3d insists on can be called without a test, while the others may still
// be null.
Ctl3dEntries ctl3d{};

FARPROC Ordinal(HMODULE library, WORD ordinal)
{
    // GetProcAddress reads its second argument as an ordinal when the bits above the low word are
    // zero, which widening from a WORD guarantees.
    return GetProcAddress(library, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
}

// Entries are called with their own signatures.
template <typename Function>
Function As(FARPROC entry)
{
    // The step through void (*)() keeps GCC quiet about casts between unlike function types, since
    // it accepts that type as matching any other.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}
using ModuleCall = BOOL (*)(HINSTANCE);
using PlainCall = BOOL (*)();

// Needs FillDisplayInfo to have run, because the entry is given the bits per pixel. The library
// stays loaded on return, as its code may still be running the screen; StartAndServe frees it
// after the server ends.
void ShowSplashScreen()
{
    splashLibrary = LoadLibrary(SplashLibraryName);
    if (splashLibrary == nullptr)
        return;
    if (const FARPROC entry = Ordinal(splashLibrary, SplashOrdinal); entry != nullptr)
        As<void (*)(HWND, int)>(entry)(nullptr, DisplayInfo.bitsPerPixel);
}

}  // namespace

std::vector<std::string> ServerArgumentVector(const char* commandLine)
{
    // The leading "x " is a placeholder for the program name. It makes sure that element 0 exists
    // even for an empty or null line, and the user's first option lands at index 1.
    std::vector<std::string> arguments =
        kernel::CommandLineToArguments(std::string("x ") + (commandLine != nullptr ? commandLine : ""));
    char path[MAX_PATH];
    const DWORD length = GetModuleFileName(nullptr, path, sizeof path);
    arguments[0] = length > 0 && length < sizeof path ? std::string(path, length) : std::string("xserver");
    return arguments;
}

namespace {

int RunServer(const char* commandLine)
{
    std::vector<std::string> arguments = ServerArgumentVector(commandLine);
    // The pointers refer to the characters held by the strings in the other vector, so that vector
    // must stay unchanged until ServerMain returns. The closing null is not counted: three
    // arguments give a count of 3 and four pointers.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return ServerMain(static_cast<int>(arguments.size()), argv.data());
}

// Steps 6 to 19: -1 when start-up fails, else what ServerMain answers.
int StartAndServe(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand)
{
    DisplayInfo.hScrollWin = DisplayInfo.vScrollWin = DisplayInfo.resizeWin = nullptr;
    DisplayInfo.curOffsetX = DisplayInfo.curOffsetY = 0;
    FillDisplayInfo(&DisplayInfo, false);
    SetConfigDefaults(&ServerConfig);
    // The result of this first read is ignored, so start-up goes on without it. The named
    // configuration is read afterwards into the same record, and there a failure ends the
    // start-up.
    ReadConfiguration(&DisplayInfo, &ServerConfig, nullptr, false, true);
    if (ConfigurationName != nullptr &&
        ReadConfiguration(&DisplayInfo, &ServerConfig, ConfigurationName, false, false) != 0) {
        ShowMissingConfiguration(ConfigurationName);
        return -1;
    }
    ntfbSetReservedEntries(ServerConfig.PreserveSystemColors != 0);
    // The callback only ever sets this flag, so it is cleared before the walk. The walk also has
    // to happen before InitInstance, or it would meet this process's own main window.
    DisplayInUse = false;
    EnumWindows(FindRunningServer, 0);
    if (DisplayInUse) {
        ShowDisplayInUse();
        return -1;
    }
    SetupMainWindowFromConfig();
    if (previousInstance == nullptr && !RegisterWindowClasses(instance))
        return -1;
    if (!InitInstance(instance, showCommand))
        return -1;
    // The answer is dropped on purpose of continuing: a failure here does not end the start-up.
    static_cast<void>(StartWinsock(SocketTransport));
    const std::time_t now = std::time(nullptr);
    const char* time = std::ctime(&now);
    TraceLogF(TraceGeneral, "\nServer starting: %s\n", time != nullptr ? time : "");
    if (ShowSplash)
        ShowSplashScreen();
    SideToolMask = FindSideTools();
    LoadCtl3d();
    HelpFilePath = FindHelpFile();

    const int status = RunServer(commandLine);

    // Both module handles go back to the program itself, so that later resource lookups do not use
    // the freed library.
    if (ResourceLibraryLoaded) {
        FreeLibrary(DisplayInfo.ResourceModule);
        ResourceLibraryLoaded = false;
        DisplayInfo.ResourceModule = ResourceModule = instance;
    }
    xfree(HelpFilePath);
    HelpFilePath = nullptr;
    UnloadCtl3d();
    if (splashLibrary != nullptr)
        FreeLibrary(splashLibrary);
    splashLibrary = nullptr;
    return status;
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand)
{
    DisplayInfo.programInstance = instance;
    // A resource module that is already set is kept.
    if (DisplayInfo.ResourceModule == nullptr)
        DisplayInfo.ResourceModule = ResourceModule = instance;
    OSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof version;
    // Only Win32s gets a larger message queue. The call replaces the thread's queue, so it has to
    // come before any window is made.
    if (GetVersionEx(&version) && version.dwPlatformId == PlatformWin32s)
        SetMessageQueue(16);
    StockWhiteBrush = GetStockObject(WHITE_BRUSH);
    StockBlackBrush = GetStockObject(BLACK_BRUSH);
    StockWhitePen = GetStockObject(WHITE_PEN);
    StockBlackPen = GetStockObject(BLACK_PEN);
    // The options are cut out of the line in place, so this must precede StartAndServe, which
    // passes the same buffer on as server arguments. The name belongs to this method;
    // ConfigurationName merely points to it and is set to null before the name is freed at the
    // end.
    char* name = ParseShellOptions(commandLine);
    ConfigurationName = name;
    // There is no window yet; InitInstance registers again with the main window and keeps the
    // message number it gets.
    RegisterWithTraceLibrary(ConfigurationName, nullptr);
    // The device layer's caches live for the process, across generations.
    static_cast<void>(ntfbBitmapCacheInit(BitmapCacheSize));
    ntfbClearBrushCache();
    ntfbTempFontListInit();
    ntfbClearRectsRegionCache();
    ntfbDCCacheInit();

    const int status = StartAndServe(instance, previousInstance, commandLine, showCommand);

    // Whether or not the start-up went through.
    ntfbDCCacheFree();
    ntfbFreeRectsRegionCache();
    FreeComposeTable(ComposeTable);
    ComposeTable = nullptr;
    ntfbFreeBrushCache();
    // The pens are cached beside the brushes, and go with them.
    ntfbFreePenCache();
    ntfbBitmapCacheFree();
    TraceLogF(TraceGeneral, "X Server Done(%d)\n", status);
    // Saving needs the configuration and its name, so it comes before both are released.
    if (ServerConfig.SaveGeomAtExit)
        SaveGeometry(&DisplayInfo, &ServerConfig, ConfigurationName);
    FreeConfigStrings(&ServerConfig);
    ntfbTempFontListDelete();
    ConfigurationName = nullptr;
    xfree(name);
    return status;
}

char* ParseShellOptions(char* commandLine)
{
    if (commandLine == nullptr)
        return nullptr;
    // The configuration option goes first, so a name that looks like one of the other options is
    // consumed as a name. The two flags are only ever cleared here; a second call in the same
    // process does not turn them on again.
    char* name = CutConfigurationOption(commandLine);
    if (RemoveWord(commandLine, "-nosplash"))
        ShowSplash = false;
    if (RemoveWord(commandLine, "-nosession"))
        StartSession = false;
    return name;
}

BOOL FindRunningServer(HWND window, LPARAM)
{
    // A longer class name arrives cut to 80 characters, which still cannot equal the 14 characters
    // of the main class.
    char className[ClassNameLimit + 1] = "";
    if (GetClassName(window, className, sizeof className) <= 0)
        return TRUE;
    // The whole name: "Pern" or "PernockXserverFoo" belong to other programs.
    if (strcasecmp(className, MainWindowClass) != 0)
        return TRUE;
    // SendMessage waits for the other window to answer. If this server wants display 1 and the
    // window answers 0, the walk goes on, since several servers may run on different displays.
    const LRESULT answer = SendMessage(window, WM_COMMAND, QueryDisplayNumberCommand, 0);
    if (answer == static_cast<LRESULT>(ServerConfig.DisplayNumber)) {
        DisplayInUse = true;
        return FALSE;
    }
    return TRUE;
}

bool RegisterWindowClasses(HINSTANCE instance)
{
    const bool noIcon = DisplayInfo.WindowsPlatformId == PlatformWin32s || DisplayInfo.oldShell;
    WNDCLASS main{};
    main.style = CS_GLOBALCLASS;
    main.lpfnWndProc = MainWndProc;
    main.hInstance = instance;
    main.hIcon = noIcon ? nullptr : LoadIcon(instance, "ICON1");
    main.hCursor = LoadCursor(nullptr, IDC_ARROW);
    main.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_WINDOW + 1));
    main.lpszClassName = MainWindowClass;
    WNDCLASS resize{};
    resize.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
    resize.lpfnWndProc = DefWindowProc;
    resize.hInstance = instance;
    resize.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // Windows takes a system colour number plus one in place of a brush. COLOR_SCROLLBAR is 0, so
    // without the addition this would be a null brush.
    resize.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_SCROLLBAR + 1));
    resize.lpszClassName = ResizeWindowClass;
    // Both registrations are attempted before either result is looked at. A class that is already
    // registered counts as a failure, so a second CreateMainWindow needs DestroyMainWindow in
    // between.
    const bool mainRegistered = RegisterClass(&main) != 0;
    const bool resizeRegistered = RegisterClass(&resize) != 0;
    return mainRegistered && resizeRegistered;
}

bool InitInstance(HINSTANCE instance, int)
{
    const ServerConfigRecord& config = ServerConfig;
    const int show = MainWindowShowCommand(config);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, width = CW_USEDEFAULT, height = CW_USEDEFAULT;
    // The configured position counts only together with a full size: with a width of 800 and a
    // height of 0, Windows chooses all four values.
    if (config.StartSizeWidth != 0 && config.StartSizeHeight != 0) {
        x = config.StartSizeX;
        y = config.StartSizeY;
        width = config.StartSizeWidth;
        height = config.StartSizeHeight;
    }
    // The second style is WS_OVERLAPPEDWINDOW without WS_CAPTION.
    const DWORD style = config.ShowTitle
                            ? WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN
                            : WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;
    const HWND window = CreateWindowEx(0, MainWindowClass, config.Title != nullptr ? config.Title : "", style, x, y,
                                       width, height, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        TraceLogF(TraceErrors, "InitInstance: ERROR: create root window failed\n");
        return false;
    }
    DisplayInfo.programInstance = instance;
    DisplayInfo.mainWindow = window;
    TraceCommandMessage = RegisterWithTraceLibrary(ConfigurationName, window);
    // The resource library is optional, and the program's own resources stand in for it. The
    // choice must be made before the icon and the accelerators are loaded, as both come from the
    // chosen module.
    if (const HMODULE library = LoadLibrary(ResourceLibraryName); library != nullptr) {
        DisplayInfo.ResourceModule = library;
        ResourceLibraryLoaded = true;
    } else {
        DisplayInfo.ResourceModule = instance;
    }
    ResourceModule = DisplayInfo.ResourceModule;
    // Windows answers with the next window in the viewer chain, which has to be kept so that
    // clipboard messages can be passed along.
    NextClipboardViewer = SetClipboardViewer(window);
    ServerIcon = LoadIcon(DisplayInfo.ResourceModule, "Icon1");
    if (DisplayInfo.WindowsPlatformId != PlatformWin32s && !DisplayInfo.oldShell)
        SendMessage(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ServerIcon));
    Accelerators = LoadAccelerators(DisplayInfo.ResourceModule,
                                    reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(AcceleratorTableId)));
    ShowWindow(window, show);
    InMessagePump = true;
    // This method can run more than once in a process, so the table of an earlier run is released
    // before a new one takes its place.
    FreeComposeTable(ComposeTable);
    ComposeTable = NewComposeTable();
    UpdateWindow(window);
    return true;
}

bool CreateMainWindow()
{
    const HINSTANCE instance = GetModuleHandle(nullptr);
    return RegisterWindowClasses(instance) && InitInstance(instance, SW_SHOWNORMAL);
}

void DestroyMainWindow()
{
    // The window goes first, because Windows does not unregister a class that still has a window.
    if (DisplayInfo.mainWindow != nullptr)
        DestroyWindow(DisplayInfo.mainWindow);
    DisplayInfo.mainWindow = nullptr;
    UnregisterClass(MainWindowClass, DisplayInfo.programInstance);
    UnregisterClass(ResizeWindowClass, DisplayInfo.programInstance);
}

std::uint32_t FindSideTools()
{
    std::uint32_t mask = 0;
    for (std::uint32_t bit = 0; bit < std::size(SideTools); ++bit) {
        const std::string path = BesideProgram(SideTools[bit]);
        if (path.empty())
            continue;
        // Opening for reading is the test for presence, so a tool that exists but cannot be opened
        // counts as absent. With only Hestara.exe and Tarvik.exe found the mask is 1 + 4 = 5.
        const HANDLE file =
            CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        CloseHandle(file);
        mask |= 1u << bit;
    }
    return mask;
}

char* FindHelpFile()
{
    // Only the path is built; whether the file exists is not checked. StartAndServe frees the copy
    // with xfree.
    const std::string path = BesideProgram(HelpFileName);
    return path.empty() ? nullptr : DuplicateString(path.c_str());
}

void LoadCtl3d()
{
    const HMODULE library = LoadLibrary(Ctl3dLibraryName);
    if (library == nullptr)
        return;
    Ctl3dEntries entries{library,
                         Ordinal(library, 12),
                         Ordinal(library, 13),
                         Ordinal(library, 16),
                         Ordinal(library, 24),
                         Ordinal(library, 6),
                         Ordinal(library, 21),
                         Ordinal(library, 22),
                         Ordinal(library, 3),
                         Ordinal(library, 25)};
    // These five entries are required. The registration below is called only when all are present,
    // and if it answers false the library is dropped and the global record stays empty, which
    // turns the other methods for this library into no-ops.
    const bool complete = entries.registerModule != nullptr && entries.autoSubclass != nullptr &&
                          entries.colorChange != nullptr && entries.subclassDialog != nullptr &&
                          entries.unregisterModule != nullptr;
    if (!complete || !As<ModuleCall>(entries.registerModule)(DisplayInfo.ResourceModule)) {
        FreeLibrary(library);
        ctl3d = Ctl3dEntries{};
        return;
    }
    As<ModuleCall>(entries.autoSubclass)(DisplayInfo.ResourceModule);
    ctl3d = entries;
}

void UnloadCtl3d()
{
    if (ctl3d.library == nullptr)
        return;
    // LoadCtl3d accepts a library without this entry, hence the test.
    if (ctl3d.endAutoSubclass != nullptr)
        As<PlainCall>(ctl3d.endAutoSubclass)();
    As<ModuleCall>(ctl3d.unregisterModule)(DisplayInfo.ResourceModule);
    // The library is freed after the last call into it, and clearing the record stops later
    // notifications from calling unloaded code.
    FreeLibrary(ctl3d.library);
    ctl3d = Ctl3dEntries{};
}

void NotifyCtl3dColorChange()
{
    if (ctl3d.library != nullptr)
        As<PlainCall>(ctl3d.colorChange)();
}

void NotifyCtl3dSettingChange()
{
    // Unlike colorChange, this entry is not among the required ones, so it needs its own test.
    if (ctl3d.library != nullptr && ctl3d.settingChange != nullptr)
        As<PlainCall>(ctl3d.settingChange)();
}
