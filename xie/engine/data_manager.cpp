/*
 * Moves data between client requests and a photoflo. Input wraps the request's bytes in a strip
 * without copying, hands it to the import element and runs the scheduler; only bytes still in use
 * afterwards are copied out of the request buffer. Output takes bytes from the first strip an
 * export element has queued, replies with them, and runs the scheduler again if any were taken.
 * Both directions keep the photoflo's counts of pending client input and output, which must drop
 * once per finished band. A query lists the elements still expecting data and those holding some.
 */
#include "xie/engine/data_manager.h"

#include <algorithm>
#include <cstring>

#include "extensions/request_conventions.h"
#include "server/client.h"
#include "server/reply.h"
#include "server/swap.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/flo_manager.h"
#include "xie/engine/strip_manager.h"
#include "xie/engine/xie_extension.h"

XieDataManagerOps XieClientDataManager{XieInputClientData, XieOutputClientData, XieQueryClientData, nullptr};

namespace {

// Sent in the reply: done when the band has nothing queued and is closed, more when data is still
// queued, empty when nothing is queued but the band is open.
constexpr std::uint8_t StateDone = 1;
constexpr std::uint8_t StateMore = 2;
constexpr std::uint8_t StateEmpty = 3;

// Bytes 1 2 3 4 become 2 1 4 3 for a unit of 2 and 4 3 2 1 for a unit of 4 or more. Larger units
// are thus swapped as 4-byte groups, and an incomplete group at the end stays as it is.
void SwapUnits(std::uint8_t* data, std::uint32_t count, int unit)
{
    if (unit == 2) {
        for (std::uint32_t i = 0; i + 1 < count; i += 2)
            std::swap(data[i], data[i + 1]);
    } else if (unit >= 4) {
        for (std::uint32_t i = 0; i + 3 < count; i += 4) {
            std::swap(data[i], data[i + 3]);
            std::swap(data[i + 1], data[i + 2]);
        }
    }
}

bool InRange(const std::uint8_t* at, const std::uint8_t* from, std::uint32_t count)
{
    return at >= from && at < from + count;
}

// The offset into the data is kept, because a strip may start partway in: one at from + 100 moves
// to to + 100.
void Repoint(XieStripList& list, const std::uint8_t* from, std::uint32_t count, std::uint8_t* to)
{
    for (XieStrip* strip = list.first; strip != nullptr; strip = strip->next) {
        if (strip->data != nullptr && InRange(strip->data, from, count))
            strip->data = to + (strip->data - from);
    }
}

// A strip pointing into the request buffer that someone still holds after the scheduler ran
// gets a buffer of its own, and every strip sharing its data follows: the request buffer is
// gone with the next request.
bool KeepClientStrip(XiePhotoflo* flo, XieElement* element, XieStrip* strip, std::uint8_t* data, std::uint32_t count)
{
    // One reference is the hold XieInputClientData took, so a count of 1 means that nobody else
    // uses the strip.
    if (strip->referenceCount <= 1 || count == 0)
        return true;
    auto* copy = static_cast<std::uint8_t*>(XieAllocate(count));
    if (copy == nullptr) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    std::memcpy(copy, data, count);
    // The strip now has a buffer of its own, so its size joins the outstanding byte count and the
    // strip stops being marked as the client's.
    XieStripBytes += static_cast<std::int32_t>(count);
    strip->clientOwned = 0;
    strip->cacheSized = 0;
    strip->data = copy;
    strip->bufferSize = static_cast<std::int32_t>(count);
    // Sharing strips can be anywhere in the photoflo, so each element's export queue, output bands
    // and input bands are searched. Tags start at 1 and a slot may be null.
    for (int tag = 1; tag <= flo->elementCount; ++tag) {
        XieElement* each = flo->elements[tag];
        if (each == nullptr)
            continue;
        for (XieStripList& list : each->outputStrips)
            Repoint(list, data, count, copy);
        XieElementRuntime* runtime = each->runtime;
        if (runtime == nullptr)
            continue;
        for (XieBand& band : runtime->outputs)
            Repoint(band.strips, data, count, copy);
        for (int i = 0; i < each->inputCount; ++i) {
            for (XieBand& band : runtime->receptors[i].bands) {
                Repoint(band.strips, data, count, copy);
                // The current line is a bare pointer into the data, so moving the strips alone
                // would leave it in the request buffer.
                if (band.currentLine != nullptr && InRange(band.currentLine, data, count))
                    band.currentLine = copy + (band.currentLine - data);
            }
        }
    }
    return true;
}

void ReplyClientData(XiePhotoflo* flo, XieElement* element, int band, std::uint8_t* bytes, std::uint32_t count,
                     std::uint8_t state)
{
    // Without a client to answer, the reply is dropped, but the caller still frees its strip and
    // goes on.
    ClientRecord* client = flo->latestRequester;
    if (client == nullptr || client->gone != 0)
        return;
    std::uint8_t reply[32] = {};
    // The reply length counts 4-byte units, rounded up: 5 bytes of data give 2. The exact byte
    // count is sent separately.
    BeginExtensionReply(reply, client, (count + 3) / 4);
    reply[1] = state;
    PutCard32(reply, 8, count);
    SendExtensionReply(client, reply, {}, {8});
    if (count == 0)
        return;
    // The data follows the reply header and is swapped in place, in the strip's own buffer, just
    // before it is written.
    if (client->swapped)
        SwapUnits(bytes, count, XieClientDataUnit(element, band));
    WriteBytesToClient(client, static_cast<std::int32_t>(count), bytes);
}

}  // namespace

