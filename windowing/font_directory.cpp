// Font directories: renderers, tables, and the readers of "fonts.dir" and "fonts.ali".

#include "windowing/font_directory.h"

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
#include "windowing/font_alias_lexer.h"
#include "windowing/font_path.h"
#include "win32/kernel32/paths.h"
#include "windowing/fontlib/fontlib.h"

// Turns a directory's "fonts.dir" and "fonts.ali" into a FontDirectory with two name tables: one
// for names that can be scaled, one for bitmap fonts and aliases. FontFileLoadDirectory drives the
// work: each "fonts.dir" line goes through FontFileRegisterFile, the alias file is read next, and
// sorting comes last. Renderers must be registered before a directory is read, because a line
// whose file suffix has no renderer makes the whole directory fail. While loading, the tables are
// unsorted and a scaled instance points at its bitmap entry's name text; FontFileSortDirectory
// turns those texts into entry pointers.
FontRenderer** FontRendererList = nullptr;
int FontRendererCount = 0;
// Stays -1 until FontFileRegisterPathType stores the number it is given.
int FontFileType = -1;
// When 0, a name that states a size is registered as a bitmap only; names with zero sizes still
// become scalable entries.
int EnableFontScale = 1;

namespace {

// Renderers the server reads, in registration order. The library also has gzip and bzip2
// variants and TrueType; the server's directories use only these.
constexpr const char* rendererSuffixes[] = {".pcf", ".pcf.Z", ".bdf", ".bdf.Z", ".pfa", ".pfb"};

int renderersChecked = 0;  // 0 not yet, 1 usable, -1 refused

// Copies exactly `length` bytes and adds the terminator, so the source need not end there. The
// caller owns the copy; null means there was no memory.
char* CopyText(const char* text, std::size_t length)
{
    auto* copy = static_cast<char*>(xalloc(static_cast<long>(length + 1)));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// Adds a slash only when the name lacks one: "fonts" and "fonts/" both give "fonts/fonts.dir".
std::string DirectoryPath(const char* name, const char* file)
{
    std::string path = name;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += file;
    return path;
}

// Reads a whole file that must be regular and at most MaxFontDirectoryFileSize bytes: it is
// opened non-blocking, so a FIFO or device under the name cannot stall the server. -1 when it
// does not exist, 0 when it cannot be used, 1 read (text, last-write time).
int ReadSmallFile(const std::string& name, std::string& text, unsigned long& time)
{
    std::string path;
    // An overlong or unmappable name answers 0, not -1, so callers do not take it for a file that
    // is merely absent.
    if (name.size() > MaxFontNameLength || !win32::kernel::MapPathTo(name.c_str(), path))
        return 0;
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return errno == ENOENT ? -1 : 0;
    struct stat status {};
    int result = 0;
    // The checks use the open descriptor, so they apply to the very file that is read, even if the
    // name is pointed elsewhere meanwhile.
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= MaxFontDirectoryFileSize) {
        text.resize(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        result = 1;
        // A read may deliver less than asked, so the loop continues from `done`, and an
        // interrupted read is simply repeated. At most the size seen by fstat is read, so bytes
        // appended later are ignored.
        while (done < text.size()) {
            const ssize_t got = read(descriptor, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                result = 0;
                break;
            }
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        // If the file shrank after fstat, the text is cut to the bytes that really arrived, and
        // the result still counts as read.
        text.resize(done);
        time = static_cast<unsigned long>(static_cast<std::uint32_t>(status.st_mtime));
    }
    close(descriptor);
    return result;
}

// Newlines count as blanks too, so skipping blanks also passes over empty lines.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A position in text that has no terminating zero to rely on; every access must be preceded by a
// bounds check such as AtEnd.
struct TextCursor {
    const char* data;
    std::size_t size;
    std::size_t position;

    void SkipBlanks()
    {
        while (position < size && IsBlank(data[position]))
            ++position;
    }
    bool AtEnd() const { return position >= size; }
};

// The first line's number: exactly one decimal number (an optional sign); a negative one is
// refused and a huge one reserves at most 1024 entries.
bool ReadEntryCount(TextCursor& cursor, int& count)
{
    cursor.SkipBlanks();
    bool negative = false;
    if (!cursor.AtEnd() && (cursor.data[cursor.position] == '-' || cursor.data[cursor.position] == '+'))
        negative = cursor.data[cursor.position++] == '-';
    std::size_t digits = 0;
    long long value = 0;
    while (!cursor.AtEnd() && cursor.data[cursor.position] >= '0' && cursor.data[cursor.position] <= '9') {
        // Capping at 2^40 in each round keeps the next multiplication by ten within a long long,
        // however many digits the file has.
        value = std::min<long long>(value * 10 + (cursor.data[cursor.position] - '0'), 1LL << 40);
        ++cursor.position;
        ++digits;
    }
    // "-0" passes because its value is zero; "-5" and a line without digits do not.
    if (digits == 0 || (negative && value != 0))
        return false;
    // The count is only a reservation, not a limit on the lines read. A header of 5000 reserves
    // 1024 entries and the table grows as further lines are appended.
    count = static_cast<int>(std::min<long long>(value, 1024));
    cursor.SkipBlanks();
    return true;
}

// A file name (a run of non-blank bytes) and a font name (to the end of the line). 1 read,
// 0 end of file before a file name, -1 a bad line.
int ReadDirectoryLine(TextCursor& cursor, std::string& fileName, std::string& fontName)
{
    // After this skip the cursor is at the end or on a non-blank byte, so a file name that is read
    // is never empty. The same holds for the font name below.
    cursor.SkipBlanks();
    if (cursor.AtEnd())
        return 0;
    const std::size_t fileStart = cursor.position;
    while (!cursor.AtEnd() && !IsBlank(cursor.data[cursor.position]))
        ++cursor.position;
    fileName.assign(cursor.data + fileStart, cursor.position - fileStart);
    cursor.SkipBlanks();
    if (cursor.AtEnd())
        return -1;
    const std::size_t fontStart = cursor.position;
    while (!cursor.AtEnd() && cursor.data[cursor.position] != '\n')
        ++cursor.position;
    fontName.assign(cursor.data + fontStart, cursor.position - fontStart);
    cursor.SkipBlanks();
    if (fileName.size() > MaxFontNameLength || fontName.size() > MaxFontNameLength)
        return -1;
    // Both names are later handled as zero-terminated strings; an embedded zero would silently
    // shorten them, so the line is refused.
    if (fileName.find('\0') != std::string::npos || fontName.find('\0') != std::string::npos)
        return -1;
    return 1;
}

// A file name of "fonts.dir" must stay inside its directory.
bool FileNameStaysInside(const char* fileName)
{
    // Only a leading slash is refused, so "sub/a.pcf" is accepted, while a backslash is refused at
    // any position because it could act as a separator.
    if (fileName[0] == '/' || std::strchr(fileName, '\\') != nullptr)
        return false;
    // Refuses drive forms such as "c:a.pcf".
    if (fileName[0] != '\0' && fileName[1] == ':')
        return false;
    for (const char* part = fileName; *part != '\0';) {
        const char* end = std::strchr(part, '/');
        const std::size_t length = end ? static_cast<std::size_t>(end - part) : std::strlen(part);
        // Only a whole component of two dots counts: "x/../a.pcf" is refused, "a..b.pcf" is kept.
        // An empty component, as in "x//a.pcf", has length 0 and passes.
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return false;
        part += length;
        if (*part == '/')
            ++part;
    }
    return true;
}

// A fully scalable name carries zeros in its size fields. Such zeros can be marked as supplied, so
// the mask alone is not enough and a nonzero pixel or point value is needed as well.
bool GivesSize(const FontScalableValues& values)
{
    return (values.valuesSupplied & SizeSpecifyMask) != 0 && (values.pixel != 0 || values.point != 0);
}

// True for a plain scalar point size of twelve, compared in tenths of a point after truncation:
// 12.0 and 12.05 both give 120, while 12.1 gives 121. A size given as a matrix does not qualify.
bool PointIsTwelve(const FontScalableValues& values)
{
    return (values.valuesSupplied & PointSizeMask) == PointSizeScalar &&
           static_cast<int>(values.pointMatrix[3] * 10) == 120;
}

FontEntry* FindScalableOfName(FontDirectory* directory, char* name, int length)
{
    FontNameRef pattern{name, static_cast<std::int16_t>(length),
                        static_cast<std::int16_t>(FontFileDashCount(name, length))};
    return FontFileLookupName(&directory->scalable, &pattern);
}

}  // namespace

// A full XLFD name has 14 dashes, one before each field, which is how FontFileRegisterFile first
// recognises one.
int FontFileDashCount(const char* name, int count)
{
    int dashes = 0;
    for (int i = 0; i < count; ++i)
        dashes += name[i] == '-';
    return dashes;
}

// The list holds the library's own records, not copies: its bitmap renderer finds its reader
// by the record's address.
bool FontFileAddRenderer(const FontRenderer* renderer)
{
    // A suffix that is already listed counts as success and keeps its first record, so registering
    // again is harmless and adds nothing.
    for (int i = 0; i < FontRendererCount; ++i) {
        if (std::strcmp(FontRendererList[i]->suffix, renderer->suffix) == 0)
            return true;
    }
    auto** list = static_cast<FontRenderer**>(
        xreallocate(FontRendererList, static_cast<long>(sizeof(FontRenderer*) * (FontRendererCount + 1))));
    // The old list stays in place when it cannot grow, so the renderers registered so far remain
    // usable.
    if (list == nullptr)
        return false;
    FontRendererList = list;
    FontRendererList[FontRendererCount++] = const_cast<FontRenderer*>(renderer);
    return true;
}

// Compares the end of the name byte for byte, so case matters: "a.PCF" does not match ".pcf".
// "a.pcf.Z" ends in ".Z" and therefore finds the ".pcf.Z" renderer, not the ".pcf" one.
FontRenderer* FontFileRendererForName(const char* fileName)
{
    const std::size_t length = std::strlen(fileName);
    for (int i = 0; i < FontRendererCount; ++i) {
        FontRenderer* renderer = FontRendererList[i];
        const auto suffixLength = static_cast<std::size_t>(renderer->suffixLength);
        if (length >= suffixLength &&
            std::memcmp(fileName + length - suffixLength, renderer->suffix, suffixLength) == 0)
            return renderer;
    }
    return nullptr;
}

// The library is checked on the first call only; the answer, good or bad, is kept for the life of
// the process.
bool FontRenderersUsable()
{
    if (renderersChecked == 0)
        renderersChecked = FontLibCheckRenderers() ? 1 : -1;
    return renderersChecked == 1;
}

bool FontFileRegisterPathType()
{
    const bool usable = FontRenderersUsable();
    if (usable) {
        for (const char* suffix : rendererSuffixes) {
            // A suffix the library has no renderer for is skipped, and the others are still
            // registered.
            if (const FontRenderer* renderer = FontLibRendererForSuffix(suffix))
                FontFileAddRenderer(renderer);
        }
    }
    // The path type is registered even when the renderers are refused, so FontFileType is set
    // either way; the return value tells the caller whether renderers were usable.
    FontFileType = RegisterFontPathType(FontFileAcceptsPath, FontFileInitElement, FontFileFreeElement,
                                        FontFileResetElement, FontFileOpenFont, FontFileReleaseFont, FontFileListNames,
                                        FontFileStartInfoList, FontFileNextInfo, nullptr, nullptr, nullptr,
                                        FontFileStartNameList, FontFileNextName, FontFileClearBitmapSources);
    return usable;
}

// A count of zero or less allocates nothing and cannot fail; the first append then makes the room.
bool FontFileTableSetUp(FontTable* table, int count)
{
    table->entries = nullptr;
    if (count > 0) {
        table->entries =
            static_cast<FontEntry*>(xalloc(static_cast<long>(sizeof(FontEntry) * static_cast<std::size_t>(count))));
        if (table->entries == nullptr)
            return false;
    }
    table->room = count > 0 ? count : 0;
    table->used = 0;
    table->sorted = 0;
    return true;
}

FontDirectory* FontFileNewDirectory(const char* name, int count)
{
    const std::size_t length = std::strlen(name);
    const bool slash = length > 0 && name[length - 1] == '/';
    auto* directory = static_cast<FontDirectory*>(xallocZeroed(sizeof(FontDirectory)));
    if (directory == nullptr)
        return nullptr;
    // Two bytes more than the name: one for a slash that may be missing and one for the
    // terminator.
    directory->directory = static_cast<char*>(xalloc(static_cast<long>(length + 2)));
    if (directory->directory == nullptr || !FontFileTableSetUp(&directory->nonScalable, count)) {
        xfree(directory->directory);
        xfree(directory);
        return nullptr;
    }
    // The result needs no test, since a table set up with no room makes no allocation.
    FontFileTableSetUp(&directory->scalable, 0);
    std::memcpy(directory->directory, name, length);
    std::size_t end = length;
    if (!slash)
        directory->directory[end++] = '/';
    directory->directory[end] = '\0';
    return directory;
}

// Stores a shallow copy of the entry with its own copy of the name. On success the table takes
// over the other pointers, such as the file name or the alias target; on null the caller still
// owns them and must free them. Appending may move the whole array, so entry pointers taken
// earlier are no longer valid.
FontEntry* FontFileTableAppend(FontTable* table, const FontEntry* entry)
{
    if (table->used >= table->room) {
        const std::size_t room = static_cast<std::size_t>(table->room);
        // Small tables grow by 100 entries and larger ones double: 0 becomes 100, 10 becomes 110,
        // 150 becomes 300.
        const std::size_t grown = std::max(room * 2, room + 100);
        // Keeps the byte size within 31 bits, so neither the long passed to the allocator nor the
        // 32-bit `room` can overflow.
        if (grown > 0x7FFFFFFF / sizeof(FontEntry))
            return nullptr;
        auto* entries =
            static_cast<FontEntry*>(xreallocate(table->entries, static_cast<long>(grown * sizeof(FontEntry))));
        if (entries == nullptr)
            return nullptr;
        table->entries = entries;
        table->room = static_cast<std::int32_t>(grown);
    }
    char* name = CopyText(entry->name.name, static_cast<std::size_t>(entry->name.length));
    if (name == nullptr)
        return nullptr;
    FontEntry* stored = &table->entries[table->used++];
    *stored = *entry;
    stored->name.name = name;
    // A table that was in order is put in order again at once. Loading therefore appends to
    // unsorted tables and sorts once at the end.
    if (table->sorted) {
        table->sorted = 0;
        FontFileSortEntries(table);
    }
    return stored;
}

int FontFileEntryOrder(const FontEntry* a, const FontEntry* b)
{
    return std::strcmp(a->name.name, b->name.name);
}

void FontFileSortEntries(FontTable* table)
{
    if (table->sorted)
        return;
    // qsort is not stable, so entries with equal names may end up in any order among themselves.
    if (table->used > 1)
        std::qsort(table->entries, static_cast<std::size_t>(table->used), sizeof(FontEntry),
                   [](const void* a, const void* b) {
                       return FontFileEntryOrder(static_cast<const FontEntry*>(a), static_cast<const FontEntry*>(b));
                   });
    table->sorted = 1;
}

namespace {

// Calls `visit` with every scaled instance of the directory that records a bitmap entry.
template <typename Visit>
void ForEachBitmapLink(FontDirectory* directory, Visit visit)
{
    for (int i = 0; i < directory->scalable.used; ++i) {
        FontEntry& entry = directory->scalable.entries[i];
        if (entry.kind != FontEntryScalable || entry.u.scalable.data == nullptr)
            continue;
        FontScalableEntryData* data = entry.u.scalable.data;
        for (int k = 0; k < data->instanceCount; ++k) {
            if (data->instances[k].bitmap != nullptr)
                visit(data->instances[k]);
        }
    }
}

// Scaled instances name their bitmap entry by its name text while the table may move.
void UnlinkScaledBitmaps(FontDirectory* directory)
{
    ForEachBitmapLink(directory, [](FontScaledInstance& instance) {
        instance.bitmap = reinterpret_cast<FontEntry*>(instance.bitmap->name.name);
    });
}

// The entry whose name is that very text; the table is sorted, so the search narrows to the
// entries of an equal name first.
FontEntry* EntryOfNameText(FontTable& table, const char* text)
{
    // Finds the first entry not below the text. Equal names may occur several times, so the scan
    // after it compares addresses to pick the exact entry.
    int left = 0;
    int right = table.used;
    while (left < right) {
        const int middle = left + (right - left) / 2;
        if (std::strcmp(table.entries[middle].name.name, text) < 0)
            left = middle + 1;
        else
            right = middle;
    }
    for (int i = left; i < table.used && std::strcmp(table.entries[i].name.name, text) == 0; ++i) {
        if (table.entries[i].name.name == text)
            return &table.entries[i];
    }
    for (int i = 0; i < table.used; ++i) {  // an unsorted table
        if (table.entries[i].name.name == text)
            return &table.entries[i];
    }
    return nullptr;
}

}  // namespace

// Expects every non-null link to hold a name text, so it must not run on links that are entry
// pointers already. A text found in no entry leaves a null link, which later passes skip.
void FontFileRelinkScaledBitmaps(FontDirectory* directory)
{
    ForEachBitmapLink(directory, [directory](FontScaledInstance& instance) {
        instance.bitmap = EntryOfNameText(directory->nonScalable, reinterpret_cast<char*>(instance.bitmap));
    });
}

// Both tables must be in their final order before the links are resolved, since sorting moves the
// entries they would point at. Call it once, after loading; later additions keep the links right
// through FontFileAddAlias.
void FontFileSortDirectory(FontDirectory* directory)
{
    FontFileSortEntries(&directory->scalable);
    FontFileSortEntries(&directory->nonScalable);
    FontFileRelinkScaledBitmaps(directory);
}

// Frees what the entry owns according to its kind. Loaded fonts, of bitmap entries and of scaled
// instances alike, are not unloaded here, and a Windows entry's style belongs to another table.
void FontFileDisposeEntry(FontEntry* entry)
{
    xfree(entry->name.name);
    entry->name.name = nullptr;
    switch (entry->kind) {
    case FontEntryScalable:
        xfree(entry->u.scalable.fileName);
        if (FontScalableEntryData* data = entry->u.scalable.data) {
            for (int i = 0; i < data->instanceCount; ++i)
                FontLibFreeRanges(data->instances[i].values.ranges);
            xfree(data->instances);
            xfree(data);
        }
        break;
    case FontEntryBitmap:
        xfree(entry->u.bitmap.fileName);
        break;
    case FontEntryAlias:
        xfree(entry->u.alias.resolved);
        break;
    default:
        break;
    }
}

void FontFileDisposeTable(FontTable* table)
{
    for (int i = 0; i < table->used; ++i)
        FontFileDisposeEntry(&table->entries[i]);
    xfree(table->entries);
    table->entries = nullptr;
    // With no entries and no room, the table can be appended to again.
    table->used = table->room = 0;
}

void FontFileDisposeDirectory(FontDirectory* directory)
{
    if (directory == nullptr)
        return;
    FontFileDisposeTable(&directory->scalable);
    FontFileDisposeTable(&directory->nonScalable);
    xfree(directory->directory);
    xfree(directory);
}

// All or nothing: one unusable line discards every entry read before it, and `out` is written only
// on success. Running out of memory is reported as BadFontPath too.
int FontFileReadDirectoryText(const char* name, const char* text, std::size_t size, FontDirectory** out)
{
    TextCursor cursor{text, size, 0};
    int count = 0;
    if (!ReadEntryCount(cursor, count))
        return BadFontPath;
    FontDirectory* directory = FontFileNewDirectory(name, count);
    if (directory == nullptr)
        return BadFontPath;
    std::string fileName;
    std::string fontName;
    for (;;) {
        const int line = ReadDirectoryLine(cursor, fileName, fontName);
        if (line == 0)
            break;
        if (line < 0 || !FontFileRegisterFile(directory, fontName.data(), fileName.c_str())) {
            FontFileDisposeDirectory(directory);
            return BadFontPath;
        }
    }
    *out = directory;
    return Successful;
}

int FontFileLoadDirectory(const char* name, FontDirectory** out)
{
    *out = nullptr;
    const std::string path = DirectoryPath(name, "fonts.dir");
    std::string text;
    unsigned long time = 0;
    FontDirectory* directory = nullptr;
    const int read = ReadSmallFile(path, text, time);
    // Only a "fonts.dir" that exists but cannot be used ends the load here. With -1 the directory
    // stays null, and the alias file may create one.
    if (read == 0)
        return BadFontPath;
    if (read > 0) {
        const int status = FontFileReadDirectoryText(name, text.data(), text.size(), &directory);
        if (status != Successful)
            return status;
        // Without "fonts.dir" this stays 0 from the zeroed allocation.
        directory->dirTime = time;
    }
    const int status = FontFileLoadAliasFile(name, 0, &directory);
    if (status != Successful) {
        FontFileDisposeDirectory(directory);
        return status;
    }
    if (directory == nullptr)
        return BadFontPath;
    FontFileSortDirectory(directory);
    *out = directory;
    return Successful;
}

// Files one "fonts.dir" line under one or two entries. A name that states a size, such as
// "-misc-fixed-medium-r-normal--12-120-75-75-c-60-iso8859-1", gets a bitmap entry under that name
// and a scalable one under "-misc-fixed-medium-r-normal--0-0-75-75-c-0-iso8859-1", where the size
// is remembered as an instance. A zero-size name gets only the scalable entry, any other name only
// the bitmap one. On failure an entry already added stays in the table, so the caller has to
// dispose of the directory.
bool FontFileRegisterFile(FontDirectory* directory, char* fontName, const char* fileName)
{
    FontRenderer* renderer = FontFileRendererForName(fileName);
    if (renderer == nullptr || !FileNameStaysInside(fileName))
        return false;
    const int length = static_cast<int>(std::min<std::size_t>(std::strlen(fontName), MaxFontNameLength));
    char name[MaxFontNameLength + 1];
    CopyLatin1Lowered(name, fontName, static_cast<std::size_t>(length));
    int nameLength = length;
    const int dashes = FontFileDashCount(name, nameLength);

    FontScalableValues values{};
    // Sizes given as matrices and names limited to a character subset describe one particular
    // instance, not a scalable family, so they are treated as plain bitmap names.
    bool scalable = dashes == 14 && FontLibParseXLFD(name, &values, FontLibParseOnly) &&
                    (values.valuesSupplied & PixelSizeMask) != PixelSizeArray &&
                    (values.valuesSupplied & PointSizeMask) != PointSizeArray &&
                    (values.valuesSupplied & CharSubsetSpecified) == 0;
    if (scalable && EnableFontScale == 0 && (values.pixel != 0 || values.point != 0))
        scalable = false;
    const bool sized = scalable && GivesSize(values);

    const char* bitmapName = nullptr;
    if ((!scalable || sized) && renderer->OpenBitmap != nullptr && renderer->GetInfoBitmap != nullptr) {
        FontEntry entry{};
        entry.name = {name, static_cast<std::int16_t>(nameLength), static_cast<std::int16_t>(dashes)};
        entry.kind = FontEntryBitmap;
        entry.u.bitmap.renderer = renderer;
        entry.u.bitmap.fileName = CopyText(fileName, std::strlen(fileName));
        FontEntry* stored = entry.u.bitmap.fileName ? FontFileTableAppend(&directory->nonScalable, &entry) : nullptr;
        if (stored == nullptr) {
            xfree(entry.u.bitmap.fileName);
            return false;
        }
        // Keeps the table's own copy of the name: the local buffer is rewritten below, and the
        // entry itself may move.
        bitmapName = stored->name.name;
    }
    if (!scalable || renderer->OpenScalable == nullptr || renderer->GetInfoScalable == nullptr)
        return true;

    if (sized) {
        // Zero sizes and average width, the name's own resolutions.
        FontScalableValues zero = values;
        // Marks both sizes as supplied scalars, so that the zeros set below are what goes into the
        // name.
        zero.valuesSupplied = PixelSizeScalar | PointSizeScalar;
        std::fill(std::begin(zero.pixelMatrix), std::end(zero.pixelMatrix), 0.0);
        std::fill(std::begin(zero.pointMatrix), std::end(zero.pointMatrix), 0.0);
        zero.pixel = zero.point = zero.width = 0;
        FontLibParseXLFD(name, &zero, FontLibReplaceValues);
        // The rewritten name can be shorter, as "12-120" becomes "0-0", so its length is measured
        // again; the number of dashes stays 14.
        nameLength = static_cast<int>(std::strlen(name));
        // Files of one face in several sizes meet here: their names become equal once the sizes
        // are zeroed, so they share a scalable entry and each adds an instance.
        if (FontEntry* existing = FindScalableOfName(directory, name, nameLength)) {
            if (PointIsTwelve(values)) {
                char* copy = CopyText(fileName, std::strlen(fileName));
                // The copy is made before the entry is changed, so a failed allocation leaves its
                // defaults and file name as they were.
                if (copy == nullptr)
                    return false;
                existing->u.scalable.data->defaults = values;
                xfree(existing->u.scalable.fileName);
                existing->u.scalable.fileName = copy;
            }
            FontFileCompleteScalable(&values, &values);
            return FontFileRememberScaled(existing, &values, nullptr, bitmapName);
        }
    }
    auto* data = static_cast<FontScalableEntryData*>(xallocZeroed(sizeof(FontScalableEntryData)));
    FontEntry entry{};
    entry.name = {name, static_cast<std::int16_t>(nameLength), static_cast<std::int16_t>(dashes)};
    entry.kind = FontEntryScalable;
    entry.u.scalable.renderer = renderer;
    entry.u.scalable.fileName = CopyText(fileName, std::strlen(fileName));
    entry.u.scalable.data = data;
    if (data != nullptr) {
        if (PointIsTwelve(values)) {
            data->defaults = values;
        } else {
            // Without a twelve-point name to take them from, the defaults describe a twelve-point
            // size: 12.0 on the diagonal of the point matrix and zeros elsewhere.
            FontScalableValues& d = data->defaults;
            d = FontScalableValues{};
            d.pointMatrix[0] = d.pointMatrix[3] = 12.0;
            d.valuesSupplied = PointSizeScalar;
            d.width = -1;
            // A name with resolutions 100 and 100 keeps them. If either is zero, both come from
            // the first screen resolution, or are 75 when there is none.
            if (values.x > 0 && values.y > 0) {
                d.x = values.x;
                d.y = values.y;
            } else {
                int count = 0;
                const FontResolution* resolution = ScreenFontResolutions(&count);
                d.x = count > 0 ? resolution->x : 75;
                d.y = count > 0 ? resolution->y : 75;
            }
        }
        // FontFileDisposeEntry frees the ranges of the instances but not those of the defaults, so
        // the defaults must not hold pointers of their own.
        data->defaults.xlfdName = nullptr;
        data->defaults.ranges = nullptr;
        data->defaults.rangeCount = 0;
        FontFileCompleteScalable(&data->defaults, &data->defaults);
    }
    // All three allocations are judged together. Once the append succeeds, the table owns `data`
    // and the file name, and they must not be freed here.
    FontEntry* stored = (data && entry.u.scalable.fileName) ? FontFileTableAppend(&directory->scalable, &entry)
                                                            : nullptr;
    if (stored == nullptr) {
        xfree(data);
        xfree(entry.u.scalable.fileName);
        return false;
    }
    if (sized) {
        FontFileCompleteScalable(&values, &values);
        return FontFileRememberScaled(stored, &values, nullptr, bitmapName);
    }
    return true;
}

// Reads words in pairs, alias then target, until the file ends between pairs. A third word on a
// line starts a new pair: "a b c" adds "a" for "b" and then fails on the lone "c". Aliases added
// before an error stay in the directory.
int FontFileReadAliasText(FontAliasInput* input, FontDirectory* directory)
{
    char alias[MaxFontNameLength + 1];
    for (;;) {
        int token = FontFileAliasToken(input);
        if (token == AliasEndOfLine)
            continue;
        if (token == AliasEndOfFile)
            return Successful;
        if (token == AliasNoMemory)
            return AllocError;
        if (token != AliasWord)
            return BadFontPath;
        // The next token overwrites the lexer's word, so the alias is saved first. A word has at
        // most 1023 characters, so it fits with its terminator.
        std::memcpy(alias, input->word, input->wordLength + 1);
        const std::size_t aliasLength = input->wordLength;
        token = FontFileAliasToken(input);
        if (token == AliasWord) {
            CopyLatin1Lowered(alias, alias, aliasLength);
            CopyLatin1Lowered(input->word, input->word, input->wordLength);
            if (!FontFileAddAlias(directory, alias, input->word))
                return AllocError;
        } else if (token == AliasEndOfLine) {
            // A line with one word is valid only for this keyword. The alias has not been lowered
            // yet at this point, so the keyword must be in capitals.
            if (std::strcmp(alias, "FILE_NAMES_ALIASES") != 0)
                return BadFontPath;
            if (!FontFileAliasFileNames(directory))
                return AllocError;
        } else if (token == AliasNoMemory) {
            return AllocError;
        } else {
            return BadFontPath;
        }
    }
}

// With `nameIsFile` set, `name` is the alias file itself. Aliases go into `*directory`, which is
// created when null; on an error it is left there for the caller to dispose of.
int FontFileLoadAliasFile(const char* name, int nameIsFile, FontDirectory** directory)
{
    const std::string path = nameIsFile ? std::string(name) : DirectoryPath(name, "fonts.ali");
    std::string text;
    unsigned long time = 0;
    const int read = ReadSmallFile(path, text, time);
    if (read < 0)
        return MissingAliasFile;
    if (read == 0)
        return MissingAliasFile;
    if (*directory == nullptr) {
        *directory = FontFileNewDirectory(name, 10);
        if (*directory == nullptr)
            return AllocError;
    }
    (*directory)->aliasTime = time;
    auto* input = static_cast<FontAliasInput*>(xalloc(sizeof(FontAliasInput)));
    if (input == nullptr)
        return AllocError;
    // The lexer reads straight from `text`, which must stay unchanged until the parse is done.
    input->data = text.data();
    input->size = text.size();
    input->position = 0;
    const int status = FontFileReadAliasText(input, *directory);
    xfree(input);
    return status;
}

// Lowers the caller's alias buffer in place, but stores the target as given, so a caller that
// wants it lowered must do that first.
bool FontFileAddAlias(FontDirectory* directory, char* alias, const char* fontName)
{
    const std::size_t length = std::strlen(alias);
    CopyLatin1Lowered(alias, alias, length);
    FontEntry entry{};
    entry.name = {alias, static_cast<std::int16_t>(length),
                  static_cast<std::int16_t>(FontFileDashCount(alias, static_cast<int>(length)))};
    entry.kind = FontEntryAlias;
    entry.u.alias.resolved = CopyText(fontName, std::strlen(fontName));
    if (entry.u.alias.resolved == nullptr)
        return false;
    // The sorted flag tells which form the links have: entry pointers after sorting, name texts
    // during loading. Only pointers need converting before the append, which may move or reorder
    // the entries.
    const bool sorted = directory->nonScalable.sorted != 0;
    if (sorted)
        UnlinkScaledBitmaps(directory);
    const bool added = FontFileTableAppend(&directory->nonScalable, &entry) != nullptr;
    // Done even when the append failed, since the links were turned into texts above and must
    // become entry pointers again.
    if (sorted)
        FontFileRelinkScaledBitmaps(directory);
    if (!added)
        xfree(entry.u.alias.resolved);
    return added;
}

// Gives each bitmap font an alias made from its file name without the suffix, in lower case:
// "courR12.pcf" yields "courr12".
bool FontFileAliasFileNames(FontDirectory* directory)
{
    // The count is taken before the loop, so aliases appended during it are not visited.
    const int used = directory->nonScalable.used;
    for (int i = 0; i < used; ++i) {
        // Fetched anew in each round, because adding an alias may have moved the array.
        FontEntry* entry = &directory->nonScalable.entries[i];
        if (entry->kind != FontEntryBitmap)
            continue;
        FontRenderer* renderer = FontFileRendererForName(entry->u.bitmap.fileName);
        if (renderer == nullptr)
            continue;
        // Cannot go below zero: the renderer was found by this suffix, so the name is at least
        // that long.
        const std::size_t length =
            std::strlen(entry->u.bitmap.fileName) - static_cast<std::size_t>(renderer->suffixLength);
        if (length > MaxFontNameLength)
            continue;
        char alias[MaxFontNameLength + 1];
        CopyLatin1Lowered(alias, entry->u.bitmap.fileName, length);
        FontNameRef pattern{alias, static_cast<std::int16_t>(length),
                            static_cast<std::int16_t>(FontFileDashCount(alias, static_cast<int>(length)))};
        // A name already in the table wins, so "a.pcf" and "a.bdf" give a single alias "a", for
        // whichever entry comes first.
        if (FontFileLookupName(&directory->nonScalable, &pattern) != nullptr)
            continue;
        const std::string target = entry->name.name;  // the append may move the entry
        if (!FontFileAddAlias(directory, alias, target.c_str()))
            return false;
    }
    return true;
}
