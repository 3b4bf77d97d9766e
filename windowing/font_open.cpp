// Opening fonts by name for a client, closing them, and the QueryFont and QueryTextExtents
// answers.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "server/client.h"
#include "server/os/latin1.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/protocol/wire.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/font_directory.h"
#include "windowing/font_path.h"
#include "windowing/fontlib/fontlib.h"
#include "server/dispatch.h"
#include "server/os/wait.h"

// Opens fonts by asking the elements of the font path in turn and following aliases, closes them
// when the last reference goes, and turns glyph metrics into protocol answers. OpenFont serves a
// cached name at once; otherwise it fills an OpenFontState that doOpenFont works through, in the
// same call or again after the client slept. Except when it leaves the client asleep, doOpenFont
// ends in FinishOpen, which frees that state. The reference count governs the rest: the first
// reference holds the element and tells the screens, and losing the last one undoes both.
FontRecord* DefaultFont = nullptr;
// The name that automatic aliases point to.
const char* DefaultFontName = "fixed";
// Nonzero lets doOpenFont answer a failed open by aliasing the wanted name to DefaultFontName and
// searching once more.
int AutoAliasing = 0;

namespace {

// Bounds alias chains, so that two aliases naming each other cannot keep an open running. The
// count drops with each alias and the open gives up when it reaches 0: nineteen aliases are
// followed and the twentieth ends the search.
constexpr int AliasBudget = 20;

// Asks each screen in order to load the font; the number of screens that did. A screen that
// refuses stops the walk: the later ones are not asked.
int ScreensLoadFont(FontRecord* font)
{
    // A missing screen or one without the hook counts as having taken the font. With three screens
    // of which the second refuses, the result is 1, and that is the count ScreensUnloadFont needs
    // to tell only the first.
    int loaded = 0;
    for (; loaded < screenTable.screenCount; ++loaded) {
        ScreenRecord* screen = screenTable.screens[loaded];
        if (screen != nullptr && screen->FontLoaded != nullptr && !screen->FontLoaded(screen, font))
            break;
    }
    return loaded;
}

// Tells the first `count` screens that the font goes.
void ScreensUnloadFont(FontRecord* font, int count)
{
    for (int i = 0; i < count && i < screenTable.screenCount; ++i) {
        ScreenRecord* screen = screenTable.screens[i];
        if (screen != nullptr && screen->FontUnloaded != nullptr)
            screen->FontUnloaded(screen, font);
    }
}

// Frees a font whose last reference went; only the first `loadedScreens` screens hold it.
void CloseUnreferencedFont(FontRecord* font, int loadedScreens)
{
    // The cache entry goes first, so that no later open can find a font that is being closed.
    FontLibRemoveCachedFont(FontNameCache, font);
    ScreensUnloadFont(font, loadedScreens);
    if (DefaultFont == font)
        DefaultFont = nullptr;
    // Read the element before the close hook runs, since the font record may not be touched after
    // it. The element is dropped last because the hook still works with it; this drop answers the
    // hold taken at the first reference in doOpenFont.
    FontPathElement* element = font->element;
    if (element != nullptr && FontPathTypeTable != nullptr && FontPathTypeTable[element->type].CloseElementFont)
        FontPathTypeTable[element->type].CloseElementFont(element, font);
    if (element != nullptr)
        DropFontPathElement(element);
}

// Ends an open, whatever its outcome: reports the error, wakes the client if it was put to sleep,
// drops the elements OpenFont held and frees the state. The state must not be used afterwards.
// OpenFont has already returned Success or the client slept, so a failure can reach the client
// only from here.
void FinishOpen(ClientRecord* client, OpenFontState* state, int status)
{
    // The server's own client gets no error; SetDefaultFont notices the failure by the missing
    // resource instead.
    if (status != Successful && client != serverClient) {
        TraceLogF(TraceFonts, "doOpenFont: Send error to client\n");
        SendProtocolError(client, OpenFontOpcode, 0, state->fontId, FontStatusToXError(status));
    }
    if (state->slept)
        WakeSleepingClient(client);
    for (int i = 0; i < state->count; ++i)
        DropFontPathElement(state->elements[i]);
    xfree(state->elements);
    xfree(state->name);
    xfree(state->requestedName);
    xfree(state);
}

}  // namespace

