/*
 * Moves data between the elements of a photoflo as reference-counted strips, linked into the lists
 * of bands. A producer asks for lines of an output band, which adds strips to it; once the band's
 * line has passed a strip, the strip is sent to the consumers' receptors, where the amount held
 * helps decide whether a consumer is scheduled. Consumers read lines in place and release them by
 * moving their band's line on. Strips share a buffer through parent links, and freed headers
 * return to the runtime's cache. XieInstallStripManager has to run first, since a standard strip
 * size of zero turns that cache off.
 */
#include "xie/engine/strip_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "xie/engine/counted_memory.h"
#include "xie/engine/data_manager.h"
#include "xie/engine/flo_manager.h"
#include "xie/engine/xie_extension.h"

namespace {

// Initialised by position, so the functions must stay in the order in which XieStripManagerOps
// declares its members.
XieStripManagerOps StripManager{
    XieGetLines,           XieGetLine,         XieFillLinePointers,    XieLocateLines,    XieReleaseOutputStrips,
    XieReleaseInputStrips, XieForwardStrip,    XieCloneResourceStrips, XieStripIsPrivate, XieCopyBandThrough,
    XieCloseInputBand,     XieCloseOutputBand,
};

XieFloRuntime* RunningRuntime(XiePhotoflo* flo)
{
    // A standard size of zero marks a runtime whose strip manager is not installed; headers are
    // then allocated and freed directly instead of going through the cache.
    if (flo == nullptr || flo->runtime == nullptr || flo->runtime->standardStripSize == 0)
        return nullptr;
    return flo->runtime;
}

// Headers that kept their buffer go to the front and bare ones to the back, so TakeHeader finds
// either kind by looking at one end of the list.
void PushCacheFront(XieFloRuntime* runtime, XieStrip* strip)
{
    strip->previous = nullptr;
    strip->next = runtime->cache.first;
    if (runtime->cache.first != nullptr)
        runtime->cache.first->previous = strip;
    else
        runtime->cache.last = strip;
    runtime->cache.first = strip;
}

void PushCacheBack(XieFloRuntime* runtime, XieStrip* strip)
{
    strip->next = nullptr;
    strip->previous = runtime->cache.last;
    if (runtime->cache.last != nullptr)
        runtime->cache.last->next = strip;
    else
        runtime->cache.first = strip;
    runtime->cache.last = strip;
}

XieStrip* TakeCached(XieFloRuntime* runtime, XieStrip* strip)
{
    XieUnlinkStrip(&runtime->cache, strip);
    return strip;
}

// A header: a bare cached one, a cache-sized one when asked, else a new counted one.
XieStrip* TakeHeader(XiePhotoflo* flo, bool cacheSized)
{
    XieFloRuntime* runtime = RunningRuntime(flo);
    if (runtime != nullptr) {
        // The front header may be bare too, when no buffer is cached; XieAllocStrip then allocates
        // one.
        if (cacheSized && runtime->cache.first != nullptr)
            return TakeCached(runtime, runtime->cache.first);
        // If the last header has a buffer, no bare one is cached, and a new header is allocated
        // below rather than a cached buffer given up.
        if (runtime->cache.last != nullptr && runtime->cache.last->data == nullptr)
            return TakeCached(runtime, runtime->cache.last);
    }
    auto* strip = static_cast<XieStrip*>(XieAllocate(sizeof(XieStrip)));
    if (strip != nullptr) {
        ++XieStripCount;
        // XieAllocStrip looks at data before it resets the header, so a new one must not carry a
        // stray pointer.
        strip->data = nullptr;
    }
    return strip;
}

std::uint8_t Bit(const XieBand* band)
{
    return static_cast<std::uint8_t>(1u << band->band);
}

// A pitch of 0 counts as 1, which makes a line one byte and keeps divisions by the pitch defined.
std::uint32_t PitchOf(const XieBand* band)
{
    return band->pitch == 0 ? 1 : band->pitch;
}

// Points the band at the held strip that holds its current line; null when none does.
std::uint8_t* Locate(XieBand* band)
{
    for (XieStrip* strip = band->strips.first; strip != nullptr; strip = strip->next) {
        if (band->line >= strip->firstLine && band->line < XieStripEnd(strip)) {
            band->current = strip;
            // Lines before firstHeld have been released even if the strip still contains them, so
            // the usable range starts at the later of the two.
            band->currentFirst = std::max(strip->firstLine, band->firstHeld);
            band->currentEnd = static_cast<std::uint32_t>(XieStripEnd(strip));
            band->currentLine = strip->data + std::uint64_t{band->line - strip->firstLine} * PitchOf(band);
            return band->currentLine;
        }
    }
    band->current = nullptr;
    band->currentLine = nullptr;
    return nullptr;
}

// Sets or clears the band's bit in its receptor's ready mask by comparing amount with threshold.
// The largest 32-bit threshold keeps the band from becoming ready whatever it holds, and a band
// without a receptor is left alone.
void UpdateReady(XieBand* band)
{
    if (band->receptor == nullptr)
        return;
    const std::uint8_t bit = Bit(band);
    if (band->threshold != std::numeric_limits<std::uint32_t>::max() && band->amount >= band->threshold)
        band->receptor->ready |= bit;
    else
        band->receptor->ready &= static_cast<std::uint8_t>(~bit);
}

XieElementRuntime* RuntimeOfReceptor(XieElementInput* input)
{
    return input->owner != nullptr ? input->owner->runtime : nullptr;
}

// One consumer's share of a strip; false when the clone could not be had.
bool Deliver(XiePhotoflo* flo, XieElementInput* input, XieElementRuntime* consumer, XieStrip* strip, int bandNumber)
{
    XieReceptor& receptor = consumer->receptors[input->index];
    const auto bit = static_cast<std::uint8_t>(1u << bandNumber);
    // A final strip detaches its band, and a receptor whose last attached band goes is no longer
    // counted in pendingReceptors.
    if (strip->final) {
        receptor.attached &= static_cast<std::uint8_t>(~bit);
        if (receptor.attached == 0)
            --consumer->pendingReceptors;
    }
    XieBand& main = receptor.bands[bandNumber];
    const std::uint8_t before = receptor.ready;
    auto take = [&](XieBand& band) {
        band.final = strip->final;
        band.endHeld = static_cast<std::uint32_t>(XieStripEnd(strip));
        band.amount += static_cast<std::uint32_t>(strip->count);
        UpdateReady(&band);
    };
    take(main);
    // With replication set, the other needed bands count band 0's strip as their own, but the
    // strip itself goes on band 0's list alone.
    if (bandNumber == 0 && receptor.bands[0].replication != 0) {
        for (int b = 1; b < XieMaxBands; ++b) {
            if ((receptor.needed & (1u << b)) != 0)
                take(receptor.bands[b]);
        }
    }
    const auto readyActive = static_cast<std::uint8_t>(receptor.ready & receptor.active);
    // Scheduling is tried when this strip changed the ready mask and the consumer is not queued
    // yet. With allInputs the decision is left to XieElementReady; with allBands it takes the full
    // set: if bits 0, 1 and 2 are needed and active, ready bits 0 and 1 are not enough.
    if (before != receptor.ready && readyActive != 0 && !consumer->queued) {
        std::uint8_t value = 0;
        if (consumer->allInputs)
            value = XieElementReady(flo, consumer);
        else if (!consumer->allBands || readyActive == (receptor.needed & receptor.active))
            value = readyActive;
        if (value != 0)
            XieScheduleRuntime(flo, consumer, value);
    }
    XieStrip* held = strip;
    // A strip has one pair of links and so fits on one list at a time: the first taker gets the
    // strip itself, later ones get clones.
    if (strip->listed) {
        held = XieCloneStrip(flo, strip);
        if (held == nullptr) {
            XieFloElementError(flo, input->owner, FloAlloc);
            return false;
        }
    }
    XieAppendStrip(&main.strips, held);
    ++flo->runtime->stripsMoved;
    return true;
}

}  // namespace

