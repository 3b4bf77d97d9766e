// The adapter to the font library: its initialisation and callbacks, and the few internals
// of its static archive the server calls (renderer lookup, XLFD parser, ranges, rounding,
// buffered input with LZW, bitmap sources). The records shared with the library are checked
// against its own headers here.

#include "windowing/fontlib/fontlib.h"

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "server/atom.h"
#include "server/client.h"
#include "server/os/log.h"
#include "server/resource.h"
#include "server/server_main.h"
#include "windowing/font_path.h"
#include "windowing/font_directory.h"

// The library's headers name a field `private` and need NULL.
#define private privateData
extern "C" {
#include <X11/fonts/fontstruct.h>
#include <X11/fonts/libxfont2.h>
#include <X11/fonts/FSproto.h>
}
#undef private

// The internals of the archive, as its build declares them.
extern "C" {
// The type is declared but not defined, so a stream can only be passed around by pointer. C
// linkage carries no parameter types, so a prototype below that disagrees with the archive would
// still link and then fail at run time; keep each one in step with the archive's own definition.
struct _buffile;
using LibStream = struct _buffile*;
void* FontFileMatchRenderer(char* fileName);
Bool FontParseXLFDName(char* name, void* values, int mode);
fsRange* FontParseRanges(char* name, int* count);
double xlfd_round_double(double value);
LibStream BufFileOpenRead(int descriptor);
LibStream BufFileOpenWrite(int descriptor);
LibStream BufFilePushCompressed(LibStream stream);
int BufFileClose(LibStream stream, int closeDescriptor);
int BufFileRead(LibStream stream, char* buffer, int count);
int BufFileWrite(LibStream stream, char* buffer, int count);
Bool FontFileRegisterBitmapSource(FontPathElementPtr element);
void FontFileUnregisterBitmapSource(FontPathElementPtr element);
void FontFileEmptyBitmapSource(void);
}