// Null means that the font has no extra record or, with `create`, that there was no memory for
// one. A new record starts zeroed, so its filePath is null.
FontExtra* FontExtraOf(FontRecord* font, bool create)
{
    auto* extra = static_cast<FontExtra*>(font->serverPrivate);
    if (extra == nullptr && create) {
        extra = static_cast<FontExtra*>(xallocZeroed(sizeof(FontExtra)));
        font->serverPrivate = extra;
    }
    return extra;
}

// Clearing serverPrivate makes a second call harmless and lets FontExtraOf create a fresh record
// later.
void ReleaseFontExtra(FontRecord* font)
{
    auto* extra = static_cast<FontExtra*>(font->serverPrivate);
    if (extra == nullptr)
        return;
    // FontFilePathWindows is a shared marker recognised by its address, not a block owned by this
    // font, so it must not be freed.
    if (extra->filePath != FontFilePathWindows)
        xfree(extra->filePath);
    xfree(extra);
    font->serverPrivate = nullptr;
}

// Null when the font has no extra record, no path, or only the marker in place of a path. The text
// still belongs to the font.
const char* FontFilePathText(FontRecord* font)
{
    const FontExtra* extra = FontExtraOf(font, false);
    if (extra == nullptr || extra->filePath == FontFilePathWindows)
        return nullptr;
    return extra->filePath;
}

// A status without a case of its own passes through unchanged, so a value that is already an X
// error code survives the call.
int FontStatusToXError(int status)
{
    switch (status) {
    case AllocError:
        return BadAlloc;
    case BadFontName:
    case BadFontPath:
        return BadName;
    case Successful:
        return Success;
    case BadCharRange:
    case BadFontFormat:
        return BadValue;
    default:
        return status;
    }
}

// The result covers only what fails before the search begins. Once doOpenFont is called the answer
// is Success, even if the search fails or the client sleeps; a caller that needs the font must
// look up `id`.
int OpenFont(ClientRecord* client, std::uint32_t id, int flags, int length, const char* name)
{
    if (length <= 0)
        return BadName;
    TraceLogF(TraceFonts, "OpenFont: <%.*s>\n", length, name);
    FontRecord* nonCachable = nullptr;
    if (FontNameCache != nullptr) {
        TraceLogF(TraceFonts, "OpenFont: Check name cache\n");
        if (FontRecord* cached = FontLibFindCachedName(FontNameCache, name, length)) {
            // A cachable hit needs no search: the font is already loaded on the screens and its
            // element held, so one more reference and a resource are enough. A hit that is not
            // cachable goes on to the search as a hint for its element.
            if (cached->info.cachable) {
                ++cached->referenceCount;
                if (AddResource(id, ResourceTypeFont, cached)) {
                    TraceLogF(TraceFonts, "OpenFont: return success\n");
                    return Success;
                }
                TraceLogF(TraceFonts, "OpenFont: AddResource failed\n");
                return BadAlloc;
            }
            nonCachable = cached;
        }
    }
    auto* state = static_cast<OpenFontState*>(xallocZeroed(sizeof(OpenFontState)));
    if (state == nullptr) {
        TraceLogF(TraceFonts, "OpenFont: xalloc failed\n");
        return BadAlloc;
    }
    // Two copies, both without a zero byte, so their lengths must travel with them. An alias
    // replaces `name`, while `requestedName` keeps the client's spelling for the name cache.
    state->name = static_cast<char*>(xalloc(length));
    state->requestedName = static_cast<char*>(xalloc(length));
    if (state->name == nullptr || state->requestedName == nullptr) {
        TraceLogF(TraceFonts, "OpenFont: error: null fontname\n");
        xfree(state->name);
        xfree(state->requestedName);
        xfree(state);
        return BadAlloc;
    }
    state->elements =
        FontPathCount > 0
            ? static_cast<FontPathElement**>(xalloc(static_cast<long>(sizeof(FontPathElement*) * FontPathCount)))
            : nullptr;
    // An empty font path also arrives here, because no list is allocated for it.
    if (state->elements == nullptr) {
        TraceLogF(TraceFonts, "OpenFont: error: null fpe list\n");
        xfree(state->name);
        xfree(state->requestedName);
        xfree(state);
        return BadAlloc;
    }
    std::memcpy(state->name, name, static_cast<std::size_t>(length));
    state->nameLength = length;
    state->client = client;
    state->count = static_cast<std::int16_t>(FontPathCount);
    // The state works on its own snapshot of the path. The font path may change while the client
    // sleeps, and the holds keep these elements alive until FinishOpen drops them.
    for (int i = 0; i < FontPathCount; ++i) {
        state->elements[i] = FontPathList[i];
        HoldFontPathElement(FontPathList[i]);
    }
    state->flags = flags;
    std::memcpy(state->requestedName, name, static_cast<std::size_t>(length));
    state->requestedLength = length;
    state->fontId = id;
    state->nonCachable = nonCachable;
    doOpenFont(client, state);
    return Success;
}

