// The font path, the table of element types, and the start and end of the font system.

#include "windowing/font_path.h"

#include <cstring>

#include "server/client.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "gdi/windows_fonts.h"
#include "server/resource.h"
#include "windowing/font_directory.h"
#include "windowing/fontlib/fontlib.h"

// Builds, swaps, reports and tears down the list of places where fonts are looked up.
// InitFontSystem fills a table of procedure rows, and an element's type is an index into that
// table, so it has to run before a path is set. Configuration text goes through
// SetFontPathFromString, which packs it into counted names; a client's names arrive in that form
// already, and both meet in BuildFontPathElements. That function assembles a whole new list before
// it replaces FontPathList, so a failed change leaves the old path in force. Elements are
// reference counted, which lets the old and new lists share them during the change.
FontPathTypeFunctions* FontPathTypeTable = nullptr;
int FontPathTypeCount = 0;
FontPathElement** FontPathList = nullptr;
int FontPathCount = 0;
const char* DefaultFontPathText =
    "/x11r6/lib/X11/fonts/misc/,/x11r6/lib/X11/fonts/Speedo/,/x11r6/lib/X11/fonts/Type1/,"
    "/x11r6/lib/X11/fonts/75dpi/,/x11r6/lib/X11/fonts/100dpi/";
char MissingAliasFilesText[1024] = "";
FontLibNameCache* FontNameCache = nullptr;
int GlyphCachingModeDefault = 0;
int GlyphCachingMode = 0;

namespace {

// Elements to call after each wait. The list takes no references, so an element has to be taken
// off with RemoveFontWakeupElement before its record is freed.
FontPathElement** wakeupList = nullptr;
int wakeupCount = 0;
int wakeupRoom = 0;
// The buffer behind dixGetFontPath's answer, kept between calls and resized by the next one.
std::uint8_t* pathReply = nullptr;

// The font-server element type: Debian's font library has no font-server client, so every
// such element is refused.
int FontServerCheckName(const char* name)
{
    // A slash is needed, but not in front: "tcp/host:7100" matches, while "/fonts/misc/" and
    // "misc" do not.
    return name[0] != '/' && std::strchr(name, '/') != nullptr;
}

int FontServerInitElement(FontPathElement*)
{
    return BadFontPath;
}

int FontServerFreeElement(FontPathElement*)
{
    return Successful;
}

int FontServerResetElement(FontPathElement*)
{
    // Any status but Successful makes BuildFontPathElements go on to a new element instead of
    // reusing the old one.
    return FPEResetFailed;
}

// Text that does not fit is cut off. One byte is kept back for the terminator, so with 1020 bytes
// used the room is 3, and a 10-byte text adds only its first 3 bytes.
void AppendMissing(const char* text, std::size_t length)
{
    const std::size_t used = std::strlen(MissingAliasFilesText);
    const std::size_t room = sizeof MissingAliasFilesText - 1 - used;
    const std::size_t copied = length < room ? length : room;
    std::memcpy(MissingAliasFilesText + used, text, copied);
    MissingAliasFilesText[used + copied] = '\0';
}

// Frees the memory only. The type's FreeElement is not called, which suits elements whose
// InitElement did not succeed; DropFontPathElement calls it first for the others.
void FreeElementRecord(FontPathElement* element)
{
    xfree(element->name);
    xfree(element);
}

}  // namespace

