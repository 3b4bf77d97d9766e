#pragma once

// The configuration: one record with a field per key, read from the registry (Windows 95 and
// NT) or from an INI file (Win32s) and applied at the start of every generation.

#include <cstdint>

#include "win32/base/types.h"

struct WinDisplayInfo;

// How a key is stored and read.
enum class ConfigKind : std::uint8_t {
    Text,  // allocated text, owned by the record; null when an allocation failed
    Byte,  // unsigned 8 bits: the first byte of the value, whatever its type
    Int,  // signed 32 bits, little-endian
    Mode,  // WindowMode: the first byte, sign-extended; outside 0-2 it reads as 0
    KeyCount,  // PassKeyCount: an Int read before the block it sizes
    KeyBlock,  // PassKey: PassKeyCount keycodes
};

// Every key in record order: kind, name (also the field's), default text, default number.
// Geometry keys are marked: they are read and written apart from the others.
#define OVX_CONFIG_KEYS(KEY)                                     \
    KEY(Text, DefaultDirectory, "c:\\ovx", 0)                    \
    KEY(Text, KeymapFileName, "", 0)                             \
    KEY(Byte, AllowKeymapChanges, nullptr, 1)                    \
    KEY(KeyCount, PassKeyCount, nullptr, 1)                      \
    KEY(KeyBlock, PassKey, nullptr, 63)                          \
    KEY(Byte, EmulateMiddleButton, nullptr, 1)                   \
    KEY(Int, EmulationTime, nullptr, 250)                        \
    KEY(Int, XdmStartupMode, nullptr, 2)                         \
    KEY(Text, XdmServer, "", 0)                                  \
    KEY(Text, XdmAccessKey, "", 0)                               \
    KEY(Text, XdmClass, "VantrelX", 0)                           \
    KEY(Text, XdmManufacturerDisplayID, "Pernock/VantrelX", 0)   \
    KEY(Byte, XdmOneSession, nullptr, 0)                         \
    KEY(Byte, XdmFirstAvail, nullptr, 0)                         \
    KEY(Text, TCPBroadcastAddr, "255.255.255.255", 0)            \
    KEY(Byte, EnableKeepAlives, nullptr, 0)                      \
    KEY(Text, IPAddress, "", 0)                                  \
    KEY(Byte, DisplayNumber, nullptr, 0)                         \
    /* On by default: off would leave TCP open to every host. */ \
    KEY(Byte, EnableAccessControl, nullptr, 1)                   \
    KEY(Text, AccessControlFile, "hosts.txt", 0)                 \
    KEY(Byte, AllowAccessControlChanges, nullptr, 0)             \
    KEY(Byte, EnableUserControl, nullptr, 0)                     \
    KEY(Text, UserControlFile, "xauth", 0)                       \
    KEY(Int, UserControlMethod, nullptr, 0)                      \
    KEY(Byte, EnableExtShape, nullptr, 1)                        \
    KEY(Byte, EnableExtXtest, nullptr, 1)                        \
    KEY(Byte, EnableExtBigReq, nullptr, 1)                       \
    KEY(Byte, EnableExtMultiBuf, nullptr, 1)                     \
    KEY(Byte, EnableExtMITMisc, nullptr, 1)                      \
    KEY(Byte, EnableExtXCMisc, nullptr, 1)                       \
    KEY(Byte, EnableExtImage, nullptr, 1)                        \
    KEY(Byte, EnableExtSync, nullptr, 1)                         \
    KEY(Byte, EnableExtPex, nullptr, 0)                          \
    KEY(Byte, EnableX11Bug, nullptr, 1)                          \
    KEY(Byte, EnableDECCompatibility, nullptr, 0)                \
    KEY(Mode, WindowMode, nullptr, 0)                            \
    KEY(Int, RootWindowWidth, nullptr, 0)                        \
    KEY(Int, RootWindowHeight, nullptr, 0)                       \
    KEY(Int, RootWindowWidthMM, nullptr, 0)                      \
    KEY(Int, RootWindowHeightMM, nullptr, 0)                     \
    KEY(Text, Title, "Ovela X", 0)                               \
    KEY(Byte, ShowMenu, nullptr, 0)                              \
    KEY(Byte, ShowTitle, nullptr, 1)                             \
    KEY(Int, HScrollAlign, nullptr, 4)                           \
    KEY(Int, VScrollAlign, nullptr, 4)                           \
    KEY(Byte, AllowResizableDlg, nullptr, 0)                     \
    KEY(Byte, SaveGeomAtExit, nullptr, 0)                        \
    KEY(Byte, EnableServerReset, nullptr, 1)                     \
    KEY(Byte, EnableExitAtReset, nullptr, 0)                     \
    KEY(Byte, EnableCloseWarning, nullptr, 0)                    \
    KEY(Byte, EnableResourceLoad, nullptr, 0)                    \
    KEY(Text, ResourceFile, "xdefaults", 0)                      \
    KEY(Byte, EnableExactZeroLines, nullptr, 0)                  \
    KEY(Int, BackingStoreMode, nullptr, 0)                       \
    KEY(Byte, EnableSaveUnder, nullptr, 1)                       \
    KEY(Text, RGBFile, "%XINSTALLDIR%\\rgb", 0)                  \
    KEY(Text, VisualOrder, "351240", 0)                          \
    KEY(Byte, Color24Bit, nullptr, 1)                            \
    KEY(Byte, AllowDirectColor, nullptr, 0)                      \
    KEY(Byte, PreserveSystemColors, nullptr, 1)                  \
    KEY(Byte, ChangeWhitePixel, nullptr, 0)                      \
    KEY(Int, SelectionMode, nullptr, 2)                          \
    KEY(Byte, EnableAutoCopy, nullptr, 1)                        \
    KEY(Byte, EnableAutoPaste, nullptr, 1)                       \
    KEY(Int, EnableFontScale, nullptr, 1)                        \
    KEY(Text, FontPath, "", 0)                                   \
    KEY(Text, FontCacheDir, "%XINSTALLDIR%", 0)                  \
    KEY(Int, WindowsFontTmp, nullptr, 1)                         \
    KEY(Int, AutoAliasing, nullptr, 0)                           \
    KEY(Int, WindowsFontMask, nullptr, 0)                        \
    KEY(Int, LoggingMode, nullptr, 0)                            \
    KEY(Byte, FlushEnabled, nullptr, 0)                          \
    KEY(Text, LogFile, "x.log", 0)                               \
    KEY(Byte, ForceIcons, nullptr, 0)                            \
    KEY(Text, Session, "", 0)                                    \
    KEY(Byte, StartMaximized, nullptr, 1)                        \
    KEY(Int, WindowState, nullptr, 0)                            \
    KEY(Int, StartSizeX, nullptr, 0)                             \
    KEY(Int, StartSizeY, nullptr, 0)                             \
    KEY(Int, StartSizeWidth, nullptr, 600)                       \
    KEY(Int, StartSizeHeight, nullptr, 400)                      \
    KEY(Byte, AllowDCCache, nullptr, 1)                          \
    KEY(Byte, AllowScratchPixmap, nullptr, 1)                    \
    KEY(Byte, DestroyRegions, nullptr, 0)                        \
    KEY(Int, LeftButton, nullptr, 1)                             \
    KEY(Int, MiddleButton, nullptr, 2)                           \
    KEY(Int, RightButton, nullptr, 3)                            \
    KEY(Byte, AllowCursors, nullptr, 1)                          \
    KEY(Byte, NumLockIsModifier, nullptr, 0)                     \
    KEY(Byte, AllowDrawingOnRootWindow, nullptr, 0)              \
    KEY(Byte, AllowPanning, nullptr, 1)                          \
    KEY(Int, PanningInterval, nullptr, 250)                      \
    KEY(Int, PanningDistanceVertical, nullptr, 0)                \
    KEY(Int, PanningDistanceHorizontal, nullptr, 0)              \
    KEY(Byte, ShowScrollbars, nullptr, 1)                        \
    KEY(Int, MouseType, nullptr, -1)