// The records both sides read keep the library's layout.
#define SAME_FIELD(ours, theirs, a, b) static_assert(offsetof(ours, a) == offsetof(theirs, b), #ours "." #a)
// Pointers to these records are cast between the two sides without conversion, so a layout
// difference has to stop the build. Equal sizes alone would miss two swapped fields, which is why
// offsets are compared too. A field without its own line here is covered only by the total size.
static_assert(sizeof(CharMetrics) == sizeof(xCharInfo));
SAME_FIELD(CharMetrics, xCharInfo, characterWidth, characterWidth);
SAME_FIELD(CharMetrics, xCharInfo, attributes, attributes);
static_assert(sizeof(GlyphRecord) == sizeof(CharInfoRec));
SAME_FIELD(GlyphRecord, CharInfoRec, bits, bits);
static_assert(sizeof(FontProperty) == sizeof(FontPropRec));
static_assert(sizeof(FontInfoRecord) == sizeof(FontInfoRec));
SAME_FIELD(FontInfoRecord, FontInfoRec, maxOverlap, maxOverlap);
SAME_FIELD(FontInfoRecord, FontInfoRec, maxBounds, maxbounds);
SAME_FIELD(FontInfoRecord, FontInfoRec, inkMinBounds, ink_minbounds);
SAME_FIELD(FontInfoRecord, FontInfoRec, fontAscent, fontAscent);
SAME_FIELD(FontInfoRecord, FontInfoRec, propertyCount, nprops);
SAME_FIELD(FontInfoRecord, FontInfoRec, properties, props);
SAME_FIELD(FontInfoRecord, FontInfoRec, isStringProperty, isStringProp);
static_assert(sizeof(FontRecord) == sizeof(FontRec));
SAME_FIELD(FontRecord, FontRec, info, info);
SAME_FIELD(FontRecord, FontRec, bitOrder, bit);
SAME_FIELD(FontRecord, FontRec, scanlineUnit, scan);
SAME_FIELD(FontRecord, FontRec, format, format);
SAME_FIELD(FontRecord, FontRec, GetGlyphs, get_glyphs);
SAME_FIELD(FontRecord, FontRec, UnloadGlyphs, unload_glyphs);
SAME_FIELD(FontRecord, FontRec, element, fpe);
SAME_FIELD(FontRecord, FontRec, serverPrivate, svrPrivate);
SAME_FIELD(FontRecord, FontRec, elementPrivate, fpePrivate);
SAME_FIELD(FontRecord, FontRec, privateCount, maxPrivate);
SAME_FIELD(FontRecord, FontRec, devicePrivates, devPrivates);
static_assert(sizeof(FontPathElement) == sizeof(FontPathElementRec));
SAME_FIELD(FontPathElement, FontPathElementRec, name, name);
SAME_FIELD(FontPathElement, FontPathElementRec, type, type);
SAME_FIELD(FontPathElement, FontPathElementRec, referenceCount, refcount);
// The library's header spells this field `private`; the macro around its includes renamed it, so
// both names agree here.
SAME_FIELD(FontPathElement, FontPathElementRec, privateData, privateData);
static_assert(sizeof(FontNameList) == sizeof(FontNamesRec));
SAME_FIELD(FontNameList, FontNamesRec, lengths, length);
SAME_FIELD(FontNameList, FontNamesRec, names, names);
static_assert(sizeof(FontCharRange) == sizeof(fsRange));
SAME_FIELD(FontCharRange, fsRange, maxCharLow, max_char_low);
static_assert(sizeof(FontResolution) == sizeof(FontResolutionRec));
SAME_FIELD(FontResolution, FontResolutionRec, pointSize, point_size);
static_assert(sizeof(TextExtents) == sizeof(ExtentInfoRec));
SAME_FIELD(TextExtents, ExtentInfoRec, overallRight, overallRight);
// Status values cross the boundary as plain ints with no translation, so the numbers themselves
// are pinned.
static_assert(Successful == 85 && Suspended == 84 && AllocError == 80 && BadFontName == 83);
static_assert(BadFontPath == 86 && FontNameAlias == 82 && FPEResetFailed == 89);
static_assert(FontEncodingLinear8Bit == Linear8Bit && FontEncodingTwoD16Bit == TwoD16Bit);
// Records the library's headers do not show, at the sizes its archive allocates them with.
static_assert(sizeof(FontEntry) == 48);
static_assert(sizeof(FontDirectory) == 80);
static_assert(sizeof(FontTable) == 24 && offsetof(FontTable, sorted) == 16);
#undef SAME_FIELD

