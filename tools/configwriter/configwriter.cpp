// Writes keys of a named configuration into a registry file, in the value forms the server
// reads: text keys as REG_SZ, numeric keys as 32-bit REG_DWORD (whose first byte serves the
// byte-sized keys), PassKey as REG_BINARY from a comma list of keycodes. DefaultDirectory,
// whose presence marks a configuration as existing, is written as "c:\ovx" unless given.
//
//   configwriter [--default] REGISTRY-FILE CONFIGURATION KEY=VALUE...
//
// --default writes the run configuration first (the one ./run.sh and the test launcher give a
// server), so that the keys given after it change only what they name.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>
#include <iterator>

#include "shell/config.h"
#include "win32/advapi32/registry.h"

namespace {

constexpr const char* ProductKey = "Software\\Pernock\\Ovela X\\3.0\\X";

// The run configuration. The defaults of the configuration record would not start on a fresh
// machine, or would reach other hosts: an empty font path ends the start, XDMCP broadcasts,
// and access control needs a host list. Display 1 leaves :0 to the user's own desktop; the
// font directories and the empty host list live under the install directory, which the drive
// table maps into the data directory. The old servers' leniency stays off, so that clients
// get the protocol's errors (a do-not-propagate mask beyond the device events is BadValue).
constexpr const char* RunConfiguration[] = {
    "DisplayNumber=1",
    "FontPath=%XINSTALLDIR%\\fonts\\misc,%XINSTALLDIR%\\fonts\\75dpi,%XINSTALLDIR%\\fonts\\Type1",
    "RGBFile=/usr/share/X11/rgb",
    "XdmStartupMode=0",
    "EnableAccessControl=1",
    "AccessControlFile=c:\\ovx\\hosts.txt",
    "WindowMode=0",
    "EnableX11Bug=0",
};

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
    const char* program = argv[0];
    std::vector<std::string> settings;
    if (argc > 1 && std::strcmp(argv[1], "--default") == 0) {
        settings.assign(std::begin(RunConfiguration), std::end(RunConfiguration));
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [--default] REGISTRY-FILE CONFIGURATION KEY=VALUE...\n", program);
        return 2;
    }
    settings.insert(settings.end(), argv + 3, argv + argc);
    win32::RegistryUseStore(argv[1]);
    const std::string keyPath = std::string(ProductKey) + "\\" + argv[2];
    char keyClass[] = "REG_SZ";
    win32::HKEY key = nullptr;
    win32::DWORD disposition = 0;
    if (win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, keyPath.c_str(), 0, keyClass, win32::REG_OPTION_NON_VOLATILE,
                              win32::KEY_ALL_ACCESS, nullptr, &key, &disposition) != win32::ERROR_SUCCESS) {
        std::fprintf(stderr, "%s: cannot make the key of configuration %s\n", program, argv[2]);
        return 1;
    }
    int status = 0;
    bool directoryGiven = false;
    for (const std::string& setting : settings) {
        const std::size_t equals = setting.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "%s: not KEY=VALUE: %s\n", program, setting.c_str());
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
                std::fprintf(stderr, "%s: %s wants keycodes 0-255 separated by commas, not %s\n", program,
                             name.c_str(), value.c_str());
                status = 2;
                continue;
            }
            result = win32::RegSetValueEx(key, name.c_str(), 0, win32::REG_BINARY, keycodes.data(),
                                          static_cast<win32::DWORD>(keycodes.size()));
        } else if (known != nullptr && known->kind != ConfigKind::Text) {
            long number = 0;
            if (!ParseNumber(value, &number)) {
                std::fprintf(stderr, "%s: %s wants a number, not %s\n", program, name.c_str(), value.c_str());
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
            std::fprintf(stderr, "%s: cannot write %s\n", program, name.c_str());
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