int XieClientDataUnit(const XieElement* element, int band)
{
    const int unit = element->clientDataUnits[band];
    // Zero stands for a unit that was not set and is treated as single bytes, so callers can
    // divide by the result.
    return unit == 0 ? 1 : unit;
}

bool XieInputClientData(XiePhotoflo* flo, XieElement* element, int band, std::uint8_t* data, std::uint32_t count,
                        bool final)
{
    XieElementRuntime* runtime = element->runtime;
    if (runtime == nullptr || element->inputCount == 0)
        return true;
    XieReceptor& receptor = runtime->receptors[0];
    const auto bit = static_cast<std::uint8_t>(1u << band);
    // A band that is neither attached nor bypassed takes no more data; the bytes are ignored and
    // the request succeeds.
    if (((receptor.attached | receptor.bypass) & bit) == 0)
        return true;
    XieBand& into = receptor.bands[band];
    XieStrip* strip = XieAllocStrip(flo, into.format, into.endHeld, count, count, false);
    if (strip == nullptr) {
        XieFloElementError(flo, element, FloAlloc);
        return false;
    }
    // The strip points straight into the request buffer, which is valid only during this call.
    // KeepClientStrip has to run before returning.
    strip->data = data;
    strip->final = final ? 1 : 0;
    // Held here across the scheduler run, so that what still uses it afterwards can be seen.
    ++strip->referenceCount;
    const bool bypassed = (receptor.bypass & bit) != 0;
    if (bypassed) {
        // A bypassed band sends the strip on past the element, so none of the receptor's counts
        // change.
        XieSendStrip(flo, runtime, strip);
    } else {
        XieAppendStrip(&into.strips, strip);
        into.endHeld = static_cast<std::uint32_t>(XieStripEnd(strip));
        into.amount += count;
        receptor.ready |= bit;
        into.final = strip->final;
        // The last data of a band detaches it. The receptor stops pending only when its last band
        // detaches, while the pending client input drops for each band.
        if (final) {
            receptor.attached &= static_cast<std::uint8_t>(~bit);
            if (receptor.attached == 0)
                --runtime->pendingReceptors;
            --flo->runtime->pendingClientInput;
        }
    }
    const bool result = XieRunScheduler(flo, runtime);
    // A strip sent past the element that no consumer took keeps its first reference, which
    // nobody else will drop. One the element held is its band's to free, and a clone of its
    // rest may still point into it after the element unlinked it.
    if (bypassed && !strip->listed && strip->referenceCount > 1)
        --strip->referenceCount;
    // Its result can be ignored because a failed copy is recorded as a flo error, which the return
    // below tests.
    KeepClientStrip(flo, element, strip, data, count);
    XieFreeStrip(flo, strip);
    return result && !XieFloHasError(flo);
}