namespace {

// The same object under the library's type: nothing is copied and null stays null. This rests on
// the FontRecord assertions above.
FontPtr Lib(FontRecord* font)
{
    return reinterpret_cast<FontPtr>(font);
}

FontRecord* Ours(FontPtr font)
{
    return reinterpret_cast<FontRecord*>(font);
}

int LibClientAuthGeneration(ClientPtr)
{
    return 0;
}

Bool LibClientSignal(ClientPtr)
{
    return 0;
}

void LibDeleteFontClientId(Font id)
{
    DeleteResource(id, ResourceTypeNone);
}

void LibErrorF(const char* format, va_list arguments)
{
    // A longer message is cut to 1023 characters plus the terminator. The finished text goes to
    // the log as an argument of "%s", so a percent sign in it is not formatted a second time.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    TraceLogF(TraceFonts, "%s", text);
}

FontPtr LibFindOldFont(FSID id)
{
    return Lib(static_cast<FontRecord*>(LookupResourceByType(id, ResourceTypeFont)));
}

FontResolutionPtr LibResolutions(int* count)
{
    return reinterpret_cast<FontResolutionPtr>(ScreenFontResolutions(count));
}

int LibDefaultPointSize()
{
    return 120;
}

Font LibNewFontClientId()
{
    return NewServerFontId();
}

std::uint32_t LibTimeInMillis()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set. The cast keeps the low 32 bits,
    // so the value wraps after 2^32 ms, about 49.7 days: 4294967301 ms comes out as 5. Compare two
    // times by unsigned subtraction, not by size.
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// No handler is installed, yet the answer is Successful so that the library does not take it for a
// failure. The other descriptor, handler and wait callbacks below do nothing either.
int LibInitFsHandlers(FontPathElementPtr, FontBlockHandlerProcPtr)
{
    return Successful;
}

// The library hands over its own element types; the server registers its own instead.
int LibRegisterFpeFuncs(const xfont2_fpe_funcs_rec*)
{
    return 0;
}

void LibRemoveFsHandlers(FontPathElementPtr, FontBlockHandlerProcPtr, Bool)
{
}

void* LibServerClient()
{
    return serverClient;
}

int LibSetFontAuthorizations(char**, int*, void*)
{
    return 0;
}

int LibStoreFontClientFont(FontPtr font, Font id)
{
    return StoreFontServerFont(Ours(font), id) ? 1 : 0;
}

Atom LibMakeAtom(const char* text, unsigned length, int create)
{
    const std::uint32_t atom = FindOrCreateAtom(text, length, create != 0);
    // The library knows 0 as "no atom", so the server's own failure value must not get through to
    // it.
    return atom == AtomAllocFailed ? 0 : atom;
}

int LibValidAtom(Atom atom)
{
    // Protocol atoms are 32 bits wide, so the cast loses nothing even where the library's Atom is
    // a wider type.
    return IsValidAtom(static_cast<std::uint32_t>(atom)) ? 1 : 0;
}

const char* LibNameForAtom(Atom atom)
{
    return AtomString(static_cast<std::uint32_t>(atom));
}

// The library remakes the atoms of its scaled-font properties whenever this changes, since
// every generation starts a new atom table. Its own count starts at 0, so before the first
// generation it answers 1: 0 would read as "already made".
unsigned long LibServerGeneration()
{
    return serverGeneration != 0 ? serverGeneration : 1;
}

int LibAddFsFd(int, FontFdHandlerProcPtr, void*)
{
    return 0;
}

void LibRemoveFsFd(int)
{
}

void LibAdjustWait(void*, unsigned long)
{
}

// The entries are matched to the library's members by position. LibClientAuthGeneration and
// LibClientSignal have the same signature, so swapping them would compile without a word. The
// table has static lifetime because the library goes on calling through it after xfont2_init has
// returned.
const xfont2_client_funcs_rec clientFunctions = {
    XFONT2_CLIENT_FUNCS_VERSION,
    LibClientAuthGeneration,
    LibClientSignal,
    LibDeleteFontClientId,
    LibErrorF,
    LibFindOldFont,
    LibResolutions,
    LibDefaultPointSize,
    LibNewFontClientId,
    LibTimeInMillis,
    LibInitFsHandlers,
    LibRegisterFpeFuncs,
    LibRemoveFsHandlers,
    LibServerClient,
    LibSetFontAuthorizations,
    LibStoreFontClientFont,
    LibMakeAtom,
    LibValidAtom,
    LibNameForAtom,
    LibServerGeneration,
    LibAddFsFd,
    LibRemoveFsFd,
    LibAdjustWait,
};

int initialised = 0;  // 0 not yet, 1 done, -1 refused

// What FontLibCheckRenderers demands of a suffix. The scalable entry points are required of each
// one; `bitmap` adds the two bitmap entry points.
struct ExpectedRenderer {
    const char* suffix;
    bool bitmap;
};
constexpr ExpectedRenderer expectedRenderers[] = {
    {".pcf", true}, {".pcf.Z", true}, {".bdf", true}, {".bdf.Z", true}, {".pfa", false}, {".pfb", false},
};

}  // namespace