bool XieInstallStripManager(XiePhotoflo* flo)
{
    flo->dataManager = &XieClientDataManager;
    flo->stripManager = &StripManager;
    // The cache is emptied before the size is set, since a cached buffer is reused on the
    // assumption that it has the current standard size.
    XieEmptyStripCache(flo);
    flo->runtime->standardStripSize = XieStandardStripSize;
    flo->runtime->stripsMoved = 0;
    return true;
}

// Reaches the runtime directly, not through RunningRuntime, so it also works while the standard
// size is still zero.
void XieEmptyStripCache(XiePhotoflo* flo)
{
    if (flo->runtime == nullptr)
        return;
    XieStripList& cache = flo->runtime->cache;
    while (cache.first != nullptr) {
        XieStrip* strip = cache.first;
        XieUnlinkStrip(&cache, strip);
        if (strip->data != nullptr) {
            // Cached buffers stay counted in XieStripBytes, so the total goes down here, where
            // they are really freed.
            XieStripBytes -= strip->bufferSize;
            XieDeallocate(strip->data);
        }
        XieDeallocate(strip);
        --XieStripCount;
    }
}

void XieAppendStrip(XieStripList* list, XieStrip* strip)
{
    strip->next = nullptr;
    strip->previous = list->last;
    if (list->last != nullptr)
        list->last->next = strip;
    else
        list->first = strip;
    list->last = strip;
    // The senders read this mark to tell whether a strip was taken and whether the next taker
    // needs a clone.
    strip->listed = 1;
}

// The strip must be on this very list: a null link is read as being the first or last strip, and
// that end of the list is rewritten.
void XieUnlinkStrip(XieStripList* list, XieStrip* strip)
{
    if (strip->previous != nullptr)
        strip->previous->next = strip->next;
    else
        list->first = strip->next;
    if (strip->next != nullptr)
        strip->next->previous = strip->previous;
    else
        list->last = strip->previous;
    strip->next = nullptr;
    strip->previous = nullptr;
    strip->listed = 0;
}