// Runs the search from state->current and is also the work procedure of a sleeping client, so
// everything that must survive a suspension lives in the state. The locals, the alias budget among
// them, start afresh with each call. The result is true on every way out.
bool doOpenFont(ClientRecord* client, void* closure)
{
    auto* state = static_cast<OpenFontState*>(closure);
    int aliases = AliasBudget;
    bool firstTry = true;
    int status = Successful;
    FontRecord* font = nullptr;
    for (;;) {
        // A client that left while asleep gets no font. The element it was waiting on is told to
        // forget it, and Successful keeps FinishOpen from sending an error.
        if (client->gone) {
            if (state->current < state->count) {
                FontPathElement* element = state->elements[state->current];
                if (FontPathTypeTable[element->type].ForgetClient)
                    FontPathTypeTable[element->type].ForgetClient(client, element);
            }
            TraceLogF(TraceFonts, "doOpenFont: client gone - bailing out\n");
            FinishOpen(client, state, Successful);
            return true;
        }
        bool unresolvedAlias = false;
        status = Successful;
        while (state->current < state->count) {
            FontPathElement* element = state->elements[state->current];
            // The uncachable font found by OpenFont is offered only to the element it came from;
            // the others get null.
            FontRecord* nonCachable =
                state->nonCachable != nullptr && state->nonCachable->element == element ? state->nonCachable : nullptr;
            char* alias = nullptr;
            const auto& type = FontPathTypeTable[element->type];
            status = type.OpenElementFont
                         ? type.OpenElementFont(client, element, state->flags, state->name, state->nameLength,
                                                FontFormat, FontFormatMask, state->fontId, &font, &alias, nonCachable)
                         : BadFontName;
            // The alias text replaces the name and the walk restarts at the first element, since
            // the target may live in any of them. Asking for at least one byte avoids a request of
            // size zero when the alias is empty.
            if (status == FontNameAlias && alias != nullptr) {
                const int aliasLength = static_cast<int>(std::strlen(alias));
                auto* name = static_cast<char*>(xreallocate(state->name, aliasLength > 0 ? aliasLength : 1));
                if (name == nullptr) {
                    status = AllocError;
                    TraceLogF(TraceFonts, "doOpenFont - alias: alloc error\n");
                    break;
                }
                std::memcpy(name, alias, static_cast<std::size_t>(aliasLength));
                state->name = name;
                state->nameLength = aliasLength;
                state->current = 0;
                if (--aliases == 0) {
                    TraceLogF(TraceFonts, "doOpenFont - alias: breaking\n");
                    unresolvedAlias = true;
                    break;
                }
                continue;
            }
            // The element reported an alias but gave no text, so there is nothing to follow.
            if (status == FontNameAlias) {
                unresolvedAlias = true;
                break;
            }
            // Only an unknown name moves on to the next element. Success or any other failure ends
            // the walk and leaves `current` at the element that answered.
            if (status == BadFontName) {
                ++state->current;
                continue;
            }
            if (status == Suspended) {
                // A client that cannot be put to sleep would never be woken: its open fails.
                if (!state->slept && !PutClientToSleep(client, doOpenFont, state)) {
                    status = AllocError;
                    break;
                }
                // Marks the client as asleep so that a further suspension does not put it to sleep
                // twice and FinishOpen knows to wake it. The state stays allocated, as the work
                // procedure will receive it again.
                state->slept = true;
                TraceLogF(TraceFonts, "doOpenFont - ret true.\n");
                return true;
            }
            break;
        }
        if (state->current >= state->count && status == Successful)
            status = BadFontName;  // every element was asked
        if (status != Successful) {
            // firstTry allows one automatic alias per call, so a name that still fails afterwards
            // reaches the error path.
            if (firstTry && AutoAliasing != 0) {
                firstTry = false;
                auto* stripped = static_cast<char*>(xalloc(state->nameLength + 1));
                if (stripped != nullptr) {
                    int used = 0;
                    // An alias name must be literal, so wildcards are left out: "-*-arial-*"
                    // becomes "--arial-". The extra byte in the buffer holds the zero.
                    for (int i = 0; i < state->nameLength; ++i) {
                        if (state->name[i] != '*' && state->name[i] != '?')
                            stripped[used++] = state->name[i];
                    }
                    stripped[used] = '\0';
                    TraceLogF(TraceFonts, "doOpenFont autoAlias: <%s> for <%s>\n", DefaultFontName, stripped);
                    bool added = false;
                    // The alias goes into the directory of the default font. Its element must be
                    // of the font file type, because only then is privateData a FontDirectory. The
                    // length limit also keeps the casts to 16 bits below exact.
                    if (used > 0 && used <= MaxFontNameLength && DefaultFont != nullptr &&
                        DefaultFont->element != nullptr && DefaultFont->element->type == FontFileType) {
                        // A name aliased before is not added again: repeated opens must not
                        // grow the directory without bound.
                        auto* directory = static_cast<FontDirectory*>(DefaultFont->element->privateData);
                        CopyLatin1Lowered(stripped, stripped, static_cast<std::size_t>(used));
                        // The lookup writes a zero byte at name[length], which is why it gets this
                        // writable buffer with room for one.
                        FontNameRef known{stripped, static_cast<std::int16_t>(used),
                                          static_cast<std::int16_t>(FontFileDashCount(stripped, used))};
                        const FontEntry* existing = std::strpbrk(stripped, "*?") == nullptr
                                                        ? FontFileLookupName(&directory->nonScalable, &known)
                                                        : nullptr;
                        added = existing != nullptr || FontFileAddAlias(directory, stripped, DefaultFontName);
                    }
                    xfree(stripped);
                    if (added) {
                        // The name itself is unchanged: the second walk searches for the original
                        // pattern, now with the alias in place.
                        state->current = 0;
                        continue;
                    }
                }
            }
            TraceLogF(TraceFonts, "doOpenFont - checking err - bad: go to bail\n");
            FinishOpen(client, state, unresolvedAlias || status == FontNameAlias ? BadFontName : status);
            return true;
        }
        break;
    }
    // An element may report success without delivering a font; that counts as an unknown name.
    if (font == nullptr) {
        TraceLogF(TraceFonts, "doOpenFont - checking pfont - bad: go to bail\n");
        FinishOpen(client, state, BadFontName);
        return true;
    }
    if (const char* path = FontFilePathText(font))
        TraceLogF(TraceFonts, "doOpenFont - pfont file opened <%.*s> as <%s>\n", state->nameLength, state->name, path);
    // `current` still points to the element that delivered the font, because the walk does not
    // advance on success.
    if (font->element == nullptr)
        font->element = state->elements[state->current];
    // Only the first reference holds the element and loads the font on the screens. A font that
    // was already open just gains a reference, and dixCloseFont undoes this work when the count
    // returns to zero.
    if (++font->referenceCount == 1) {
        HoldFontPathElement(font->element);
        const int loaded = ScreensLoadFont(font);
        if (loaded < screenTable.screenCount) {
            // Only the screens that took the font are told it goes: the one that refused
            // and those never asked hold nothing of it.
            TraceLogF(TraceFonts, "doOpenFont - close font and bail\n");
            --font->referenceCount;
            CloseUnreferencedFont(font, loaded);
            FinishOpen(client, state, AllocError);
            return true;
        }
    }
    if (!AddResource(state->fontId, ResourceTypeFont, font)) {
        TraceLogF(TraceFonts, "doOpenFont - add resource failed\n");
        FinishOpen(client, state, AllocError);
        return true;
    }
    // Cached under the name the client asked for, not the alias target, so the same request hits
    // next time without resolving aliases. The uncachable font was found in the cache to begin
    // with and is not entered again.
    if (FontNameCache != nullptr && font != state->nonCachable)
        FontLibCacheName(FontNameCache, state->requestedName, state->requestedLength, font);
    FinishOpen(client, state, Successful);
    return true;
}