bool FontLibInitialise()
{
    // The library is started once, by whichever caller comes first. A refusal is remembered as -1
    // and not tried again, so later calls answer false at once.
    if (initialised == 0)
        initialised = xfont2_init(&clientFunctions) == Successful ? 1 : -1;
    return initialised == 1;
}

const FontRenderer* FontLibRendererForSuffix(const char* suffix)
{
    if (!FontLibInitialise() || suffix == nullptr)
        return nullptr;
    // The matcher takes a file name, so the suffix gets a one-letter stem: ".pcf" is looked up as
    // "x.pcf". The rest of the array is zero, which gives strcat the terminator it needs.
    char name[64] = "x";
    // The 2 stands for the "x" and the terminator: a suffix of 62 characters just fits into 64
    // bytes, and one of 63 is turned down.
    if (std::strlen(suffix) + 2 > sizeof name)
        return nullptr;
    std::strcat(name, suffix);
    // The archive returns an untyped pointer and no header describes the record, so the cast goes
    // unchecked at compile time. FontLibCheckRenderers tests at run time whether the fields make
    // sense.
    const auto* renderer = static_cast<const FontRenderer*>(FontFileMatchRenderer(name));
    // Only a renderer registered for exactly this suffix counts. A match on the tail alone, such
    // as ".pcf" for "a.pcf", gives null.
    if (renderer == nullptr || renderer->suffix == nullptr || std::strcmp(renderer->suffix, suffix) != 0)
        return nullptr;
    return renderer;
}

// Tests the layout of FontRenderer against live records, since it cannot be asserted at compile
// time. Shifted fields would show up as a wrong length, a null entry point, a negative number or
// stray capability bits.
bool FontLibCheckRenderers()
{
    if (!FontLibInitialise()) {
        TraceLogF(TraceFonts, "FontLibCheckRenderers: the font library refused to start\n");
        return false;
    }
    bool good = true;
    for (const ExpectedRenderer& expected : expectedRenderers) {
        const FontRenderer* renderer = FontLibRendererForSuffix(expected.suffix);
        // For ".pcf.Z" the stored length must be 6. Only the two lowest capability bits may be
        // set. The null test comes first because the other conditions read through the pointer.
        const bool fits =
            renderer != nullptr && renderer->suffixLength == static_cast<std::int32_t>(std::strlen(expected.suffix)) &&
            renderer->OpenScalable != nullptr && renderer->GetInfoScalable != nullptr &&
            (!expected.bitmap || (renderer->OpenBitmap != nullptr && renderer->GetInfoBitmap != nullptr)) &&
            renderer->number >= 0 && (renderer->capabilities & ~3) == 0;
        if (!fits) {
            TraceLogF(TraceFonts, "FontLibCheckRenderers: renderer for \"%s\" does not fit\n", expected.suffix);
            // The loop goes on after a misfit, so one run logs each renderer that does not fit.
            good = false;
        }
    }
    return good;
}

// The name is passed on as writable memory, so give it a buffer of your own and not a string
// literal. `values` reaches the library as void*, so the compiler does not compare its layout.
bool FontLibParseXLFD(char* name, FontScalableValues* values, int mode)
{
    return FontParseXLFDName(name, values, mode) != 0;
}

FontCharRange* FontLibParseRanges(char* name, std::int32_t* count)
{
    // The library writes to a local int, and the caller gets 0 whenever no ranges come back, so a
    // null result is never paired with a positive count.
    int parsed = 0;
    fsRange* ranges = FontParseRanges(name, &parsed);
    *count = ranges != nullptr ? parsed : 0;
    return reinterpret_cast<FontCharRange*>(ranges);
}

// Frees results of both FontLibParseRanges and FontLibCopyRanges. Null is allowed.
void FontLibFreeRanges(FontCharRange* ranges)
{
    std::free(ranges);
}