// Makes a strip of count lines with one reference. With allocate false it gets no buffer and is
// marked clientOwned, so that data set by the caller is not freed with the strip. Null comes back
// for a size below 0 or above the 32-bit signed maximum, or when memory runs out.
XieStrip* XieAllocStrip(XiePhotoflo* flo, XieBandFormat* format, std::uint32_t firstLine, std::uint32_t count,
                        std::int64_t size, bool allocate)
{
    if (size < 0 || size > std::numeric_limits<std::int32_t>::max())
        return nullptr;
    XieFloRuntime* runtime = RunningRuntime(flo);
    const bool cacheSized = allocate && runtime != nullptr && size == runtime->standardStripSize;
    XieStrip* strip = TakeHeader(flo, cacheSized);
    if (strip == nullptr)
        return nullptr;
    // Picked up here because the reset below clears the whole header, the buffer pointer included.
    std::uint8_t* kept = cacheSized ? strip->data : nullptr;
    if (!cacheSized && strip->data != nullptr) {
        // A cache-sized header given for another size lets its buffer go.
        XieStripBytes -= strip->bufferSize;
        XieDeallocate(strip->data);
    }
    *strip = XieStrip{};
    strip->format = format;
    strip->referenceCount = 1;
    strip->clientOwned = allocate ? 0 : 1;
    strip->canonical = format != nullptr && format->dataClass < XieCanonicalClassLimit ? 1 : 0;
    strip->cacheSized = cacheSized ? 1 : 0;
    strip->firstLine = firstLine;
    strip->lastLine = firstLine + count - 1;
    strip->count = static_cast<std::int32_t>(count);
    strip->bufferSize = static_cast<std::int32_t>(size);
    strip->data = kept;
    if (allocate && size != 0 && strip->data == nullptr) {
        // A new buffer is zeroed, but one from the cache keeps its old bytes, so a producer cannot
        // count on finding zeros.
        strip->data = static_cast<std::uint8_t*>(XieAllocateZeroed(size));
        if (strip->data == nullptr) {
            strip->cacheSized = 0;
            return XieFreeStrip(flo, strip);
        }
        XieStripBytes += static_cast<std::int32_t>(size);
    }
    return strip;
}

// Gives a second header over the same buffer, with links, line range and format of its own. It
// holds a reference on the strip it was made from, which keeps the buffer in place until the clone
// is freed.
XieStrip* XieCloneStrip(XiePhotoflo* flo, XieStrip* strip)
{
    // A bare header is asked for because the assignment below overwrites data and would lose a
    // cached buffer.
    XieStrip* clone = TakeHeader(flo, false);
    if (clone == nullptr)
        return nullptr;
    *clone = *strip;
    clone->next = nullptr;
    clone->previous = nullptr;
    clone->listed = 0;
    clone->parent = strip;
    clone->referenceCount = 1;
    ++strip->referenceCount;
    return clone;
}

// Drops one reference. If it was the last, the header goes to the cache, or to the allocator when
// the cache is off, and the loop goes on to the parent, on which the clone held a reference.
// Freeing the last clone of a strip that its list has already given up thus releases both. The
// null result lets a caller free and return in one statement.
std::nullptr_t XieFreeStrip(XiePhotoflo* flo, XieStrip* strip)
{
    XieFloRuntime* runtime = RunningRuntime(flo);
    while (strip != nullptr) {
        if (--strip->referenceCount > 0)
            return nullptr;
        XieStrip* parent = strip->parent;
        // A clone's data belongs to its topmost parent and a clientOwned strip's to someone else,
        // so the pointer is dropped without a deallocation.
        if (parent != nullptr || strip->clientOwned) {
            strip->data = nullptr;
        } else if (strip->data != nullptr && !(runtime != nullptr && strip->cacheSized)) {
            XieStripBytes -= strip->bufferSize;
            strip->data = static_cast<std::uint8_t*>(XieDeallocate(strip->data));
        }
        if (runtime != nullptr) {
            strip->referenceCount = 1;
            strip->parent = nullptr;
            strip->listed = 0;
            if (strip->data != nullptr)
                PushCacheFront(runtime, strip);
            else
                PushCacheBack(runtime, strip);
        } else {
            XieDeallocate(strip);
            --XieStripCount;
        }
        strip = parent;
    }
    return nullptr;
}

// Hands a strip to the readers of this element's output: an export element collects it in its own
// outputStrips, any other walks its consumers. The result joins the scheduled bits of those
// consumers, from which XieReleaseOutputStrips learns that one of them is scheduled. The strip is
// not freed here, even if nobody takes it.
std::uint8_t XieSendStrip(XiePhotoflo* flo, XieElementRuntime* runtime, XieStrip* strip)
{
    XieElement* element = runtime->element;
    // A strip without a format travels as band 0.
    const int bandNumber = strip->format != nullptr ? strip->format->band % XieMaxBands : 0;
    const auto bit = static_cast<std::uint8_t>(1u << bandNumber);
    if ((element->flags & XieElementExport) != 0) {
        XieStrip* held = strip;
        if (strip->listed) {
            held = XieCloneStrip(flo, strip);
            if (held == nullptr) {
                XieFloElementError(flo, element, FloAlloc);
                return 0;
            }
        }
        element->exportBandsWithData |= bit;
        XieAppendStrip(&element->outputStrips[bandNumber], held);
        ++flo->runtime->stripsMoved;
        return 0;
    }
    std::uint8_t result = 0;
    for (XieElementInput* input = element->consumers; input != nullptr; input = input->nextConsumer) {
        XieElementRuntime* consumer = RuntimeOfReceptor(input);
        if (consumer == nullptr || input->index >= input->owner->inputCount)
            continue;
        if (strip->format != nullptr && input->formats[bandNumber].dataClass != strip->format->dataClass)
            continue;
        XieReceptor& receptor = consumer->receptors[input->index];
        // A bypassed band goes past the consumer to that element's own consumers. This is tested
        // before attached because XieCopyBandThrough can leave the band detached as well as
        // bypassed.
        if ((receptor.bypass & bit) != 0)
            XieSendStrip(flo, consumer, strip);
        else if ((receptor.attached & bit) != 0)
            Deliver(flo, input, consumer, strip, bandNumber);
        result |= consumer->scheduled;
    }
    return result;
}

