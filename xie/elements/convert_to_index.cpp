// ConvertToIndex: a grey or red-green-blue image into pixels of a colormap, allocating a
// read-only cell for each distinct colour met until the colormap is full; the cells go to the
// element's ColorList when the photoflo stops.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "server/client.h"
#include "server/protocol/errors.h"
#include "server/protocol/values.h"
#include "server/protocol/wire.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/colormap.h"
#include "xie/elements/element_runtime.h"
#include "xie/elements/pointwise.h"
#include "xie/elements/selectors.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/resources.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/technique_parameters.h"
#include "xie/engine/techniques.h"
#include "xie/engine/xie_extension.h"

namespace {

// Maps source pixels to colormap pixels, calling AllocColor only for colours that a cache or table
// does not yet hold. Init derives the shift, mask and scale of each band, picks one of three
// variants and installs its activate function. Grey and Colour look up and allocate while they
// write lines through EachLine, whereas Channels first reads the whole image, then allocates, then
// writes. The first failed allocation is kept in the state, and colours without a cell get the
// fill value from then on. Reset passes the collected cells on and reports the failure, so it has
// to run before Destroy drops the state.
constexpr std::uint16_t AllocAllTechnique = 2;
// A colour space of more bits than this is looked up through a hash table.
constexpr int DirectCacheBits = 14;

// Grey looks up one value and Colour a triple of values. Channels keeps a table per band and joins
// the three results with OR, which works where a pixel is made of separate red, green and blue bit
// fields.
enum class Variant : std::uint8_t { Grey, Colour, Channels };

// An entry of an open-addressed table. Zero can mark an empty slot because ColourPixel sets bit 48
// in each key, so even black has a key other than 0.
struct HashSlot {
    std::uint64_t key;  // 0: empty
    std::uint32_t pixel;
};

// Lives in the runtime's private area. Init clears it as a whole, and the pointers, counts and
// flags all rely on starting at zero.
struct ConvertToIndexState {
    Variant variant;
    ColormapRecord* colormap;
    std::uint32_t colormapId;
    int clientIndex;
    int allocError;  // the X error of the first failed allocation, or 0
    // Written for a colour that got no cell; 0 when the element has no technique parameters.
    std::uint32_t fill;
    std::uint32_t width;
    int bands;
    int inClass[3];
    int outClass;
    // Low bits dropped from a source value when the band is deeper than the visual's bits per
    // channel.
    std::uint32_t shift[3];
    // Applied after the shift. It bounds each component, so tables of mask + 1 entries can be
    // indexed without a further check.
    std::uint32_t mask[3];
    // 65535 / (levels - 1), which takes the highest level to full intensity.
    float scale[3];
    std::uint32_t offset[3];  // bit offsets in a direct cache index
    std::uint32_t channelMask[3];  // the visual's red, green and blue masks
    // Every allocated pixel, in the order of allocation.
    std::uint32_t* pixels;
    // Entries in use in pixels, against pixelRoom entries allocated.
    std::uint32_t pixelCount;
    std::uint32_t pixelRoom;
    // Grey and direct caches: pixel or -1. Channel tables: a mark, then the channel's bits.
    std::int64_t* cache[3];
    // Entries in each table; AllocateChannels uses it as the end of its walk.
    std::uint32_t cacheSize[3];
    // Stays null unless the colour variant has more than DirectCacheBits index bits; ColourPixel
    // tells the two lookups apart by this pointer.
    HashSlot* hash;
    std::uint32_t hashSize;
    // Counts only colours that got a cell, since a slot is given up again when its allocation
    // fails.
    std::uint32_t hashUsed;
    bool collected;  // the channel walk has seen every line of the three bands
    // Set once the channel tables hold pixel bits instead of marks, so that a later activation
    // does not take those bits for marks.
    bool allocated;
};

ConvertToIndexState* StateOf(XieElement* element)
{
    return static_cast<ConvertToIndexState*>(element->runtime->privateArea);
}

const XieConvertToIndexParameters* ParametersOf(const XieElement* element)
{
    return static_cast<const XieConvertToIndexParameters*>(element->parsedParameters);
}

// Init turns away bit and float outputs, which leaves the default case to quad pixels.
void StoreValue(std::uint8_t* line, std::uint32_t x, int dataClass, std::uint32_t value)
{
    switch (dataClass) {
    case XieClassByte:
        XieWritePixel<std::uint8_t>(line, x, value);
        break;
    case XieClassPair:
        XieWritePixel<std::uint16_t>(line, x, value);
        break;
    default:
        XieWritePixel<std::uint32_t>(line, x, value);
        break;
    }
}

// With a depth of 8 and 6 bits per channel the shift is 2 and the mask 63, so a source value of
// 200 becomes component 50.
std::uint32_t ComponentOf(const ConvertToIndexState& state, int band, std::uint32_t pixel)
{
    return (pixel >> state.shift[band]) & state.mask[band];
}

// With 256 levels the scale is 257, so 128 gives 32896 and 255 gives 65535. The comparison comes
// before the cast because converting a float outside the range of the integer type is undefined.
std::uint16_t Intensity(const ConvertToIndexState& state, int band, std::uint32_t value)
{
    // A value past the band's levels (levels not a power of two) stays at full intensity.
    const float scaled = state.scale[band] * static_cast<float>(value);
    return scaled >= 65535.0f ? std::uint16_t{65535} : static_cast<std::uint16_t>(scaled);
}

// Room grows from 16 to 32, 64 and so on. When growing fails, the old array and its count stay in
// the state, so the cells recorded earlier can still be handed over.
bool AppendPixel(ConvertToIndexState* state, std::uint32_t pixel)
{
    if (state->pixelCount == state->pixelRoom) {
        const std::uint32_t room = std::max<std::uint32_t>(16, state->pixelRoom * 2);
        auto* grown = static_cast<std::uint32_t*>(XieReallocate(state->pixels, std::int64_t{room} * 4));
        if (grown == nullptr)
            return false;
        state->pixels = grown;
        state->pixelRoom = room;
    }
    state->pixels[state->pixelCount++] = pixel;
    return true;
}

// One colour on behalf of the ColorList's client: its pixel, or -1 once the colormap is full
// (the caller then gives the fill value). False with FloAlloc when the pixel list cannot grow;
// the cell is given back then, as nobody would free it.
bool Allocate(XiePhotoflo* flo, XieElement* element, ConvertToIndexState* state, std::uint16_t red,
              std::uint16_t green, std::uint16_t blue, std::int64_t* result)
{
    *result = -1;
    // Once one allocation has failed, no further one is tried, even if cells come free later. This
    // keeps the result from depending on what other clients release during the run.
    if (state->allocError != 0)
        return true;
    std::uint32_t pixel = 0;
    // AllocColor may write the colour it really got through these pointers. They point at this
    // function's own parameters, so the caller's values stay as they were.
    const int status = AllocColor(state->colormap, &red, &green, &blue, &pixel, state->clientIndex);
    if (status != Success) {
        state->allocError = status;
        return true;
    }
    // Each successful call adds an entry, even for a pixel already listed: AllocColor counts a
    // reference for every call that shares a read-only cell, and each reference has to be freed
    // once.
    if (!AppendPixel(state, pixel)) {
        dixFreeColors(state->colormap, state->clientIndex, 1, &pixel, 0);
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    *result = pixel;
    return true;
}

// After a suspension for client data the colormap may have been freed, or the client that
// runs the photoflo may have left.
bool ColormapStillThere(XiePhotoflo* flo, XieElement* element, ConvertToIndexState* state)
{
    XieElementRuntime* runtime = element->runtime;
    // An unchanged suspension count means the colormap has already been checked since the last
    // pause, so the resource lookup is made only after a new one.
    if (runtime->lastSuspensions == flo->runtime->suspensions)
        return true;
    runtime->lastSuspensions = flo->runtime->suspensions;
    ClientRecord* client = flo->executingClient;
    // Comparing the looked-up pointer with the stored one also catches an id that was freed and
    // then given to another colormap.
    if (client != nullptr && client->gone == 0 &&
        LookupResourceByType(state->colormapId, ResourceTypeColormap) == state->colormap)
        return true;
    XieFloResourceError(flo, element, FloColormap, state->colormapId);
    return false;
}

// Linear probing that wraps at the end of the table and returns either the key's slot or the empty
// slot where it belongs. The loop ends only because the table keeps empty slots. For components
// 10, 20 and 30 the start is 190 + 460 + 510 = 1160, modulo the size.
HashSlot* FindSlot(HashSlot* table, std::uint32_t size, std::uint64_t key, const std::uint32_t* v)
{
    std::uint32_t slot = (19 * v[0] + 23 * v[1] + 17 * v[2]) % size;
    while (table[slot].key != 0 && table[slot].key != key)
        slot = slot + 1 == size ? 0 : slot + 1;
    return &table[slot];
}

// Doubles the table, up to 0x10000000 slots. On failure the old table is untouched and still in
// use.
bool GrowHash(ConvertToIndexState* state)
{
    const std::uint64_t size = std::uint64_t{state->hashSize} * 2;
    if (size > 0x10000000)
        return false;
    auto* table = static_cast<HashSlot*>(XieAllocateZeroed(static_cast<std::int64_t>(size * sizeof(HashSlot))));
    if (table == nullptr)
        return false;
    for (std::uint32_t i = 0; i < state->hashSize; ++i) {
        const HashSlot& old = state->hash[i];
        if (old.key == 0)
            continue;
        // The start slot is computed from the components, not from the key, so they are cut out of
        // the key again. The marker in bit 48 falls outside all three fields.
        const std::uint32_t v[3] = {static_cast<std::uint32_t>(old.key & 0xFFFF),
                                    static_cast<std::uint32_t>((old.key >> 16) & 0xFFFF),
                                    static_cast<std::uint32_t>((old.key >> 32) & 0xFFFF)};
        *FindSlot(table, static_cast<std::uint32_t>(size), old.key, v) = old;
    }
    // The old table goes only after its entries have been copied, and pointers to its slots are
    // invalid from here on.
    XieDeallocate(state->hash);
    state->hash = table;
    state->hashSize = static_cast<std::uint32_t>(size);
    return true;
}

// The pixel of a colour of the colour variant; false with a flo error.
bool ColourPixel(XiePhotoflo* flo, XieElement* element, ConvertToIndexState* state, const std::uint32_t* v,
                 std::uint32_t* out)
{
    // Exactly one of these two is set below, and the later steps test them to know which kind of
    // lookup is in use.
    std::int64_t* entry = nullptr;
    HashSlot* slot = nullptr;
    if (state->hash == nullptr) {
        // Each component has its own bit field in the index, and offset[0] is 0. With 4 bits per
        // band the offsets are 0, 4 and 8, so components 3, 5 and 2 give 3 + 80 + 512 = entry 595.
        entry = &state->cache[0][v[0] | v[1] << state->offset[1] | v[2] << state->offset[2]];
        if (*entry >= 0) {
            *out = static_cast<std::uint32_t>(*entry);
            return true;
        }
    } else {
        // Each component keeps 16 bits of its own, so no two colours share a key.
        const std::uint64_t key = std::uint64_t{v[0]} | std::uint64_t{v[1]} << 16 | std::uint64_t{v[2]} << 32 |
                                  std::uint64_t{1} << 48;
        slot = FindSlot(state->hash, state->hashSize, key, v);
        if (slot->key != 0) {
            *out = slot->pixel;
            return true;
        }
        // A new colour met after the failure takes the fill value before it can claim a slot or
        // make the table grow.
        if (state->allocError != 0) {
            *out = state->fill;
            return true;
        }
        // Half full at most: probing stays short and always meets an empty slot.
        if ((state->hashUsed + 1) * 2 > state->hashSize) {
            // With 118 slots the 59th colour still goes in, as 59 * 2 is not above 118; the 60th
            // makes the table grow first.
            if (!GrowHash(state)) {
                XieFloElementError(flo, element, FloAlloc);
                return false;
            }
            // The slot found before pointed into the table that GrowHash freed, so the search is
            // repeated in the new one.
            slot = FindSlot(state->hash, state->hashSize, key, v);
        }
        // The slot is claimed before the allocation, and both ways out without a pixel have to
        // clear it. Otherwise later lookups would find the key and return a pixel that was never
        // set.
        slot->key = key;
    }
    std::int64_t pixel = -1;
    if (!Allocate(flo, element, state, Intensity(*state, 0, v[0]), Intensity(*state, 1, v[1]),
                  Intensity(*state, 2, v[2]), &pixel)) {
        if (slot != nullptr)
            slot->key = 0;
        return false;
    }
    if (pixel < 0) {
        // Clearing the key cannot cut a probe chain: the slot was empty before, and nothing has
        // been inserted since. A direct cache entry simply stays at -1.
        if (slot != nullptr)
            slot->key = 0;
        *out = state->fill;
        return true;
    }
    if (entry != nullptr)
        *entry = pixel;
    if (slot != nullptr) {
        slot->pixel = static_cast<std::uint32_t>(pixel);
        ++state->hashUsed;
    }
    *out = static_cast<std::uint32_t>(pixel);
    return true;
}

// The same intensity goes to red, green and blue. A value without a cell leaves its entry at -1,
// so the next pixel of that value comes here again and Allocate returns at once.
bool GreyPixel(XiePhotoflo* flo, XieElement* element, ConvertToIndexState* state, std::uint32_t v, std::uint32_t* out)
{
    std::int64_t& entry = state->cache[0][v];
    if (entry < 0) {
        const std::uint16_t level = Intensity(*state, 0, v);
        std::int64_t pixel = -1;
        if (!Allocate(flo, element, state, level, level, level, &pixel))
            return false;
        if (pixel < 0) {
            *out = state->fill;
            return true;
        }
        entry = pixel;
    }
    *out = static_cast<std::uint32_t>(entry);
    return true;
}

// The lines at hand of every source band with the output line of the same number.
template <typename Line>
void EachLine(XiePhotoflo* flo, XieElement* element, ConvertToIndexState* state, Line line)
{
    XieElementRuntime* runtime = element->runtime;
    XieBand* out = &runtime->outputs[0];
    XieBand* in[3] = {};
    for (int band = 0; band < state->bands; ++band)
        in[band] = &runtime->receptors[0].bands[band];
    while (!XieFloHasError(flo)) {
        const std::uint8_t* sources[3] = {};
        bool held = true;
        // A line is processed only when all the bands have it. The search stops at the first band
        // that lacks it, and nothing has been advanced by then.
        for (int band = 0; band < state->bands && held; ++band) {
            sources[band] = XieInputLine(flo, runtime, in[band]);
            held = sources[band] != nullptr;
        }
        if (!held)
            break;
        // Band 0 gives the line number for the output, which holds because the bands advance
        // together below.
        out->line = in[0]->line;
        std::uint8_t* to = XieGetLine(flo, runtime, out, true);
        if (to == nullptr || !line(to, sources))
            break;
        // The inputs move on only after the line has been written in full. If no output line was
        // to be had, the same source line is read again next time.
        for (int band = 0; band < state->bands; ++band)
            XieNextInputLine(in[band]);
    }
    out->line = in[0]->line;
    for (int band = 0; band < state->bands; ++band)
        XieReleaseInputStrips(flo, runtime, in[band]);
    if ((runtime->emitting & 1u) != 0)
        XieReleaseOutputStrips(flo, runtime, out);
}

bool ActivateGrey(XiePhotoflo* flo, XieElement* element)
{
    ConvertToIndexState* state = StateOf(element);
    // Checked before the first line because each pixel may call AllocColor on the stored colormap
    // pointer.
    if (!ColormapStillThere(flo, element, state))
        return false;
    EachLine(flo, element, state, [&](std::uint8_t* to, const std::uint8_t* const* sources) {
        for (std::uint32_t x = 0; x < state->width; ++x) {
            std::uint32_t pixel = 0;
            if (!GreyPixel(flo, element, state,
                           ComponentOf(*state, 0, XieReadPixelOfClass(sources[0], x, state->inClass[0])), &pixel))
                return false;
            StoreValue(to, x, state->outClass, pixel);
        }
        return true;
    });
    return !XieFloHasError(flo);
}

bool ActivateColour(XiePhotoflo* flo, XieElement* element)
{
    ConvertToIndexState* state = StateOf(element);
    if (!ColormapStillThere(flo, element, state))
        return false;
    EachLine(flo, element, state, [&](std::uint8_t* to, const std::uint8_t* const* sources) {
        for (std::uint32_t x = 0; x < state->width; ++x) {
            std::uint32_t v[3];
            // The colour is gathered from three separate bands at the same x, each with its own
            // pixel class, shift and mask.
            for (int band = 0; band < 3; ++band)
                v[band] = ComponentOf(*state, band, XieReadPixelOfClass(sources[band], x, state->inClass[band]));
            std::uint32_t pixel = 0;
            if (!ColourPixel(flo, element, state, v, &pixel))
                return false;
            StoreValue(to, x, state->outClass, pixel);
        }
        return true;
    });
    return !XieFloHasError(flo);
}

// Marks the channel values of every line a band holds, keeping the lines for the write.
// True once the band's last line has been seen.
bool CollectBand(XiePhotoflo* flo, XieElementRuntime* runtime, ConvertToIndexState* state, int band)
{
    XieBand* in = &runtime->receptors[0].bands[band];
    for (;;) {
        // Located without letting earlier strips go: the write reads every line again.
        const std::uint8_t* line = in->currentLine != nullptr && in->current != nullptr &&
                                           in->line >= in->currentFirst && in->line < in->currentEnd
                                       ? in->currentLine
                                       : XieLocateLines(flo, runtime, in, 1, false);
        if (line == nullptr)
            break;
        // Only presence matters here, so a value met many times just sets its mark again.
        for (std::uint32_t x = 0; x < state->width; ++x)
            state->cache[band][ComponentOf(*state, band, XieReadPixelOfClass(line, x, state->inClass[band]))] = 1;
        XieNextInputLine(in);
    }
    // The loop stops both at the end of the band and when more data has yet to come; only the
    // first case completes the collection.
    if (XieInputEnded(in))
        return true;
    // One more line is what this band waits for, its earlier lines staying held.
    in->threshold = in->line + 1;
    if (in->amount < in->threshold)
        in->receptor->ready &= static_cast<std::uint8_t>(~(1u << band));
    return false;
}

// Walks the three channel tables together, one colour per step, so that each distinct
// channel value costs at most one allocation.
bool AllocateChannels(XiePhotoflo* flo, XieElement* element, ConvertToIndexState* state)
{
    std::uint32_t at[3] = {};
    bool exhausted[3] = {};
    // Moves a band to its next marked value, or notes that none is left. Entries behind the cursor
    // are not read again, which is what allows the walk to overwrite them.
    auto advance = [&](int band) {
        while (at[band] < state->cacheSize[band] && state->cache[band][at[band]] == 0)
            ++at[band];
        exhausted[band] = at[band] >= state->cacheSize[band];
    };
    // A band that has run out keeps its last value while the others go on. Red values 1, 5, 9 with
    // green 2 and blue 0, 7 give the colours (1, 2, 0), (5, 2, 7) and (9, 2, 7), three allocations
    // in all.
    std::uint32_t component[3] = {};
    for (int band = 0; band < 3; ++band) {
        advance(band);
        if (!exhausted[band])
            component[band] = at[band];
    }
    while (!exhausted[0] || !exhausted[1] || !exhausted[2]) {
        std::int64_t pixel = -1;
        if (!Allocate(flo, element, state, Intensity(*state, 0, component[0]), Intensity(*state, 1, component[1]),
                      Intensity(*state, 2, component[2]), &pixel))
            return false;
        // The fill value is split by the channel masks like a real pixel, so a failed step still
        // leaves usable entries in the tables.
        const std::uint32_t value = pixel < 0 ? state->fill : static_cast<std::uint32_t>(pixel);
        for (int band = 0; band < 3; ++band) {
            if (exhausted[band])
                continue;
            // Here the entry turns from a mark into the channel's part of the pixel, and the
            // cursor leaves it straight away because that part may be 0.
            state->cache[band][at[band]] = value & state->channelMask[band];
            ++at[band];
            advance(band);
            if (!exhausted[band])
                component[band] = at[band];
        }
    }
    return true;
}

bool ActivateChannels(XiePhotoflo* flo, XieElement* element)
{
    XieElementRuntime* runtime = element->runtime;
    ConvertToIndexState* state = StateOf(element);
    if (!state->collected) {
        bool all = true;
        // The call stands before the && so that each band is read in every pass, even when an
        // earlier one is still short of lines.
        for (int band = 0; band < 3; ++band)
            all = CollectBand(flo, runtime, state, band) && all;
        if (!all)
            return !XieFloHasError(flo);
        for (int band = 0; band < 3; ++band) {
            XieBand* in = &runtime->receptors[0].bands[band];
            in->line = 0;
            in->current = nullptr;
            in->currentLine = nullptr;
            in->threshold = 1;
        }
        state->collected = true;
    }
    // The colormap is needed only for this step, as the write below works from the tables alone.
    // The flag is set after success, so the tables are converted once.
    if (!state->allocated) {
        if (!ColormapStillThere(flo, element, state) || !AllocateChannels(flo, element, state))
            return false;
        state->allocated = true;
    }
    EachLine(flo, element, state, [&](std::uint8_t* to, const std::uint8_t* const* sources) {
        for (std::uint32_t x = 0; x < state->width; ++x) {
            std::uint32_t pixel = 0;
            // Red bits 0x5000, green bits 0x0300 and blue bits 0x0012 join to pixel 0x5312.
            for (int band = 0; band < 3; ++band)
                pixel |= static_cast<std::uint32_t>(
                    state->cache[band][ComponentOf(*state, band,
                                                   XieReadPixelOfClass(sources[band], x, state->inClass[band]))]);
            StoreValue(to, x, state->outClass, pixel);
        }
        return true;
    });
    return !XieFloHasError(flo);
}

// Called by a failed Init, by Reset and by Destroy, so one state can pass through more than once.
// Each pointer takes the result of XieDeallocate instead of keeping the old address.
void FreeCaches(ConvertToIndexState* state)
{
    for (std::int64_t*& cache : state->cache)
        cache = static_cast<std::int64_t*>(XieDeallocate(cache));
    state->hash = static_cast<HashSlot*>(XieDeallocate(state->hash));
}

// Counts the bits up to the highest one set, with a minimum of 1: 63 gives 6 and 0 gives 1. The
// test against 32 comes first because shifting a 32-bit value by 32 is undefined.
std::uint32_t BitsFor(std::uint32_t mask)
{
    std::uint32_t bits = 1;
    while (bits < 32 && (mask >> bits) != 0)
        ++bits;
    return bits;
}

// Entries are signed 64-bit numbers so that -1 stays distinct from all 32-bit pixel values.
bool PresetCache(ConvertToIndexState* state, int index, std::uint32_t size, std::int64_t value)
{
    state->cache[index] = static_cast<std::int64_t*>(XieAllocate(std::int64_t{size} * 8));
    if (state->cache[index] == nullptr)
        return false;
    state->cacheSize[index] = size;
    std::fill_n(state->cache[index], size, value);
    return true;
}

bool SetUpVariant(ConvertToIndexState* state, const XieConvertToIndexParameters* parameters)
{
    if (state->variant == Variant::Grey)
        return PresetCache(state, 0, state->mask[0] + 1, -1);
    if (state->variant == Variant::Channels) {
        // Zero means that a channel value has not been seen. If a later band fails, the tables
        // already made are left for Init to free.
        for (int band = 0; band < 3; ++band)
            if (!PresetCache(state, band, state->mask[band] + 1, 0))
                return false;
        return true;
    }
    std::uint32_t total = 0;
    for (int band = 0; band < 3; ++band) {
        state->offset[band] = total;
        total += BitsFor(state->mask[band]);
    }
    // Three bands of 4 bits need 12 bits, a direct table of 4096 entries; three of 5 bits need 15
    // and go to the hash table.
    if (total <= DirectCacheBits)
        return PresetCache(state, 0, std::uint32_t{1} << total, -1);
    // For 256 colormap entries this gives 257 * 59 = 15163 slots, enough for 7581 colours before
    // the first growth. Several colours can share one cell, so there may be more colours than
    // entries.
    state->hashSize = (parameters->entries + 1) * 59;
    state->hash = static_cast<HashSlot*>(XieAllocateZeroed(std::int64_t{state->hashSize} * sizeof(HashSlot)));
    return state->hash != nullptr;
}

bool Create(XiePhotoflo* flo, XieElement* element)
{
    const XieConvertToIndexParameters* parameters = ParametersOf(element);
    const bool allBands = !(parameters->oneBand != 0 && parameters->visualClass == DirectColor);
    return XieCreateElementRuntime(flo, element, sizeof(ConvertToIndexState), false, allBands);
}

bool Init(XiePhotoflo* flo, XieElement* element)
{
    const XieConvertToIndexParameters* parameters = ParametersOf(element);
    ConvertToIndexState* state = StateOf(element);
    std::memset(state, 0, sizeof *state);
    state->colormap = parameters->colormap;
    state->colormapId = GetCard32(element->protocolElement, 8);
    const XieColorList* list = parameters->colorList;
    // Cells belong to the client they are allocated for, and freeing them later has to name the
    // same client.
    state->clientIndex = list != nullptr ? list->clientIndex : flo->executingClient->index;
    const auto* fill = static_cast<const XieAllocAllParameters*>(element->techniqueParameters);
    state->fill = fill != nullptr ? fill->value : 0;
    const XieElementInput& input = element->inputs[0];
    state->bands = input.bandCount == 1 ? 1 : 3;
    state->width = input.formats[0].width;
    state->outClass = XieClassIndex(element->outputFormats[0].dataClass);
    const std::uint32_t bitsPerRgb =
        parameters->visual != nullptr ? static_cast<std::uint32_t>(parameters->visual->bitsPerRgbValue) : 16;
    for (int band = 0; band < state->bands; ++band) {
        const XieBandFormat& format = input.formats[band];
        state->inClass[band] = XieClassIndex(format.dataClass);
        // A depth of 10 with 8 bits per channel gives shift 2, mask 255, 1024 >> 2 = 256 levels
        // and a scale of 257.
        state->shift[band] = format.depth > bitsPerRgb ? format.depth - bitsPerRgb : 0;
        state->mask[band] = (std::uint32_t{1} << (format.depth - state->shift[band])) - 1;
        // At least 2 levels, so that the division below is not by zero.
        const std::uint32_t levels = std::max<std::uint32_t>(format.levels >> state->shift[band], 2);
        state->scale[band] = 65535.0f / static_cast<float>(levels - 1);
        state->channelMask[band] = parameters->masks[band];
    }
    if (state->bands == 1)
        state->variant = Variant::Grey;
    else if (parameters->visualClass == TrueColor || parameters->visualClass == DirectColor)
        state->variant = Variant::Channels;
    else
        state->variant = Variant::Colour;
    // Pixels do not fit a bit band, and the colour variant's colormaps need no quad.
    if (state->outClass == XieClassBit || state->outClass == XieClassFloat ||
        (state->variant == Variant::Colour && state->outClass == XieClassQuad)) {
        XieFloElementError(flo, element, FloImplementation);
        return false;
    }
    if (!SetUpVariant(state, parameters)) {
        // SetUpVariant may have failed after making one or two of the tables.
        FreeCaches(state);
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    // The choice depends on the input format and the visual class, so it is made here and not in
    // the shared operations table.
    element->ops.activate = state->variant == Variant::Grey     ? ActivateGrey
                            : state->variant == Variant::Colour ? ActivateColour
                                                                : ActivateChannels;
    return XieInitReceptors(flo, element, 0, 1) && XieInitEmitter(flo, element, 0, -1);
}

// The allocated cells go to the ColorList (which frees them when it is purged, or the
// photoflo's finish does when the run failed), and the client hears of a full colormap.
void HandOverCells(XiePhotoflo* flo, XieElement* element, ConvertToIndexState* state)
{
    XieColorList* list = ParametersOf(element)->colorList;
    // Without a ColorList nobody would hold the cells after the run, so they go back to the
    // colormap at once.
    if (list == nullptr) {
        if (state->pixelCount != 0)
            dixFreeColors(state->colormap, state->clientIndex, static_cast<int>(state->pixelCount), state->pixels, 0);
        state->pixels = static_cast<std::uint32_t*>(XieDeallocate(state->pixels));
    } else {
        XieColorListTakeCells(list, XieColorListClient(list), list->colormapId, list->colormap, state->pixelCount,
                              state->pixels);
        // The list has taken over the array, so the pointer is dropped without freeing it; Destroy
        // would otherwise release memory that is no longer this element's.
        state->pixels = nullptr;
    }
    const std::uint8_t* e = element->protocolElement;
    // The event needs the request's notify byte, a failed allocation, and a photoflo that neither
    // met an error nor was aborted.
    if (e[6] != 0 && state->allocError != 0 && !XieFloHasError(flo) && (flo->flags & XieFloAborted) == 0) {
        std::uint8_t* event = flo->eventPacket;
        std::memset(event, 0, XiePacketSize);
        event[0] = XieColorAllocEvent;
        PutCard16(event, 16, element->phototag);
        PutCard16(event, 18, XieElementType(element));
        PutCard32(event, 20, list != nullptr ? list->colormapId : state->colormapId);
        PutCard16(event, 24, GetCard16(e, 16));
        PutCard32(event, 28, state->pixelCount);
        XieSendFloEvent(flo);
    }
    // Cleared only now because the event above reports the count.
    state->pixelCount = 0;
    state->pixelRoom = 0;
}

bool Reset(XiePhotoflo* flo, XieElement* element)
{
    // Without a runtime there is no state, so no cells can be waiting to be handed over.
    if (element->runtime != nullptr) {
        ConvertToIndexState* state = StateOf(element);
        HandOverCells(flo, element, state);
        FreeCaches(state);
        XieResetReceptors(element);
        XieResetEmitter(element);
    }
    return true;
}

bool Destroy(XiePhotoflo* flo, XieElement* element)
{
    if (element->runtime != nullptr) {
        ConvertToIndexState* state = StateOf(element);
        FreeCaches(state);
        // This frees the array only, not the cells it lists; those are dealt with in Reset, which
        // has to come first.
        state->pixels = static_cast<std::uint32_t*>(XieDeallocate(state->pixels));
    }
    return XieDestroyElementRuntime(flo, element);
}

// The activate entry is null here and is filled in by Init.
constexpr XieElementOps ConvertToIndexOps{Create, Init, nullptr, nullptr, Reset, Destroy};

}  // namespace

bool XieSelectConvertToIndexRuntime(XiePhotoflo* flo, XieElement* element)
{
    const std::uint16_t technique = GetCard16(element->protocolElement, 16);
    if (technique != AllocAllTechnique) {
        XieFloTechniqueError(flo, element, XieColorAllocGroup, technique, GetCard16(element->protocolElement, 18));
        return false;
    }
    // The table is copied into the element, so Init can set activate for this element without
    // touching the others.
    element->ops = ConvertToIndexOps;
    return true;
}
