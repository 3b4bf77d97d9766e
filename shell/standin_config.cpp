/*
 * Holds the ServerConfig record, puts a record at its defaults and carries a few settings into the
 * server's own variables. ApplyConfiguration passes on the display name, the colour database path
 * and the font path; it works on the record it is given, which has to be filled beforehand.
 */
#include "shell/standin_config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/os/color_database.h"
#include "server/server_main.h"
#include "windowing/standin_fonts.h"

ServerConfigRecord ServerConfig = {};

namespace {

// Cuts at 512 characters and terminates; the target must be a whole ConfigTextSize field.
void CopyText(char* to, const char* from)
{
    std::snprintf(to, ConfigTextSize, "%s", from);
}

// The colour database path: %XINSTALLDIR% is the installation directory, and a path with a
// directory part loses its extension.
void SetRgbFilePath(const ServerConfigRecord* config)
{
    std::string path = config->RGBFile;
    const std::string variable = "%XINSTALLDIR%";
    if (const std::size_t at = path.find(variable); at != std::string::npos)
        path.replace(at, variable.size(), config->DefaultDirectory);
    const std::size_t separator = path.find_last_of("/\\");
    if (separator != std::string::npos) {
        // The dot must follow the last separator, so that c:\a.b\rgb keeps its directory while
        // c:\ovx\rgb.txt becomes c:\ovx\rgb.
        if (const std::size_t dot = path.rfind('.'); dot != std::string::npos && dot > separator)
            path.erase(dot);
    }
    // A path too long for the database's buffer is not cut into another path: it is dropped.
    if (path.size() >= RgbFilePathSize)
        path.clear();
    // The extra byte is the terminator; the length check above guarantees it room.
    std::memcpy(rgbFilePath, path.c_str(), path.size() + 1);
}

}  // namespace

void ResetServerConfig(ServerConfigRecord* config)
{
    *config = ServerConfigRecord{};
    // Fields not named below stay at the zero or empty text of the cleared record, such as
    // DisplayNumber at 0.
    CopyText(config->DefaultDirectory, "c:\\ovx");
    config->AllowKeymapChanges = 1;
    config->XdmStartupMode = 2;
    CopyText(config->XdmClass, "VantrelX");
    CopyText(config->XdmManufacturerDisplayID, "Pernock/VantrelX");
    CopyText(config->TCPBroadcastAddr, "255.255.255.255");
    CopyText(config->AccessControlFile, "hosts.txt");
    config->EnableExtShape = 1;
    config->EnableExtXtest = 1;
    config->EnableExtBigReq = 1;
    config->EnableExtMultiBuf = 1;
    config->EnableExtMITMisc = 1;
    config->EnableExtXCMisc = 1;
    config->EnableExtImage = 1;
    config->EnableExtSync = 1;
    CopyText(config->UserControlFile, "xauth");
    config->EnableX11Bug = 1;
    config->EnableServerReset = 1;
    CopyText(config->ResourceFile, "xdefaults");
    config->EnableSaveUnder = 1;
    CopyText(config->RGBFile, "%XINSTALLDIR%\\rgb");
    CopyText(config->VisualOrder, "351240");
    config->PreserveSystemColors = 1;
    config->EnableFontScale = 1;
}

void ApplyConfiguration(const ServerConfigRecord* config)
{
    std::snprintf(displayName, DisplayNameSize, "%d", config->DisplayNumber);
    SetRgbFilePath(config);
    DefaultFontPathText = config->FontPath;
}
