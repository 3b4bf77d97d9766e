/*
 * Loads the server's settings from the registry or from an INI file and writes the window geometry
 * back. One table, ConfigKeys, drives the reading, the defaults and the freeing: each row gives a
 * stored name, a kind, the field's offset and a default, and the kind decides how a value is
 * converted. ReadConfiguration is the entry point: it reads the geometry keys first, then the
 * others, and finally applies the root window sizes to the display info. WindowsPlatformId 0
 * selects the INI file, other values the registry. The text fields and the PassKey block are heap
 * memory owned by the record.
 */
#include "shell/config.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/os/memory.h"
#include "shell/display_info.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/profile.h"

ServerConfigRecord ServerConfig;

// The field's name doubles as the name stored in the registry and the INI file, so renaming a
// field loses the values saved under the old name.
#define OVX_CONFIG_ENTRY(kind, name, text, number) \
    {#name, ConfigKind::kind, offsetof(ServerConfigRecord, name), text, number},
const ConfigKey ConfigKeys[] = {OVX_CONFIG_KEYS(OVX_CONFIG_ENTRY)};
#undef OVX_CONFIG_ENTRY
const int ConfigKeyCount = static_cast<int>(sizeof ConfigKeys / sizeof ConfigKeys[0]);

namespace {

constexpr char ProductKey[] = "Software\\Pernock\\Ovela X\\3.0\\X";
constexpr char DefaultUserPrefix[] = ".DEFAULT\\";
constexpr char DefaultConfigurationName[] = "xserver";
constexpr char IniSection[] = "XServer";
// Registry values longer than this take their default.
constexpr win32::DWORD RegistryValueLimit = 512;
constexpr win32::DWORD IniTextSize = 2048;

// Must stay in the same order as GeometryFields: the writers pair the two arrays by index, and a
// swap would store a value under another key's name.
const char* const GeometryKeys[] = {"WindowState", "StartSizeX", "StartSizeY", "StartSizeWidth", "StartSizeHeight"};

constexpr int GeometryCount = 5;
std::int32_t ServerConfigRecord::*const GeometryFields[GeometryCount] = {&ServerConfigRecord::WindowState,
                                                                         &ServerConfigRecord::StartSizeX,
                                                                         &ServerConfigRecord::StartSizeY,
                                                                         &ServerConfigRecord::StartSizeWidth,
                                                                         &ServerConfigRecord::StartSizeHeight};

// Splits the table in two: the geometry readers take the keys that match, and the general readers
// skip them.
bool IsGeometryKey(const ConfigKey& key)
{
    for (const char* name : GeometryKeys)
        if (std::strcmp(key.name, name) == 0)
            return true;
    return false;
}

const char* NameOrDefault(const char* name)
{
    return name != nullptr ? name : DefaultConfigurationName;
}

// The old text is freed before the new one is copied, so text must not point into the field
// itself. The field must hold null or a heap string.
void ReplaceText(char** field, const char* text)
{
    xfree(*field);
    *field = DuplicateString(text);
}

// A count the block can be sized by: nothing at or below 0, at most one entry a keycode.
std::int32_t UsableKeyCount(std::int32_t count)
{
    // Counts of 0 or less pass through unchanged; StorePassKeys then makes no block for them.
    return count > MaximumPassKeyCount ? MaximumPassKeyCount : count;
}

// Stores a PassKey block of `count` entries, `present` of them from `bytes`, the rest 0. No
// block for a count of 0 or less; an allocation failure leaves none and the count 0.
void StorePassKeys(ServerConfigRecord* config, const std::uint8_t* bytes, std::int64_t present)
{
    // The old block goes first, so bytes must not point into it. PassKeyCount has to be set
    // already, as it alone decides the new size.
    xfree(config->PassKey);
    config->PassKey = nullptr;
    if (config->PassKeyCount <= 0)
        return;
    config->PassKey = static_cast<std::uint8_t*>(xallocZeroed(config->PassKeyCount));
    if (config->PassKey == nullptr) {
        config->PassKeyCount = 0;
        return;
    }
    // With a PassKeyCount of 5, 3 bytes present are followed by two zeros, and of 8 present just
    // the first 5 are copied.
    if (present > config->PassKeyCount)
        present = config->PassKeyCount;
    if (present > 0)
        std::memcpy(config->PassKey, bytes, static_cast<std::size_t>(present));
}

std::int32_t ValidWindowMode(std::int32_t mode)
{
    return mode >= 0 && mode <= 2 ? mode : 0;
}

// A number key's field from the number read: a byte keeps the low byte, the pass key count
// its usable range, the window mode one of its three values.
void StoreNumber(ServerConfigRecord* config, const ConfigKey& key, std::int32_t number)
{
    void* field = ConfigField(config, key);
    switch (key.kind) {
    // A number such as 300 is stored as 44.
    case ConfigKind::Byte:
        *static_cast<std::uint8_t*>(field) = static_cast<std::uint8_t>(number);
        break;
    case ConfigKind::Int:
        *static_cast<std::int32_t*>(field) = number;
        break;
    case ConfigKind::KeyCount:
        *static_cast<std::int32_t*>(field) = UsableKeyCount(number);
        break;
    case ConfigKind::Mode:
        *static_cast<std::int32_t*>(field) = ValidWindowMode(number);
        break;
    // These kinds are not numbers; ReplaceText and StorePassKeys store them.
    case ConfigKind::Text:
    case ConfigKind::KeyBlock:
        break;
    }
}

// ---- Registry ----

struct RegistryValue {
    bool present = false;
    // One byte more than a value can fill, and zeroed, so that text stored without its terminator
    // still ends inside the buffer.
    std::uint8_t data[RegistryValueLimit + 1] = {};
    win32::DWORD size = 0;
};

RegistryValue QueryRegistryValue(win32::HKEY key, const char* name)
{
    RegistryValue value;
    // The size goes in as the room available and comes back as the bytes received. A value of more
    // than 512 bytes makes the query fail and so counts as absent, as does a null key.
    value.size = RegistryValueLimit;
    win32::DWORD type = 0;
    value.present = key != nullptr &&
                    win32::RegQueryValueEx(key, name, nullptr, &type, value.data, &value.size) == win32::ERROR_SUCCESS;
    if (!value.present)
        value.size = 0;
    return value;
}

// Lowest byte first; bytes that are not there count as 0. The two bytes 2C 01 give 300, and four
// bytes FF give -1.
std::int32_t LittleEndian32(const RegistryValue& value)
{
    std::uint32_t number = 0;
    for (win32::DWORD index = 0; index < 4 && index < value.size; ++index)
        number |= static_cast<std::uint32_t>(value.data[index]) << (8 * index);
    return static_cast<std::int32_t>(number);
}

void ReadRegistryKey(win32::HKEY key, ServerConfigRecord* config, const ConfigKey& entry)
{
    void* field = ConfigField(config, entry);
    const RegistryValue value = QueryRegistryValue(key, entry.name);
    // An empty value counts as missing for the number kinds. For text it is enough that the value
    // is present, so an empty string does not bring back the default.
    const bool usable = value.present && value.size > 0;
    switch (entry.kind) {
    case ConfigKind::Text:
        // The buffer has room for a terminator after the largest value taken.
        ReplaceText(static_cast<char**>(field),
                    value.present ? reinterpret_cast<const char*>(value.data) : entry.defaultText);
        break;
    case ConfigKind::Byte:
        StoreNumber(config, entry, usable ? value.data[0] : entry.defaultNumber);
        break;
    case ConfigKind::Mode:
        // Read as a signed byte: FF becomes -1, which ValidWindowMode turns into 0.
        StoreNumber(config, entry, usable ? static_cast<std::int8_t>(value.data[0]) : entry.defaultNumber);
        break;
    case ConfigKind::Int:
    case ConfigKind::KeyCount:
        StoreNumber(config, entry, usable ? LittleEndian32(value) : entry.defaultNumber);
        break;
    case ConfigKind::KeyBlock: {
        // Without a stored value the block starts with the default byte, and zeros fill the rest.
        const std::uint8_t missing = static_cast<std::uint8_t>(entry.defaultNumber);
        if (value.present)
            StorePassKeys(config, value.data, value.size);
        else
            StorePassKeys(config, &missing, 1);
        break;
    }
    }
}

std::string ConfigurationPath(const char* name)
{
    return std::string(ProductKey) + "\\" + NameOrDefault(name);
}

// The configuration's key below HKEY_USERS\.DEFAULT when its product key is there.
bool DefaultUserHasProduct()
{
    win32::HKEY product = nullptr;
    const std::string path = std::string(DefaultUserPrefix) + ProductKey;
    // Opened just to learn whether it exists, then closed again.
    if (win32::RegOpenKeyEx(win32::HKEY_USERS, path.c_str(), 0, win32::KEY_READ, &product) != win32::ERROR_SUCCESS)
        return false;
    win32::RegCloseKey(product);
    return true;
}

// Failures of every sort give null, which the readers treat as a key without values.
win32::HKEY OpenKey(win32::HKEY root, const std::string& path, win32::REGSAM access)
{
    win32::HKEY key = nullptr;
    if (win32::RegOpenKeyEx(root, path.c_str(), 0, access, &key) != win32::ERROR_SUCCESS)
        return nullptr;
    return key;
}

win32::HKEY CreateKey(win32::HKEY root, const std::string& path, win32::REGSAM access)
{
    win32::HKEY key = nullptr;
    char keyClass[] = "REG_SZ";
    win32::DWORD disposition = 0;
    // RegCreateKeyEx opens the key when it exists already, so existing values survive.
    if (win32::RegCreateKeyEx(root, path.c_str(), 0, keyClass, win32::REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                              &disposition) != win32::ERROR_SUCCESS)
        return nullptr;
    return key;
}

// The key readers use. Reads create the key below HKEY_CURRENT_USER only when allowed to.
win32::HKEY OpenReadKey(const char* name, bool create, bool& belowCurrentUser)
{
    // Tells the caller which root was used: ReadConfigFromRegistry deletes a leftover key only
    // below the current user.
    belowCurrentUser = !DefaultUserHasProduct();
    if (!belowCurrentUser)
        return OpenKey(win32::HKEY_USERS, DefaultUserPrefix + ConfigurationPath(name), win32::KEY_READ);
    if (create)
        return CreateKey(win32::HKEY_CURRENT_USER, ConfigurationPath(name), win32::KEY_ALL_ACCESS);
    return OpenKey(win32::HKEY_CURRENT_USER, ConfigurationPath(name), win32::KEY_READ);
}

// A failed query counts as not empty, so that a key whose contents are unknown is not deleted.
bool KeyIsEmpty(win32::HKEY key)
{
    win32::DWORD subkeys = 0;
    win32::DWORD values = 0;
    return win32::RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                  nullptr, nullptr, nullptr) == win32::ERROR_SUCCESS &&
           subkeys == 0 && values == 0;
}

// ---- INI file ----

std::string IniFileName(const char* name)
{
    // BuildFilePath's result is copied and then freed here; a null path becomes an empty name.
    char* path = BuildFilePath(nullptr, NameOrDefault(name), "ini");
    std::string result = path != nullptr ? path : "";
    xfree(path);
    return result;
}

void ReadIniKey(const char* file, ServerConfigRecord* config, const ConfigKey& entry)
{
    void* field = ConfigField(config, entry);
    const auto number = [&](const char* keyName, std::int32_t fallback) {
        return static_cast<std::int32_t>(win32::GetPrivateProfileInt(IniSection, keyName, fallback, file));
    };
    switch (entry.kind) {
    case ConfigKind::Text: {
        // Longer text is cut to fit, with the last place going to the terminator.
        char text[IniTextSize];
        win32::GetPrivateProfileString(IniSection, entry.name, entry.defaultText, text, IniTextSize, file);
        ReplaceText(static_cast<char**>(field), text);
        break;
    }
    case ConfigKind::Byte:
    case ConfigKind::Int:
    case ConfigKind::KeyCount:
    case ConfigKind::Mode:
        StoreNumber(config, entry, number(entry.name, entry.defaultNumber));
        break;
    case ConfigKind::KeyBlock: {
        std::uint8_t keys[MaximumPassKeyCount] = {};
        // StoreNumber has limited the count to MaximumPassKeyCount, which keeps keys[index] inside
        // the array. This holds only if the count's row is read before this one. A negative count
        // skips the loop.
        const std::int32_t count = config->PassKeyCount;
        for (std::int32_t index = 0; index < count; ++index) {
            char keyName[32];
            // Each byte has a key of its own: the entry's name with the index appended, counting
            // from 0.
            std::snprintf(keyName, sizeof keyName, "%s%d", entry.name, static_cast<int>(index));
            keys[index] = static_cast<std::uint8_t>(number(keyName, entry.defaultNumber));
        }
        StorePassKeys(config, keys, count);
        break;
    }
    }
}

}  // namespace