bool SetDefaultFont(const char* name)
{
    const std::uint32_t id = NewServerFontId();
    TraceLogF(TraceFonts, "SetDefaultFont\n");
    // Success alone does not prove that the font is open, as the search may have failed or been
    // suspended, so the lookup below decides. DefaultFont keeps its old value on failure.
    if (OpenFont(serverClient, id, FontOpenServerFlags, static_cast<int>(std::strlen(name)), name) != Success) {
        TraceLogF(TraceFonts, "SetDefaultFont: OpenFont() failed\n");
        return false;
    }
    auto* font = static_cast<FontRecord*>(LookupResourceByType(id, ResourceTypeFont));
    if (font == nullptr)
        return false;
    DefaultFont = font;
    return true;
}

// The name cache holds every opened font, cachable or not: each leaves it when closed.
int dixCloseFont(void* value, std::uint32_t)
{
    // Called for each resource that goes; the font is closed only when no other reference remains.
    // By then every screen has taken it, hence the full screen count.
    auto* font = static_cast<FontRecord*>(value);
    if (font == nullptr || --font->referenceCount > 0)
        return Success;
    CloseUnreferencedFont(font, screenTable.screenCount);
    return Success;
}

namespace {

// One field whose minimum exceeds its maximum is enough. Attributes are not compared.
bool Inverted(const CharMetrics& minimum, const CharMetrics& maximum)
{
    return minimum.leftSideBearing > maximum.leftSideBearing || minimum.rightSideBearing > maximum.rightSideBearing ||
           minimum.characterWidth > maximum.characterWidth || minimum.ascent > maximum.ascent ||
           minimum.descent > maximum.descent;
}

// Attributes are folded apart from the rest because they are unsigned, while the lambda takes
// signed 16-bit values.
void Widen(const CharMetrics& glyph, CharMetrics* minimum, CharMetrics* maximum)
{
    auto fold = [](std::int16_t value, std::int16_t& low, std::int16_t& high) {
        low = std::min(low, value);
        high = std::max(high, value);
    };
    fold(glyph.leftSideBearing, minimum->leftSideBearing, maximum->leftSideBearing);
    fold(glyph.rightSideBearing, minimum->rightSideBearing, maximum->rightSideBearing);
    fold(glyph.characterWidth, minimum->characterWidth, maximum->characterWidth);
    fold(glyph.ascent, minimum->ascent, maximum->ascent);
    fold(glyph.descent, minimum->descent, maximum->descent);
    minimum->attributes = std::min(minimum->attributes, glyph.attributes);
    maximum->attributes = std::max(maximum->attributes, glyph.attributes);
}

// Start values for Widen: the first glyph replaces both extremes of each field. If no glyph is
// folded in, the pair stays inverted, and Inverted reveals that there was nothing to measure.
constexpr CharMetrics EmptyMinimum{INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX, INT16_MAX, UINT16_MAX};
constexpr CharMetrics EmptyMaximum{INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN, 0};

}  // namespace