namespace config_detail {
template <ConfigKind>
struct FieldType;
template <>
struct FieldType<ConfigKind::Text> {
    using type = char*;
};
template <>
struct FieldType<ConfigKind::Byte> {
    using type = std::uint8_t;
};
template <>
struct FieldType<ConfigKind::Int> {
    using type = std::int32_t;
};
template <>
struct FieldType<ConfigKind::Mode> {
    using type = std::int32_t;
};
template <>
struct FieldType<ConfigKind::KeyCount> {
    using type = std::int32_t;
};
template <>
struct FieldType<ConfigKind::KeyBlock> {
    using type = std::uint8_t*;
};
}  // namespace config_detail

// Text fields and the PassKey block are owned by the record (FreeConfigStrings). A PassKey
// block holds PassKeyCount entries; it is null, and the count 0 or less, when there is none.
struct ServerConfigRecord {
#define OVX_CONFIG_FIELD(kind, name, text, number) config_detail::FieldType<ConfigKind::kind>::type name = {};
    OVX_CONFIG_KEYS(OVX_CONFIG_FIELD)
#undef OVX_CONFIG_FIELD
};

// One key of the table.
struct ConfigKey {
    const char* name;
    ConfigKind kind;
    std::size_t offset;  // of the field in ServerConfigRecord
    const char* defaultText;
    std::int32_t defaultNumber;
};