std::uint8_t XieSendOrFreeStrip(XiePhotoflo* flo, XieElementRuntime* runtime, XieStrip* strip)
{
    const std::uint8_t result = XieSendStrip(flo, runtime, strip);
    // Still unlisted after the send means that nobody took the strip; a listed one belongs to the
    // list it is on and must not be freed here.
    if (!strip->listed)
        XieFreeStrip(flo, strip);
    return result;
}

// Uses up the strip whether it succeeds or fails. For an import from the client the bytes are
// repacked into strips of the standard size, with outputStrips holding the one being filled: at a
// standard size of 100, a final strip of 250 bytes goes out as 100, 100 and 50, the last marked
// final. Strips of other elements are passed on as they are.
bool XieReblockStrip(XiePhotoflo* flo, XieElementRuntime* runtime, XieStrip* strip)
{
    XieElement* element = runtime->element;
    if ((element->flags & XieElementImportFromClient) == 0) {
        XieSendOrFreeStrip(flo, runtime, strip);
        return true;
    }
    const int bandNumber = strip->format != nullptr ? strip->format->band % XieMaxBands : 0;
    XieStripList& collected = element->outputStrips[bandNumber];
    const std::uint64_t end = XieStripEnd(strip);
    std::uint64_t position = strip->firstLine;
    // Bytes collected earlier are skipped: if the collected strip ends at 80 and the new one
    // starts at 60, copying begins at 80.
    if (collected.last != nullptr)
        position = std::max(position, XieStripEnd(collected.last));
    const bool final = strip->final != 0;
    const std::int32_t standard = flo->runtime->standardStripSize;
    bool sentFinal = false;
    auto sendCollected = [&](bool last) {
        sentFinal = sentFinal || last;
        XieStrip* out = collected.last;
        // Taken off the collecting list first, so that it counts as unlisted and the first
        // consumer can have it without a clone.
        XieUnlinkStrip(&collected, out);
        out->final = last ? 1 : 0;
        out->canonical = strip->canonical;
        XieSendOrFreeStrip(flo, runtime, out);
    };
    auto newCollected = [&]() {
        XieStrip* fresh = XieAllocStrip(flo, strip->format, static_cast<std::uint32_t>(position), 0, standard, true);
        if (fresh == nullptr)
            return false;
        XieAppendStrip(&collected, fresh);
        return true;
    };
    while (position < end) {
        if (collected.last == nullptr || collected.last->count >= collected.last->bufferSize) {
            if (!newCollected()) {
                XieFreeStrip(flo, strip);
                XieFloElementError(flo, element, FloAlloc);
                return false;
            }
        }
        XieStrip* into = collected.last;
        const std::uint64_t room = static_cast<std::uint64_t>(into->bufferSize - into->count);
        const std::uint64_t n = std::min(room, end - position);
        std::memcpy(into->data + into->count, strip->data + (position - strip->firstLine), n);
        into->count += static_cast<std::int32_t>(n);
        into->lastLine = into->firstLine + static_cast<std::uint32_t>(into->count) - 1;
        position += n;
        // The final mark goes with the strip that receives the last byte, whether that strip is
        // full or not.
        const bool lastBytes = final && position == end;
        if (into->count >= into->bufferSize || lastBytes)
            sendCollected(lastBytes);
    }
    // A final strip with nothing left to copy still ends the band: what was collected goes
    // out final, an empty strip when nothing was.
    if (final && !sentFinal) {
        if (collected.last == nullptr && !newCollected()) {
            XieFreeStrip(flo, strip);
            XieFloElementError(flo, element, FloAlloc);
            return false;
        }
        sendCollected(true);
    }
    XieFreeStrip(flo, strip);
    return true;
}

// Lets an output band write over its input: gives a clone of the input strip that holds the
// output's current line. Null means that there is no in-place source, that the line is not held or
// that the buffer may not be overwritten; XieGetLine then allocates a strip.
XieStrip* XieReuseInputStrip(XiePhotoflo* flo, XieElementRuntime*, XieBand* band)
{
    XieBand* source = band->inPlace;
    if (source == nullptr)
        return nullptr;
    for (XieStrip* strip = source->strips.first; strip != nullptr; strip = strip->next) {
        if (band->line < strip->firstLine || band->line >= XieStripEnd(strip))
            continue;
        if (strip->data == nullptr || strip->clientOwned)
            return nullptr;
        const XieStrip* owner = strip;
        while (owner->parent != nullptr) {
            if (owner->referenceCount != 1)
                return nullptr;
            owner = owner->parent;
        }
        // The owner of the buffer may have one reference and no more. The clone returned raises
        // the count of the strip it is made from to 2, so a second request for that strip gives
        // null.
        if (owner->referenceCount >= 2 || owner->clientOwned)
            return nullptr;
        return XieCloneStrip(flo, strip);
    }
    return nullptr;
}

