// The configuration as two trace records.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/os/log.h"
#include "shell/config.h"
#include "win32/libraries/trace/trace_library.h"

namespace {

constexpr char ProductTitle[] = "Ovela X";
// PlainBuildText searches for the marker exactly as it is spelled here, with one space after the
// colon and one before the closing dollar sign. Other spacing would leave the markers in the dump.
constexpr char BuildText[] = "3.05 (Build $Revision: 348 $)";
// Long font paths are written in pieces of this many characters.
constexpr std::size_t FontPathPiece = 100;

// The build text without its revision-control markers: "3.05 (Build 348)".
std::string PlainBuildText()
{
    std::string text = BuildText;
    const std::string marker = "$Revision: ";
    // The first step turns "3.05 (Build $Revision: 348 $)" into "3.05 (Build 348 $)". A text
    // without the marker passes through unchanged.
    if (const std::size_t at = text.find(marker); at != std::string::npos)
        text.erase(at, marker.size());
    // The space before the dollar sign goes with it, so "348 $)" becomes "348)". Each erase
    // shortens the text, so the repeated search from the front comes to an end.
    for (std::size_t at = text.find(" $"); at != std::string::npos; at = text.find(" $"))
        text.erase(at, 2);
    return text;
}

// Any non-zero value counts as true, so an Int key holding -1 prints "True" just as a Byte key
// holding 1 does.
const char* Flag(int value)
{
    return value ? "True" : "False";
}

// A text field is null when its allocation failed, and a null pointer must not reach a %s
// conversion. The result points into the record or at a literal, so there is nothing to free.
const char* Text(const char* text)
{
    return text != nullptr ? text : "";
}

// The mode is a signed number from the configuration, so both ends are checked before it indexes
// the table. The default of 2 gives "Broadcast"; -1 or 4 gives "Unknown".
const char* StartupModeName(int mode)
{
    static const char* const names[] = {"Passive", "Query", "Broadcast", "Indirect"};
    return mode >= 0 && mode < 4 ? names[mode] : "Unknown";
}

// Everything except 1 and 2 shows as "Single", in line with the Mode kind, which reads a value
// outside 0-2 as 0.
const char* WindowModeName(int mode)
{
    return mode == 1 ? "Multi/Local WM" : mode == 2 ? "Multi/Remote WM" : "Single";
}

// A state outside 0-3 shows under the first name, so the dump cannot tell it from a real 0.
const char* WindowStateName(int state)
{
    static const char* const names[] = {"Default", "Maxmimized", "Minimized", "Fixed"};
    return state >= 0 && state < 4 ? names[state] : names[0];
}

// Only 0 and 1 have names of their own; 2, larger values and negative ones all show as "Always".
const char* BackingStoreName(int mode)
{
    return mode == 0 ? "Not Useful" : mode == 1 ? "When Mapped" : "Always";
}

// The key's default of -1 is tested first because the range check below would otherwise report it
// as "Too Many Buttons", the answer for -2 or 4.
const char* MouseTypeName(int type)
{
    static const char* const names[] = {"No Mouse Installed", "One Button", "Two Button", "Three Button"};
    if (type == -1)
        return "Unitialized";
    return type >= 0 && type < 4 ? names[type] : "Too Many Buttons";
}

// Entries past the count, or of no block, show as 0.
unsigned PassKeyShown(const ServerConfigRecord* config, int index)
{
    // The block is tested before it is indexed, and a count of 0 or less fails the comparison for
    // either index. With a count of 1 and the single keycode 63, the dump shows "3f, 0", since the
    // format prints hexadecimal.
    return config->PassKey != nullptr && index < config->PassKeyCount ? config->PassKey[index] : 0u;
}

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this position on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    // The measuring pass uses up the first argument list, so the copy for the writing pass has to
    // be taken before it.
    va_copy(again, arguments);
    // With no buffer and size 0 this writes nothing and returns the length needed, without the
    // terminator. A negative result means a formatting error and ends as an empty string.
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    // The extra 1 is for the terminator, which lands on the string's own closing null. Passing
    // size() alone would cut off the last character.
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace

// The filter is tested before any text is built, so an unwanted dump costs almost nothing. The
// first record goes straight to the trace, while the second is assembled as a string because the
// font path takes a varying number of lines.
void DumpConfiguration(const ServerConfigRecord* config, const char* /*name*/)
{
    if (!TrInFilter(TraceStatistics))
        return;
    const ServerConfigRecord& c = *config;
    const std::string build = PlainBuildText();
    // The access key is a secret: the dump tells only whether there is one.
    const char* accessKey = c.XdmAccessKey != nullptr && c.XdmAccessKey[0] != '\0' ? "(set)" : "";
    // The arguments follow the order of the format, not that of the record: the root window prints
    // width, width in mm, height, height in mm, though the record keeps both millimetre fields
    // last. A new value needs its conversion and its argument at the same position. The casts give
    // %d the int it expects whatever type std::int32_t is.
    TraceLogF(TraceStatistics,
              "%s %s\n  Directory = %s\n  Keymap File = %s\t  Allow Changes = %s\n  Count of keys to Windows = %d: "
              "%x, %x\n  Middle Button Emulation = %s   Time = %d\n  Startup Mode = %s\t  Server = %s\n  Select First "
              "Available = %s\n  AccessKey = %s\n  Class = %s\n  Manufacturer Display ID = %s\n  One Session = %s\n  "
              "Broadcast Address = %s\n  Keep Alives = %s\t  IP Address = %s\n  Display Number = %d\n  AccessControl "
              "= %s\tFile = %s\tCan Change = %s\n  User Control = %s\tFile = %s\tMethod = %d\n  Extensions:  Shape = "
              "%s,  Xtest = %s,  BigReq = %s\n  Allow X11 Bug = %s\tDEC Compatibility = %s\n  windowMode = %s\n  "
              "RootWindow:  Width = %d (%d mm)\tHeight = %d (%d mm)\n  title = %s\n  showMenu = %s\t  showTitle = "
              "%s\t  windowState = %s\n  hScrollAlign = %s\t  vScrollAlign = %s\n  Save Geom At Exit = %s\n  "
              "Enable:\tReset = %s, Exit At Reset = %s, Close Warning = %s\n  Auto Load Resoures = %s,  File:  %s\n  "
              "Enable:\tExact Zero Width Lines = %s\n  \t\tSave Under = %s\n  Backing Store Mode = %s\n  Color File "
              "= %s\n  visualTypeOrder = %s\t  24 Bit color = %s\tallowDirectColor = %s\t  preserveSystemColors = "
              "%s\tchangeWhitePixel = %s\n  selectionMode = %d\t  enableAutoCopy = %s\t  enableAutoPaste = %s\t  "
              "allowResizableDlg = %s\n",
              ProductTitle, build.c_str(), Text(c.DefaultDirectory), Text(c.KeymapFileName),
              Flag(c.AllowKeymapChanges), static_cast<int>(c.PassKeyCount), PassKeyShown(config, 0),
              PassKeyShown(config, 1), Flag(c.EmulateMiddleButton), static_cast<int>(c.EmulationTime),
              StartupModeName(c.XdmStartupMode), Text(c.XdmServer), Flag(c.XdmFirstAvail), accessKey, Text(c.XdmClass),
              Text(c.XdmManufacturerDisplayID), c.XdmOneSession == 1 ? "One" : "Multiple", Text(c.TCPBroadcastAddr),
              Flag(c.EnableKeepAlives), Text(c.IPAddress), c.DisplayNumber, Flag(c.EnableAccessControl),
              Text(c.AccessControlFile), Flag(c.AllowAccessControlChanges), Flag(c.EnableUserControl),
              Text(c.UserControlFile), static_cast<int>(c.UserControlMethod), Flag(c.EnableExtShape),
              Flag(c.EnableExtXtest), Flag(c.EnableExtBigReq), Flag(c.EnableX11Bug), Flag(c.EnableDECCompatibility),
              WindowModeName(c.WindowMode), static_cast<int>(c.RootWindowWidth), static_cast<int>(c.RootWindowWidthMM),
              static_cast<int>(c.RootWindowHeight), static_cast<int>(c.RootWindowHeightMM), Text(c.Title),
              Flag(c.ShowMenu), Flag(c.ShowTitle), WindowStateName(c.WindowState),
              c.HScrollAlign == 2 ? "Top" : "Bottom", c.VScrollAlign == 2 ? "Left" : "Right", Flag(c.SaveGeomAtExit),
              Flag(c.EnableServerReset), Flag(c.EnableExitAtReset), Flag(c.EnableCloseWarning),
              Flag(c.EnableResourceLoad), Text(c.ResourceFile), Flag(c.EnableExactZeroLines), Flag(c.EnableSaveUnder),
              BackingStoreName(c.BackingStoreMode), Text(c.RGBFile), Text(c.VisualOrder), Flag(c.Color24Bit),
              Flag(c.AllowDirectColor), Flag(c.PreserveSystemColors), Flag(c.ChangeWhitePixel),
              static_cast<int>(c.SelectionMode), Flag(c.EnableAutoCopy), Flag(c.EnableAutoPaste),
              Flag(c.AllowResizableDlg));

    std::string second = "  fontPath = ";
    const std::string fontPath = Text(c.FontPath);
    std::size_t at = 0;
    // The body runs at least once, so an empty path still closes its line. A path of 250
    // characters gives pieces of 100, 100 and 50, the second and third starting with a tab. The
    // condition also keeps the append position inside the path, as a position past the end would
    // throw.
    do {
        if (at > 0)
            second += '\t';
        second.append(fontPath, at, FontPathPiece);
        second += '\n';
        at += FontPathPiece;
    } while (at < fontPath.size());
    second +=
        Format("  fontCacheDir = %s\n  tmpWindowsFonts = %s\n  autoFontAliasing = %s\n  Start Size: X = %d, Y = "
               "%d, Width = %d, Height = %d\n  Allow Device Context Caching = %s\n  Allow Scratch Pixmaps = %s\n  "
               "Destroy Regions = %s\n  Buttons (LMR)  %d, %d, %d\n  Allow Cursors = %s\n  NumLock is Modifier = "
               "%s\n  Allow Drawing on Root Window = %s\n  Allow Panning = %s,  Time = %d,  Vert = %d, Horz = "
               "%d\n  Mouse Type = %s\n  Show Scrollbars = %s\n",
               Text(c.FontCacheDir), Flag(c.WindowsFontTmp), Flag(c.AutoAliasing), static_cast<int>(c.StartSizeX),
               static_cast<int>(c.StartSizeY), static_cast<int>(c.StartSizeWidth), static_cast<int>(c.StartSizeHeight),
               Flag(c.AllowDCCache), Flag(c.AllowScratchPixmap), Flag(c.DestroyRegions),
               static_cast<int>(c.LeftButton), static_cast<int>(c.MiddleButton), static_cast<int>(c.RightButton),
               Flag(c.AllowCursors), Flag(c.NumLockIsModifier), Flag(c.AllowDrawingOnRootWindow), Flag(c.AllowPanning),
               static_cast<int>(c.PanningInterval), static_cast<int>(c.PanningDistanceVertical),
               static_cast<int>(c.PanningDistanceHorizontal), MouseTypeName(c.MouseType), Flag(c.ShowScrollbars));
    // The finished text goes through "%s" because paths in it may contain percent signs, such as
    // %XINSTALLDIR%, which would be read as conversions if it were the format itself.
    TraceLogF(TraceStatistics, "%s", second.c_str());
}
