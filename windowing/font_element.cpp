// The font-directory element type: accepting, loading and refreshing directories, and
// opening bitmap fonts and aliases by name.

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server/os/latin1.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "windowing/font_directory.h"
#include "windowing/font_path.h"
#include "win32/kernel32/paths.h"
#include "windowing/fontlib/fontlib.h"

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Font files are named as the element names them; the platform's mapping applies when one
// is opened.
bool MapFontPath(const char* path, std::string& mapped)
{
    return win32::kernel::MapPathTo(path, mapped);
}

int OpenMapped(const char* path, int flags, int mode = 0)
{
    std::string mapped;
    if (!MapFontPath(path, mapped))
        return -1;
    return open(mapped.c_str(), flags, mode);
}

}  // namespace

int FontFileAcceptsPath(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    return name[0] == '/' || name[0] == '\\' || name[1] == ':';
}

int FontFileInitElement(FontPathElement* element)
{
    // Two leading separators name a network share, which the path mapping refuses anyway.
    if (IsSeparator(element->name[0]) && IsSeparator(element->name[1]))
        return BadFontPath;
    if (!FontRenderersUsable())
        return BadFontPath;
    FontDirectory* directory = nullptr;
    const int status = FontFileLoadDirectory(element->name, &directory);
    if (status != Successful)
        return status;
    if (directory->nonScalable.used > 0 && !FontFileAddBitmapSource(element)) {
        FontFileDisposeDirectory(directory);
        return AllocError;
    }
    element->privateData = directory;
    return Successful;
}

bool FontFileDirectoryStale(FontDirectory* directory)
{
    if (directory->dirTime != 0)
        return true;
    const std::string path = std::string(directory->directory) + "fonts.dir";
    std::string mapped;
    if (!MapFontPath(path.c_str(), mapped))
        return true;
    struct stat status {};
    return !(stat(mapped.c_str(), &status) != 0 && errno == ENOENT);
}

int FontFileResetElement(FontPathElement* element)
{
    auto* directory = static_cast<FontDirectory*>(element->privateData);
    if (directory == nullptr || FontFileDirectoryStale(directory))
        return FPEResetFailed;
    return Successful;
}

int FontFileFreeElement(FontPathElement* element)
{
    FontFileRemoveBitmapSource(element);
    FontFileDisposeDirectory(static_cast<FontDirectory*>(element->privateData));
    element->privateData = nullptr;
    return Successful;
}