// Makes n lines from the band's current one contiguous in a single strip. It keeps the strip if
// its buffer is private and large enough, else starts a new one, and then draws on the strips that
// follow. Offsets are used as bytes without the pitch, so a line here is one byte.
XieStrip* XieJoinLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, XieStrip* strip, std::uint32_t n)
{
    const std::uint32_t current = band->line;
    XieStripList& list = band->strips;
    const std::int32_t standard = flo->runtime->standardStripSize > 0 ? flo->runtime->standardStripSize : 1;
    XieStrip* into = strip;
    const std::uint64_t offset = current - strip->firstLine;
    // Joining in place writes behind the strip's own lines, which must not happen while another
    // header shares the buffer.
    const bool privateBuffer = strip->data != nullptr && !strip->clientOwned && strip->parent == nullptr &&
                               strip->referenceCount == 1;
    if (!privateBuffer || offset + n > static_cast<std::uint64_t>(strip->bufferSize)) {
        // Rounded up to a multiple of the standard size: at a standard of 100, 150 lines get a
        // buffer of 200.
        const std::int64_t size = (std::int64_t{n} + standard - 1) / standard * standard;
        into = XieAllocStrip(flo, strip->format, current, 0, size, true);
        if (into == nullptr) {
            XieFloElementError(flo, runtime->element, FloAlloc);
            return nullptr;
        }
        const std::uint64_t moved = XieStripEnd(strip) - current;
        std::memcpy(into->data, strip->data + offset, moved);
        into->count = static_cast<std::int32_t>(moved);
        into->lastLine = current + static_cast<std::uint32_t>(moved) - 1;
        // Inserted after the old strip, which keeps what lies before the position.
        into->previous = strip;
        into->next = strip->next;
        if (strip->next != nullptr)
            strip->next->previous = into;
        else
            list.last = into;
        strip->next = into;
        into->listed = 1;
        strip->count -= static_cast<std::int32_t>(moved);
        strip->lastLine = current - 1;
        // An emptied strip hands on its final mark before it goes, and the band must not keep
        // pointing at it.
        if (strip->count == 0) {
            into->final = strip->final;
            if (band->current == strip)
                band->current = nullptr;
            XieUnlinkStrip(&list, strip);
            XieFreeStrip(flo, strip);
        }
    }
    std::uint64_t added = 0;
    // A private strip kept in place may hold bytes before the current one.
    const std::uint64_t reach = std::uint64_t{current - into->firstLine} + n;
    while (static_cast<std::uint32_t>(into->count) < reach && into->next != nullptr) {
        XieStrip* next = into->next;
        const std::uint64_t want = reach - static_cast<std::uint32_t>(into->count);
        const std::uint64_t take = std::min<std::uint64_t>(want, static_cast<std::uint32_t>(next->count));
        std::memcpy(into->data + into->count, next->data, take);
        into->count += static_cast<std::int32_t>(take);
        into->lastLine = into->firstLine + static_cast<std::uint32_t>(into->count) - 1;
        if (take == static_cast<std::uint32_t>(next->count)) {
            // The strip used up may have been the band's last, so its final mark moves over.
            into->final = next->final;
            XieUnlinkStrip(&list, next);
            XieFreeStrip(flo, next);
        } else {
            // The rest of the next strip goes on as a clone starting past what was taken: its
            // data pointer may move, the owner's may not.
            XieStrip* rest = XieCloneStrip(flo, next);
            if (rest == nullptr) {
                XieFloElementError(flo, runtime->element, FloAlloc);
                return nullptr;
            }
            rest->data += take;
            rest->firstLine += static_cast<std::uint32_t>(take);
            rest->count -= static_cast<std::int32_t>(take);
            rest->previous = next->previous;
            rest->next = next->next;
            if (next->previous != nullptr)
                next->previous->next = rest;
            if (next->next != nullptr)
                next->next->previous = rest;
            else
                list.last = rest;
            rest->listed = 1;
            next->next = nullptr;
            next->previous = nullptr;
            next->listed = 0;
            // Gives up the list's reference; rest holds one of its own, so the shared buffer
            // stays.
            XieFreeStrip(flo, next);
        }
        added += take;
    }
    if (!band->isReceptor) {
        const std::uint64_t covered = std::uint64_t{current} + n;
        if (covered > band->endHeld) {
            band->amount += static_cast<std::uint32_t>(covered - band->endHeld);
            band->endHeld = static_cast<std::uint32_t>(covered);
        }
        into->count = static_cast<std::int32_t>(n);
        into->lastLine = current + n - 1;
    }
    (void)added;
    return into;
}