// Inverted ink bounds describe no glyph at all, so both are answered as zeros.
void FontReplyBounds(const FontInfoRecord& info, CharMetrics* minimum, CharMetrics* maximum)
{
    *minimum = info.inkMinBounds;
    *maximum = info.inkMaxBounds;
    if (Inverted(*minimum, *maximum))
        *minimum = *maximum = CharMetrics{};
}

// Fills the reply from byte 8 on; the first 8 bytes are left to the caller. The buffer needs 60
// bytes, plus 8 for each property and 12 for each of the `count` characters: two properties and
// three characters take 60 + 16 + 36 = 112 bytes.
void dixQueryFont(FontRecord* font, std::uint8_t* reply, int count)
{
    const FontInfoRecord& info = font->info;
    std::uint8_t* out = reply + 8;
    CharMetrics minimum{};
    CharMetrics maximum{};
    FontReplyBounds(info, &minimum, &maximum);
    // The bounds come first in the layout but are known only after the characters have been
    // walked, so their place is remembered and filled at the end.
    std::uint8_t* bounds = out;
    PutInt16(out, 32, info.firstCol);
    PutInt16(out, 34, info.lastCol);
    PutInt16(out, 36, info.defaultCh);
    PutInt16(out, 38, info.propertyCount);
    out[40] = static_cast<std::uint8_t>(info.drawDirection);
    out[41] = static_cast<std::uint8_t>(info.firstRow);
    out[42] = static_cast<std::uint8_t>(info.lastRow);
    out[43] = info.allExist ? 1 : 0;
    PutInt16(out, 44, info.fontAscent);
    PutInt16(out, 46, info.fontDescent);
    PutCard32(out, 48, static_cast<std::uint32_t>(count));
    out += 52;
    for (int i = 0; i < info.propertyCount; ++i, out += 8) {
        PutCard32(out, 0, static_cast<std::uint32_t>(info.properties[i].name));
        PutCard32(out, 4, static_cast<std::uint32_t>(info.properties[i].value));
    }
    // The bounds of the characters sent are those of the existing ones among them, whatever
    // the font's record says.
    CharMetrics low = EmptyMinimum;
    CharMetrics high = EmptyMaximum;
    int written = 0;
    unsigned char characters[512];
    // Characters are fetched one row at a time, which keeps a request within the fixed buffers: at
    // most 256 characters of two bytes, row first and column second. Both loops stop at `count`,
    // so the reply never outgrows the room announced.
    for (int row = info.firstRow; row <= info.lastRow && written < count; ++row) {
        unsigned long pairs = 0;
        for (int column = info.firstCol; column <= info.lastCol && pairs < 256; ++column) {
            characters[pairs * 2] = static_cast<unsigned char>(row);
            characters[pairs * 2 + 1] = static_cast<unsigned char>(column);
            ++pairs;
        }
        CharMetrics* metrics[256];
        unsigned long got = 0;
        font->GetMetrics(font, pairs, characters, FontEncodingTwoD16Bit, &got, metrics);
        // The font may return fewer metrics than were asked for, so only `got` entries are valid.
        // Characters that do not exist are still sent, to keep the positions, but do not widen the
        // bounds.
        for (unsigned long i = 0; i < got && written < count; ++i, ++written, out += 12) {
            std::memcpy(out, metrics[i], 12);
            if (GlyphExists(metrics[i]))
                Widen(*metrics[i], &low, &high);
        }
    }
    // With no characters written, the bounds from FontReplyBounds stand. If none of those written
    // exists, low and high are still inverted and zeros are sent.
    if (written > 0) {
        minimum = Inverted(low, high) ? CharMetrics{} : low;
        maximum = Inverted(low, high) ? CharMetrics{} : high;
    }
    std::memcpy(bounds, &minimum, 12);
    std::memset(bounds + 12, 0, 4);
    std::memcpy(bounds + 16, &maximum, 12);
    std::memset(bounds + 28, 0, 4);
}

