/*
 * Checks how a configuration in the registry becomes the server's global state. Configure writes a
 * fresh registry, SetupMainWindowFromConfig reads it into ServerConfig and DisplayInfo and dresses
 * the main window if there is one, and ApplyConfiguration carries ServerConfig on into the access,
 * font, colour and XDMCP globals. New settings therefore need a setup before they are applied. The
 * globals outlive a single test, so the fixture resets the display record, the window and the
 * message queue, and some tests depend on values left by their own earlier steps.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/os/access.h"
#include "server/os/authorization.h"
#include "server/os/client_io.h"
#include "server/os/color_database.h"
#include "server/os/memory.h"
#include "server/os/server_settings.h"
#include "server/os/xdmcp.h"
#include "server/server_main.h"
#include "shell/apply_config.h"
#include "server/os/wait.h"
#include "shell/ntfbxdmcp/host_chooser.h"
#include "win32/libraries/dialogs/dialog_library.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/temporary_directory.h"
#include "win32/user32/icons.h"
#include "win32/user32/messages.h"
#include "win32/user32/strings.h"
#include "win32/user32/windows.h"
#include "windowing/font_directory.h"
#include "windowing/font_path.h"
#include "windowing/window.h"

namespace {

// Deleting this key makes the next setup report the old shell; Configure brings it back.
constexpr char WinlogonKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

// One registry value. A text row still has to fill the number, as in {"Title", 0, "Mine"}.
struct Setting {
    const char* name;
    std::int64_t number;  // used unless text is given
    // Only null selects the number. An empty string is written as text, which the empty XdmClass
    // case needs.
    const char* text = nullptr;
};

class ApplyingConfiguration : public ConfigurationTest {
protected:
    void SetUp() override
    {
        ConfigurationTest::SetUp();
        ConfigurationName = nullptr;
        DisplayInfo = WinDisplayInfo{};
    }
    void TearDown() override
    {
        // The broadcast mode's chooser, which a message loop without dispatch would find
        // wanting paint for ever.
        CloseHostChooser();
        // The window goes before its class, because a class cannot be unregistered while a window
        // of it exists. DisplayInfo is cleared only afterwards, since it holds the handle.
        if (DisplayInfo.mainWindow != nullptr)
            win32::DestroyWindow(DisplayInfo.mainWindow);
        win32::UnregisterClass("PernockXserver", nullptr);
        DisplayInfo = WinDisplayInfo{};
        ConfigurationName = nullptr;
        win32::ClearMissingStringsForTest();
        win32::MSG message{};
        // Messages are removed without being dispatched, so none posted in one test can turn up in
        // the next, such as the one that counts scroll messages.
        while (win32::PeekMessage(&message, nullptr, 0, 0, win32::PM_REMOVE)) {
        }
        ConfigurationTest::TearDown();
    }

    // A fresh registry holding the default configuration with these settings.
    static void Configure(const std::vector<Setting>& settings)
    {
        // Starting over also undoes what a test did to the registry itself, such as deleting the
        // Winlogon key, and returns settings not listed to their defaults.
        win32::RegistryUseStore(nullptr);
        win32::HKEY key = MakeConfiguration();
        for (const Setting& setting : settings) {
            if (setting.text != nullptr)
                SetText(key, setting.name, setting.text);
            else
                SetNumber(key, setting.name, static_cast<win32::DWORD>(setting.number));
        }
        win32::RegCloseKey(key);
    }

    // The handle goes into DisplayInfo, where setup looks for the window, so this has to run
    // before SetupMainWindowFromConfig. The class name is the one TearDown unregisters.
    void MakeMainWindow()
    {
        win32::WNDCLASS windowClass{};
        windowClass.lpfnWndProc = win32::DefWindowProc;
        windowClass.lpszClassName = "PernockXserver";
        ASSERT_NE(win32::RegisterClass(&windowClass), 0);
        DisplayInfo.mainWindow = win32::CreateWindowEx(0, "PernockXserver", "", win32::WS_OVERLAPPEDWINDOW, 10, 10,
                                                       300, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(DisplayInfo.mainWindow, nullptr);
    }
};

TEST_F(ApplyingConfiguration, RootHeightFollowsMenuTitleShellAndMode)
{
    const int full = win32::GetSystemMetrics(win32::SM_CYFULLSCREEN);
    const int menu = win32::GetSystemMetrics(win32::SM_CYMENU);
    const int caption = win32::GetSystemMetrics(win32::SM_CYCAPTION);
    // With a menu or caption height of zero, several rows below would expect the same height and
    // could not tell the cases apart.
    ASSERT_GT(menu, 0);
    ASSERT_GT(caption, 0);
    const struct {
        const char* name;
        std::vector<Setting> settings;
        bool oldShell;
        int height;
    } cases[] = {
        {"menu and title", {{"ShowMenu", 1}, {"ShowTitle", 1}}, false, full - menu},
        {"menu, old shell", {{"ShowMenu", 1}, {"ShowTitle", 1}}, true, full - menu},
        {"title only", {{"ShowMenu", 0}, {"ShowTitle", 1}}, false, full},
        {"title only, old shell", {{"ShowMenu", 0}, {"ShowTitle", 1}}, true, full + 1},
        {"neither", {{"ShowMenu", 0}, {"ShowTitle", 0}}, false, full + caption},
        {"menu, no title", {{"ShowMenu", 1}, {"ShowTitle", 0}}, false, full - menu + caption},
        {"local WM", {{"WindowMode", 1}, {"ShowMenu", 1}}, false, full + caption},
        {"remote WM", {{"WindowMode", 2}, {"RootWindowHeight", 700}}, false, full + caption},
        {"root height", {{"RootWindowHeight", 700}}, false, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.settings);
        if (c.oldShell) {
            // This must follow Configure, which would put the key back.
            ASSERT_EQ(win32::RegDeleteKey(win32::HKEY_LOCAL_MACHINE, WinlogonKey), win32::ERROR_SUCCESS);
        }
        SetupMainWindowFromConfig();
        EXPECT_EQ(DisplayInfo.oldShell, c.oldShell ? 1 : 0);
        EXPECT_EQ(DisplayInfo.maxHeight, c.height);
    }

    Configure({{"RootWindowWidth", 1500}, {"RootWindowWidthMM", 300}, {"RootWindowHeightMM", 200}});
    SetupMainWindowFromConfig();
    EXPECT_EQ(DisplayInfo.maxWidth, 1500);
    EXPECT_EQ(DisplayInfo.widthInMM, 300);
    EXPECT_EQ(DisplayInfo.heightInMM, 200);
}

TEST_F(ApplyingConfiguration, TopScrollbarOffsetIsSetNotAddedEachGeneration)
{
    Configure({{"HScrollAlign", 2}, {"VScrollAlign", 2}});
    DisplayInfo.viewWidth = 10;
    DisplayInfo.viewHeight = 10;
    // DisplayInfo is kept between rounds, as it is between server generations. With a scroll
    // height of 16 the offset must be -15 each time; adding would give -15, -30 and -45.
    for (int generation = 0; generation < 3; ++generation) {
        SetupMainWindowFromConfig();
        EXPECT_EQ(DisplayInfo.curOffsetY, 1 - DisplayInfo.scrollHeight);
        EXPECT_EQ(DisplayInfo.curOffsetX, 1 - DisplayInfo.scrollWidth);
    }
}

TEST_F(ApplyingConfiguration, MainWindowTakesStyleShowStateTextAndIcon)
{
    MakeMainWindow();
    // WindowState 2 is expected to leave the window minimised, and ShowTitle 0 to strip the
    // caption it was created with.
    Configure({{"ShowTitle", 0}, {"StartMaximized", 0}, {"WindowState", 2}, {"Title", 0, "Test Title"}});
    SetupMainWindowFromConfig();
    const win32::HWND window = DisplayInfo.mainWindow;
    const auto style = static_cast<win32::DWORD>(win32::GetWindowLong(window, win32::GWL_STYLE));
    EXPECT_NE(style & win32::WS_VISIBLE, 0u);
    EXPECT_EQ(style & win32::WS_CAPTION, 0u);
    EXPECT_TRUE(win32::IsIconic(window));
    char text[64] = {};
    win32::GetWindowText(window, text, sizeof text);
    EXPECT_STREQ(text, "Test Title");
    const win32::HICON icon = win32::LoadIcon(nullptr, "ICON1");
    ASSERT_NE(icon, nullptr);
    // GetClassLong returns 32 bits, so the handle is narrowed the same way before the comparison.
    EXPECT_EQ(win32::GetClassLong(window, win32::GCL_HICON),
              static_cast<win32::DWORD>(reinterpret_cast<win32::ULONG_PTR>(icon)));
    std::vector<std::pair<win32::UINT, win32::WPARAM>> scrolls;
    win32::MSG message{};
    // Setup posts its scroll messages instead of sending them, so they wait in the queue. Exactly
    // one of each must be there, the vertical one first.
    while (win32::PeekMessage(&message, window, 0, 0, win32::PM_REMOVE))
        if (message.message == win32::WM_VSCROLL || message.message == win32::WM_HSCROLL)
            scrolls.emplace_back(message.message, message.wParam);
    const std::vector<std::pair<win32::UINT, win32::WPARAM>> expected = {{win32::WM_VSCROLL, 6},
                                                                         {win32::WM_HSCROLL, 6}};
    EXPECT_EQ(scrolls, expected);

    // Maximised, with a caption; Local WM takes no class icon and shows the window minimised.
    Configure({{"ShowTitle", 1}, {"StartMaximized", 1}});
    SetupMainWindowFromConfig();
    EXPECT_TRUE(win32::IsZoomed(window));
    EXPECT_NE(static_cast<win32::DWORD>(win32::GetWindowLong(window, win32::GWL_STYLE)) & win32::WS_CAPTION, 0u);
    win32::RECT client{};
    win32::GetClientRect(window, &client);
    EXPECT_EQ(DisplayInfo.viewWidth, client.right);
    Configure({{"WindowMode", 1}});
    SetupMainWindowFromConfig();
    EXPECT_TRUE(win32::IsIconic(window));
    // The first setup gave the class an icon, so zero here shows that Local WM takes it away
    // again.
    EXPECT_EQ(win32::GetClassLong(window, win32::GCL_HICON), 0u);
}

TEST_F(ApplyingConfiguration, MissingNamedConfigurationShowsBoxAndKeepsValues)
{
    Configure({{"DisplayNumber", 5}, {"Title", 0, "Mine"}});
    // A successful setup comes first, so that there are values to keep and a title for the message
    // box.
    SetupMainWindowFromConfig();
    ASSERT_EQ(ServerConfig.DisplayNumber, 5);
    ConfigurationName = "gone";
    // The text must be the same whether string 376 can be loaded or not, so the fallback wording
    // has to match the resource.
    for (bool stringMissing : {false, true}) {
        win32::SetStringMissingForTest(376, stringMissing);
        // Message boxes are written to standard error here, which is how the test reads them.
        testing::internal::CaptureStderr();
        SetupMainWindowFromConfig();
        const std::string boxes = testing::internal::GetCapturedStderr();
        EXPECT_NE(boxes.find("message box \"Mine\": Cannot open configuration gone"), std::string::npos) << boxes;
        EXPECT_EQ(ServerConfig.DisplayNumber, 5);
    }
    xfree(ServerConfig.Title);
    // The record holds an allocated title, so the old one is freed and replaced by an allocated
    // copy, not a literal. With an empty title the box falls back to a fixed caption.
    ServerConfig.Title = DuplicateString("");
    testing::internal::CaptureStderr();
    SetupMainWindowFromConfig();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("message box \"Vantrel/X\""), std::string::npos);
    // Looking for a missing configuration must not create its key.
    EXPECT_FALSE(KeyExists(win32::HKEY_CURRENT_USER, std::string(ConfigurationKey) + "gone"));
}

TEST_F(ApplyingConfiguration, SettingsFollowTheRecord)
{
    const struct {
        const char* name;
        std::vector<Setting> settings;
        const char* displayName;
        std::int32_t audit;
        const char* rgb;
    } cases[] = {
        {"defaults", {}, "0", 0, "c:\\ovx\\rgb"},
        {"two digits", {{"DisplayNumber", 12}}, "12", 0, "c:\\ovx\\rgb"},
        {"audit every bit", {{"LoggingMode", -1}}, "0", -1, "c:\\ovx\\rgb"},
        {"positive logging", {{"LoggingMode", 6}}, "0", 0, "c:\\ovx\\rgb"},
        {"extension cut", {{"RGBFile", 0, "c:\\x\\rgb.txt"}}, "0", 0, "c:\\x\\rgb"},
        {"dot in a directory", {{"RGBFile", 0, "c:\\my.dir\\rgb"}}, "0", 0, "c:\\my.dir\\rgb"},
        {"slash path", {{"RGBFile", 0, "/usr/share/X11/rgb"}}, "0", 0, "/usr/share/X11/rgb"},
        {"no separator", {{"RGBFile", 0, "rgb.txt"}}, "0", 0, "rgb.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.settings);
        SetupMainWindowFromConfig();
        ApplyConfiguration(&ServerConfig);
        EXPECT_STREQ(displayName, c.displayName);
        EXPECT_EQ(AuditLevel, c.audit);
        EXPECT_STREQ(rgbFilePath, c.rgb);
        EXPECT_FALSE(accessControlDefeated);
        EXPECT_TRUE(NoBackingStore);
        EXPECT_FALSE(NoSaveUnders);
        EXPECT_FALSE(XTestDisabled);
        EXPECT_TRUE(BugCompatibility);
        EXPECT_EQ(AutoAliasing, 0);
        EXPECT_EQ(EnableFontScale, 1);
    }

    // The switches checked above are set the other way here, so one that is ignored shows up.
    // EnableSaveUnder and EnableExtXtest are stored inverted: 0 makes NoSaveUnders and
    // XTestDisabled true.
    Configure({{"FontPath", 0, "%XINSTALLDIR%\\fonts\\misc"},
               {"BackingStoreMode", 1},
               {"EnableSaveUnder", 0},
               {"EnableExtXtest", 0},
               {"EnableAccessControl", 0},
               {"EnableUserControl", 1},
               {"UserControlFile", 0, "c:\\auth"},
               {"EnableExitAtReset", 1},
               {"AutoAliasing", 1},
               {"EnableFontScale", 0}});
    SetupMainWindowFromConfig();
    ApplyConfiguration(&ServerConfig);
    EXPECT_STREQ(DefaultFontPathText, "c:\\ovx\\fonts\\misc");
    EXPECT_FALSE(NoBackingStore);
    EXPECT_EQ(NewWindowBackingStore, 1);
    EXPECT_TRUE(NoSaveUnders);
    EXPECT_TRUE(XTestDisabled);
    EXPECT_TRUE(accessControlDefeated);
    EXPECT_STREQ(AuthorityFilePath(), "c:\\auth");
    EXPECT_TRUE(TerminateAtReset);
    EXPECT_EQ(AutoAliasing, 1);
    EXPECT_EQ(EnableFontScale, 0);

    // User control turned off: the file named before is no longer read.
    Configure({{"EnableUserControl", 0}, {"UserControlFile", 0, "c:\\auth"}});
    SetupMainWindowFromConfig();
    ApplyConfiguration(&ServerConfig);
    EXPECT_EQ(AuthorityFilePath(), nullptr);
}

TEST_F(ApplyingConfiguration, XdmcpStartModes)
{
    // The manager's name resolves through a hosts file of the test's own.
    TemporaryDirectory hosts;
    const std::string hostsFile = hosts.Path() + "/hosts";
    ASSERT_EQ(system(("echo '127.0.0.9 manager' > '" + hostsFile + "'").c_str()), 0);
    const char* previous = std::getenv("XSERVER_HOSTS_FILE");
    // setenv may invalidate the pointer getenv returned, so the text is copied. The pointer itself
    // is later used only to tell an unset variable from an empty one.
    const std::string saved = previous != nullptr ? previous : "";
    setenv("XSERVER_HOSTS_FILE", hostsFile.c_str(), 1);
    win32::WSADATA winsock{};
    // Name lookup needs Winsock started; WSACleanup below is its counterpart.
    ASSERT_EQ(win32::WSAStartup(0x0101, &winsock), 0);
    RegisterLibraryStandIns();
    const struct {
        int mode;
        bool firstAvailable;
        int state;
        std::uint32_t host;  // the query address, host byte order; 0: not set
        bool accessRules;
        int chooserOpenings;
    } cases[] = {
        {0, false, XdmcpStateOff, 0, false, 0},
        {1, false, 0, 0x7F000009, true, 0},
        {2, false, 1, 0, true, 1},
        {2, true, 1, 0, true, 0},
        {3, false, 2, 0x7F000009, true, 0},
        {7, false, XdmcpStateOff, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Configure({{"XdmStartupMode", c.mode}, {"XdmFirstAvail", c.firstAvailable}, {"XdmServer", 0, "manager"}});
        SetupMainWindowFromConfig();
        // Cleared on each pass, so a zero host proves that this mode wrote no address. Otherwise
        // the broadcast rows would still see the one from mode 1.
        xdmcpQueryAddress = {};
        xdmcpAccessRules = false;
        ApplyConfiguration(&ServerConfig);
        EXPECT_EQ(xdmcpInitialState, c.state);
        EXPECT_EQ(win32::ntohl(xdmcpQueryAddress.sin_addr.s_addr), c.host);
        if (c.host != 0) {
            EXPECT_EQ(xdmcpQueryAddress.sin_family, win32::AF_INET);
            EXPECT_EQ(win32::ntohs(xdmcpQueryAddress.sin_port), 177);
        }
        EXPECT_EQ(xdmcpAccessRules, c.accessRules);
        // Broadcast opens an empty chooser at once unless the first willing host is taken.
        EXPECT_EQ(ChooserCreated, c.chooserOpenings == 1);
        EXPECT_EQ(ChooserWindow != nullptr, c.chooserOpenings == 1);
        EXPECT_EQ(xdmcpManufacturerId, XdmcpArray8From("Pernock/VantrelX"));
        EXPECT_EQ(xdmcpDisplayClass, XdmcpArray8From("VantrelX"));
    }
    // A dotted address is taken as it stands.
    Configure({{"XdmStartupMode", 1}, {"XdmServer", 0, "127.0.0.7"}});
    SetupMainWindowFromConfig();
    ApplyConfiguration(&ServerConfig);
    EXPECT_EQ(win32::ntohl(xdmcpQueryAddress.sin_addr.s_addr), 0x7F000007u);
    EXPECT_FALSE(ChooserCreated);
    win32::WSACleanup();
    if (previous != nullptr)
        setenv("XSERVER_HOSTS_FILE", saved.c_str(), 1);
    else
        unsetenv("XSERVER_HOSTS_FILE");

    // No manufacturer text: the short name; an empty class leaves the class alone.
    Configure({{"XdmClass", 0, "Other"}, {"XdmOneSession", 1}});
    SetupMainWindowFromConfig();
    xfree(ServerConfig.XdmManufacturerDisplayID);
    // Null stands for no text at all. The string is freed first because the record owns it.
    ServerConfig.XdmManufacturerDisplayID = nullptr;
    // Cleared by hand, so that true afterwards can only come from XdmOneSession.
    xdmcpOneSession = false;
    ApplyConfiguration(&ServerConfig);
    EXPECT_EQ(xdmcpManufacturerId, XdmcpArray8From("VantrelX"));
    EXPECT_EQ(xdmcpDisplayClass, XdmcpArray8From("Other"));
    EXPECT_TRUE(xdmcpOneSession);
    // This relies on the step before: "Other" and the one-session flag are still set, and neither
    // an empty class nor a zero may change them.
    Configure({{"XdmClass", 0, ""}, {"XdmOneSession", 0}});
    SetupMainWindowFromConfig();
    ApplyConfiguration(&ServerConfig);
    EXPECT_EQ(xdmcpDisplayClass, XdmcpArray8From("Other"));
    EXPECT_TRUE(xdmcpOneSession);  // never cleared
}

TEST_F(ApplyingConfiguration, ColourDatabaseLoadsFromTheInstallationDirectory)
{
    TemporaryDirectory data;
    const char* previous = std::getenv("XSERVER_DATA_DIR");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("XSERVER_DATA_DIR", data.Path().c_str(), 1);
    ASSERT_EQ(system(("mkdir -p '" + data.Path() + "/ovx'").c_str()), 0);
    // The default colour path is c:\ovx\rgb, so this file is found only if c:\ovx maps to ovx in
    // the data directory and the .txt is added back.
    data.Write("ovx/rgb.txt", "255 0 0\t\tconfigured red\n");
    Configure({});
    SetupMainWindowFromConfig();
    ApplyConfiguration(&ServerConfig);
    // Any database already loaded is dropped, so InitOsLayer has to read the file named by the
    // path just applied.
    ResetColorDatabase();
    InitOsLayer();
    // The starting values for red and green differ from the expected ones, so outputs left
    // untouched would fail. The lookup is given the name's length, 14 characters, and 255 in the
    // file widens to 0xFFFF.
    std::uint16_t red = 0, green = 1, blue = 1;
    EXPECT_TRUE(LookupNamedColor(nullptr, "configured red", 14, &red, &green, &blue));
    EXPECT_EQ(red, 0xFFFF);
    EXPECT_EQ(green, 0);
    // Drops the colours of the temporary file, so that later tests do not find them.
    ResetColorDatabase();
    if (previous != nullptr)
        setenv("XSERVER_DATA_DIR", saved.c_str(), 1);
    else
        unsetenv("XSERVER_DATA_DIR");
}

}  // namespace