FontCharRange* FontLibCopyRanges(const FontCharRange* ranges, std::int32_t count)
{
    if (ranges == nullptr || count <= 0)
        return nullptr;
    // The copy comes from malloc, not new, because FontLibFreeRanges ends it with free. Null
    // answers an empty input as well as a failed allocation; a caller that passed ranges and a
    // positive count can read it as the latter.
    auto* copy = static_cast<FontCharRange*>(std::malloc(sizeof(FontCharRange) * static_cast<std::size_t>(count)));
    if (copy != nullptr)
        std::memcpy(copy, ranges, sizeof(FontCharRange) * static_cast<std::size_t>(count));
    return copy;
}

double FontLibRoundXLFD(double value)
{
    return xlfd_round_double(value);
}

// The library's stream and, for one that writes, its descriptor: the library's close of a
// write stream only flushes it and leaves the descriptor open, so the close here ends it.
struct FontLibStream {
    LibStream stream;
    int writeDescriptor;
    off_t start;  // where a write stream began in its file; -1 where that cannot be told
    off_t written;  // the bytes a write stream has accepted
};

namespace {

// Takes over the stream and the descriptor: if the wrapper cannot be allocated, both are closed
// here and the caller only sees null. A negative descriptor marks a stream that reads.
FontLibStream* Wrap(LibStream stream, int writeDescriptor)
{
    off_t start = -1;
    if (writeDescriptor >= 0) {
        // Appending writes begin at the file's end, wherever its offset stands.
        const int flags = fcntl(writeDescriptor, F_GETFL);
        // On a pipe or another file that cannot seek, lseek answers -1, and FontLibCloseStream
        // then leaves out its comparison of offsets.
        start = lseek(writeDescriptor, 0, flags >= 0 && (flags & O_APPEND) != 0 ? SEEK_END : SEEK_CUR);
    }
    auto* wrapped = new (std::nothrow) FontLibStream{stream, writeDescriptor, start, 0};
    if (wrapped == nullptr) {
        // Closing a reading stream takes its descriptor along; a writing one needs the separate
        // close below.
        BufFileClose(stream, 1);
        if (writeDescriptor >= 0)
            close(writeDescriptor);
    }
    return wrapped;
}

}  // namespace

// The descriptor belongs to this call from the start. When null comes back it is already closed,
// so the caller must not close it again.
FontLibStream* FontLibOpenStream(int descriptor, bool compressed)
{
    LibStream raw = BufFileOpenRead(descriptor);
    if (raw == nullptr) {
        close(descriptor);
        return nullptr;
    }
    if (!compressed)
        return Wrap(raw, -1);
    // The decoder sits on top of the raw stream and closes it with itself, so only the decoder is
    // kept. If it cannot be made, the raw stream still has to be closed here.
    LibStream decoded = BufFilePushCompressed(raw);
    if (decoded == nullptr) {
        BufFileClose(raw, 1);
        return nullptr;
    }
    return Wrap(decoded, -1);
}

FontLibStream* FontLibCreateStream(int descriptor)
{
    LibStream stream = BufFileOpenWrite(descriptor);
    if (stream == nullptr) {
        close(descriptor);
        return nullptr;
    }
    // Passing the descriptor on is what marks the stream as writing and lets FontLibCloseStream
    // close it.
    return Wrap(stream, descriptor);
}

// The stream must not be null here, unlike in the write and close calls.
int FontLibReadStream(FontLibStream* stream, char* buffer, int count)
{
    return BufFileRead(stream->stream, buffer, count);
}

int FontLibWriteStream(FontLibStream* stream, const char* buffer, int count)
{
    if (stream == nullptr || count < 0)
        return -1;
    // Accepted bytes may still sit in the library's buffer, so success here does not mean they
    // reached the file. Only the result of FontLibCloseStream tells that.
    const int written = BufFileWrite(stream->stream, const_cast<char*>(buffer), count);
    if (written != count)
        return -1;
    stream->written += count;
    return count;
}