extern const ConfigKey ConfigKeys[];
extern const int ConfigKeyCount;

// The record in force.
extern ServerConfigRecord ServerConfig;

// More pass keys than there are keycodes say nothing more: a larger count reads as this.
constexpr std::int32_t MaximumPassKeyCount = 256;

// The record's field of a key.
void* ConfigField(ServerConfigRecord* config, const ConfigKey& key);

// 0, or non-zero when the configuration does not exist. Name null means "xserver". The
// geometry values are read first, so they change even for a missing configuration.
int ReadConfiguration(WinDisplayInfo* info, ServerConfigRecord* config, const char* name, bool dump, bool create);
int ReadConfigFromRegistry(ServerConfigRecord* config, const char* name, bool dump, bool create);
int ReadConfigFromIni(ServerConfigRecord* config, const char* name, bool dump, bool create);

void ReadGeometry(const WinDisplayInfo* info, ServerConfigRecord* config, const char* name);
void ReadGeometryFromRegistry(ServerConfigRecord* config, const char* name);
void ReadGeometryFromIni(ServerConfigRecord* config, const char* name);
void SaveGeometry(const WinDisplayInfo* info, const ServerConfigRecord* config, const char* name);
void WriteGeometryToRegistry(const ServerConfigRecord* config, const char* name);
void WriteGeometryToIni(const ServerConfigRecord* config, const char* name);

// Keeps the geometry of a window rectangle (right and bottom exclusive), so that a window
// made again from it has the same size.
void RecordWindowGeometry(ServerConfigRecord* config, const win32::RECT& rect);

// Two records under TraceStatistics, only when that category is wanted.
void DumpConfiguration(const ServerConfigRecord* config, const char* name);

// Every text field and the PassKey block freed and set to null.
void FreeConfigStrings(ServerConfigRecord* config);
// Every key at its default (the old texts are freed first).
void SetConfigDefaults(ServerConfigRecord* config);

// The text with each %NAME% replaced: XINSTALLDIR by DefaultDirectory of ServerConfig, other
// names by their environment value, itself expanded, an unset name by nothing. Null for a null
// text, and (with a TraceErrors line) for a name over 1023 characters, a result over 4095, a
// variable met again inside its own expansion, or nesting deeper than 8.
[[nodiscard]] char* ExpandPathVariables(const char* text);
// Directory, name and extension expanded and joined: the directory unless null or the name is
// absolute, "." and the extension unless the name already ends with them. Null for a null
// name or when an expansion is refused.
[[nodiscard]] char* BuildFilePath(const char* directory, const char* name, const char* extension);
// A copy by xalloc, or null.
[[nodiscard]] char* DuplicateString(const char* text);
