#pragma once

// FIXME: stand-in for the configuration store and its application, which are not written
// yet: the record holds only the keys the server core reads, and only those are applied.

#include <cstdint>

constexpr int ConfigTextSize = 513;

struct ServerConfigRecord {
    char DefaultDirectory[ConfigTextSize];
    std::uint8_t AllowKeymapChanges;
    std::int32_t XdmStartupMode;
    char XdmServer[ConfigTextSize];
    char XdmClass[ConfigTextSize];
    char XdmManufacturerDisplayID[ConfigTextSize];
    std::uint8_t XdmOneSession;
    std::uint8_t XdmFirstAvail;
    char TCPBroadcastAddr[ConfigTextSize];
    std::uint8_t EnableKeepAlives;
    char IPAddress[ConfigTextSize];
    std::uint8_t DisplayNumber;
    std::uint8_t EnableAccessControl;
    char AccessControlFile[ConfigTextSize];
    std::uint8_t AllowAccessControlChanges;
    std::uint8_t EnableUserControl;
    char UserControlFile[ConfigTextSize];
    std::uint8_t EnableExtShape;
    std::uint8_t EnableExtXtest;
    std::uint8_t EnableExtBigReq;
    std::uint8_t EnableExtMultiBuf;
    std::uint8_t EnableExtMITMisc;
    std::uint8_t EnableExtXCMisc;
    std::uint8_t EnableExtImage;
    std::uint8_t EnableExtSync;
    std::uint8_t EnableX11Bug;
    std::int32_t WindowMode;
    std::uint8_t EnableServerReset;
    std::uint8_t EnableExitAtReset;
    std::uint8_t EnableResourceLoad;
    char ResourceFile[ConfigTextSize];
    std::int32_t BackingStoreMode;
    std::uint8_t EnableSaveUnder;
    char RGBFile[ConfigTextSize];
    char VisualOrder[ConfigTextSize];
    std::uint8_t AllowDirectColor;
    std::uint8_t PreserveSystemColors;
    std::uint8_t ChangeWhitePixel;
    std::int32_t EnableFontScale;
    char FontPath[ConfigTextSize];
    std::int32_t AutoAliasing;
    std::int32_t LoggingMode;
    char Session[ConfigTextSize];
};

extern ServerConfigRecord ServerConfig;

// Every key at its default.
void ResetServerConfig(ServerConfigRecord* config);
// Re-reads the configuration chosen at start; one that cannot be read leaves the record as it
// was, after a box saying so.
void SetupMainWindowFromConfig();
void ApplyConfiguration(const ServerConfigRecord* config);