// Adds one row and returns its index, or -1 when memory runs out. Growing the table may move it,
// so a pointer or reference to a row does not outlast the next registration.
int RegisterFontPathType(
    int (*check)(const char*), int (*init)(FontPathElement*), int (*freeElement)(FontPathElement*),
    int (*reset)(FontPathElement*), decltype(FontPathTypeFunctions::OpenElementFont) open,
    void (*closeFont)(FontPathElement*, FontRecord*), decltype(FontPathTypeFunctions::ListNames) list,
    decltype(FontPathTypeFunctions::StartInfoList) startInfo, decltype(FontPathTypeFunctions::NextInfo) nextInfo,
    int (*wakeup)(FontPathElement*, unsigned long*), void (*forgetClient)(ClientRecord*, FontPathElement*),
    decltype(FontPathTypeFunctions::LoadGlyphs) loadGlyphs, decltype(FontPathTypeFunctions::StartNameList) startNames,
    decltype(FontPathTypeFunctions::NextNameOrAlias) nextName, void (*beforePathChange)())
{
    auto* table = static_cast<FontPathTypeFunctions*>(
        xreallocate(FontPathTypeTable, static_cast<long>(sizeof(FontPathTypeFunctions) * (FontPathTypeCount + 1))));
    if (table == nullptr)
        return -1;
    // Stored only after the null test: on failure the global still points to the old table and its
    // rows stay usable.
    FontPathTypeTable = table;
    FontPathTypeFunctions& row = table[FontPathTypeCount];
    // The row follows the order of the struct's fields, which is not that of the parameters: reset
    // comes before freeElement here, and the name-listing pair before the info pair. Several slots
    // have the same signature, so the compiler would not notice a swap.
    row = {check,     init,     reset,  freeElement,  open,       closeFont,       list, startNames, nextName,
           startInfo, nextInfo, wakeup, forgetClient, loadGlyphs, beforePathChange};
    return FontPathTypeCount++;
}