// Gives a pointer to n contiguous lines at the band's current one, with a line taken as one byte
// when strips are sized. An output band grows to hold them. Null means that n is 0, that input
// lines are not held, that memory ran out or, with purge, that the release left a consumer
// scheduled.
std::uint8_t* XieGetLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, std::uint32_t n, bool purge)
{
    if (n == 0)
        return nullptr;
    if (band->isReceptor)
        return XieLocateLines(flo, runtime, band, n, purge);
    const std::uint64_t want = std::uint64_t{band->line} + n;
    XieStrip* last = band->strips.last;
    const bool extends = last != nullptr && last->data != nullptr && !last->clientOwned &&
                         band->line >= last->firstLine &&
                         want <= std::uint64_t{last->firstLine} + static_cast<std::uint32_t>(last->bufferSize);
    if (purge && !extends && XieReleaseOutputStrips(flo, runtime, band))
        return nullptr;
    if (want <= band->endHeld && band->line >= band->firstHeld)
        return XieLocateLines(flo, runtime, band, n, false);
    // Read again, because the release may have taken the last strip off the list.
    last = band->strips.last;
    if (last != nullptr && last->data != nullptr && !last->clientOwned && band->line >= last->firstLine &&
        want <= std::uint64_t{last->firstLine} + static_cast<std::uint32_t>(last->bufferSize)) {
        // Has to come before count changes, while XieStripEnd still gives the old end.
        band->amount += static_cast<std::uint32_t>(want - XieStripEnd(last));
        last->count = static_cast<std::int32_t>(want - last->firstLine);
        last->lastLine = static_cast<std::uint32_t>(want - 1);
        band->endHeld = static_cast<std::uint32_t>(want);
    } else {
        const std::uint32_t from = band->endHeld;
        const std::int32_t standard = flo->runtime->standardStripSize > 0 ? flo->runtime->standardStripSize : 1;
        const std::uint64_t bytes = want - from;
        const std::int64_t size =
            static_cast<std::int64_t>((bytes + static_cast<std::uint64_t>(standard) - 1) / standard * standard);
        XieStrip* strip = XieAllocStrip(flo, band->format, from, static_cast<std::uint32_t>(bytes), size, true);
        if (strip == nullptr) {
            XieFloElementError(flo, runtime->element, FloAlloc);
            return nullptr;
        }
        XieAppendStrip(&band->strips, strip);
        band->amount += static_cast<std::uint32_t>(bytes);
        band->endHeld = static_cast<std::uint32_t>(want);
        if (band->line < from)
            return XieLocateLines(flo, runtime, band, n, false);
    }
    return Locate(band);
}

// Gives one line, adding strips to an output band until the line is held. The lines of a new strip
// count in amount and endHeld at once, before the producer has written them.
std::uint8_t* XieGetLine(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, bool purge)
{
    if (band->isReceptor)
        return XieLocateLines(flo, runtime, band, 1, purge);
    // Releasing waits until the first strip is wholly behind the line. It also runs when no strip
    // is left, since that is how a final band gets closed.
    if (purge && (band->strips.first == nullptr || XieStripEnd(band->strips.first) <= band->line) &&
        XieReleaseOutputStrips(flo, runtime, band))
        return nullptr;
    if (band->line >= band->firstHeld && band->line < band->endHeld)
        return Locate(band);
    const std::uint32_t height = band->format != nullptr ? band->format->height : 0;
    if (band->line >= height)
        return nullptr;
    const std::uint32_t pitch = PitchOf(band);
    const std::int32_t standard = flo->runtime->standardStripSize > 0 ? flo->runtime->standardStripSize : 1;
    while (band->endHeld <= band->line) {
        XieStrip* strip = XieReuseInputStrip(flo, runtime, band);
        if (strip == nullptr) {
            // At a standard size of 100, a pitch of 30 puts 3 lines in a strip, and a pitch of 150
            // puts 1 line in a buffer of 150. The last strip is cut to the lines left before the
            // height.
            std::uint32_t lines = pitch > static_cast<std::uint32_t>(standard) ? 1 : standard / pitch;
            lines = std::min(lines, height - band->endHeld);
            const std::int64_t size = pitch > static_cast<std::uint32_t>(standard) ? std::int64_t{pitch} : standard;
            strip = XieAllocStrip(flo, band->format, band->endHeld, lines, size, true);
            if (strip == nullptr) {
                XieFloElementError(flo, runtime->element, FloAlloc);
                return nullptr;
            }
        } else {
            // The clone carries the input's format, by which XieSendStrip would pick the band and
            // match the data class.
            strip->format = band->format;
        }
        if (XieStripEnd(strip) >= height) {
            strip->final = 1;
            band->final = 1;
        }
        XieAppendStrip(&band->strips, strip);
        band->amount += static_cast<std::uint32_t>(strip->count);
        band->endHeld = static_cast<std::uint32_t>(XieStripEnd(strip));
        // A strip without lines would leave endHeld where it was and the loop would not end.
        if (strip->count <= 0)
            break;
    }
    return Locate(band);
}

// Stores pointers to count consecutive lines in linePointers from index on. The lines may lie in
// different strips, as nothing is joined. On success the band stands at firstLine.
bool XieFillLinePointers(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, std::uint32_t index,
                         std::uint32_t firstLine, std::uint32_t count, bool purge)
{
    if (count == 0 || std::uint64_t{index} + count > band->linePointerCount)
        return false;
    const std::uint32_t lastLine = firstLine + count - 1;
    // The last line is fetched first so that an output band gets strips for the whole window.
    // Purge stays off here, because a release at this position would send away strips that hold
    // earlier lines of the window.
    band->line = lastLine;
    std::uint8_t* last = band->isReceptor ? XieLocateLines(flo, runtime, band, 1, false)
                                          : XieGetLine(flo, runtime, band, false);
    if (last == nullptr)
        return false;
    band->line = firstLine;
    std::uint8_t* first = band->isReceptor ? XieLocateLines(flo, runtime, band, 1, false)
                                           : XieGetLine(flo, runtime, band, purge);
    if (first == nullptr)
        return false;
    XieStrip* strip = band->current;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t line = firstLine + i;
        while (strip != nullptr && line >= XieStripEnd(strip))
            strip = strip->next;
        if (strip == nullptr)
            return false;
        band->linePointers[index + i] = strip->data + std::uint64_t{line - strip->firstLine} * PitchOf(band);
    }
    band->line = firstLine;
    Locate(band);
    return true;
}

