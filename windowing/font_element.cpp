// The font-directory element type: accepting, loading and refreshing directories, and
// opening bitmap fonts and aliases by name.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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
    // Success is what callers test first: `mapped` is used only after a true return, here and in
    // the checks that go on to `stat`.
    return win32::kernel::MapPathTo(path, mapped);
}

// The font library's bitmap scaler opens the files of a directory's bitmap fonts itself, from
// the record's directory name: the record holds the directory as the host names it, so that
// the scaler and the server read the same files.
bool UseHostDirectoryName(FontDirectory* directory)
{
    std::string mapped;
    // The name must be usable and of at most 1024 bytes before anything in the record changes, so
    // a refusal leaves the old name in place.
    if (!MapFontPath(directory->directory, mapped) || mapped.empty() || mapped.size() > 1024)
        return false;
    // File names are later appended straight to the directory name, with no separator put between
    // them. Without the closing slash, "/fonts" and "a.pcf" would become "/fontsa.pcf".
    if (mapped.back() != '/')
        mapped += '/';
    if (mapped == directory->directory)
        return true;
    // The new name is allocated before the old one is freed, so a failed allocation leaves the
    // record with a valid name. The extra byte holds the terminator.
    auto* name = static_cast<char*>(xalloc(static_cast<long>(mapped.size() + 1)));
    if (name == nullptr)
        return false;
    std::memcpy(name, mapped.c_str(), mapped.size() + 1);
    xfree(directory->directory);
    directory->directory = name;
    return true;
}

// A path that cannot be mapped gives -1, the same answer as a failed `open`, so callers need a
// single test for a negative descriptor.
int OpenMapped(const char* path, int flags, int mode = 0)
{
    std::string mapped;
    if (!MapFontPath(path, mapped))
        return -1;
    return open(mapped.c_str(), flags, mode);
}

}  // namespace

// Decides by the first two characters whether this element type handles a path: a leading
// separator of either kind, or a colon in second place. "/usr/fonts" and "C:\fonts" are accepted,
// "fonts" is not. The empty name is turned away first.
int FontFileAcceptsPath(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    return name[0] == '/' || name[0] == '\\' || name[1] == ':';
}

// Builds the directory record in steps and stores it in the element last. Each failure after
// loading disposes of the record and leaves `privateData` untouched, so the element never points
// at a half-built or freed directory.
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
    // The loader is given the element's own name; the record's copy is switched to the host's form
    // afterwards, before any font can be opened through it.
    if (!UseHostDirectoryName(directory)) {
        FontFileDisposeDirectory(directory);
        return BadFontPath;
    }
    // Just the directories that hold bitmap fonts or aliases become bitmap sources.
    // FontFileMatchBitmapSource is tried for scalable requests before the scalable entry's own
    // renderer.
    if (directory->nonScalable.used > 0 && !FontFileAddBitmapSource(element)) {
        FontFileDisposeDirectory(directory);
        return AllocError;
    }
    element->privateData = directory;
    return Successful;
}

// Tells whether the loaded record may no longer match the disk. A nonzero `dirTime` counts as
// stale without looking at the disk. With a zero `dirTime` the record stays current only while
// "fonts.dir" is still absent.
bool FontFileDirectoryStale(FontDirectory* directory)
{
    if (directory->dirTime != 0)
        return true;
    const std::string path = std::string(directory->directory) + "fonts.dir";
    std::string mapped;
    if (!MapFontPath(path.c_str(), mapped))
        return true;
    struct stat status {};
    // Absence is proved by ENOENT alone. A `stat` that succeeds means the file has appeared, and
    // one that fails otherwise, as with EACCES, leaves its state unknown; both count as stale.
    return !(stat(mapped.c_str(), &status) != 0 && errno == ENOENT);
}

// Nothing is reloaded in place. A missing or stale record is reported as FPEResetFailed, and a
// current one is kept as it is.
int FontFileResetElement(FontPathElement* element)
{
    auto* directory = static_cast<FontDirectory*>(element->privateData);
    if (directory == nullptr || FontFileDirectoryStale(directory))
        return FPEResetFailed;
    return Successful;
}

// The element leaves the bitmap source list before its directory is disposed of, so that no entry
// of that list leads to freed tables. Clearing `privateData` makes a later reset fail instead of
// reading the old record.
int FontFileFreeElement(FontPathElement* element)
{
    FontFileRemoveBitmapSource(element);
    FontFileDisposeDirectory(static_cast<FontDirectory*>(element->privateData));
    element->privateData = nullptr;
    return Successful;
}