// The result is untyped; callers must cast it to the type that belongs to the key's kind.
void* ConfigField(ServerConfigRecord* config, const ConfigKey& key)
{
    return reinterpret_cast<char*>(config) + key.offset;
}

// The pointers are set to null after freeing, so a second call does no harm and ReplaceText can
// fill the fields afterwards. PassKeyCount keeps its value although the block is gone.
void FreeConfigStrings(ServerConfigRecord* config)
{
    for (int index = 0; index < ConfigKeyCount; ++index) {
        const ConfigKey& key = ConfigKeys[index];
        if (key.kind == ConfigKind::Text) {
            char** field = static_cast<char**>(ConfigField(config, key));
            xfree(*field);
            *field = nullptr;
        }
    }
    xfree(config->PassKey);
    config->PassKey = nullptr;
}

void SetConfigDefaults(ServerConfigRecord* config)
{
    FreeConfigStrings(config);
    for (int index = 0; index < ConfigKeyCount; ++index) {
        const ConfigKey& key = ConfigKeys[index];
        void* field = ConfigField(config, key);
        switch (key.kind) {
        case ConfigKind::Text:
            *static_cast<char**>(field) = DuplicateString(key.defaultText);
            break;
        case ConfigKind::Byte:
        case ConfigKind::Int:
        case ConfigKind::KeyCount:
        case ConfigKind::Mode:
            StoreNumber(config, key, key.defaultNumber);
            break;
        case ConfigKind::KeyBlock: {
            // The block's size comes from PassKeyCount, so the count's default must have been
            // stored by an earlier row.
            const std::uint8_t first = static_cast<std::uint8_t>(key.defaultNumber);
            StorePassKeys(config, &first, 1);
            break;
        }
        }
    }
}