// Ends the stream whatever the result, so the pointer is gone even after false. For a reading
// stream the answer is true.
bool FontLibCloseStream(FontLibStream* stream)
{
    if (stream == nullptr)
        return false;
    // This has to come before the offset is read, because it flushes the last buffered bytes.
    BufFileClose(stream->stream, 1);
    // With a start of 100 and 50 accepted bytes the offset must be 150; a flush that fell short
    // leaves it lower, and the answer becomes false. Without a known start only the close below
    // can report a failure.
    bool whole = true;
    if (stream->writeDescriptor >= 0) {
        // The stream writes in order from where it began: after the flush the file's offset
        // lies past every accepted byte exactly when the flush wrote them all.
        if (stream->start >= 0)
            whole = lseek(stream->writeDescriptor, 0, SEEK_CUR) == stream->start + stream->written;
        // close stands on the left of && so that it runs even when the offset was already wrong.
        // Its own result counts too, since some file systems report a failed write only at close.
        whole = close(stream->writeDescriptor) == 0 && whole;
    }
    delete stream;
    return whole;
}

bool FontLibAddBitmapSource(FontPathElement* element)
{
    return FontFileRegisterBitmapSource(reinterpret_cast<FontPathElementPtr>(element)) != 0;
}

void FontLibRemoveBitmapSource(FontPathElement* element)
{
    FontFileUnregisterBitmapSource(reinterpret_cast<FontPathElementPtr>(element));
}

void FontLibClearBitmapSources()
{
    FontFileEmptyBitmapSource();
}

// The server sees the cache as an opaque type that is cast back at each call. The functions below
// accept a null cache: storing then does nothing and a lookup finds nothing, so a cache that could
// not be made costs only the shortcut.
FontLibNameCache* FontLibMakeNameCache()
{
    return reinterpret_cast<FontLibNameCache*>(xfont2_make_font_pattern_cache());
}

void FontLibFreeNameCache(FontLibNameCache* cache)
{
    if (cache != nullptr)
        xfont2_free_font_pattern_cache(reinterpret_cast<xfont2_pattern_cache_ptr>(cache));
}

void FontLibEmptyNameCache(FontLibNameCache* cache)
{
    if (cache != nullptr)
        xfont2_empty_font_pattern_cache(reinterpret_cast<xfont2_pattern_cache_ptr>(cache));
}

void FontLibCacheName(FontLibNameCache* cache, const char* name, int length, FontRecord* font)
{
    if (cache != nullptr)
        xfont2_cache_font_pattern(reinterpret_cast<xfont2_pattern_cache_ptr>(cache), name, length, Lib(font));
}

FontRecord* FontLibFindCachedName(FontLibNameCache* cache, const char* name, int length)
{
    // Null also means that the name is not cached, so callers need no separate case for a missing
    // cache.
    if (cache == nullptr)
        return nullptr;
    return Ours(xfont2_find_cached_font_pattern(reinterpret_cast<xfont2_pattern_cache_ptr>(cache), name, length));
}

// Call this before the font is freed: a later lookup of its name would otherwise hand out the old
// pointer.
void FontLibRemoveCachedFont(FontLibNameCache* cache, FontRecord* font)
{
    if (cache != nullptr)
        xfont2_remove_cached_font_pattern(reinterpret_cast<xfont2_pattern_cache_ptr>(cache), Lib(font));
}

FontNameList* FontLibMakeNameList(unsigned room)
{
    return reinterpret_cast<FontNameList*>(xfont2_make_font_names_record(room));
}

// A list from FontLibMakeNameList has to end here, since the library allocated it.
void FontLibFreeNameList(FontNameList* list)
{
    if (list != nullptr)
        xfont2_free_font_names(reinterpret_cast<FontNamesPtr>(list));
}

// The list must not be null. The library's status comes back unchanged, to be compared with
// Successful rather than read as a truth value.
int FontLibAppendName(FontNameList* list, const char* name, int length)
{
    return xfont2_add_font_names_name(reinterpret_cast<FontNamesPtr>(list), const_cast<char*>(name), length);
}