// Works on lines already held and adds none. Null means that n is 0, that part of the range is not
// held or that a join failed.
std::uint8_t* XieLocateLines(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, std::uint32_t n, bool purge)
{
    if (purge)
        XieReleaseInputStrips(flo, runtime, band);
    if (n == 0 || band->line < band->firstHeld || std::uint64_t{band->line} + n > band->endHeld)
        return nullptr;
    std::uint8_t* at = Locate(band);
    if (at == nullptr)
        return nullptr;
    if (std::uint64_t{band->line} + n > XieStripEnd(band->current)) {
        XieStrip* joined = XieJoinLines(flo, runtime, band, band->current, n);
        if (joined == nullptr)
            return nullptr;
        // The join may have moved the bytes to another buffer, so the pointer found before it no
        // longer serves.
        return Locate(band);
    }
    return at;
}

bool XieReleaseOutputStrips(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    std::uint8_t result = 0;
    const std::uint8_t bit = Bit(band);
    while (band->strips.first != nullptr && XieStripEnd(band->strips.first) <= band->line) {
        XieStrip* strip = band->strips.first;
        XieUnlinkStrip(&band->strips, strip);
        band->amount -= std::min(band->amount, static_cast<std::uint32_t>(strip->count));
        band->firstHeld = static_cast<std::uint32_t>(XieStripEnd(strip));
        if (band->current == strip) {
            band->current = nullptr;
            band->currentLine = nullptr;
        }
        if ((runtime->emitting & bit) != 0)
            result |= XieSendStrip(flo, runtime, strip);
        if (!strip->listed)
            XieFreeStrip(flo, strip);
    }
    if (band->strips.first == nullptr) {
        band->current = nullptr;
        band->currentLine = nullptr;
        // Closing waits for the list to empty, because once the emitting bit is cleared strips are
        // freed here instead of sent.
        if (band->final && (runtime->emitting & bit) != 0)
            XieCloseOutputBand(flo, runtime, band);
    }
    return result != 0;
}

// Gives up input before the current line. Strips wholly behind it are freed or, if the receptor's
// passOn bit is set, sent on to this element's own consumers.
void XieReleaseInputStrips(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    XieReceptor* receptor = band->receptor;
    const std::uint8_t bit = Bit(band);
    while (band->strips.first != nullptr && XieStripEnd(band->strips.first) <= band->line) {
        XieStrip* strip = band->strips.first;
        XieUnlinkStrip(&band->strips, strip);
        if (band->current == strip)
            band->current = nullptr;
        if (receptor != nullptr && (receptor->passOn & bit) != 0)
            XieReblockStrip(flo, runtime, strip);
        else
            XieFreeStrip(flo, strip);
    }
    if (band->line > band->firstHeld) {
        band->amount -= std::min(band->amount, band->line - band->firstHeld);
        band->firstHeld = band->line;
    }
    UpdateReady(band);
    if (band->final && band->strips.first == nullptr && receptor != nullptr) {
        // The band is used up. Out of needed, it ends the loop in XieCopyBandThrough and is passed
        // over when XieCloseOutputBand closes the inputs.
        receptor->needed &= static_cast<std::uint8_t>(~bit);
        receptor->active &= static_cast<std::uint8_t>(~bit);
    }
    if (band->current != nullptr && band->line < band->currentEnd)
        Locate(band);
    else {
        band->current = nullptr;
        band->currentLine = nullptr;
    }
}

// Sends on a clone, so the caller keeps its strip and the clone can carry the output band's
// format. A band that no longer emits counts as success.
bool XieForwardStrip(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, XieStrip* strip)
{
    if ((runtime->emitting & Bit(band)) == 0)
        return true;
    XieStrip* clone = XieCloneStrip(flo, strip);
    if (clone == nullptr) {
        XieFloElementError(flo, runtime->element, FloAlloc);
        return false;
    }
    clone->format = band->format;
    XieSendOrFreeStrip(flo, runtime, clone);
    band->final = strip->final;
    if (band->final)
        XieCloseOutputBand(flo, runtime, band);
    return true;
}

// Loads a resource's strips into the band as clones, which leaves the resource's own list
// untouched and holds a reference on its strips for as long as the clones last.
bool XieCloneResourceStrips(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, const XieStripList* list)
{
    for (XieStrip* strip = list->first; strip != nullptr; strip = strip->next) {
        XieStrip* clone = XieCloneStrip(flo, strip);
        if (clone == nullptr) {
            XieFloElementError(flo, runtime->element, FloAlloc);
            return false;
        }
        clone->format = band->format;
        XieAppendStrip(&band->strips, clone);
        band->amount += static_cast<std::uint32_t>(strip->count);
    }
    // A resource with no strips gives a band that is final and holds nothing.
    band->final = list->last != nullptr ? list->last->final : 1;
    if (list->last != nullptr)
        band->endHeld = static_cast<std::uint32_t>(XieStripEnd(list->last));
    XieReceptor& first = runtime->receptors[0];
    const std::uint8_t bit = Bit(band);
    // The data is complete, so the band stops being waited for, just as a final strip does in
    // Deliver.
    if ((first.attached & bit) != 0) {
        first.attached &= static_cast<std::uint8_t>(~bit);
        if (first.attached == 0)
            --runtime->pendingReceptors;
    }
    UpdateReady(band);
    return true;
}