int FontFileOpenBitmapEntry(FontPathElement* element, FontRecord** font, int flags, FontEntry* entry,
                            std::uint32_t format, std::uint32_t mask, FontRecord* nonCachable)
{
    auto* directory = static_cast<FontDirectory*>(element->privateData);
    const std::size_t directoryLength = std::strlen(directory->directory);
    const std::size_t fileLength = std::strlen(entry->u.bitmap.fileName);
    if (directoryLength + fileLength > 2048)
        return BadFontName;
    auto* path = static_cast<char*>(xalloc(2049));
    if (path == nullptr)
        return AllocError;
    std::memcpy(path, directory->directory, directoryLength);
    std::memcpy(path + directoryLength, entry->u.bitmap.fileName, fileLength + 1);
    // The renderer opens the file blocking: only a regular file may reach it.
    std::string mapped;
    struct stat status {};
    if (!MapFontPath(path, mapped) || stat(mapped.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        xfree(path);
        return BadFontName;
    }
    const int opened = entry->u.bitmap.renderer->OpenBitmap(element, font, flags, entry, mapped.data(), format,
                                                            mask, nonCachable);
    if (opened != Successful || *font == nullptr) {
        xfree(path);
        return opened == Successful ? BadFontName : opened;
    }
    entry->u.bitmap.font = *font;
    (*font)->elementPrivate = entry;
    if (FontExtra* extra = FontExtraOf(*font, true))
        extra->filePath = path;
    else
        xfree(path);
    return Successful;
}

int FontFileOpenBitmapNCF(FontPathElement* element, FontRecord** font, int flags, FontEntry* entry,
                          std::uint32_t format, std::uint32_t mask)
{
    return FontFileOpenBitmapEntry(element, font, flags, entry, format, mask, nullptr);
}

int FontFileOpenFont(ClientRecord*, FontPathElement* element, int flags, const char* name, int length,
                     std::uint32_t format, std::uint32_t mask, std::uint32_t, FontRecord** font,
                     char** aliasName, FontRecord* nonCachable)
{
    if (length > MaxFontNameLength) {
        TraceLogF(TraceFonts, "FontFileOpenFont: namelen > MAXFONTNAMELEN - returning AllocError\n");
        return AllocError;
    }
    if (length < 0)
        return BadFontName;
    auto* directory = static_cast<FontDirectory*>(element->privateData);
    TraceLogF(TraceFonts, "FontFileOpenFont: entry, name = <%.*s>\nMatch non-scalable pattern\n", length, name);
    char lowered[MaxFontNameLength + 1];
    CopyLatin1Lowered(lowered, name, static_cast<std::size_t>(length));
    std::int32_t rangeCount = 0;
    FontCharRange* ranges = FontLibParseRanges(lowered, &rangeCount);
    FontNameRef pattern{lowered, static_cast<std::int16_t>(length),
                        static_cast<std::int16_t>(FontFileDashCount(lowered, length))};
    FontScalableValues values{};
    if (!FontLibParseXLFD(lowered, &values, FontLibParseOnly))
        values = FontScalableValues{};

    FontEntry* entry = FontFileLookupName(&directory->nonScalable, &pattern);
    if (entry == nullptr && pattern.dashCount == 14 && FontLibParseXLFD(lowered, &values, FontLibReplaceZero)) {
        pattern.length = static_cast<std::int16_t>(std::strlen(lowered));
        entry = FontFileLookupName(&directory->nonScalable, &pattern);
    }
    int status = BadFontName;
    if (entry == nullptr) {
        TraceLogF(TraceFonts, "FontFileOpenFont: no luck so far\n");
    } else if (entry->kind == FontEntryBitmap && entry->u.bitmap.font != nullptr) {
        *font = entry->u.bitmap.font;
        (*font)->element = element;
        TraceLogF(TraceFonts, "FontFileOpenFont: bitmap successful\n");
        status = Successful;
    } else if (entry->kind == FontEntryBitmap) {
        TraceLogF(TraceFonts, "FontFileOpenFont: open bitmap NCF\n");
        status = FontFileOpenBitmapEntry(element, font, flags, entry, format, mask, nonCachable);
        if (status == Successful)
            (*font)->element = element;
    } else if (entry->kind == FontEntryAlias) {
        TraceLogF(TraceFonts, "FontFileOpenFont: alias\n");
        // Sizes are not carried through aliases yet: the resolved name passes unchanged.
        *aliasName = entry->u.alias.resolved;
        status = FontNameAlias;
    } else {
        TraceLogF(TraceFonts, "FontFileOpenFont: unknown type: will return BadFontName\n");
    }
    FontLibFreeRanges(ranges);
    return status;
}

void FontFileReleaseFont(FontPathElement*, FontRecord* font)
{
    if (auto* entry = static_cast<FontEntry*>(font->elementPrivate)) {
        if (entry->kind == FontEntryScalable)
            FontFileForgetScaled(entry, font);
        else if (entry->kind == FontEntryBitmap)
            entry->u.bitmap.font = nullptr;
        font->elementPrivate = nullptr;
    }
    ReleaseFontExtra(font);
    font->UnloadFont(font);
}

FontLibStream* FontFileOpenStream(const char* path)
{
    const int descriptor = OpenMapped(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return nullptr;
    }
    const std::size_t length = std::strlen(path);
    const bool compressed = length > 2 && std::strcmp(path + length - 2, ".Z") == 0;
    return FontLibOpenStream(descriptor, compressed);
}

void FontFileCloseStream(FontLibStream* stream)
{
    FontLibCloseStream(stream);
}

FontLibStream* FontFileCreateStream(const char* path)
{
    const int descriptor = OpenMapped(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return nullptr;
    return FontLibCreateStream(descriptor);
}