void InitFontSystem()
{
    // Fonts named by resources are released through their reference counts.
    if (resourceDeleteFuncs != nullptr && (ResourceTypeFont & resourceTypeMask) <= lastResourceType)
        resourceDeleteFuncs[ResourceTypeFont & resourceTypeMask] = dixCloseFont;
    FontNameCache = FontLibMakeNameCache();
    // The order of these three registrations gives the types their indices, which must agree with
    // FontDirectoryType, FontServerType and WindowsFontsType. It also sets which type gets the
    // first chance to claim a name in FontPathElementTypeOf.
    FontFileRegisterPathType();
    RegisterFontPathType(FontServerCheckName, FontServerInitElement, FontServerFreeElement, FontServerResetElement,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
    RegisterWindowsFontPathType();
}

void ShutdownFontSystem()
{
    FontLibFreeNameCache(FontNameCache);
    FontNameCache = nullptr;
    // The path goes before the type table, because dropping an element looks up its FreeElement in
    // that table. Repair is on, so each element is freed here even if something still counts a
    // reference to it.
    FreeFontPath(FontPathList, FontPathCount, true);
    FontPathList = nullptr;
    FontPathCount = 0;
    xfree(FontPathTypeTable);
    FontPathTypeTable = nullptr;
    FontPathTypeCount = 0;
    xfree(pathReply);
    pathReply = nullptr;
    xfree(wakeupList);
    wakeupList = nullptr;
    wakeupCount = wakeupRoom = 0;
}

// The first registered type that accepts the name wins; -1 means that none does.
int FontPathElementTypeOf(const char* name)
{
    for (int i = 0; i < FontPathTypeCount; ++i) {
        if (FontPathTypeTable[i].CheckName != nullptr && FontPathTypeTable[i].CheckName(name))
            return i;
    }
    return -1;
}

void HoldFontPathElement(FontPathElement* element)
{
    ++element->referenceCount;
}

// Gives back one reference. The last one runs the type's FreeElement while the record is still
// whole, then frees the name and the record, so the caller must not use the pointer afterwards.
void DropFontPathElement(FontPathElement* element)
{
    if (--element->referenceCount > 0)
        return;
    if (element->type >= 0 && element->type < FontPathTypeCount && FontPathTypeTable[element->type].FreeElement)
        FontPathTypeTable[element->type].FreeElement(element);
    FreeElementRecord(element);
}

// Compares length and bytes exactly, so case matters and `name` needs no terminator. That lets
// BuildFontPathElements pass names straight from the counted request.
FontPathElement* FindFontPathElement(FontPathElement** list, int count, const char* name, int length)
{
    for (int i = 0; i < count; ++i) {
        if (list[i]->nameLength == length && std::memcmp(list[i]->name, name, static_cast<std::size_t>(length)) == 0)
            return list[i];
    }
    return nullptr;
}

// Works in three stages: announce the change to the types, collect elements in a private list,
// then swap it in. On an error `badIndex` holds the position of the entry that failed, counted
// from 0.
int BuildFontPathElements(int count, const std::uint8_t* names, int* badIndex, UnusableEntry unusable)
{
    *badIndex = 0;
    // Room for one pointer is asked for even when count is 0, so a null result can only mean that
    // memory ran out.
    auto** list =
        static_cast<FontPathElement**>(xalloc(static_cast<long>(sizeof(FontPathElement*) * (count > 0 ? count : 1))));
    if (list == nullptr)
        return BadAlloc;
    for (int i = 0; i < FontPathTypeCount; ++i) {
        if (FontPathTypeTable[i].BeforePathChange)
            FontPathTypeTable[i].BeforePathChange();
    }
    int appended = 0;
    int error = Success;
    int index = 0;
    for (; index < count; ++index) {
        const int length = *names++;
        const char* name = reinterpret_cast<const char*>(names);
        names += length;
        if (length == 0) {
            error = BadValue;
            break;
        }
        // The search is in the old path, not in the list being built. A name that stands twice in
        // the request and is new therefore gets two elements, while one already in the old path is
        // shared and held twice.
        FontPathElement* existing = FindFontPathElement(FontPathList, FontPathCount, name, length);
        if (existing != nullptr && FontPathTypeTable[existing->type].ResetElement != nullptr &&
            FontPathTypeTable[existing->type].ResetElement(existing) == Successful) {
            // The new list needs a reference of its own: an element counted 1 goes to 2 here, and
            // back to 1 when the old list is freed below.
            HoldFontPathElement(existing);
            list[appended++] = existing;
            continue;
        }
        auto* element = static_cast<FontPathElement*>(xallocZeroed(sizeof(FontPathElement)));
        char* copy = element ? static_cast<char*>(xalloc(length + 1)) : nullptr;
        if (copy == nullptr) {
            xfree(element);
            error = BadAlloc;
            break;
        }
        std::memcpy(copy, name, static_cast<std::size_t>(length));
        copy[length] = '\0';
        // Backslashes become slashes before the type is looked up, so CheckName sees one separator
        // only. The flag remembers the style for the report on missing alias files.
        bool backslash = false;
        for (int k = 0; k < length; ++k) {
            if (copy[k] == '\\') {
                copy[k] = '/';
                backslash = true;
            }
        }
        element->name = copy;
        element->nameLength = length;
        element->referenceCount = 1;
        element->type = FontPathElementTypeOf(copy);
        if (element->type < 0) {
            FreeElementRecord(element);
            error = BadValue;
            break;
        }
        const int status = FontPathTypeTable[element->type].InitElement(element);
        if (status == Successful) {
            list[appended++] = element;
            continue;
        }
        // From here on the element cannot be used. A client's request ends at this entry;
        // otherwise the entry is left out and the loop goes on.
        if (unusable == UnusableEntry::Refuses) {
            TraceLogF(TraceFonts, "BuildFontPathElements: entry %d \"%.*s\" cannot be used (status %d)\n", index,
                      length, name, status);
            FreeElementRecord(element);
            error = BadValue;
            break;
        }
        if (status == MissingAliasFile) {
            if (MissingAliasFilesText[0] != '\0')
                AppendMissing(", ", 2);
            // The report takes the name as it was given, backslashes included, and the separator
            // of the appended file name follows that style. Both spellings of the suffix are 10
            // bytes long.
            AppendMissing(name, static_cast<std::size_t>(length));
            AppendMissing(backslash ? "\\fonts.ali" : "/fonts.ali", 10);
        }
        FreeElementRecord(element);
    }
    if (error != Success) {
        *badIndex = index;
        // Undoes the partial list: reused elements fall back to the count they had in the old
        // path, and new ones, counted 1, are freed.
        for (int i = 0; i < appended; ++i)
            DropFontPathElement(list[i]);
        xfree(list);
        return error;
    }
    // The old list is released only now, after the reused elements were held for the new one;
    // dropping it earlier would have freed them.
    FreeFontPath(FontPathList, FontPathCount, false);
    FontPathList = list;
    FontPathCount = appended;
    FontLibEmptyNameCache(FontNameCache);
    return Success;
}

// Drops one reference for each slot, then frees the list itself. With `repair`, counts are first
// set to what this list alone accounts for.
void FreeFontPath(FontPathElement** list, int count, bool repair)
{
    for (int i = 0; i < count; ++i) {
        FontPathElement* element = list[i];
        if (repair) {
            // Counts this slot and the later ones holding the same element. For A, B, A the first
            // A is set to 2 and dropped to 1, and the last is expected to be 1 and is freed there.
            int expected = 1;
            for (int k = i + 1; k < count; ++k)
                expected += list[k] == element;
            if (element->referenceCount != expected) {
                TraceLogF(TraceErrors, "FreeFontPath: FPE \"%.*s\" refcount is %d, should be %d; fixing.\n",
                          element->nameLength, element->name, element->referenceCount, expected);
                element->referenceCount = expected;
            }
        }
        DropFontPathElement(element);
    }
    xfree(list);
}

int dixSetFontPath(ClientRecord*, int count, const std::uint8_t* names, int* badIndex)
{
    if (count == 0) {
        *badIndex = 0;
        // An empty request means the built-in path, whose unusable entries are left out rather
        // than refused. Its failures are all reported as BadName.
        return SetFontPathFromString(DefaultFontPathText) != Success ? BadName : Success;
    }
    return BuildFontPathElements(count, names, badIndex, UnusableEntry::Refuses);
}

// Splits at commas and packs each piece behind a length byte: "a/,bc/" becomes 2 a / 3 b c /. An
// empty piece, and so an empty text, gives a zero length, which BuildFontPathElements answers with
// BadValue.
int SetFontPathFromString(const char* text)
{
    const std::size_t length = std::strlen(text);
    int count = 1;
    for (std::size_t i = 0; i < length; ++i)
        count += text[i] == ',';
    // One length byte for each entry on top of the text. The commas are not copied, so this is
    // enough: the example above has 6 characters and 2 entries, gets 8 bytes and uses 7.
    auto* names = static_cast<std::uint8_t*>(xalloc(static_cast<long>(length + static_cast<std::size_t>(count))));
    if (names == nullptr)
        return BadAlloc;
    std::uint8_t* out = names;
    const char* entry = text;
    for (int i = 0; i < count; ++i) {
        const char* end = std::strchr(entry, ',');
        const std::size_t entryLength = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
        // The length has to fit in one byte.
        if (entryLength > 255) {
            TraceLogF(TraceFonts, "SetFontPathFromString: entry %d is longer than 255 bytes\n", i);
            xfree(names);
            return BadValue;
        }
        *out++ = static_cast<std::uint8_t>(entryLength);
        std::memcpy(out, entry, entryLength);
        out += entryLength;
        entry += entryLength + 1;
    }
    int bad = 0;
    const int result = BuildFontPathElements(count, names, &bad);
    xfree(names);
    return result;
}

// `totalLength` counts the name bytes without the length bytes, though the buffer holds both. The
// two outputs are set even when null is returned for lack of memory.
const std::uint8_t* dixGetFontPath(int* count, int* totalLength)
{
    *count = FontPathCount;
    *totalLength = 0;
    long size = 0;
    for (int i = 0; i < FontPathCount; ++i) {
        *totalLength += FontPathList[i]->nameLength;
        size += 1 + FontPathList[i]->nameLength;
    }
    if (size == 0)
        return nullptr;
    auto* reply = static_cast<std::uint8_t*>(xreallocate(pathReply, size));
    if (reply == nullptr)
        return nullptr;
    // Until this point the old buffer is still owned by pathReply, so a failed resize loses
    // nothing.
    pathReply = reply;
    std::uint8_t* out = reply;
    for (int i = 0; i < FontPathCount; ++i) {
        *out++ = static_cast<std::uint8_t>(FontPathList[i]->nameLength);
        std::memcpy(out, FontPathList[i]->name, static_cast<std::size_t>(FontPathList[i]->nameLength));
        out += FontPathList[i]->nameLength;
    }
    return reply;
}

void FontClientGone(ClientRecord* client)
{
    for (int i = 0; i < FontPathCount; ++i) {
        FontPathElement* element = FontPathList[i];
        if (FontPathTypeTable[element->type].ForgetClient)
            FontPathTypeTable[element->type].ForgetClient(client, element);
    }
}

// Adding an element twice has no effect. The list grows by 4 slots, and if that fails the element
// is silently not added.
void AddFontWakeupElement(FontPathElement* element)
{
    for (int i = 0; i < wakeupCount; ++i) {
        if (wakeupList[i] == element)
            return;
    }
    if (wakeupCount == wakeupRoom) {
        auto** list = static_cast<FontPathElement**>(
            xreallocate(wakeupList, static_cast<long>(sizeof(FontPathElement*) * (wakeupRoom + 4))));
        if (list == nullptr)
            return;
        wakeupList = list;
        wakeupRoom += 4;
    }
    wakeupList[wakeupCount++] = element;
}

void RemoveFontWakeupElement(FontPathElement* element)
{
    for (int i = 0; i < wakeupCount; ++i) {
        if (wakeupList[i] != element)
            continue;
        // Closes the gap and keeps the order of the rest; the room stays for later additions.
        std::memmove(&wakeupList[i], &wakeupList[i + 1],
                     sizeof(FontPathElement*) * static_cast<std::size_t>(wakeupCount - i - 1));
        --wakeupCount;
        return;
    }
}

void FontWakeupHandler(void*, int waitResult, unsigned long* readableMask)
{
    // After a failed wait the mask says nothing about which descriptors are readable.
    if (waitResult < 0)
        return;
    for (int i = 0; i < wakeupCount; ++i) {
        FontPathElement* element = wakeupList[i];
        if (FontPathTypeTable[element->type].Wakeup)
            FontPathTypeTable[element->type].Wakeup(element, readableMask);
    }
}

void* FontServerAuthGeneration(ClientRecord*)
{
    return nullptr;
}

bool StoreFontServerFont(FontRecord* font, std::uint32_t id)
{
    // Filed under ResourceTypeNone, not under ResourceTypeFont, the type InitFontSystem ties to
    // dixCloseFont.
    return AddResource(id, ResourceTypeNone, font);
}

std::uint32_t NewServerFontId()
{
    // Client 0 is the server itself, so the id comes from the server's own range.
    return FakeClientID(0);
}

void ResetGlyphCachingMode()
{
    GlyphCachingMode = GlyphCachingModeDefault;
}

// The position in the table is the mode: "none" is 0, "16" is 1 and "all" is 2. Only the default
// changes; GlyphCachingMode follows at the next ResetGlyphCachingMode. An unknown or differently
// cased word returns false and changes nothing.
bool ParseDeferGlyphs(const char* value)
{
    static constexpr const char* modes[] = {"none", "16", "all"};
    for (int i = 0; i < 3; ++i) {
        if (std::strcmp(value, modes[i]) == 0) {
            GlyphCachingModeDefault = i;
            return true;
        }
    }
    return false;
}