// Returns 1 with the record untouched when the configuration does not exist and create is false.
// With create it returns 0 even if no key could be opened; the fields then take their defaults.
int ReadConfigFromRegistry(ServerConfigRecord* config, const char* name, bool /*dump*/, bool create)
{
    bool belowCurrentUser = true;
    win32::HKEY key = OpenReadKey(name, create, belowCurrentUser);
    // The presence of DefaultDirectory decides whether a configuration exists at all; its value
    // does not matter here.
    if (!create && !QueryRegistryValue(key, "DefaultDirectory").present) {
        // An empty key of that name is only a leftover: it goes.
        if (key != nullptr) {
            // Has to be asked while the key is still open; the deletion then goes by path after
            // the key is closed.
            const bool empty = KeyIsEmpty(key);
            win32::RegCloseKey(key);
            if (empty && belowCurrentUser)
                win32::RegDeleteKey(win32::HKEY_CURRENT_USER, ConfigurationPath(name).c_str());
        }
        return 1;
    }
    // PassKeyCount comes before PassKey in the table, which sizes the block by it.
    for (int index = 0; index < ConfigKeyCount; ++index)
        if (!IsGeometryKey(ConfigKeys[index]))
            ReadRegistryKey(key, config, ConfigKeys[index]);
    if (key != nullptr)
        win32::RegCloseKey(key);
    return 0;
}

