/*
 * Gives an X font a Windows counterpart: the font is written as a Windows font file, registered
 * with GDI, opened under a face name derived from a key, and all of this is undone at unload.
 * ntfbExportFont picks the file and key, reuses a cached file that already carries the key or
 * writes a new one, and leaves path and font handle in the font's FontExtra, where
 * ntfbUnloadWindowsFont finds them. LiveCacheFiles counts open fonts per cache file, and
 * FontCounts and the list of undeleted temporary files are shared across calls too. A font whose
 * export fails still yields true.
 */
#include "gdi/font_export.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gdi/font_cache_names.h"
#include "gdi/font_file_writer.h"
#include "server/atom.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "windowing/font.h"
#include "windowing/font_directory.h"
#include "win32/base/errors.h"
#include "win32/gdi32/gdi32.h"
#include "win32/kernel32/files.h"
#include "win32/user32/message_box.h"
#include "win32/user32/messages.h"
#include "win32/user32/strings.h"
#include "win32/user32/windows.h"

using namespace win32;

// Raised by ntfbExportFont and lowered by ntfbUnloadWindowsFont; both test Exportable first, so
// the two tests must stay the same for the count to balance.
DeviceCounts FontCounts = {};

namespace {

// Ids of string resources; the English texts below are shown when the resource module does not
// have them.
constexpr UINT StringFontCreationError = 372;
constexpr UINT StringCannotCreateFontFile = 373;
constexpr UINT StringFontWriteError = 374;
constexpr UINT StringCannotWriteFontFile = 375;
constexpr char FontCreationErrorText[] = "Font Creation Error";
constexpr char CannotCreateFontFileText[] = "Cannot Create temporary windows font file.";
constexpr char FontWriteErrorText[] = "Font Write Error";
constexpr char CannotWriteFontFileText[] = "Cannot write temporary windows font file.";
constexpr char TemporaryFilePrefix[] = "fon";
constexpr char TemporaryDirectoryName[] = "cachedir";
// The notice follows the resource's 2-byte version and 4-byte size, so it begins at 544 + 6 = 550.
constexpr int NoticeAt = ExportedFontResourceOffset + 6;
// Must equal the writer's own FaceAt: a 356-byte fixed block, a 113-byte directory entry and one
// zero byte for the device name give 470. If the two drift apart, FileCarries compares the wrong
// bytes.
constexpr int FaceAt = 470;

// Cache files registered by fonts open now, with the face their key gives: a second font of
// the same file and key shares the registration; one of another key (a source of the same
// directory and file name elsewhere) must not replace a file in use.
struct LiveCacheFile {
    std::string face;
    // Starts at zero when operator[] makes the entry. The entry is erased when the count falls
    // back to zero, which frees the path for a font with another key.
    int fonts;
};

// Keyed by the target path exactly as it is copied into the font's filePath, so that unloading can
// look the entry up by that text.
std::map<std::string, LiveCacheFile>& LiveCacheFiles()
{
    static std::map<std::string, LiveCacheFile> files;
    return files;
}

// Null until something needs the list, and null again after ntfbTempFontListDelete.
std::vector<std::string>* TemporaryFontList = nullptr;

// A font takes part in the export unless it is two-byte, or Windows 95 would draw its 1-pixel
// glyphs wrong; only these fonts are counted.
bool Exportable(const FontRecord* font)
{
    if (DisplayInfo.WindowsPlatformId == 1 && font->info.maxBounds.characterWidth == 1)
        return false;
    return font->info.firstRow == 0;
}

// The export acts once per font: the Windows font serves every screen.
bool FirstScreen(const ScreenRecord* screen)
{
    // Without screens, or without a screen argument, the call counts as the first screen's, so the
    // work is not skipped.
    return screenTable.screenCount <= 0 || screen == nullptr || screen == screenTable.screens[0];
}

// The XLFD name the font gives itself.
std::string FontName(const FontRecord* font)
{
    const std::uint32_t fontAtom = FindOrCreateAtom("FONT", 4, false);
    // A zero atom means that no font property can be called FONT, so the search does not start.
    for (int i = 0; fontAtom != 0 && i < font->info.propertyCount; ++i) {
        const FontProperty& property = font->info.properties[i];
        if (static_cast<std::uint32_t>(property.name) != fontAtom)
            continue;
        std::uint32_t length = 0;
        const char* name = AtomString(static_cast<std::uint32_t>(property.value), &length);
        // The first FONT property decides, even when its value has no text.
        return name != nullptr ? std::string(name, length) : std::string();
    }
    return {};
}

std::string CacheDirectory()
{
    char* expanded = ExpandPathVariables(ServerConfig.FontCacheDir != nullptr ? ServerConfig.FontCacheDir : "");
    std::string directory = expanded != nullptr ? expanded : "";
    xfree(expanded);
    // One trailing separator is dropped because callers add their own: "C:/fonts/" becomes
    // "C:/fonts". A lone "/" becomes empty, which ChooseTarget treats as no cache.
    if (!directory.empty() && (directory.back() == '/' || directory.back() == '\\'))
        directory.pop_back();
    return directory;
}

std::string Loaded(UINT id, const char* fallback)
{
    char text[256];
    // LoadString returns 0 when the string cannot be loaded, and the buffer is then not used.
    if (LoadString(DisplayInfo.ResourceModule, id, text, sizeof text) == 0)
        return fallback;
    return text;
}

void ShowFontFileBox(UINT title, const char* titleText, UINT text, const char* textText)
{
    const std::string caption = Loaded(title, titleText);
    const std::string message = Loaded(text, textText);
    MessageBox(nullptr, message.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
}

// A new temporary file in the cache directory's "cachedir", or the system's temporary
// directory's when the cache directory is not set; that directory is the user's own.
bool MakeTemporaryTarget(const std::string& cacheDirectory, std::string& target)
{
    std::string base = cacheDirectory;
    // An unset cache directory arrives here as an empty string; a single character is treated the
    // same way.
    if (base.size() < 2) {
        char temporary[MAX_PATH];
        const DWORD length = GetTempPath(sizeof temporary, temporary);
        // When the buffer is too small GetTempPath returns the size it needs, so a length at or
        // above the buffer's size means that there is no text to copy.
        base = length > 0 && length < sizeof temporary ? std::string(temporary, length) : std::string();
        if (!base.empty() && (base.back() == '/' || base.back() == '\\'))
            base.pop_back();
    }
    const std::string directory = base + "/" + TemporaryDirectoryName;
    char name[MAX_PATH];
    // Given 0 as its unique number, GetTempFileName also creates the empty file to reserve the
    // name. From then on a failed export has to delete it.
    if (base.empty() || !kernel::MakePrivateDirectory(directory.c_str()) ||
        GetTempFileName(directory.c_str(), TemporaryFilePrefix, 0, name) == 0) {
        TraceLogF(TraceErrors, "Could not create temporary pathname from\n");
        return false;
    }
    target = name;
    return true;
}

// Whether the file at the target was made for this key: its notice and face say so.
bool FileCarries(const std::string& target, const std::string& face, const std::string& notice)
{
    // Reads 550 + 60 = 610 bytes, which covers the face at 470 and the notice up to its end. A
    // missing or shorter file counts as no match and is written anew.
    std::uint8_t start[NoticeAt + FontNoticeLength];
    if (kernel::ReadFileStart(target.c_str(), start, sizeof start) != static_cast<long>(sizeof start))
        return false;
    // Padded with zeros as the writer pads the field, so that the comparison also covers the bytes
    // after a short notice.
    char expectedNotice[FontNoticeLength] = {};
    std::memcpy(expectedNotice, notice.data(), std::min<std::size_t>(notice.size(), FontNoticeLength));
    const auto* storedFace = reinterpret_cast<const char*>(start + FaceAt);
    // The stored length is compared as well, otherwise a longer stored name that merely begins
    // with this face would match.
    return std::memcmp(start + NoticeAt, expectedNotice, FontNoticeLength) == 0 &&
           strnlen(storedFace, FontDirectoryFaceLength) == face.size() &&
           std::memcmp(storedFace, face.data(), face.size()) == 0;
}

// Writes the file and registers it; false, the file removed, when either fails.
bool WriteAndRegister(FontRecord* font, const std::string& target, const std::string& face, const std::string& notice)
{
    FontLibStream* stream = FontFileCreateStream(target.c_str());
    if (stream == nullptr) {
        ShowFontFileBox(StringFontCreationError, FontCreationErrorText, StringCannotCreateFontFile,
                        CannotCreateFontFileText);
        TraceLogF(TraceErrors, "Can't open fon sink file %s\n", target.c_str());
        // Nothing is deleted on this path; ntfbExportFont removes the reserved temporary file
        // itself.
        return false;
    }
    int status = ntfbWriteWindowsFont(font, stream, face.c_str(), notice.c_str());
    // The last bytes reach the file only at the close.
    if (!FontFileCloseStream(stream) && status == Successful)
        status = BadFontName;
    // AddFontResource returns the number of fonts added, so 0 means that GDI did not accept the
    // file. That is logged without a message box.
    if (status == Successful) {
        if (AddFontResource(target.c_str()) > 0)
            return true;
        TraceLogF(TraceErrors, "Can't open font %s for the second time GetLastError = %d\n", target.c_str(),
                  static_cast<int>(GetLastError()));
    } else if (status != BadFontFormat) {
        TraceLogF(TraceErrors, "Can't write fon file %s\n", target.c_str());
        ShowFontFileBox(StringFontWriteError, FontWriteErrorText, StringCannotWriteFontFile, CannotWriteFontFileText);
    }
    // Reached by each failure after the stream was opened, so that no half-written file is left to
    // be taken for a cached one.
    DeleteFile(target.c_str());
    return false;
}

HFONT ntfbCreateExportedFont(const FontRecord* font, const std::string& face)
{
    LOGFONTA logical{};
    // A negative height asks GDI for a character height rather than a cell height. An ascent of 12
    // and a descent of 4 give -16.
    logical.lfHeight = -(font->info.fontAscent + font->info.fontDescent);
    logical.lfWeight = FW_NORMAL;
    logical.lfCharSet = ANSI_CHARSET;
    logical.lfOutPrecision = OUT_STRING_PRECIS;
    logical.lfClipPrecision = CLIP_STROKE_PRECIS;
    logical.lfPitchAndFamily = FF_MODERN | FIXED_PITCH;
    // Cut to leave the last byte of the zeroed field as terminator.
    std::memcpy(logical.lfFaceName, face.data(), std::min<std::size_t>(face.size(), LF_FACESIZE - 1));
    return CreateFontIndirect(&logical);
}

// Recognises a temporary file by its suffix alone, since FontExtra keeps just the path and not
// ExportTarget's flag. The length test keeps the pointer arithmetic inside the string and excludes
// a bare ".tmp".
bool IsTemporaryFile(const char* path)
{
    const std::size_t length = path != nullptr ? std::strlen(path) : 0;
    return length > 4 && std::strcmp(path + length - 4, ".tmp") == 0;
}

// Where the font's file goes and its key; a temporary file when the cache cannot take it.
struct ExportTarget {
    std::string path;
    std::uint64_t key = 0;
    bool temporary = true;
};

bool ChooseTarget(FontRecord* font, ExportTarget& chosen)
{
    static unsigned long temporaryFiles = 0;
    const std::string cache = CacheDirectory();
    const std::string name = FontName(font);
    // With WindowsFontTmp set the source is left null, which sends the font to a temporary file.
    const char* source = ServerConfig.WindowsFontTmp ? nullptr : FontFilePathText(font);
    CacheFilePlace place;
    kernel::FileIdentity identity;
    if (source != nullptr && !cache.empty() && CacheFilePath(cache, ServerConfig.DisplayNumber, source, place) &&
        kernel::IdentifyFile(source, identity)) {
        // The key covers the source's name, place, size and write time, so an edited source gets a
        // new key. FileCarries then rejects the old cache file and it is rewritten in place.
        const std::uint64_t key = ExportKey(name + "\n" + identity.canonicalPath + "\n" +
                                            std::to_string(identity.size) + "\n" + std::to_string(identity.writeTime));
        auto live = LiveCacheFiles().find(place.target);
        // A live file is shared when its face matches this key. Otherwise control falls through to
        // a temporary file and the one in use stays untouched.
        if (live == LiveCacheFiles().end() || live->second.face == ExportFaceName(key)) {
            (void)_mkdir(place.displayDirectory.c_str());
            (void)_mkdir(place.fontDirectory.c_str());
            chosen = {place.target, key, false};
            return true;
        }
    }
    if (!MakeTemporaryTarget(cache, chosen.path))
        return false;
    // The running number keeps keys apart when the system hands out the same temporary name again
    // after a deletion.
    chosen.key = ExportKey(name + "\n" + chosen.path + "\n" + std::to_string(++temporaryFiles));
    chosen.temporary = true;
    return true;
}

}  // namespace

bool ntfbExportFont(ScreenRecord* screen, FontRecord* font)
{
    if (!FirstScreen(screen))
        return true;
    // Creates the record when the font has none yet, as the path and handle are stored there at
    // the end.
    FontExtra* extra = FontExtraOf(font, true);
    if (extra == nullptr || extra->filePath == FontFilePathWindows)
        return true;
    // A font that already has its handle is neither exported nor counted twice.
    if (extra->windowsFont != nullptr || !Exportable(font))
        return true;
    // Counted before the steps that can fail, because ntfbUnloadWindowsFont counts down without
    // asking whether a Windows font was made.
    CountUp(&FontCounts);

    ExportTarget target;
    if (!ChooseTarget(font, target))
        return true;
    const std::string face = ExportFaceName(target.key);
    const std::string notice = ExportNotice(target.key);
    // A cache file with the right key is registered without writing. If it does not match or GDI
    // refuses it, it is written again; a temporary file is new and goes straight to the writer.
    const bool registered =
        (!target.temporary && FileCarries(target.path, face, notice) && AddFontResource(target.path.c_str()) > 0) ||
        WriteAndRegister(font, target.path, face, notice);
    if (!registered) {
        if (target.temporary)
            DeleteFile(target.path.c_str());
        return true;
    }
    HFONT windowsFont = ntfbCreateExportedFont(font, face);
    char* path = DuplicateString(target.path.c_str());
    // Both are needed, so if either is missing the other is released and the registration taken
    // back. A cache file stays on disk for later runs, a temporary one goes.
    if (windowsFont == nullptr || path == nullptr) {
        if (windowsFont != nullptr)
            DeleteObject(windowsFont);
        xfree(path);
        RemoveFontResource(target.path.c_str());
        if (target.temporary)
            DeleteFile(target.path.c_str());
        return true;
    }
    // FontExtra owns its path: the old one is freed here, after ChooseTarget has finished with the
    // source, and the new one is freed at unload.
    xfree(extra->filePath);
    extra->filePath = path;
    extra->windowsFont = windowsFont;
    if (!target.temporary) {
        LiveCacheFile& live = LiveCacheFiles()[target.path];
        live.face = face;
        ++live.fonts;
    }
    TraceLogF(TraceFonts, "ntfbExportFont: <%s> as face %s\n", path, face.c_str());
    return true;
}

bool ntfbUnloadWindowsFont(ScreenRecord* screen, FontRecord* font)
{
    if (!FirstScreen(screen))
        return true;
    // Does not create a record: a font without one has nothing to release and goes straight to the
    // count.
    FontExtra* extra = FontExtraOf(font, false);
    if (extra != nullptr && extra->filePath == FontFilePathWindows)
        return true;
    if (!Exportable(font))
        return true;
    if (extra != nullptr && extra->windowsFont != nullptr) {
        // The handle goes before the registration, so that this font no longer refers to the file
        // when GDI is asked to let it go.
        DeleteObject(static_cast<HFONT>(extra->windowsFont));
        extra->windowsFont = nullptr;
        // Ownership of the path moves to this local, which is used until the free at the end of
        // the block.
        char* path = extra->filePath;
        extra->filePath = nullptr;
        RemoveFontResource(path);
        // Tells the top-level windows that the set of fonts has changed, hence after the removal.
        SendMessage(HWND_BROADCAST, WM_FONTCHANGE, 0, 0);
        // Temporary files were not entered in the map, so for them the search finds nothing.
        auto live = LiveCacheFiles().find(path);
        if (live != LiveCacheFiles().end() && --live->second.fonts <= 0)
            LiveCacheFiles().erase(live);
        // Cache files are left for reuse. A temporary file that cannot be deleted yet is
        // remembered; the list copies the path, so it may be freed next.
        if (IsTemporaryFile(path) && !DeleteFile(path))
            ntfbTempFontListAdd(path);
        xfree(path);
    }
    if (!CountDown(&FontCounts))
        TraceLogF(TraceFonts, "ERROR:  Number of fonts in use %d\n", FontCounts.inUse);
    return true;
}

void ntfbFontStatistics()
{
    TraceLogF(TraceStatistics,
              "Font Statistics\nTotal Fonts Used:  %d\nMax Fonts Used:    %d\nFonts Still Used:  %d\n",
              FontCounts.total, FontCounts.maximum, FontCounts.inUse);
}

void ntfbResetFontStatistics()
{
    // Clears the count in use along with the totals, so fonts still open are forgotten.
    FontCounts = DeviceCounts{};
}

void ntfbTempFontListInit()
{
    // Harmless to repeat: an existing list keeps its entries. The reserved 10 is no limit.
    if (TemporaryFontList == nullptr) {
        TemporaryFontList = new std::vector<std::string>;
        TemporaryFontList->reserve(10);
    }
}

void ntfbTempFontListAdd(const char* path)
{
    // Makes the list on first use, so no earlier call to ntfbTempFontListInit is required.
    ntfbTempFontListInit();
    if (path != nullptr)
        TemporaryFontList->emplace_back(path);
}

void ntfbTempFontListDelete()
{
    if (TemporaryFontList == nullptr)
        return;
    // One more attempt per file, with the result ignored. Afterwards the list is gone, so the
    // count reads 0 and a later addition starts a new list.
    for (const std::string& path : *TemporaryFontList)
        DeleteFile(path.c_str());
    delete TemporaryFontList;
    TemporaryFontList = nullptr;
}

int ntfbTempFontListCount()
{
    return TemporaryFontList != nullptr ? static_cast<int>(TemporaryFontList->size()) : 0;
}
