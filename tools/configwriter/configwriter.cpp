// Writes keys of a named configuration into a registry file, in the value forms the server
// reads: text keys as REG_SZ, numeric keys as 32-bit REG_DWORD (whose first byte serves the
// byte-sized keys), PassKey as REG_BINARY from a comma list of keycodes. DefaultDirectory,
// whose presence marks a configuration as existing, is written as "c:\ovx" unless given.
//
//   configwriter REGISTRY-FILE CONFIGURATION KEY=VALUE...

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

#include "shell/config.h"
#include "win32/advapi32/registry.h"

namespace {

constexpr const char* ProductKey = "Software\\Pernock\\Ovela X\\3.0\\X";

// The key of the configuration's table by name (any case), or null.
const ConfigKey* FindKey(std::string_view name)
{
    for (int index = 0; index < ConfigKeyCount; ++index) {
        const char* key = ConfigKeys[index].name;
        if (name.size() == std::strlen(key) && strncasecmp(name.data(), key, name.size()) == 0)
            return &ConfigKeys[index];
    }
    return nullptr;
}

bool ParseNumber(const std::string& text, long* value)
{
    errno = 0;
    char* end = nullptr;
    *value = std::strtol(text.c_str(), &end, 0);
    return errno == 0 && end != text.c_str() && *end == '\0' && *value >= INT32_MIN && *value <= UINT32_MAX;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s REGISTRY-FILE CONFIGURATION KEY=VALUE...\n", argv[0]);
        return 2;
    }
    win32::RegistryUseStore(argv[1]);
    const std::string keyPath = std::string(ProductKey) + "\\" + argv[2];
    char keyClass[] = "REG_SZ";
    win32::HKEY key = nullptr;
    win32::DWORD disposition = 0;
    if (win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, keyPath.c_str(), 0, keyClass, win32::REG_OPTION_NON_VOLATILE,
                              win32::KEY_ALL_ACCESS, nullptr, &key, &disposition) != win32::ERROR_SUCCESS) {
        std::fprintf(stderr, "%s: cannot make the key of configuration %s\n", argv[0], argv[2]);
        return 1;
    }
    int status = 0;
    bool directoryGiven = false;
    for (int i = 3; i < argc; ++i) {
        const std::string setting = argv[i];
        const std::size_t equals = setting.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "%s: not KEY=VALUE: %s\n", argv[0], argv[i]);
            status = 2;
            continue;
        }
        const std::string name = setting.substr(0, equals);
        const std::string value = setting.substr(equals + 1);
        win32::LSTATUS result;
        const ConfigKey* known = FindKey(name);
        if (known != nullptr && known->kind == ConfigKind::KeyBlock) {
            std::vector<win32::BYTE> keycodes;
            bool valid = true;
            for (std::size_t at = 0; at <= value.size() && valid;) {
                const std::size_t comma = std::min(value.find(',', at), value.size());
                long number = 0;
                valid = ParseNumber(value.substr(at, comma - at), &number) && number >= 0 && number <= 255;
                keycodes.push_back(static_cast<win32::BYTE>(number));
                at = comma + 1;
            }
            if (!valid) {
                std::fprintf(stderr, "%s: %s wants keycodes 0-255 separated by commas, not %s\n", argv[0],
                             name.c_str(), value.c_str());
                status = 2;
                continue;
            }
            result = win32::RegSetValueEx(key, name.c_str(), 0, win32::REG_BINARY, keycodes.data(),
                                          static_cast<win32::DWORD>(keycodes.size()));
        } else if (known != nullptr && known->kind != ConfigKind::Text) {
            long number = 0;
            if (!ParseNumber(value, &number)) {
                std::fprintf(stderr, "%s: %s wants a number, not %s\n", argv[0], name.c_str(), value.c_str());
                status = 2;
                continue;
            }
            const auto word = static_cast<std::uint32_t>(number);
            result = win32::RegSetValueEx(key, name.c_str(), 0, win32::REG_DWORD,
                                          reinterpret_cast<const win32::BYTE*>(&word), sizeof word);
        } else {
            if (known != nullptr && std::strcmp(known->name, "DefaultDirectory") == 0)
                directoryGiven = true;
            result = win32::RegSetValueEx(key, name.c_str(), 0, win32::REG_SZ,
                                          reinterpret_cast<const win32::BYTE*>(value.c_str()),
                                          static_cast<win32::DWORD>(value.size() + 1));
        }
        if (result != win32::ERROR_SUCCESS) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], name.c_str());
            status = 1;
        }
    }
    if (!directoryGiven) {
        const char* directory = FindKey("DefaultDirectory")->defaultText;
        if (win32::RegSetValueEx(key, "DefaultDirectory", 0, win32::REG_SZ,
                                 reinterpret_cast<const win32::BYTE*>(directory),
                                 static_cast<win32::DWORD>(std::strlen(directory) + 1)) != win32::ERROR_SUCCESS)
            status = 1;
    }
    win32::RegCloseKey(key);
    return status;
}