int ReadConfigFromIni(ServerConfigRecord* config, const char* name, bool /*dump*/, bool create)
{
    const std::string file = IniFileName(name);
    char probe[IniTextSize];
    const win32::DWORD length =
        win32::GetPrivateProfileString(IniSection, "DefaultDirectory", " ", probe, IniTextSize, file.c_str());
    // Goes by the length of the text returned: 1 or 2 counts as no configuration. Unless create is
    // set, the read then ends before the record is changed.
    const bool exists = length != 1 && length != 2;
    if (!exists && !create)
        return 1;
    // The geometry values were read apart and survive.
    std::int32_t geometry[GeometryCount];
    for (int index = 0; index < GeometryCount; ++index)
        geometry[index] = config->*GeometryFields[index];
    FreeConfigStrings(config);
    for (int index = 0; index < ConfigKeyCount; ++index)
        if (!IsGeometryKey(ConfigKeys[index]))
            ReadIniKey(file.c_str(), config, ConfigKeys[index]);
    for (int index = 0; index < GeometryCount; ++index)
        config->*GeometryFields[index] = geometry[index];
    return 0;
}

// When the key cannot be opened, the geometry fields take their table defaults.
void ReadGeometryFromRegistry(ServerConfigRecord* config, const char* name)
{
    // Read-only, so that reading a configuration that does not exist leaves no key behind.
    const std::string path = ConfigurationPath(name);
    win32::HKEY key = DefaultUserHasProduct() ? OpenKey(win32::HKEY_USERS, DefaultUserPrefix + path, win32::KEY_READ)
                                              : OpenKey(win32::HKEY_CURRENT_USER, path, win32::KEY_READ);
    for (int index = 0; index < ConfigKeyCount; ++index)
        if (IsGeometryKey(ConfigKeys[index]))
            ReadRegistryKey(key, config, ConfigKeys[index]);
    if (key != nullptr)
        win32::RegCloseKey(key);
}

