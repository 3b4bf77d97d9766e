// Text drawing with glyph loading: the walk over PolyText items and the ImageText string,
// their suspension while an element type fetches glyphs, and their resumption.

#include "windowing/font_text.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "server/client.h"
#include "server/dispatch.h"
#include "server/os/memory.h"
#include "server/os/wait.h"
#include "server/protocol/errors.h"
#include "server/resource.h"
#include "windowing/font.h"
#include "windowing/font_path.h"
#include "windowing/gc.h"
#include "windowing/scratch.h"

namespace {

constexpr int FontShiftBytes = 5;

enum class Walk { NeverSlept, WalkingAhead, Resumed };

void ForgetFontClient(FontRecord* font, ClientRecord* client)
{
    if (font == nullptr || font->element == nullptr || FontPathTypeTable == nullptr)
        return;
    const int type = font->element->type;
    if (type >= 0 && type < FontPathTypeCount && FontPathTypeTable[type].ForgetClient != nullptr)
        FontPathTypeTable[type].ForgetClient(client, font->element);
}

// The drawable the id names still is the one the request was validated for.
bool DrawableStillNamed(std::uint32_t id, DrawableHeader* drawable)
{
    return LookupResourceByClass(id, ResourceClassDrawable) == drawable;
}

int ClampToInt(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::uint32_t FontIdAt(const std::uint8_t* shift)
{
    return (std::uint32_t{shift[1]} << 24) | (std::uint32_t{shift[2]} << 16) | (std::uint32_t{shift[3]} << 8) |
           shift[4];
}

// Gives the GC the font (holding a reference) and brings it up to date for the drawable.
void ChangeFont(GCRecord* gc, FontRecord* font, DrawableHeader* drawable)
{
    void* pointers[1] = {font};
    (void)ApplyGCValues(gc, GCFont, nullptr, GCValuesArePointers, pointers);
    if (drawable != nullptr)
        RevalidateGC(drawable, gc);
}

// A borrowed scratch GC of the client's GC's depth and screen holding the client's values,
// brought up to date for the drawable; null when none can be had.
GCRecord* ScratchCopyOf(GCRecord* gc, DrawableHeader* drawable)
{
    GCRecord* scratch = BorrowScratchGC(gc->depth, gc->screen);
    if (scratch == nullptr)
        return nullptr;
    if (dixCopyGC(gc, scratch, TextScratchCopyMask) != Success) {
        ReturnScratchGC(scratch);
        return nullptr;
    }
    if (drawable != nullptr)
        RevalidateGC(drawable, scratch);
    return scratch;
}

// Gives a scratch GC back without the clip mask and font it took from the client's GC.
void ReleaseScratch(GCRecord* scratch)
{
    const std::uint32_t none = 0;
    (void)dixChangeGCValues(scratch, GCClipMask, &none);
    if (scratch->font != nullptr)
        (void)dixCloseFont(scratch->font, 0);
    scratch->font = nullptr;
    ReturnScratchGC(scratch);
}

// Glyphs for the GC's font; a GC without a font has nothing to load.
int LoadGlyphsFor(ClientRecord* client, GCRecord* gc, int count, int bytesPerCharacter, const std::uint8_t* characters)
{
    if (gc->font == nullptr)
        return Successful;
    return LoadFontGlyphs(client, gc->font, count, bytesPerCharacter, const_cast<std::uint8_t*>(characters));
}

int DrawItem(PolyTextState* state, int count, const std::uint8_t* characters)
{
    // A window may have moved or been covered while the client slept.
    if (state->slept)
        ValidateGCFor(state->drawable, state->gc);
    GCDrawingOps* ops = state->gc->ops;
    if (state->bytesPerCharacter == 1)
        return ops->PolyText8 != nullptr
                   ? ops->PolyText8(state->drawable, state->gc, state->x, state->y, count, characters)
                   : state->x;
    return ops->PolyText16 != nullptr ? ops->PolyText16(state->drawable, state->gc, state->x, state->y, count,
                                                        reinterpret_cast<const std::uint16_t*>(characters))
                                      : state->x;
}

// The state that finishes the request after the client wakes: a copy of this one with its own
// copy of the items from `item` on and a scratch copy of the GC. Null when something could not
// be made; what was made is released.
PolyTextState* SuspendedPolyText(ClientRecord* client, const PolyTextState* state, const std::uint8_t* item)
{
    auto* next = static_cast<PolyTextState*>(xalloc(sizeof(PolyTextState)));
    if (next == nullptr)
        return nullptr;
    *next = *state;
    const std::ptrdiff_t remaining = state->end - item;
    next->ownedItems = static_cast<std::uint8_t*>(xalloc(remaining));
    // Every font shift still ahead takes one reference at most: a shift is 5 bytes.
    next->heldFonts = static_cast<FontRecord**>(
        xalloc(static_cast<std::int64_t>(sizeof(FontRecord*)) * (remaining / FontShiftBytes + 1)));
    GCRecord* scratch = next->ownedItems != nullptr && next->heldFonts != nullptr
                            ? ScratchCopyOf(state->gc, state->drawable)
                            : nullptr;
    if (scratch == nullptr) {
        xfree(next->heldFonts);
        xfree(next->ownedItems);
        xfree(next);
        return nullptr;
    }
    std::memcpy(next->ownedItems, item, static_cast<std::size_t>(remaining));
    next->next = next->ownedItems;
    next->end = next->ownedItems + remaining;
    next->clientGC = state->gc;
    next->gc = scratch;
    next->heldCount = next->heldReleased = 0;
    next->slept = true;
    if (!PutClientToSleep(client, PolyTextStep, next)) {
        ReleaseScratch(scratch);
        xfree(next->heldFonts);
        xfree(next->ownedItems);
        xfree(next);
        return nullptr;
    }
    return next;
}

void FreePolyTextState(PolyTextState* state)
{
    // A walk that ended early (the client left, or an error) still holds references on the
    // fonts of shifts it did not reach.
    for (int i = state->heldReleased; i < state->heldCount; ++i)
        (void)dixCloseFont(state->heldFonts[i], 0);
    ReleaseScratch(state->gc);
    xfree(state->heldFonts);
    xfree(state->ownedItems);
    xfree(state);
}

}  // namespace

int dixPolyText(ClientRecord* client, DrawableHeader* drawable, GCRecord* gc, const std::uint8_t* items,
                const std::uint8_t* end, int x, int y, int requestType, std::uint32_t drawableId)
{
    PolyTextState state{};
    state.client = client;
    state.drawable = drawable;
    state.gc = gc;
    state.next = items;
    state.end = end;
    state.x = x;
    state.y = y;
    state.requestType = requestType;
    state.bytesPerCharacter = requestType == PolyText8Opcode ? 1 : 2;
    state.drawableId = drawableId;
    (void)PolyTextStep(client, &state);
    return Success;
}

bool PolyTextStep(ClientRecord* client, void* closure)
{
    auto* state = static_cast<PolyTextState*>(closure);
    int status = Success;
    Walk walk = state->slept ? Walk::Resumed : Walk::NeverSlept;
    FontRecord* lastFont = nullptr;  // the last font the walk ahead met
    if (client->gone) {
        ForgetFontClient(state->gc->font, client);
        if (!state->slept)
            goto finish;
        // Only what the state holds is let go of from here on.
        state->drawable = nullptr;
    }
    if (state->slept && state->drawable != nullptr && !DrawableStillNamed(state->drawableId, state->drawable)) {
        ForgetFontClient(state->gc->font, client);
        state->drawable = nullptr;
    }
    while (state->end - state->next > 2) {
        const std::uint8_t* item = state->next;
        if (item[0] == TextFontShift) {
            if (state->end - item < FontShiftBytes) {
                status = BadLength;
                goto finish;
            }
            FontRecord* font;
            if (walk == Walk::Resumed) {
                // The font the request named, held since the walk ahead, even if its id has
                // been freed or reused meanwhile.
                font = state->heldReleased < state->heldCount ? state->heldFonts[state->heldReleased++] : nullptr;
            } else {
                const std::uint32_t id = FontIdAt(item);
                font = static_cast<FontRecord*>(LookupResourceByType(id, ResourceTypeFont));
                if (font == nullptr) {
                    client->errorValue = id;
                    state->storedError = BadFont;
                    state->storedBadValue = id;
                    state->end = item;  // nothing after the bad shift runs, now or after waking
                    status = BadFont;
                    goto finish;
                }
            }
            if (walk == Walk::WalkingAhead) {
                ++font->referenceCount;
                state->heldFonts[state->heldCount++] = font;
                lastFont = font;
            } else if (font != nullptr) {
                if (font != state->gc->font && state->drawable != nullptr)
                    ChangeFont(state->gc, font, state->drawable);
                if (walk == Walk::Resumed)
                    (void)dixCloseFont(font, 0);
            }
            state->next = item + FontShiftBytes;
            continue;
        }
        const int count = item[0];
        const std::ptrdiff_t size = 2 + static_cast<std::ptrdiff_t>(count) * state->bytesPerCharacter;
        if (size > state->end - item) {
            status = BadLength;
            goto finish;
        }
        if (walk == Walk::WalkingAhead) {
            state->next = item + size;
            continue;
        }
        const std::uint8_t* characters = item + 2;
        const int load = state->drawable != nullptr
                             ? LoadGlyphsFor(client, state->gc, count, state->bytesPerCharacter, characters)
                             : Successful;
        if (load == Suspended) {
            if (state->slept)
                return true;  // this item is tried again when the client is woken
            PolyTextState* next = SuspendedPolyText(client, state, item);
            if (next == nullptr) {
                status = BadAlloc;
                goto finish;
            }
            // Walk ahead over the copy without drawing, so that the fonts the later shifts
            // name stay alive and the client's GC ends with the request's last font.
            state = next;
            walk = Walk::WalkingAhead;
            lastFont = state->gc->font;
            continue;
        }
        if (load != Successful) {
            status = FontStatusToXError(load);
            goto finish;
        }
        if (state->drawable != nullptr) {
            state->x = ClampToInt(static_cast<long long>(state->x) + static_cast<std::int8_t>(item[1]));
            state->x = DrawItem(state, count, characters);
        }
        state->next = item + size;
    }

finish:
    if (walk == Walk::WalkingAhead) {
        GCRecord* own = state->clientGC;
        if (lastFont != nullptr && lastFont != own->font)
            ChangeFont(own, lastFont, state->drawable);
        state->clientGC = nullptr;  // not touched again: another client may free it meanwhile
        state->next = state->ownedItems;
        return true;
    }
    if (state->storedError != Success)
        status = state->storedError;
    if (status != Success && client != serverClient)
        SendProtocolError(client, state->requestType, 0, status == BadFont ? state->storedBadValue : 0, status);
    if (state->slept) {
        // Everything is let go of first: waking a client that left closes it.
        FreePolyTextState(state);
        WakeSleepingClient(client);
    }
    return true;
}

int dixImageText(ClientRecord* client, DrawableHeader* drawable, GCRecord* gc, int count,
                 const std::uint8_t* characters, int x, int y, int requestType, std::uint32_t drawableId)
{
    ImageTextState state{};
    state.client = client;
    state.drawable = drawable;
    state.gc = gc;
    state.count = count;
    state.characters = characters;
    state.x = x;
    state.y = y;
    state.requestType = requestType;
    state.bytesPerCharacter = requestType == ImageText8Opcode ? 1 : 2;
    state.drawableId = drawableId;
    (void)ImageTextStep(client, &state);
    return Success;
}

bool ImageTextStep(ClientRecord* client, void* closure)
{
    auto* state = static_cast<ImageTextState*>(closure);
    int status = Success;
    if (client->gone || (state->slept && !DrawableStillNamed(state->drawableId, state->drawable))) {
        ForgetFontClient(state->gc->font, client);
    } else {
        const int load = LoadGlyphsFor(client, state->gc, state->count, state->bytesPerCharacter, state->characters);
        if (load == Suspended) {
            if (state->slept)
                return true;
            auto* next = static_cast<ImageTextState*>(xalloc(sizeof(ImageTextState)));
            const std::int64_t bytes = static_cast<std::int64_t>(state->count) * state->bytesPerCharacter;
            std::uint8_t* copy = next != nullptr ? static_cast<std::uint8_t*>(xalloc(bytes > 0 ? bytes : 1)) : nullptr;
            GCRecord* scratch = copy != nullptr ? ScratchCopyOf(state->gc, state->drawable) : nullptr;
            if (scratch != nullptr) {
                *next = *state;
                std::memcpy(copy, state->characters, static_cast<std::size_t>(bytes));
                next->characters = next->ownedCharacters = copy;
                next->gc = scratch;
                next->slept = true;
                if (PutClientToSleep(client, ImageTextStep, next))
                    return true;
                ReleaseScratch(scratch);
            }
            xfree(copy);
            xfree(next);
            status = BadAlloc;
        } else if (load != Successful) {
            status = FontStatusToXError(load);
        } else {
            if (state->slept)
                ValidateGCFor(state->drawable, state->gc);
            GCDrawingOps* ops = state->gc->ops;
            if (state->bytesPerCharacter == 1 && ops->ImageText8 != nullptr)
                ops->ImageText8(state->drawable, state->gc, state->x, state->y, state->count, state->characters);
            else if (state->bytesPerCharacter == 2 && ops->ImageText16 != nullptr)
                ops->ImageText16(state->drawable, state->gc, state->x, state->y, state->count,
                                 reinterpret_cast<const std::uint16_t*>(state->characters));
        }
    }
    if (status != Success && client != serverClient)
        SendProtocolError(client, state->requestType, 0, 0, status);
    if (state->slept) {
        ReleaseScratch(state->gc);
        xfree(state->ownedCharacters);
        xfree(state);
        WakeSleepingClient(client);
    }
    return true;
}
