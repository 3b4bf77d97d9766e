#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/os/color_database.h"
#include "server/server_main.h"
#include "shell/standin_config.h"
#include "shell/standin_entry.h"
#include "win32/advapi32/registry.h"

namespace {

// The trailing backslash lets a configuration name be appended directly.
constexpr const char* ConfigurationKey = "Software\\Pernock\\Ovela X\\3.0\\X\\";

// Opens the key if it exists already and creates it otherwise. The caller closes the returned
// handle.
win32::HKEY MakeKey(win32::HKEY root, const std::string& path)
{
    win32::HKEY key = nullptr;
    char keyClass[] = "REG_SZ";
    EXPECT_EQ(win32::RegCreateKeyEx(root, path.c_str(), 0, keyClass, 0, win32::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win32::ERROR_SUCCESS);
    return key;
}

void SetValue(win32::HKEY key, const char* name, win32::DWORD type, const void* data, win32::DWORD size)
{
    EXPECT_EQ(win32::RegSetValueEx(key, name, 0, type, static_cast<const win32::BYTE*>(data), size),
              win32::ERROR_SUCCESS);
}

class ConfigurationStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        win32::RegistryUseStore(nullptr);
        ConfigurationName = nullptr;
    }
    void TearDown() override
    {
        win32::RegistryUseStore(nullptr);
        ConfigurationName = nullptr;
    }
};

TEST_F(ConfigurationStandIn, ValueFormsAndDefaults)
{
    win32::HKEY key = MakeKey(win32::HKEY_CURRENT_USER, std::string(ConfigurationKey) + "xserver");
    const win32::DWORD seven = 7;
    SetValue(key, "DisplayNumber", win32::REG_DWORD, &seven, sizeof seven);
    // One byte 0xFF becomes -1 here; ReadConfiguration instead turns the same WindowMode value
    // into 0.
    const win32::BYTE minusOne = 0xFF;
    SetValue(key, "WindowMode", win32::REG_BINARY, &minusOne, 1);  // the first byte, sign-extended
    // The top bit is set, so the value must keep all 32 bits and come back as a negative number.
    const win32::DWORD logging = 0x80000402;
    SetValue(key, "LoggingMode", win32::REG_DWORD, &logging, sizeof logging);
    // Text sizes include the terminator: five letters and a NUL make 6.
    SetValue(key, "Session", win32::REG_SZ, "xterm", 6);
    const std::string tooLong(600, 'x');
    SetValue(key, "ResourceFile", win32::REG_SZ, tooLong.c_str(), static_cast<win32::DWORD>(tooLong.size() + 1));
    SetValue(key, "RGBFile", win32::REG_SZ, "/usr/share/X11/rgb.txt", 23);
    win32::RegCloseKey(key);

    SetupMainWindowFromConfig();
    EXPECT_EQ(ServerConfig.DisplayNumber, 7);
    EXPECT_EQ(ServerConfig.WindowMode, -1);
    EXPECT_EQ(ServerConfig.LoggingMode, static_cast<std::int32_t>(0x80000402));
    EXPECT_STREQ(ServerConfig.Session, "xterm");
    EXPECT_STREQ(ServerConfig.ResourceFile, "xdefaults");  // longer than 512 bytes: the default
    EXPECT_EQ(ServerConfig.EnableServerReset, 1);  // missing: the default
    EXPECT_STREQ(ServerConfig.TCPBroadcastAddr, "255.255.255.255");

    // This step works from the record alone, so the registry must have been read into it first.
    ApplyConfiguration(&ServerConfig);
    EXPECT_STREQ(displayName, "7");
    EXPECT_STREQ(rgbFilePath, "/usr/share/X11/rgb");  // a path loses its extension
}

TEST_F(ConfigurationStandIn, TheDefaultUserTreeTakesPrecedence)
{
    win32::HKEY mine = MakeKey(win32::HKEY_CURRENT_USER, std::string(ConfigurationKey) + "xserver");
    const win32::DWORD one = 1;
    SetValue(mine, "DisplayNumber", win32::REG_DWORD, &one, sizeof one);
    win32::RegCloseKey(mine);
    // The same path is placed under both roots with different numbers, so the 5 read below can
    // only come from the .DEFAULT tree.
    win32::HKEY shared = MakeKey(win32::HKEY_USERS, std::string(".DEFAULT\\") + ConfigurationKey + "xserver");
    const win32::DWORD five = 5;
    SetValue(shared, "DisplayNumber", win32::REG_DWORD, &five, sizeof five);
    win32::RegCloseKey(shared);

    SetupMainWindowFromConfig();
    EXPECT_EQ(ServerConfig.DisplayNumber, 5);
}

TEST_F(ConfigurationStandIn, AMissingNamedConfigurationChangesNothingAndLeavesNoKey)
{
    win32::HKEY key = MakeKey(win32::HKEY_CURRENT_USER, std::string(ConfigurationKey) + "xserver");
    const win32::DWORD three = 3;
    // 3 is not the default, so a failed read that reset the record would show.
    SetValue(key, "DisplayNumber", win32::REG_DWORD, &three, sizeof three);
    win32::RegCloseKey(key);
    SetupMainWindowFromConfig();
    ASSERT_EQ(ServerConfig.DisplayNumber, 3);

    ConfigurationName = "elsewhere";
    // The error box is written to stderr, so capturing must begin before the call that fails.
    testing::internal::CaptureStderr();
    SetupMainWindowFromConfig();
    const std::string boxes = testing::internal::GetCapturedStderr();
    EXPECT_NE(boxes.find("Cannot open configuration elsewhere"), std::string::npos) << boxes;
    EXPECT_EQ(ServerConfig.DisplayNumber, 3);
    win32::HKEY left = nullptr;
    // Opening, unlike creating, cannot make the key it is looking for.
    EXPECT_NE(win32::RegOpenKeyEx(win32::HKEY_CURRENT_USER, (std::string(ConfigurationKey) + "elsewhere").c_str(), 0,
                                  win32::KEY_READ, &left),
              win32::ERROR_SUCCESS);

    // A named configuration that exists is read.
    key = MakeKey(win32::HKEY_CURRENT_USER, std::string(ConfigurationKey) + "elsewhere");
    SetValue(key, "DefaultDirectory", win32::REG_SZ, "/opt/ovx", 9);
    win32::RegCloseKey(key);
    SetupMainWindowFromConfig();
    EXPECT_STREQ(ServerConfig.DefaultDirectory, "/opt/ovx");
    // A successful read replaces the whole record: this key has no DisplayNumber, so the earlier 3
    // gives way to the default 0.
    EXPECT_EQ(ServerConfig.DisplayNumber, 0);
}

}  // namespace