void ReadGeometryFromIni(ServerConfigRecord* config, const char* name)
{
    const std::string file = IniFileName(name);
    for (int index = 0; index < ConfigKeyCount; ++index)
        if (IsGeometryKey(ConfigKeys[index]))
            ReadIniKey(file.c_str(), config, ConfigKeys[index]);
}

void ReadGeometry(const WinDisplayInfo* info, ServerConfigRecord* config, const char* name)
{
    if (info->WindowsPlatformId == 0)
        ReadGeometryFromIni(config, name);
    else
        ReadGeometryFromRegistry(config, name);
}

void WriteGeometryToRegistry(const ServerConfigRecord* config, const char* name)
{
    const std::string path = ConfigurationPath(name);
    // Failing here is normal for a configuration kept below the current user; that key is then
    // opened, or created when missing.
    win32::HKEY key = OpenKey(win32::HKEY_USERS, DefaultUserPrefix + path, win32::KEY_ALL_ACCESS);
    if (key == nullptr)
        key = CreateKey(win32::HKEY_CURRENT_USER, path, win32::KEY_ALL_ACCESS);
    if (key == nullptr)
        return;
    for (int index = 0; index < GeometryCount; ++index) {
        // Written lowest byte first, as LittleEndian32 reads it back: 800 becomes 20 03 00 00. The
        // unsigned cast keeps the bits of a negative position, so -1 becomes four bytes FF.
        const auto number = static_cast<std::uint32_t>(config->*GeometryFields[index]);
        const win32::BYTE bytes[4] = {static_cast<win32::BYTE>(number), static_cast<win32::BYTE>(number >> 8),
                                      static_cast<win32::BYTE>(number >> 16), static_cast<win32::BYTE>(number >> 24)};
        win32::RegSetValueEx(key, GeometryKeys[index], 0, win32::REG_BINARY, bytes, 4);
    }
    win32::RegCloseKey(key);
}

void WriteGeometryToIni(const ServerConfigRecord* config, const char* name)
{
    const std::string file = IniFileName(name);
    for (int index = 0; index < GeometryCount; ++index) {
        // Enough for the longest 32-bit number, -2147483648, which takes 11 characters and a
        // terminator.
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(config->*GeometryFields[index]));
        win32::WritePrivateProfileString(IniSection, GeometryKeys[index], text, file.c_str());
    }
}

void SaveGeometry(const WinDisplayInfo* info, const ServerConfigRecord* config, const char* name)
{
    if (info->WindowsPlatformId == 0)
        WriteGeometryToIni(config, name);
    else
        WriteGeometryToRegistry(config, name);
}

// Turns the corners into a position and a size: left 100 and right 900 give X 100 and width 800.
// WindowState is left alone, and nothing is stored until SaveGeometry is called.
void RecordWindowGeometry(ServerConfigRecord* config, const win32::RECT& rect)
{
    config->StartSizeX = rect.left;
    config->StartSizeY = rect.top;
    config->StartSizeWidth = rect.right - rect.left;
    config->StartSizeHeight = rect.bottom - rect.top;
}

int ReadConfiguration(WinDisplayInfo* info, ServerConfigRecord* config, const char* name, bool dump, bool create)
{
    // Has to come before the main read, which leaves the geometry fields as they are found.
    ReadGeometry(info, config, name);
    const int result = info->WindowsPlatformId == 0 ? ReadConfigFromIni(config, name, dump, create)
                                                    : ReadConfigFromRegistry(config, name, dump, create);
    // The configured pixel size applies in window mode 0 only, and a 0 keeps the size the display
    // info already holds. This also happens when the result is 1, with whatever the record then
    // contains.
    if (config->WindowMode == 0) {
        if (config->RootWindowWidth != 0)
            info->maxWidth = config->RootWindowWidth;
        if (config->RootWindowHeight != 0)
            info->maxHeight = config->RootWindowHeight;
    }
    // The size in millimetres applies in every window mode; here too 0 means keep the present
    // value.
    if (config->RootWindowWidthMM != 0)
        info->widthInMM = config->RootWindowWidthMM;
    if (config->RootWindowHeightMM != 0)
        info->heightInMM = config->RootWindowHeightMM;
    if (dump)
        DumpConfiguration(config, name);
    return result;
}