bool XieOutputClientData(XiePhotoflo* flo, XieElement* element, int band, std::uint32_t maximum, bool terminate)
{
    const int unit = XieClientDataUnit(element, band);
    // Rounding down keeps a value from being split over two replies: a unit of 4 and a maximum of
    // 10 give 8 bytes, and a maximum of 3 gives none.
    if (unit > 1)
        maximum -= maximum % static_cast<std::uint32_t>(unit);
    XieStripList& list = element->outputStrips[band];
    XieStrip* strip = list.first;
    const auto bit = static_cast<std::uint8_t>(1u << band);
    // One reply carries bytes from the first strip only, even if the client asked for more than it
    // holds.
    std::uint32_t count = strip != nullptr ? std::min(maximum, static_cast<std::uint32_t>(strip->count)) : 0;
    std::uint8_t* bytes = nullptr;
    XieStrip* usedUp = nullptr;
    bool usedUpFinal = false;
    if (count != 0) {
        bytes = strip->data + strip->bitOffset / 8;
        strip->count -= static_cast<std::int32_t>(count);
        if (strip->count > 0) {
            // A strip taken in part stays queued and moves forward: after 40 of 100 bytes it has
            // 60 left, its first line is 40 further and its bit offset 320 further.
            strip->firstLine += count;
            strip->bitOffset += static_cast<std::int32_t>(8 * count);
        } else {
            // The strip leaves the queue now but is freed only after the reply, since `bytes`
            // points into its buffer.
            XieUnlinkStrip(&list, strip);
            usedUp = strip;
            usedUpFinal = strip->final != 0;
            if (list.first == nullptr)
                element->exportBandsWithData &= static_cast<std::uint8_t>(~bit);
        }
    }
    // Taking the final strip finishes the band and lowers the count here; a terminate in the same
    // request is then skipped, so it is not lowered twice.
    if (usedUpFinal) {
        --flo->runtime->pendingClientOutput;
    } else if (terminate) {
        element->exportBandsWithData &= static_cast<std::uint8_t>(~bit);
        if (element->runtime != nullptr) {
            // Data the client gave up is never sent; a band that still held some stops being
            // waited for.
            const bool held = list.first != nullptr;
            // The bytes this reply carries stay until it is written.
            if (count != 0 && usedUp == nullptr && list.first == strip) {
                XieUnlinkStrip(&list, strip);
                usedUp = strip;
            }
            XieFreeStripList(&list);
            // Read before the band is closed, just as `held` is read before the queue is emptied,
            // so both describe the band as the request found it.
            const bool open = (element->exportBandsOpen & bit) != 0;
            XieCloseOutputBand(flo, element->runtime, &element->runtime->outputs[band]);
            if (held && !open)
                --flo->runtime->pendingClientOutput;
        }
    }
    std::uint8_t state = StateDone;
    if ((element->exportBandsWithData & bit) != 0)
        state = StateMore;
    else if ((element->exportBandsOpen & bit) != 0)
        state = StateEmpty;
    ReplyClientData(flo, element, band, bytes, count, state);
    XieFreeStrip(flo, usedUp);
    // Without bytes taken the scheduler is not run, and the request succeeds even if the reply was
    // empty.
    if (count != 0)
        return XieRunScheduler(flo, nullptr);
    return true;
}

// Builds both lists in one block: first the tags still expecting input, then those holding output.
// On success the block passes to the caller, who gives it back through XieDeallocate; on failure
// the list is null and both counts are 0.
bool XieQueryClientData(XiePhotoflo* flo, std::uint16_t** list, int* expecting, int* holding)
{
    *expecting = 0;
    *holding = 0;
    // Two bytes per tag, with room beyond the element count for the padding entry: 3 elements get
    // 5 entries.
    auto* tags = static_cast<std::uint16_t*>(XieAllocate((std::int64_t{flo->elementCount} + 2) * 2));
    if (tags == nullptr) {
        XieFloError(flo, 0, 0, FloAlloc);
        *list = nullptr;
        return false;
    }
    for (XieElement* element = flo->executionFirst; element != nullptr; element = element->chain) {
        // The walk stops at the first element that is not an import, so it relies on the imports
        // leading the chain.
        if ((element->flags & XieElementImport) == 0)
            break;
        if ((element->flags & XieElementImportFromClient) == 0 || element->runtime == nullptr)
            continue;
        bool attached = false;
        for (int i = 0; i < element->inputCount; ++i)
            attached = attached || element->runtime->receptors[i].attached != 0;
        if (attached)
            tags[(*expecting)++] = element->phototag;
    }
    // The second list starts at an even index, on a 4-byte boundary: 3 expecting tags put it at
    // index 4 with a zero at index 3, while 2 tags need no padding.
    const int base = (*expecting + 1) & ~1;
    if (base > *expecting)
        tags[*expecting] = 0;
    // Holding elements are listed from the highest tag down, and one whose `next` is null is left
    // out.
    for (int tag = flo->elementCount; tag >= 1; --tag) {
        const XieElement* element = flo->elements[tag];
        if (element != nullptr && element->next != nullptr && (element->flags & XieElementExportToClient) != 0 &&
            element->exportBandsWithData != 0)
            tags[base + (*holding)++] = element->phototag;
    }
    *list = tags;
    return true;
}
