/*
 * Wraps registry calls in helpers that report a failed create or set through EXPECT_EQ, so the
 * test goes on after the failure. Tests build keys with these helpers, and the fixture puts the
 * store and two configuration records, its own and the global ServerConfig, into a known state
 * before each test and releases their strings afterwards. MakeKey and MakeConfiguration hand back
 * a key that they leave open.
 */
#pragma once

// Registry fixtures of the configuration tests: a fresh memory-only store per test, and a
// record freed when the test is done.

#include <gtest/gtest.h>

#include <string>

#include "shell/config.h"
#include "shell/display_info.h"
#include "win32/advapi32/registry.h"

inline constexpr char ConfigurationKey[] = "Software\\Pernock\\Ovela X\\3.0\\X\\";
inline constexpr char DefaultUserConfigurationKey[] = ".DEFAULT\\Software\\Pernock\\Ovela X\\3.0\\X\\";

// A failed creation is recorded but does not return early, so the caller then receives the null
// handle.
inline win32::HKEY MakeKey(win32::HKEY root, const std::string& path)
{
    win32::HKEY key = nullptr;
    char keyClass[] = "REG_SZ";
    EXPECT_EQ(win32::RegCreateKeyEx(root, path.c_str(), 0, keyClass, 0, win32::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win32::ERROR_SUCCESS);
    return key;
}

// Opens the key for reading only as a probe and closes it at once. Every kind of open failure
// counts as absent.
inline bool KeyExists(win32::HKEY root, const std::string& path)
{
    win32::HKEY key = nullptr;
    if (win32::RegOpenKeyEx(root, path.c_str(), 0, win32::KEY_READ, &key) != win32::ERROR_SUCCESS)
        return false;
    win32::RegCloseKey(key);
    return true;
}

inline void SetValue(win32::HKEY key, const char* name, win32::DWORD type, const void* data, win32::DWORD size)
{
    EXPECT_EQ(win32::RegSetValueEx(key, name, 0, type, static_cast<const win32::BYTE*>(data), size),
              win32::ERROR_SUCCESS);
}

inline void SetText(win32::HKEY key, const char* name, const std::string& text)
{
    // The size includes the terminating zero byte: "c:\ovx" has 6 characters and is stored as 7
    // bytes.
    SetValue(key, name, win32::REG_SZ, text.c_str(), static_cast<win32::DWORD>(text.size() + 1));
}

inline void SetNumber(win32::HKEY key, const char* name, win32::DWORD value)
{
    SetValue(key, name, win32::REG_DWORD, &value, sizeof value);
}

// The configuration "xserver" below HKEY_CURRENT_USER, marked as existing.
inline win32::HKEY MakeConfiguration(const char* name = "xserver", win32::HKEY root = win32::HKEY_CURRENT_USER)
{
    // Both prefixes end in a backslash, so the name is appended directly.
    const std::string path =
        (root == win32::HKEY_USERS ? DefaultUserConfigurationKey : ConfigurationKey) + std::string(name);
    win32::HKEY key = MakeKey(root, path);
    SetText(key, "DefaultDirectory", "c:\\ovx");
    return key;
}

class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        win32::RegistryUseStore(nullptr);
        SetConfigDefaults(&config);
        // ServerConfig is global and would otherwise carry one test's settings into the next.
        SetConfigDefaults(&ServerConfig);
        info.WindowsPlatformId = 2;
    }
    void TearDown() override
    {
        FreeConfigStrings(&config);
        FreeConfigStrings(&ServerConfig);
        win32::RegistryUseStore(nullptr);
    }

    ServerConfigRecord config;
    WinDisplayInfo info;
};