// Opens a bitmap entry's file through its renderer and links font and entry both ways: the entry
// remembers the font so that later opens share it, and the font's `elementPrivate` lets
// FontFileReleaseFont find the entry and undo this. `nonCachable` is passed on to the renderer.
int FontFileOpenBitmapEntry(FontPathElement* element, FontRecord** font, int flags, FontEntry* entry,
                            std::uint32_t format, std::uint32_t mask, FontRecord* nonCachable)
{
    auto* directory = static_cast<FontDirectory*>(element->privateData);
    const std::size_t directoryLength = std::strlen(directory->directory);
    const std::size_t fileLength = std::strlen(entry->u.bitmap.fileName);
    // The limit counts characters without the terminator, and the buffer below has 2049 bytes. A
    // directory of 2000 and a file name of 48 just fit; one character more is refused.
    if (directoryLength + fileLength > 2048)
        return BadFontName;
    auto* path = static_cast<char*>(xalloc(2049));
    if (path == nullptr)
        return AllocError;
    std::memcpy(path, directory->directory, directoryLength);
    // One byte more than the name is copied, which brings the terminator along. The directory's
    // part was copied without one.
    std::memcpy(path + directoryLength, entry->u.bitmap.fileName, fileLength + 1);
    // The renderer opens the file blocking: only a regular file may reach it.
    std::string mapped;
    struct stat status {};
    if (!MapFontPath(path, mapped) || stat(mapped.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        xfree(path);
        return BadFontName;
    }
    // The renderer receives the mapped path, while `path` keeps the unmapped one for the font's
    // record.
    const int opened =
        entry->u.bitmap.renderer->OpenBitmap(element, font, flags, entry, mapped.data(), format, mask, nonCachable);
    // A renderer that reports success without delivering a font is treated as BadFontName, since
    // the lines below dereference the font.
    if (opened != Successful || *font == nullptr) {
        xfree(path);
        return opened == Successful ? BadFontName : opened;
    }
    entry->u.bitmap.font = *font;
    (*font)->elementPrivate = entry;
    // Ownership of `path` passes to the font's extra record. When there is no such record the font
    // is still good, and the path is freed here.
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

namespace {

// Every step of an open is traced.
void TraceOpen(const char* text)
{
    // The text goes through "%s" so that a percent sign in it is not read as a conversion.
    TraceLogF(TraceFonts, "%s", text);
}

// A font of the directory answers for this element.
int TakeFont(FontRecord* found, FontPathElement* element, FontRecord** font)
{
    *font = found;
    found->element = element;
    return Successful;
}

// The directory's path of an entry's file, mapped, when it names a regular file: the
// renderers open their files blocking.
bool EntryFile(const FontDirectory* directory, const char* fileName, std::string& path, std::string& mapped)
{
    // The names are joined directly, relying on the closing slash that UseHostDirectoryName puts
    // on the directory. The 2048 limit matches that of FontFileOpenBitmapEntry. `mapped` is
    // meaningful to callers only when the result is true.
    path = std::string(directory->directory) + fileName;
    struct stat status {};
    return path.size() <= 2048 && MapFontPath(path.c_str(), mapped) && stat(mapped.c_str(), &status) == 0 &&
           S_ISREG(status.st_mode);
}

bool EmptyRange(const FontRecord* font)
{
    // The bounds are inclusive, so first equal to last is one column or row and not empty. Columns
    // 1 to 0 are empty, and one empty direction is enough.
    return font->info.firstCol > font->info.lastCol || font->info.firstRow > font->info.lastRow;
}

// Opens a scaled instance's font: its own font, its bitmap entry's, or the bitmap file.
int OpenInstance(FontPathElement* element, FontScaledInstance* instance, FontRecord** font, int flags,
                 std::uint32_t format, std::uint32_t mask, FontRecord* nonCachable)
{
    // Sources are tried from cheapest to dearest: the instance's own open font, then the open font
    // of its bitmap entry, then the entry's file. The first two share a font that exists already.
    if (instance->font != nullptr)
        return TakeFont(instance->font, element, font);
    FontEntry* bitmap = instance->bitmap;
    if (bitmap != nullptr && bitmap->u.bitmap.font != nullptr) {
        TraceOpen("FontFileOpenFont: bitmap font\n");
        return TakeFont(bitmap->u.bitmap.font, element, font);
    }
    if (bitmap != nullptr) {
        TraceOpen("FontFileOpenFont: font open bitmap NCF\n");
        const int status = FontFileOpenBitmapEntry(element, font, flags, bitmap, format, mask, nonCachable);
        if (status == Successful)
            (*font)->element = element;
        return status;
    }
    TraceOpen("FontFileOpenFont: cannot happen: will return BadFontName\n");
    return BadFontName;
}

// The bitmap fonts and aliases of the directory, by name or pattern.
int OpenNonScalable(FontDirectory* directory, FontPathElement* element, char* lowered, int length,
                    FontScalableValues& values, FontCharRange* ranges, std::int32_t rangeCount, int flags,
                    std::uint32_t format, std::uint32_t mask, FontRecord** font, char** aliasName,
                    FontRecord* nonCachable)
{
    // Both callers of this lookup style check the length against MaxFontNameLength before it is
    // narrowed to 16 bits here.
    FontNameRef pattern{lowered, static_cast<std::int16_t>(length),
                        static_cast<std::int16_t>(FontFileDashCount(lowered, length))};
    // The name is looked up as written first, so an entry with explicit sizes wins over one with
    // zeros in the size fields.
    FontEntry* entry = FontFileLookupName(&directory->nonScalable, &pattern);
    // Fourteen dashes mark a full XLFD name, the form that has size fields. Parsing with
    // FontLibReplaceZero rewrites `lowered` itself, so the caller must copy the name again before
    // it needs the original text.
    if (entry == nullptr && pattern.dashCount == 14 && FontLibParseXLFD(lowered, &values, FontLibReplaceZero)) {
        // The rewritten text may differ in length from the name as given, so the length is
        // measured again. The dash count still stands at 14.
        pattern.length = static_cast<std::int16_t>(std::strlen(lowered));
        entry = FontFileLookupName(&directory->nonScalable, &pattern);
    }
    // BadFontName is also the signal on which FontFileOpenFont goes on to the scalable fonts.
    if (entry == nullptr) {
        TraceOpen("FontFileOpenFont: no luck so far\n");
        return BadFontName;
    }
    // An entry that is already open gives out the same font again, with no second read of its
    // file.
    if (entry->kind == FontEntryBitmap && entry->u.bitmap.font != nullptr) {
        TakeFont(entry->u.bitmap.font, element, font);
        TraceOpen("FontFileOpenFont: bitmap successful\n");
        return Successful;
    }
    if (entry->kind == FontEntryBitmap) {
        TraceOpen("FontFileOpenFont: open bitmap NCF\n");
        const int status = FontFileOpenBitmapEntry(element, font, flags, entry, format, mask, nonCachable);
        if (status == Successful)
            (*font)->element = element;
        return status;
    }
    if (entry->kind == FontEntryAlias) {
        TraceOpen("FontFileOpenFont: alias\n");
        // The ranges are lent to `values` for the call below. They still belong to the caller,
        // which frees them after this function returns.
        values.ranges = ranges;
        values.rangeCount = rangeCount;
        const char* carried = nullptr;
        FontFileCarryScaleToAlias(entry->name.name, entry->name.length, entry->u.alias.resolved, &carried, &values);
        *aliasName = const_cast<char*>(carried);
        // No font is delivered: the status tells the caller to look for the name in `aliasName`
        // instead.
        return FontNameAlias;
    }
    TraceOpen("FontFileOpenFont: unknown type: will return BadFontName\n");
    return BadFontName;
}

}  // namespace

// Searches the directory in two rounds: bitmap fonts and aliases first, then scalable entries. A
// scalable match is answered from a recorded instance, else from a bitmap source, else by the
// entry's renderer, whose result is then remembered. Both rounds rewrite their copy of the name,
// so it is copied afresh between them.
int FontFileOpenFont(ClientRecord*, FontPathElement* element, int flags, const char* name, int length,
                     std::uint32_t format, std::uint32_t mask, std::uint32_t, FontRecord** font, char** aliasName,
                     FontRecord* nonCachable)
{
    // The length is checked before the copy, because the buffers hold MaxFontNameLength characters
    // and a terminator. A negative length must be refused too, or it would turn into a huge size
    // in the cast.
    if (length > MaxFontNameLength) {
        TraceOpen("FontFileOpenFont: namelen > MAXFONTNAMELEN - returning AllocError\n");
        return AllocError;
    }
    if (length < 0)
        return BadFontName;
    auto* directory = static_cast<FontDirectory*>(element->privateData);
    TraceLogF(TraceFonts, "FontFileOpenFont: entry, name = <%.*s>\nMatch non-scalable pattern\n", length, name);
    char lowered[MaxFontNameLength + 1];
    CopyLatin1Lowered(lowered, name, static_cast<std::size_t>(length));
    std::int32_t rangeCount = 0;
    // The ranges belong to this function from here on. Each return below frees them, unless
    // FontFileRememberScaled has taken them over.
    FontCharRange* ranges = FontLibParseRanges(lowered, &rangeCount);
    FontScalableValues values{};
    // A name that does not parse may leave some fields filled in, so the values are put back to
    // zero before they are used.
    if (!FontLibParseXLFD(lowered, &values, FontLibParseOnly))
        values = FontScalableValues{};
    int status = OpenNonScalable(directory, element, lowered, length, values, ranges, rangeCount, flags, format, mask,
                                 font, aliasName, nonCachable);
    // Any result but BadFontName settles the request, an alias or a failed allocation included. A
    // bitmap entry whose file could not be opened gives BadFontName as well, and the search then
    // goes on with the scalable table.
    if (status != BadFontName) {
        FontLibFreeRanges(ranges);
        return status;
    }

    TraceOpen("FontFileOpenFont: match XLFD patterns\n");
    // The first round may have replaced the sizes in `lowered`, so the client's text is restored
    // before it is parsed again.
    CopyLatin1Lowered(lowered, name, static_cast<std::size_t>(length));
    FontNameRef pattern{lowered, static_cast<std::int16_t>(length),
                        static_cast<std::int16_t>(FontFileDashCount(lowered, length))};
    FontEntry* entry = nullptr;
    // Scalable entries are looked up first under the name with its sizes replaced, while `values`
    // keeps the sizes that were asked for.
    if (FontLibParseXLFD(lowered, &values, FontLibReplaceZero)) {
        pattern.length = static_cast<std::int16_t>(std::strlen(lowered));
        entry = FontFileLookupScalableName(&directory->scalable, &pattern, &values);
    }
    // The second try uses the text as given, which also serves names that are not full XLFD names.
    // The length is restored together with the text, since the first try may have changed both.
    if (entry == nullptr) {
        CopyLatin1Lowered(lowered, name, static_cast<std::size_t>(length));
        pattern.length = static_cast<std::int16_t>(length);
        entry = FontFileLookupScalableName(&directory->scalable, &pattern, &values);
        if (entry != nullptr) {
            TraceLogF(TraceFonts, "FontFileOpenFont: we have a name: <%.*s>\n", entry->name.length, entry->name.name);
            // From here on the pattern is the entry's own name, because FontFileMatchBitmapSource
            // expects the zero-size name and not the text that happened to match it.
            pattern = entry->name;
        }
    }
    if (entry == nullptr) {
        TraceOpen("FontFileOpenFont: we still dont have a name - will return BadFontName\n");
        FontLibFreeRanges(ranges);
        return BadFontName;
    }
    TraceLogF(TraceFonts, "FontFileOpenFont: We have a name: <%.*s>\n", entry->name.length, entry->name.name);
    // The order of the tests matters: the kind decides whether `u.scalable` may be read, and
    // `data` must exist before its defaults are used. FontFileCompleteScalable then fills `values`
    // from those defaults, and a refusal ends the open.
    if (entry->kind != FontEntryScalable || entry->u.scalable.data == nullptr ||
        !FontFileCompleteScalable(&values, &entry->u.scalable.data->defaults)) {
        FontLibFreeRanges(ranges);
        return BadFontName;
    }
    // Matrices and size wildcards are never recorded as instances.
    const bool instanceable = (values.valuesSupplied & PixelSizeMask) != PixelSizeArray &&
                              (values.valuesSupplied & PointSizeMask) != PointSizeArray &&
                              (values.valuesSupplied & ~(SizeSpecifyMask | CharSubsetSpecified)) == 0;
    // A request that is not instanceable skips the lookup and takes the route of one with no
    // instance. Requests are compared after completion, so that sizes left out and sizes spelled
    // out can meet in the same instance.
    FontScaledInstance* instance = instanceable ? FontFileFindScaled(entry, &values) : nullptr;
    TraceLogF(TraceFonts, "FontFileOpenFont: scaled = <%d>\n", instance != nullptr ? 1 : 0);
    if (instance != nullptr) {
        status = OpenInstance(element, instance, font, flags, format, mask, nonCachable);
        FontLibFreeRanges(ranges);
        return status;
    }
    TraceOpen("FontFileOpenFont: NOT scaled\n");
    // Bitmap sources come before the entry's renderer. Any failure here, whatever its kind, leads
    // on to the renderer.
    status = FontFileMatchBitmapSource(element, font, flags, entry, &pattern, &values, format, mask);
    if (status == Successful) {
        FontLibFreeRanges(ranges);
        return status;
    }
    TraceOpen("FontFileOpenFont: font file match bitmap source was NOT successful\nCopy ISO Latin1Lowered");
    // The renderer gets the full name the client asked for, in lower case. `lowered` may hold the
    // zero-size form by now, so a second buffer is filled from `name`.
    char requested[MaxFontNameLength + 1];
    CopyLatin1Lowered(requested, name, static_cast<std::size_t>(length));
    values.xlfdName = requested;
    values.ranges = ranges;
    values.rangeCount = rangeCount;
    std::string path;
    std::string mapped;
    if (!EntryFile(directory, entry->u.scalable.fileName, path, mapped)) {
        FontLibFreeRanges(ranges);
        return BadFontName;
    }
    status = entry->u.scalable.renderer->OpenScalable(element, font, flags, entry, mapped.data(), &values, format,
                                                      mask, nonCachable);
    // A success without a font becomes BadFontName, so the tests below can dereference the font.
    if (status == Successful && *font == nullptr)
        status = BadFontName;
    bool rangesTaken = false;
    // A font without a single column or row is useless to clients. It is unloaded directly, since
    // no instance has been recorded for it yet.
    if (status == Successful && EmptyRange(*font)) {
        (*font)->UnloadFont(*font);
        *font = nullptr;
        TraceOpen("FontFileOpenFont: bad rastering: will return BadFontName\n");
        status = BadFontName;
    } else if (status == Successful) {
        // `xlfdName` points into a buffer on this function's stack. It is cleared before the
        // values are remembered, so that the lasting instance keeps no pointer to it.
        values.xlfdName = nullptr;
        // When the instance is recorded it takes the ranges with it. When it is not, the font is
        // still returned, but its `elementPrivate` is cleared so that its release does not look
        // for an instance in the entry.
        rangesTaken = FontFileRememberScaled(entry, &values, *font, nullptr);
        if (!rangesTaken)
            (*font)->elementPrivate = nullptr;
        (*font)->element = element;
    }
    // Freeing ranges that an instance has taken would leave it with a dangling pointer.
    if (!rangesTaken)
        FontLibFreeRanges(ranges);
    return status;
}

// Breaks the link between entry and font before the font goes away. Otherwise the next open of the
// same name would hand out freed memory through the entry or its instance.
void FontFileReleaseFont(FontPathElement*, FontRecord* font)
{
    // A null `elementPrivate` means that no entry refers to the font, as after an open whose
    // instance could not be recorded.
    if (auto* entry = static_cast<FontEntry*>(font->elementPrivate)) {
        if (entry->kind == FontEntryScalable)
            FontFileForgetScaled(entry, font);
        else if (entry->kind == FontEntryBitmap)
            entry->u.bitmap.font = nullptr;
        font->elementPrivate = nullptr;
    }
    // The extra data is looked up through the font, so it is released while the record still
    // exists; UnloadFont comes last.
    ReleaseFontExtra(font);
    font->UnloadFont(font);
}

FontLibStream* FontFileOpenStream(const char* path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The file's type can then be checked after the
    // open.
    const int descriptor = OpenMapped(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    // The check is made on the descriptor and not on the path, so the file examined is the very
    // one that will be read.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return nullptr;
    }
    const std::size_t length = std::strlen(path);
    // The suffix is matched with case and needs something before it: "a.Z" has three characters
    // and counts as compressed, while ".Z" alone and "a.z" do not.
    const bool compressed = length > 2 && std::strcmp(path + length - 2, ".Z") == 0;
    return FontLibOpenStream(descriptor, compressed);
}

bool FontFileCloseStream(FontLibStream* stream)
{
    return FontLibCloseStream(stream);
}

// The export writes here: a link planted at the name is not followed, anything but a regular
// file is refused, and what is written is the owner's alone.
FontLibStream* FontFileCreateStream(const char* path)
{
    // O_TRUNC is left out on purpose of order: the file is emptied further down, once it is known
    // to be a regular one.
    const int descriptor = OpenMapped(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    // The tests run from left to right, so `ftruncate` is reached only for a regular file. A file
    // that cannot be emptied is refused, as old bytes could otherwise remain after the new ones.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || ftruncate(descriptor, 0) != 0) {
        close(descriptor);
        return nullptr;
    }
    // Non-blocking mode served the open alone and is taken off before writing. If the flags cannot
    // be read, the stream is created with the descriptor as it is.
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0)
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return FontLibCreateStream(descriptor);
}

namespace {

// What a listing of a directory holds between its calls: the resolved name of the alias it
// answered last stays here while the core searches the path for it.
struct DirectoryListing {
    FontNameList* names;
    // Index of the next slot to answer. FontListNextName moves it by two for an alias followed by
    // its resolved name, FontFileNextInfo by one for each name.
    int next;
    char resolved[MaxFontNameLength + 1];
};

// Collects all names at once, so the later calls just walk the list. `*state` is set only on
// success; on failure everything is freed here. After a success the listing is freed by the call
// that finds the list used up.
int StartListing(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                 void** state, int mark)
{
    // The zeroed block makes `next` start at the first name.
    auto* listing = static_cast<DirectoryListing*>(xallocZeroed(sizeof(DirectoryListing)));
    if (listing == nullptr)
        return AllocError;
    listing->names = FontLibMakeNameList(0);
    if (listing->names == nullptr) {
        xfree(listing);
        return AllocError;
    }
    const int status = FontFileCollectNames(client, element, pattern, length, maximum, listing->names, mark);
    if (status != Successful) {
        FontLibFreeNameList(listing->names);
        xfree(listing);
        return status;
    }
    *state = listing;
    return Successful;
}

void FreeListing(DirectoryListing* listing)
{
    FontLibFreeNameList(listing->names);
    xfree(listing);
}

// The directory's file path of an entry, for the renderers' information calls.
template <typename Ask>
int EntryInfo(FontPathElement* element, const char* fileName, const Ask& ask)
{
    // The path handed to `ask` lives in a local string, so it is valid only while the call runs.
    std::string path;
    std::string mapped;
    if (!EntryFile(static_cast<FontDirectory*>(element->privateData), fileName, path, mapped))
        return BadFontName;
    return ask(mapped.data());
}

}  // namespace

// A pattern that is not a full XLFD name is matched against both tables as it stands. A full one
// is matched as written against the bitmap table, then in its zero-size form against both tables,
// and the matches are turned into names with the requested sizes. `maximum` shrinks along the way,
// so the steps share one limit.
int FontFileCollectNames(ClientRecord*, FontPathElement* element, const char* patternText, int length, int maximum,
                         FontNameList* list, int mark)
{
    if (length > MaxFontNameLength)
        return AllocError;
    if (length < 0)
        return BadFontName;
    auto* directory = static_cast<FontDirectory*>(element->privateData);
    char lowered[MaxFontNameLength + 1];
    CopyLatin1Lowered(lowered, patternText, static_cast<std::size_t>(length));
    FontNameRef pattern{lowered, static_cast<std::int16_t>(length),
                        static_cast<std::int16_t>(FontFileDashCount(lowered, length))};
    char zero[MaxFontNameLength + 1];
    // Parsing rewrites `zero`, while `lowered` must keep the client's pattern for the other
    // searches and for the ranges. The extra byte copied is the terminator.
    std::memcpy(zero, lowered, static_cast<std::size_t>(length) + 1);
    FontScalableValues values{};
    if (pattern.dashCount != 14 || !FontLibParseXLFD(zero, &values, FontLibReplaceZero)) {
        // `maximum` goes in as the limit and comes back as what is left. With a limit of 100 and
        // 30 names found here, the scalable table may add 70.
        int status =
            FontFileFindNamesInScalableDir(&directory->nonScalable, &pattern, maximum, list, nullptr, mark, &maximum);
        if (status == Successful)
            status =
                FontFileFindNamesInScalableDir(&directory->scalable, &pattern, maximum, list, nullptr, mark, &maximum);
        return status;
    }
    std::int32_t rangeCount = 0;
    FontCharRange* ranges = FontLibParseRanges(lowered, &rangeCount);
    const int status =
        FontFileFindNamesInScalableDir(&directory->nonScalable, &pattern, maximum, list, nullptr, mark + 2, &maximum);
    FontNameRef zeroPattern{zero, static_cast<std::int16_t>(std::strlen(zero)), pattern.dashCount};
    for (FontTable* table : {&directory->scalable, &directory->nonScalable}) {
        FontNameList* scaled = FontLibMakeNameList(0);
        // Names added so far stay in `list`, which belongs to the caller; the ranges are this
        // function's own and are freed.
        if (scaled == nullptr) {
            FontLibFreeRanges(ranges);
            return AllocError;
        }
        // These matches are raw material in a temporary list, so nothing is taken off the limit
        // yet: the last argument is null, and FontFileAddScaledNames counts the names it really
        // adds.
        FontFileFindNamesInScalableDir(table, &zeroPattern, maximum, scaled, &values, mark, nullptr);
        FontFileAddScaledNames(list, scaled, &pattern, zero, &values, ranges, rangeCount, &maximum);
        FontLibFreeNameList(scaled);
    }
    FontLibFreeRanges(ranges);
    return status;
}

int FontFileListNames(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                      FontNameList* list)
{
    return FontFileCollectNames(client, element, pattern, length, maximum, list, 0);
}

int FontFileStartNameList(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                          void** state)
{
    // The last argument is the mark for aliases: 1 here, where FontFileNextName reports aliases
    // together with their resolved names, and 0 for the information listing.
    return StartListing(client, element, pattern, length, maximum, state, 1);
}

// A negative length marks an alias whose resolved name sits in the next slot. With lengths 5, -3
// and 8, the first call answers a plain name of 5 and moves to slot 1; the second answers an alias
// of 3 with a resolved name of 8 and moves to slot 3. The strings stay the list's own.
int FontListNextName(FontNameList* names, int* next, char** name, int* length, char** resolved, int* resolvedLength)
{
    const int at = *next;
    *name = names->names[at];
    if (names->lengths[at] >= 0) {
        *length = names->lengths[at];
        *next = at + 1;
        return Successful;
    }
    *length = -names->lengths[at];
    if (at + 1 >= names->count) {  // an alias without its resolved name: the list ends here
        *next = names->count;
        return Successful;
    }
    *resolved = names->names[at + 1];
    *resolvedLength = names->lengths[at + 1];
    *next = at + 2;
    return FontNameAlias;
}

int FontFileNextName(ClientRecord*, FontPathElement*, char** name, int* length, char** resolved, int* resolvedLength,
                     void* state)
{
    auto* listing = static_cast<DirectoryListing*>(state);
    // BadFontName is the end of the listing, and the listing is gone by then: `state` must not be
    // used again after it.
    if (listing->next >= listing->names->count) {
        FreeListing(listing);
        return BadFontName;
    }
    return FontListNextName(listing->names, &listing->next, name, length, resolved, resolvedLength);
}

int FontFileStartInfoList(ClientRecord* client, FontPathElement* element, const char* pattern, int length, int maximum,
                          void** state)
{
    return StartListing(client, element, pattern, length, maximum, state, 0);
}

int FontFileNextInfo(ClientRecord* client, FontPathElement* element, char** name, int* length, FontInfoRecord** info,
                     int* remaining, void* state)
{
    auto* listing = static_cast<DirectoryListing*>(state);
    FontNameList* names = listing->names;
    if (listing->next >= names->count) {
        FreeListing(listing);
        return BadFontName;
    }
    *name = names->names[listing->next];
    *length = std::abs(names->lengths[listing->next]);
    int status = FontFileInfoForName(client, element, name, length, info);
    // BadFontName would tell the caller that the listing has ended and been freed. One name
    // without information must therefore answer with another status, or the rest would be lost
    // along with the listing's memory.
    if (status == BadFontName)
        status = AllocError;  // passed over: the listing moves on
    // The resolved name may lie in a buffer that the next alias overwrites, so it is copied into
    // the listing, where it lasts until the next alias is answered. The length test keeps the copy
    // and its terminator inside the array.
    if (status == FontNameAlias && *length >= 0 && *length <= MaxFontNameLength) {
        std::memcpy(listing->resolved, *name, static_cast<std::size_t>(*length));
        listing->resolved[*length] = '\0';
        *name = listing->resolved;
    }
    // The step comes after the lookup and is taken whatever its status, so a failing name cannot
    // be answered twice. For the first of three names, `remaining` is 2.
    ++listing->next;
    *remaining = names->count - listing->next;
    return status;
}

int FontFileBitmapInfo(FontPathElement* element, FontInfoRecord* info, FontEntry* entry)
{
    return EntryInfo(element, entry->u.bitmap.fileName,
                     [&](char* path) { return entry->u.bitmap.renderer->GetInfoBitmap(element, info, entry, path); });
}

namespace {

// The information of a bitmap entry: its open font's, or read from its file.
int BitmapEntryInfo(FontPathElement* element, FontEntry* bitmap, FontInfoRecord** info)
{
    // `*info` must point to a record on entry. For an open font the pointer is redirected to the
    // font's own information, which the caller does not own; otherwise the caller's record is
    // filled in from the file.
    if (bitmap->u.bitmap.font != nullptr) {
        *info = &bitmap->u.bitmap.font->info;
        return Successful;
    }
    return FontFileBitmapInfo(element, *info, bitmap);
}

// The information of an outline font of that size, read by opening it: a copy that owns its
// own property arrays, as a renderer's information call leaves them.
int OutlineInfo(FontPathElement* element, FontEntry* entry, char* path, FontScalableValues* values,
                FontInfoRecord* info)
{
    FontRecord* font = nullptr;
    // The font is opened just to be read: it is not recorded as an instance and is unloaded before
    // the return.
    const int status = entry->u.scalable.renderer->OpenScalable(element, &font, 0, entry, path, values, FontFormat,
                                                                FontFormatMask, nullptr);
    if (status != Successful || font == nullptr)
        return status == Successful ? BadFontName : status;
    *info = font->info;
    // The plain copy of the structure shares its property arrays with the font, and these go when
    // it is unloaded, so the copy needs arrays of its own. A negative count is treated as none.
    const auto count = static_cast<std::size_t>(info->propertyCount > 0 ? info->propertyCount : 0);
    info->properties = count > 0 ? static_cast<FontProperty*>(std::malloc(count * sizeof(FontProperty))) : nullptr;
    info->isStringProperty = count > 0 ? static_cast<char*>(std::malloc(count)) : nullptr;
    int result = Successful;
    // If either array is missing, both are given up and the count is set to 0, so that whoever
    // reads or frees the record finds a consistent empty list. Freeing a null pointer is harmless.
    if (count > 0 && (info->properties == nullptr || info->isStringProperty == nullptr)) {
        std::free(info->properties);
        std::free(info->isStringProperty);
        info->properties = nullptr;
        info->isStringProperty = nullptr;
        info->propertyCount = 0;
        result = AllocError;
    } else if (count > 0) {
        std::memcpy(info->properties, font->info.properties, count * sizeof(FontProperty));
        std::memcpy(info->isStringProperty, font->info.isStringProperty, count);
    }
    font->UnloadFont(font);
    return result;
}

// A sized name of a scalable entry: its instance's information, or the renderer's.
int ScalableInfo(FontPathElement* element, FontDirectory* directory, const char* name, int length, char* lowered,
                 const FontNameRef& pattern, FontInfoRecord** info)
{
    // Follows the scalable half of FontFileOpenFont, but in the zero-size form alone. Returns
    // before the ranges are parsed have nothing to free.
    FontScalableValues values{};
    if (pattern.dashCount != 14 || !FontLibParseXLFD(lowered, &values, FontLibReplaceZero))
        return BadFontName;
    // The length is measured after the parse, which has rewritten `lowered`.
    FontNameRef zero{lowered, static_cast<std::int16_t>(std::strlen(lowered)), pattern.dashCount};
    FontEntry* entry = FontFileLookupScalableName(&directory->scalable, &zero, &values);
    if (entry == nullptr || entry->kind != FontEntryScalable || entry->u.scalable.data == nullptr ||
        !FontFileCompleteScalable(&values, &entry->u.scalable.data->defaults))
        return BadFontName;
    // An instance that exists already answers without opening anything, unless its bitmap entry
    // has no open font, in which case the file is asked.
    if (FontScaledInstance* instance = FontFileFindScaled(entry, &values)) {
        if (instance->font != nullptr) {
            *info = &instance->font->info;
            return Successful;
        }
        return instance->bitmap != nullptr ? BitmapEntryInfo(element, instance->bitmap, info) : BadFontName;
    }
    // `lowered` now holds the zero-size name, so the text that was asked for is copied again for
    // the renderer and for its ranges.
    char requested[MaxFontNameLength + 1];
    CopyLatin1Lowered(requested, name, static_cast<std::size_t>(length));
    values.xlfdName = requested;
    values.ranges = FontLibParseRanges(requested, &values.rangeCount);
    FontRenderer* renderer = entry->u.scalable.renderer;
    // A renderer without OpenBitmap is taken to be the outline one and goes through OutlineInfo.
    // The buffers and ranges that `values` points to outlive this call, and the ranges are freed
    // right after it.
    const int status = EntryInfo(element, entry->u.scalable.fileName, [&](char* path) {
        // The library's outline renderer loses a block of its own on every information call
        // (the listings would grow the server without bound); its full open does not.
        if (renderer->OpenBitmap == nullptr)
            return OutlineInfo(element, entry, path, &values, *info);
        return renderer->GetInfoScalable(element, *info, entry, &zero, path, &values);
    });
    FontLibFreeRanges(values.ranges);
    return status;
}

}  // namespace

// Answers in one of two ways: information through `info`, or FontNameAlias with the name to look
// for next. `*info` may come back pointing at an open font's own record instead of the one passed
// in.
int FontFileInfoForName(ClientRecord*, FontPathElement* element, char** name, int* length, FontInfoRecord** info)
{
    if (*length > MaxFontNameLength)
        return AllocError;
    if (*length < 0)
        return BadFontName;
    auto* directory = static_cast<FontDirectory*>(element->privateData);
    char lowered[MaxFontNameLength + 1];
    CopyLatin1Lowered(lowered, *name, static_cast<std::size_t>(*length));
    FontNameRef pattern{lowered, static_cast<std::int16_t>(*length),
                        static_cast<std::int16_t>(FontFileDashCount(lowered, *length))};
    // The name is looked for in the order an open looks for it, so that the information is
    // that of the font the name opens: bitmap fonts and aliases (a sized name of an alias to
    // a scalable font carries its sizes over to the target), then scalable fonts.
    FontScalableValues values{};
    if (!FontLibParseXLFD(lowered, &values, FontLibParseOnly))
        values = FontScalableValues{};
    FontEntry* entry = FontFileLookupName(&directory->nonScalable, &pattern);
    if (entry == nullptr && pattern.dashCount == 14 && FontLibParseXLFD(lowered, &values, FontLibReplaceZero)) {
        pattern.length = static_cast<std::int16_t>(std::strlen(lowered));
        entry = FontFileLookupName(&directory->nonScalable, &pattern);
    }
    if (entry == nullptr) {
        // The parse above may have replaced the sizes, so text and length are both restored before
        // the scalable search parses them itself.
        CopyLatin1Lowered(lowered, *name, static_cast<std::size_t>(*length));
        pattern.length = static_cast<std::int16_t>(*length);
        return ScalableInfo(element, directory, *name, *length, lowered, pattern, info);
    }
    if (entry->kind == FontEntryBitmap)
        return BitmapEntryInfo(element, entry, info);
    if (entry->kind != FontEntryAlias)
        return BadFontName;
    // The ranges are read from the name as requested, since `lowered` may be in its zero-size form
    // after the second lookup.
    CopyLatin1Lowered(lowered, *name, static_cast<std::size_t>(*length));
    values.ranges = FontLibParseRanges(lowered, &values.rangeCount);
    const char* resolved = entry->u.alias.resolved;
    FontFileCarryScaleToAlias(entry->name.name, entry->name.length, entry->u.alias.resolved, &resolved, &values);
    // The ranges were needed just to build the target name, so they are freed before the answer is
    // given.
    FontLibFreeRanges(values.ranges);
    *info = reinterpret_cast<FontInfoRecord*>(*name);
    *name = const_cast<char*>(resolved);
    *length = static_cast<int>(std::strlen(resolved));
    return FontNameAlias;
}
