/*
 * Fills ServerConfig from the registry key of the configuration chosen at start.
 * SetupMainWindowFromConfig starts from a fresh record of defaults, has ReadConfigFromRegistry
 * open the key and lay the stored values over them, and then copies the record into ServerConfig
 * in one assignment. The small readers leave their field alone when a value is missing, too long
 * or too short, so the defaults have to be in place before the reading starts. A refused
 * configuration ends in an error box.
 */
#include <cstdio>
#include <cstring>

#include "server/os/fatal_error.h"
#include "shell/standin_config.h"
#include "shell/standin_entry.h"
#include "win32/advapi32/registry.h"

namespace {

constexpr const char* ProductKey = "Software\\Pernock\\Ovela X\\3.0\\X";
constexpr const char* DefaultUserProductKey = ".DEFAULT\\Software\\Pernock\\Ovela X\\3.0\\X";
constexpr const char* DefaultConfigurationName = "xserver";
// The largest value taken, one byte less than ConfigTextSize, so that a text of full length still
// fits its field with the terminator.
constexpr win32::DWORD MaxValueBytes = 512;
constexpr int StringCannotOpenConfiguration = 376;

// Set by the first call of SetupMainWindowFromConfig, which gives ServerConfig its defaults; later
// calls must not do so again, or a failed re-read would lose the settings in use.
bool configurationRead = false;

// The configuration's key: below HKEY_USERS\.DEFAULT when the product key is there, else
// below HKEY_CURRENT_USER, where it is made when missing.
win32::HKEY OpenConfigurationKey(const char* name)
{
    win32::HKEY product = nullptr;
    win32::HKEY key = nullptr;
    if (win32::RegOpenKeyEx(win32::HKEY_USERS, DefaultUserProductKey, 0, win32::KEY_READ, &product) ==
        win32::ERROR_SUCCESS) {
        const bool opened = win32::RegOpenKeyEx(product, name, 0, win32::KEY_ALL_ACCESS, &key) == win32::ERROR_SUCCESS;
        win32::RegCloseKey(product);
        return opened ? key : nullptr;
    }
    char path[600];
    std::snprintf(path, sizeof path, "%s\\%s", ProductKey, name);
    char keyClass[] = "REG_SZ";
    win32::DWORD disposition = 0;
    // Creating also opens a key that exists already, so one call serves both cases; a name never
    // stored comes back as a new, empty key, which ReadConfigFromRegistry has to recognise.
    if (win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, path, 0, keyClass, win32::REG_OPTION_NON_VOLATILE,
                              win32::KEY_ALL_ACCESS, nullptr, &key, &disposition) != win32::ERROR_SUCCESS)
        return nullptr;
    return key;
}

// The value's bytes (at most 512), or false when it is missing or longer.
bool QueryValue(win32::HKEY key, const char* name, win32::BYTE* data, win32::DWORD* size)
{
    *size = MaxValueBytes;
    win32::DWORD type = 0;
    // On input the size is the buffer's capacity, on return the bytes stored; a longer value makes
    // the query fail instead of being cut.
    return win32::RegQueryValueEx(key, name, nullptr, &type, data, size) == win32::ERROR_SUCCESS;
}

void ReadText(win32::HKEY key, const char* name, char* field)
{
    // One byte beyond the limit, because registry text may be stored without its terminator: a
    // value of 512 bytes gets its zero at index 512.
    win32::BYTE data[MaxValueBytes + 1] = {};
    win32::DWORD size = 0;
    if (!QueryValue(key, name, data, &size))
        return;
    data[size < MaxValueBytes ? size : MaxValueBytes] = 0;
    std::snprintf(field, ConfigTextSize, "%s", reinterpret_cast<const char*>(data));
}

// Takes the first byte whatever the value's length: a 1 stored as the four bytes 01 00 00 00 gives
// 1, but 256, stored as 00 01 00 00, gives 0.
void ReadByte(win32::HKEY key, const char* name, std::uint8_t* field)
{
    win32::BYTE data[MaxValueBytes] = {};
    win32::DWORD size = 0;
    if (QueryValue(key, name, data, &size) && size >= 1)
        *field = data[0];
}

void ReadInt(win32::HKEY key, const char* name, std::int32_t* field)
{
    win32::BYTE data[MaxValueBytes] = {};
    win32::DWORD size = 0;
    // Fewer than four bytes leave the field as it was; of a longer value the first four count.
    if (!QueryValue(key, name, data, &size) || size < 4)
        return;
    std::uint32_t value = 0;
    // Copied rather than cast, since a byte buffer promises no alignment for a 32-bit read.
    std::memcpy(&value, data, sizeof value);
    *field = static_cast<std::int32_t>(value);
}

// The window mode is stored as its first byte, sign-extended.
void ReadSignedByte(win32::HKEY key, const char* name, std::int32_t* field)
{
    win32::BYTE data[MaxValueBytes] = {};
    win32::DWORD size = 0;
    // A byte of 0xFF becomes -1 here, where ReadByte would give 255.
    if (QueryValue(key, name, data, &size) && size >= 1)
        *field = static_cast<std::int8_t>(data[0]);
}

// A failed query counts as not empty, so that a key of unknown content is not taken for one to
// delete.
bool KeyIsEmpty(win32::HKEY key)
{
    win32::DWORD subkeys = 0;
    win32::DWORD values = 0;
    return win32::RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                  nullptr, nullptr, nullptr) == win32::ERROR_SUCCESS &&
           subkeys == 0 && values == 0;
}