// Tells whether the buffer has no other user, by asking for a single reference on the strip and on
// its parents. A parent that is still on a list has the list's reference and the clone's, 2
// together, and fails the test.
bool XieStripIsPrivate(XiePhotoflo*, XieElementRuntime*, const XieStrip* strip)
{
    if (strip->data == nullptr || strip->clientOwned)
        return false;
    for (const XieStrip* at = strip; at != nullptr; at = at->parent) {
        if (at->referenceCount != 1)
            return false;
    }
    return true;
}

// Copies the lines that the input holds to the output, then marks the band as bypassed, so that
// XieSendStrip takes later strips straight to this element's consumers.
void XieCopyBandThrough(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    XieReceptor* receptor = band->receptor;
    const std::uint8_t bit = Bit(band);
    XieBand* out = &runtime->outputs[band->band];
    while ((receptor->needed & bit) != 0) {
        std::uint8_t* in = XieLocateLines(flo, runtime, band, 1, false);
        if (in == nullptr)
            break;
        out->line = band->line;
        std::uint8_t* to = XieGetLine(flo, runtime, out, false);
        if (to == nullptr)
            break;
        // An output that reuses its input strip can give the same address, and then there is
        // nothing to copy. Otherwise the smaller pitch keeps the copy within both lines.
        if (to != in)
            std::memcpy(to, in, std::min(PitchOf(out), PitchOf(band)));
        ++band->line;
        XieReleaseInputStrips(flo, runtime, band);
    }
    // The output ends where the copy did: the line copied last is kept.
    out->line = band->line;
    if (out->strips.last != nullptr && XieStripEnd(out->strips.last) > out->line) {
        XieStrip* last = out->strips.last;
        const std::uint32_t keep = out->line > last->firstLine ? out->line - last->firstLine : 0;
        out->amount -= std::min(out->amount, static_cast<std::uint32_t>(last->count) - keep);
        out->endHeld = out->line;
        if (keep == 0) {
            if (out->current == last) {
                out->current = nullptr;
                out->currentLine = nullptr;
            }
            XieUnlinkStrip(&out->strips, last);
            XieFreeStrip(flo, last);
        } else {
            last->count = static_cast<std::int32_t>(keep);
            last->lastLine = last->firstLine + keep - 1;
        }
        // The band's last lines come through the bypass: a strip cut short is no longer the
        // last, and a consumer told otherwise would stop reading before them.
        out->final = 0;
        if (out->strips.last != nullptr)
            out->strips.last->final = 0;
    }
    // Has to come before the band is closed, since strips released after that are not sent.
    XieReleaseOutputStrips(flo, runtime, out);
    // The output band is over as well: its last lines are the bypass's. Left open, an element
    // whose inputs are all closed would still count as one that produces, and be run for ever.
    if ((runtime->emitting & static_cast<std::uint8_t>(~bit)) != 0)
        XieCloseInputBand(flo, runtime, band, true);
    XieCloseOutputBand(flo, runtime, out);
    receptor->bypass |= bit;
}

// Ends an input band: it is final and no longer waited for. With flush the line jumps to the end
// of what is held, so the release gives up the strips left; without it they stay readable.
void XieCloseInputBand(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band, bool flush)
{
    XieReceptor* receptor = band->receptor;
    if (receptor == nullptr)
        return;
    const std::uint8_t bit = Bit(band);
    // The counters go down just while the bit is set, so closing a band twice does not count it
    // twice.
    if ((receptor->attached & bit) != 0) {
        if ((runtime->element->flags & XieElementImportFromClient) != 0)
            --flo->runtime->pendingClientInput;
        receptor->attached &= static_cast<std::uint8_t>(~bit);
        if (receptor->attached == 0)
            --runtime->pendingReceptors;
    }
    band->final = 1;
    if (flush) {
        band->line = band->endHeld;
        XieReleaseInputStrips(flo, runtime, band);
    }
}

// Stops the band from emitting; a second call returns at once. When no band emits any longer, the
// inputs still needed are flushed, as nothing is left to be made from them, except in an import
// from the client.
void XieCloseOutputBand(XiePhotoflo* flo, XieElementRuntime* runtime, XieBand* band)
{
    const std::uint8_t bit = Bit(band);
    if ((runtime->emitting & bit) == 0)
        return;
    runtime->emitting &= static_cast<std::uint8_t>(~bit);
    XieElement* element = runtime->element;
    if (runtime->emitting == 0 && (element->flags & XieElementImportFromClient) == 0) {
        for (int i = 0; i < element->inputCount; ++i) {
            XieReceptor& receptor = runtime->receptors[i];
            for (int b = 0; b < XieMaxBands; ++b) {
                if ((receptor.needed & (1u << b)) != 0)
                    XieCloseInputBand(flo, runtime, &receptor.bands[b], true);
            }
        }
    }
    if ((element->flags & XieElementExportToClient) != 0 && (element->exportBandsOpen & bit) != 0) {
        element->exportBandsOpen &= static_cast<std::uint8_t>(~bit);
        // A band closed before a strip was exported has nothing for the client, so it leaves the
        // pending count; one with data is not taken off here.
        if ((element->exportBandsWithData & bit) == 0)
            --flo->runtime->pendingClientOutput;
    }
}