int GetFontGlyphs(FontRecord* font, unsigned long count, unsigned char* characters, int encoding,
                  unsigned long* outCount, GlyphRecord** glyphs)
{
    return font->GetGlyphs(font, count, characters, encoding, outCount, glyphs);
}

// An element without a loading hook has nothing to fetch, which counts as success.
int LoadFontGlyphs(ClientRecord* client, FontRecord* font, int count, int bytesPerCharacter, unsigned char* characters)
{
    FontPathElement* element = font->element;
    if (element == nullptr || FontPathTypeTable == nullptr || FontPathTypeTable[element->type].LoadGlyphs == nullptr)
        return Successful;
    return FontPathTypeTable[element->type].LoadGlyphs(client, font, 0, static_cast<unsigned>(count),
                                                       bytesPerCharacter, characters);
}

// The overall width is the sum of the character widths, as X11 defines it.
void MeasureGlyphs(FontRecord* font, CharMetrics** glyphs, unsigned long count, TextExtents* extents)
{
    // Each glyph is placed at the width summed so far. With widths 10 and 8 and right bearings 9
    // and 7, the right edge is max(9, 10 + 7) = 17 and the width 18. No glyphs give zero extents
    // but keep the font's direction, ascent and descent.
    const FontInfoRecord& info = font->info;
    extents->drawDirection = info.drawDirection;
    extents->fontAscent = info.fontAscent;
    extents->fontDescent = info.fontDescent;
    extents->overallAscent = extents->overallDescent = extents->overallWidth = 0;
    extents->overallLeft = extents->overallRight = 0;
    if (count == 0)
        return;
    const CharMetrics* first = glyphs[0];
    if (GlyphExists(first)) {
        extents->overallAscent = first->ascent;
        extents->overallDescent = first->descent;
        extents->overallLeft = first->leftSideBearing;
        extents->overallRight = first->rightSideBearing;
        extents->overallWidth = first->characterWidth;
    }
    // When all glyphs share one set of metrics and do not overlap, the last one sets the right
    // edge: three glyphs of width 6 and right bearing 5 give 5 + 18 - 6 = 17. The product is taken
    // in 64 bits.
    if (info.constantMetrics && info.noOverlap) {
        const std::int64_t width = static_cast<std::int64_t>(count) * first->characterWidth;
        extents->overallRight = static_cast<std::int32_t>(extents->overallRight + width - first->characterWidth);
        extents->overallWidth = static_cast<std::int32_t>(width);
        return;
    }
    for (unsigned long i = 1; i < count; ++i) {
        const CharMetrics* glyph = glyphs[i];
        if (!GlyphExists(glyph))
            continue;
        extents->overallAscent = std::max<std::int32_t>(extents->overallAscent, glyph->ascent);
        extents->overallDescent = std::max<std::int32_t>(extents->overallDescent, glyph->descent);
        extents->overallLeft =
            std::min<std::int32_t>(extents->overallLeft, extents->overallWidth + glyph->leftSideBearing);
        // Bearings are measured from the glyph's own origin, so both edges must be taken before
        // its width is added.
        extents->overallRight =
            std::max<std::int32_t>(extents->overallRight, extents->overallWidth + glyph->rightSideBearing);
        extents->overallWidth += glyph->characterWidth;
    }
}