// 0, or 1 when the configuration does not exist and may not be made.
int ReadConfigFromRegistry(ServerConfigRecord* config, const char* name, bool create)
{
    win32::HKEY key = OpenConfigurationKey(name);
    if (key == nullptr)
        return 0;  // every value keeps its default
    win32::BYTE probe[MaxValueBytes] = {};
    win32::DWORD size = 0;
    // A DefaultDirectory value is the sign that a named configuration really exists, as opening
    // may just have made the key. When creating is allowed the probe is skipped, and an empty key
    // simply yields the defaults.
    if (!create && !QueryValue(key, "DefaultDirectory", probe, &size)) {
        const bool empty = KeyIsEmpty(key);
        win32::RegCloseKey(key);
        if (empty) {
            char path[600];
            std::snprintf(path, sizeof path, "%s\\%s", ProductKey, name);
            win32::RegDeleteKey(win32::HKEY_CURRENT_USER, path);
        }
        return 1;
    }
    // From here on a missing value is no error: its field keeps what ResetServerConfig put there.
    ReadText(key, "DefaultDirectory", config->DefaultDirectory);
    ReadByte(key, "AllowKeymapChanges", &config->AllowKeymapChanges);
    ReadInt(key, "XdmStartupMode", &config->XdmStartupMode);
    ReadText(key, "XdmServer", config->XdmServer);
    ReadText(key, "XdmClass", config->XdmClass);
    ReadText(key, "XdmManufacturerDisplayID", config->XdmManufacturerDisplayID);
    ReadByte(key, "XdmOneSession", &config->XdmOneSession);
    ReadByte(key, "XdmFirstAvail", &config->XdmFirstAvail);
    ReadText(key, "TCPBroadcastAddr", config->TCPBroadcastAddr);
    ReadByte(key, "EnableKeepAlives", &config->EnableKeepAlives);
    ReadText(key, "IPAddress", config->IPAddress);
    ReadByte(key, "DisplayNumber", &config->DisplayNumber);
    ReadByte(key, "EnableAccessControl", &config->EnableAccessControl);
    ReadText(key, "AccessControlFile", config->AccessControlFile);
    ReadByte(key, "AllowAccessControlChanges", &config->AllowAccessControlChanges);
    ReadByte(key, "EnableUserControl", &config->EnableUserControl);
    ReadText(key, "UserControlFile", config->UserControlFile);
    ReadByte(key, "EnableExtShape", &config->EnableExtShape);
    ReadByte(key, "EnableExtXtest", &config->EnableExtXtest);
    ReadByte(key, "EnableExtBigReq", &config->EnableExtBigReq);
    ReadByte(key, "EnableExtMultiBuf", &config->EnableExtMultiBuf);
    ReadByte(key, "EnableExtMITMisc", &config->EnableExtMITMisc);
    ReadByte(key, "EnableExtXCMisc", &config->EnableExtXCMisc);
    ReadByte(key, "EnableExtImage", &config->EnableExtImage);
    ReadByte(key, "EnableExtSync", &config->EnableExtSync);
    ReadByte(key, "EnableX11Bug", &config->EnableX11Bug);
    ReadSignedByte(key, "WindowMode", &config->WindowMode);
    ReadByte(key, "EnableServerReset", &config->EnableServerReset);
    ReadByte(key, "EnableExitAtReset", &config->EnableExitAtReset);
    ReadByte(key, "EnableResourceLoad", &config->EnableResourceLoad);
    ReadText(key, "ResourceFile", config->ResourceFile);
    ReadInt(key, "BackingStoreMode", &config->BackingStoreMode);
    ReadByte(key, "EnableSaveUnder", &config->EnableSaveUnder);
    ReadText(key, "RGBFile", config->RGBFile);
    ReadText(key, "VisualOrder", config->VisualOrder);
    ReadByte(key, "AllowDirectColor", &config->AllowDirectColor);
    ReadByte(key, "PreserveSystemColors", &config->PreserveSystemColors);
    ReadByte(key, "ChangeWhitePixel", &config->ChangeWhitePixel);
    ReadInt(key, "EnableFontScale", &config->EnableFontScale);
    ReadText(key, "FontPath", config->FontPath);
    ReadInt(key, "AutoAliasing", &config->AutoAliasing);
    ReadInt(key, "LoggingMode", &config->LoggingMode);
    ReadText(key, "Session", config->Session);
    win32::RegCloseKey(key);
    return 0;
}

}  // namespace

void SetupMainWindowFromConfig()
{
    if (!configurationRead) {
        ResetServerConfig(&ServerConfig);
        configurationRead = true;
    }
    // A fresh record, not ServerConfig itself: a value deleted since the last read then falls back
    // to its default instead of keeping its old setting.
    ServerConfigRecord config;
    ResetServerConfig(&config);
    // The default configuration is made when missing; a named one must exist.
    const char* name = ConfigurationName != nullptr ? ConfigurationName : DefaultConfigurationName;
    if (ReadConfigFromRegistry(&config, name, ConfigurationName == nullptr) != 0) {
        ErrorBoxById(StringCannotOpenConfiguration, name);
        return;
    }
    ServerConfig = config;
}