// False only when out of memory. `characters` holds two bytes for each character, high byte first.
bool dixQueryTextExtents(FontRecord* font, unsigned long count, unsigned char* characters, TextExtents* extents)
{
    auto** metrics =
        static_cast<CharMetrics**>(xalloc(static_cast<long>(sizeof(CharMetrics*) * (count > 0 ? count : 1))));
    if (metrics == nullptr)
        return false;
    // A font with more than row zero is indexed by row and column, any other by one 16-bit number.
    const int encoding = font->info.lastRow != 0 ? FontEncodingTwoD16Bit : FontEncodingLinear16Bit;
    unsigned long got = 0;
    if (count > 0)
        font->GetMetrics(font, count, characters, encoding, &got, metrics);
    // The default character takes the same two-byte form: 0x2126 becomes 0x21, 0x26.
    unsigned char defaultCharacter[2] = {static_cast<unsigned char>(font->info.defaultCh >> 8),
                                         static_cast<unsigned char>(font->info.defaultCh & 0xFF)};
    CharMetrics* fallback = nullptr;
    unsigned long one = 0;
    font->GetMetrics(font, 1, defaultCharacter, encoding, &one, &fallback);
    // A default character that does not exist replaces nothing; missing characters are then left
    // for MeasureGlyphs to skip.
    if (one == 0 || !GlyphExists(fallback))
        fallback = nullptr;
    // MeasureGlyphs takes its starting extents from the first glyph it gets, so leading glyphs
    // that do not exist are passed over. If none exists, firstReal stays at `got` and the extents
    // come out as zero.
    unsigned long firstReal = got;
    for (unsigned long i = 0; i < got; ++i) {
        if (!GlyphExists(metrics[i]) && fallback != nullptr)
            metrics[i] = fallback;
        if (firstReal == got && GlyphExists(metrics[i]))
            firstReal = i;
    }
    // Clearing the flag for this one call forces the walk glyph by glyph, because the shortcut
    // would give every missing character the width of the first. The font is shared, so the old
    // value must be put back.
    const unsigned constant = font->info.constantMetrics;
    font->info.constantMetrics = 0;
    MeasureGlyphs(font, metrics + firstReal, got - firstReal, extents);
    font->info.constantMetrics = constant;
    xfree(metrics);
    return true;
}
