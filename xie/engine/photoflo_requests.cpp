/*
 * Handles the requests that create, change, run, feed, watch and stop photoflos. A handler checks
 * the request length before it reads the fields, then finds the photoflo by id. Executing,
 * modifying and redefining a stored photoflo are refused with FloAccess while it runs; the two
 * client-data requests need it running instead. Plain protocol errors are the handler's return
 * value, while faults in a photoflo are recorded in it and sent as photoflo errors. Handlers that
 * end in XieExecuteFlo, XieFloDone or Conclude must not touch the photoflo afterwards, as an
 * immediate one may be gone.
 */
#include <cstring>

#include "extensions/request_conventions.h"
#include "server/client.h"
#include "server/os/client_io.h"
#include "server/protocol/errors.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/swap.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/data_manager.h"
#include "xie/engine/photoflo.h"
#include "xie/engine/request_tables.h"
#include "xie/engine/resources.h"
#include "xie/engine/xie_extension.h"

namespace {

std::int64_t RequestBytes(const ClientRecord* client)
{
    // Signed 64 bits, so taking off a header length may go below zero without wrapping. A request
    // of 5 units has 20 bytes, which leaves 4 after a 16-byte header.
    return std::int64_t{client->requestLength} * 4;
}

// FloAccess for a request on a running photoflo, from a packet of its own: the run is another
// client's and goes on untouched.
int SendAccessError(ClientRecord* client, const XiePhotoflo* flo, std::uint16_t tag)
{
    // Only the two ids are needed to name the photoflo. Recording the error in the running one
    // would make its XieFloDone report a failure.
    XiePhotoflo packet{};
    packet.floId = flo->floId;
    packet.photospaceId = flo->photospaceId;
    XieFloError(&packet, tag, 0, FloAccess);
    return XieSendFloError(client, &packet);
}

bool Active(const XiePhotoflo* flo)
{
    return (flo->flags & XieFloActive) != 0;
}

// The stored photoflo of the id, or the Photoflo error sent.
XiePhotoflo* StoredFlo(ClientRecord* client, std::uint32_t id, int* status)
{
    auto* flo = static_cast<XiePhotoflo*>(LookupResourceByType(id, XiePhotofloResourceType));
    // `status` is written only when the result is null, so callers look at it in that case alone.
    if (flo == nullptr)
        *status = XieSendResourceError(client, XiePhotofloError, id);
    return flo;
}

// A photoflo that failed to build leaves nothing behind.
void DiscardBuilt(XiePhotoflo* flo)
{
    // Deletes by pointer because the photoflo was never filed under its id. During a redefinition
    // that id still belongs to the old photoflo, which has to survive.
    XieDeletePhotoflo(flo, flo->floId);
}

}  // namespace

int HandleXieExecuteImmediate(ClientRecord* client)
{
    if (!XieRequestLengthFits(client, XieExecuteImmediateOpcode))
        return BadLength;
    const std::uint32_t photospaceId = RequestCard32(client, 4);
    const std::uint32_t floId = RequestCard32(client, 8);
    const std::uint16_t count = RequestCard16(client, 12);
    const bool notify = (client->request[14] & 1) != 0;
    XiePhotospace* photospace = nullptr;
    // One error covers both cases: the photospace does not exist, or it already holds a photoflo
    // with this id.
    if (XieLookupImmediateFlo(photospaceId, floId, &photospace) != nullptr || photospace == nullptr)
        return XieSendFloIdError(client, photospaceId, floId);
    // The elements start after the 16 header bytes. A build error is not tested here:
    // XieExecuteFlo goes straight to XieFloDone, which sends it and frees the photoflo.
    XiePhotoflo* flo = XieBuildFlo(client, count, client->request + 16, RequestBytes(client) - 16);
    if (flo == nullptr) {
        client->errorValue = floId;
        return BadAlloc;
    }
    // Set before the run, because a photoflo that ends at once is unlinked and freed through these
    // fields.
    flo->photospace = photospace;
    flo->photospaceId = photospaceId;
    flo->floId = floId;
    if (notify)
        flo->flags |= XieFloNotify;
    ++photospace->immediateCount;
    // `end` points at the link to fill, first the photospace's own and then each photoflo's, so an
    // empty list needs no special case.
    XiePhotoflo** end = &photospace->first;
    XiePhotoflo* previous = nullptr;
    while (*end != nullptr) {
        previous = *end;
        end = &(*end)->photospaceNext;
    }
    *end = flo;
    flo->photospacePrevious = previous;
    return XieExecuteFlo(client, flo);
}

int HandleXieCreatePhotoflo(ClientRecord* client)
{
    if (!XieRequestLengthFits(client, XieCreatePhotofloOpcode))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    const std::uint16_t count = RequestCard16(client, 8);
    if (!IsLegalNewId(id, client)) {
        client->errorValue = id;
        return BadIDChoice;
    }
    XiePhotoflo* flo = XieBuildFlo(client, count, client->request + 12, RequestBytes(client) - 12);
    if (flo == nullptr) {
        client->errorValue = id;
        return BadAlloc;
    }
    flo->floId = id;
    // The error is sent first because it is read from the photoflo, which DiscardBuilt then frees.
    if (XieFloHasError(flo)) {
        const int status = XieSendFloError(client, flo);
        DiscardBuilt(flo);
        return status;
    }
    if (!AddResource(id, XiePhotofloResourceType, flo)) {
        client->errorValue = id;
        return BadAlloc;
    }
    return Success;
}

int HandleXieDestroyPhotoflo(ClientRecord* client)
{
    if (!XieRequestLengthFits(client, XieDestroyPhotofloOpcode))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    int status = Success;
    // Looked up only to report an unknown id.
    if (StoredFlo(client, id, &status) == nullptr)
        return status;
    // Ends in XieDeletePhotoflo, which stops the photoflo first if it is running.
    DeleteResourceOfType(id, XiePhotofloResourceType, false);
    return Success;
}

int HandleXieExecutePhotoflo(ClientRecord* client)
{
    if (!XieRequestLengthFits(client, XieExecutePhotofloOpcode))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    int status = Success;
    XiePhotoflo* flo = StoredFlo(client, id, &status);
    if (flo == nullptr)
        return status;
    if (Active(flo))
        return SendAccessError(client, flo, 0);
    // A stored photoflo keeps its flags between runs, so the bit is cleared as well as set;
    // otherwise one run's wish for an event would carry over to the next.
    if ((client->request[8] & 1) != 0)
        flo->flags |= XieFloNotify;
    else
        flo->flags &= ~XieFloNotify;
    // An error left from the last run would make XieExecuteFlo skip the preparation and end this
    // run at once.
    flo->errorPacket[11] = 0;
    return XieExecuteFlo(client, flo);
}

int HandleXieModifyPhotoflo(ClientRecord* client)
{
    if (!XieRequestLengthFits(client, XieModifyPhotofloOpcode))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    const std::uint16_t start = RequestCard16(client, 8);
    const std::uint16_t count = RequestCard16(client, 10);
    int status = Success;
    XiePhotoflo* flo = StoredFlo(client, id, &status);
    if (flo == nullptr)
        return status;
    if (Active(flo))
        return SendAccessError(client, flo, 0);
    // The error of an earlier run is over: left recorded, it would stop this change and be
    // sent again.
    flo->errorPacket[11] = 0;
    // Set before the list is read: PeekHeader takes the byte order from the latest requester, who
    // may differ from the client that built the photoflo.
    flo->latestRequester = client;
    // Tags start at 1. The last tag is worked out in 64 bits before it is narrowed: with 10
    // elements, start 8 and count 4 give 11, which is refused. A count of 0 changes nothing.
    if (start == 0 || start > flo->elementCount)
        XieFloError(flo, start, 0, FloSource);
    else if (std::int64_t{start} + count - 1 > flo->elementCount)
        XieFloError(flo, flo->elementCount, 0, FloElement);
    else if (count != 0)
        XieModifyFloElements(flo, start, static_cast<std::uint16_t>(start + count - 1), client->request + 12,
                             RequestBytes(client) - 12);
    if (XieFloHasError(flo))
        return XieSendFloError(client, flo);
    return Success;
}

int HandleXieRedefinePhotoflo(ClientRecord* client)
{
    if (!XieRequestLengthFits(client, XieRedefinePhotofloOpcode))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    const std::uint16_t count = RequestCard16(client, 8);
    int status = Success;
    XiePhotoflo* old = StoredFlo(client, id, &status);
    if (old == nullptr)
        return status;
    if (Active(old))
        return SendAccessError(client, old, 0);
    // The replacement is built in full while the old photoflo still stands, so a list with errors
    // leaves the old definition in use.
    XiePhotoflo* flo = XieBuildFlo(client, count, client->request + 12, RequestBytes(client) - 12);
    if (flo == nullptr) {
        client->errorValue = id;
        return BadAlloc;
    }
    flo->floId = id;
    if (XieFloHasError(flo)) {
        status = XieSendFloError(client, flo);
        DiscardBuilt(flo);
        return status;
    }
    // The old photoflo goes before the new one is filed, since both use the same id.
    DeleteResourceOfType(id, XiePhotofloResourceType, false);
    if (!AddResource(id, XiePhotofloResourceType, flo)) {
        client->errorValue = id;
        return BadAlloc;
    }
    return Success;
}

int HandleXieAwait(ClientRecord* client)
{
    if (!XieRequestLengthFits(client, XieAwaitOpcode))
        return BadLength;
    XiePhotoflo* flo = XieLookupFlo(RequestCard32(client, 4), RequestCard32(client, 8));
    // With nothing running there is nothing to wait for, so an unknown or idle photoflo is no
    // error.
    if (flo == nullptr || !Active(flo))
        return Success;
    // The array grows by one slot per waiting client and keeps no spare room.
    const std::int64_t slots = std::int64_t{flo->waitingClientCount} + 1;
    void* grown = flo->waitingClients == nullptr
                      ? XieAllocate(slots * std::int64_t{sizeof(ClientRecord*)})
                      : XieReallocate(flo->waitingClients, slots * std::int64_t{sizeof(ClientRecord*)});
    if (grown == nullptr)
        return BadAlloc;
    flo->waitingClients = static_cast<ClientRecord**>(grown);
    // The client is entered before its reading stops, so a client that is held back can be found
    // in the array.
    flo->waitingClients[flo->waitingClientCount++] = client;
    StopReadingClient(client);
    return Success;
}

int HandleXieAbort(ClientRecord* client)
{
    if (!XieRequestLengthFits(client, XieAbortOpcode))
        return BadLength;
    XiePhotoflo* flo = XieLookupFlo(RequestCard32(client, 4), RequestCard32(client, 8));
    if (flo == nullptr || !Active(flo))
        return Success;
    flo->latestRequester = client;
    // Flagged before the stop, so XieFloDone finishes the elements as failed and gives the aborted
    // outcome. The notify flag is left alone, so a PhotofloDone event that was asked for is still
    // sent.
    flo->flags |= XieFloAborted;
    if (flo->floManager != nullptr)
        flo->floManager->stop(flo);
    XieFloDone(flo);
    return Success;
}

namespace {

// Steps 1 to 3 of the client-data requests: the photoflo, running, this client its requester.
XiePhotoflo* RunningFlo(ClientRecord* client, std::uint16_t tag, int* status)
{
    const std::uint32_t photospaceId = RequestCard32(client, 4);
    const std::uint32_t floId = RequestCard32(client, 8);
    XiePhotoflo* flo = XieLookupFlo(photospaceId, floId);
    if (flo == nullptr) {
        *status = XieSendFloIdError(client, photospaceId, floId);
        return nullptr;
    }
    if (!Active(flo)) {
        *status = SendAccessError(client, flo, tag);
        return nullptr;
    }
    // Set only once the photoflo is known to run, so a refused request leaves the run untouched.
    // From here on XieFloDone sends an error to this client as well as to the executing one.
    flo->latestRequester = client;
    return flo;
}

XieElement* ElementOf(XiePhotoflo* flo, std::uint16_t tag)
{
    // Tags run from 1 to elementCount; 0 and anything larger give null rather than reading outside
    // the array.
    return tag == 0 || tag > flo->elementCount ? nullptr : flo->elements[tag];
}

int InputBandCount(const XieElement* element)
{
    // An element without inputs has 0 bands, so the callers refuse any band number for it.
    return element->inputCount > 0 ? element->inputs[0].bandCount : 0;
}

// Step 8: a photoflo that failed or stopped is done.
int Conclude(XiePhotoflo* flo)
{
    // The data manager may have ended or failed the run during the call. XieFloDone may then free
    // the photoflo, so this has to be a handler's last step.
    if (!XieFloHasError(flo) && Active(flo))
        return Success;
    XieFloDone(flo);
    return Success;
}

}  // namespace

int HandleXiePutClientData(ClientRecord* client)
{
    if (!XieRequestLengthFits(client, XiePutClientDataOpcode))
        return BadLength;
    const std::uint16_t tag = RequestCard16(client, 12);
    const bool final = client->request[14] != 0;
    const int band = client->request[15];
    const std::uint32_t count = RequestCard32(client, 16);
    // The data must lie within the request before a byte of it is turned around or read.
    if (std::int64_t{count} > RequestBytes(client) - 20)
        return BadLength;
    int status = Success;
    XiePhotoflo* flo = RunningFlo(client, tag, &status);
    if (flo == nullptr)
        return status;
    XieElement* element = ElementOf(flo, tag);
    // A wrong tag is an error of the running photoflo, not of the request alone: it is recorded
    // there and Conclude ends the run.
    if (element == nullptr || (element->flags & XieElementImportFromClient) == 0) {
        XieFloError(flo, tag, element != nullptr ? XieElementType(element) : 0, FloElement);
        return Conclude(flo);
    }
    if (band >= InputBandCount(element)) {
        XieFloValueError(flo, element, static_cast<std::uint32_t>(band));
        return Conclude(flo);
    }
    const int unit = XieClientDataUnit(element, band);
    // The data must be whole units: with a unit of 4, a count of 10 is refused and 12 passes.
    if (count % static_cast<std::uint32_t>(unit) != 0) {
        XieFloValueError(flo, element, count);
        return Conclude(flo);
    }
    std::uint8_t* data = client->request + 20;
    // Single bytes have no order to turn around. With a unit of 4 and a count of 12 the swaps fall
    // at 0, 4 and 8. The test is written as `i + 1 < count` so that a count of 0 does not wrap.
    if (client->swapped && unit >= 2) {
        for (std::uint32_t i = 0; i + 1 < count; i += unit == 2 ? 2 : 4) {
            if (unit == 2)
                SwapCard16At(data + i);
            else
                SwapCard32At(data + i);
        }
    }
    flo->dataManager->input(flo, element, band, data, count, final);
    return Conclude(flo);
}

int HandleXieGetClientData(ClientRecord* client)
{
    if (!XieRequestLengthFits(client, XieGetClientDataOpcode))
        return BadLength;
    const std::uint32_t maximum = RequestCard32(client, 12);
    const std::uint16_t tag = RequestCard16(client, 16);
    const bool terminate = client->request[18] != 0;
    const int band = client->request[19];
    int status = Success;
    XiePhotoflo* flo = RunningFlo(client, tag, &status);
    if (flo == nullptr)
        return status;
    XieElement* element = ElementOf(flo, tag);
    // Only an element that exports to the client can be read from; as with PutClientData, any
    // other tag ends the run with FloElement.
    if (element == nullptr || (element->flags & XieElementExportToClient) == 0) {
        XieFloError(flo, tag, element != nullptr ? XieElementType(element) : 0, FloElement);
        return Conclude(flo);
    }
    if (band >= InputBandCount(element)) {
        XieFloValueError(flo, element, static_cast<std::uint32_t>(band));
        return Conclude(flo);
    }
    flo->dataManager->output(flo, element, band, maximum, terminate);
    return Conclude(flo);
}

int HandleXieQueryPhotoflo(ClientRecord* client)
{
    if (!XieRequestLengthFits(client, XieQueryPhotofloOpcode))
        return BadLength;
    XiePhotoflo* flo = XieLookupFlo(RequestCard32(client, 4), RequestCard32(client, 8));
    // The reply state is 3 when no such photoflo exists, 2 while it runs and 1 when it exists but
    // is idle. The tag lists are filled in for state 2 only.
    std::uint8_t state = 3;
    std::uint16_t* tags = nullptr;
    int expecting = 0;
    int holding = 0;
    if (flo != nullptr && Active(flo)) {
        state = 2;
        if (!flo->dataManager->query(flo, &tags, &expecting, &holding))
            return XieSendFloError(client, flo);
    } else if (flo != nullptr) {
        state = 1;
    }
    // Each list is rounded up to an even number of 16-bit tags so that it ends on a 4-byte unit.
    // With 3 expecting and 1 holding, the lists take 4 and 2 slots, and the reply announces 3
    // units.
    const int evenE = (expecting + 1) & ~1;
    const int evenA = (holding + 1) & ~1;
    std::uint8_t reply[32] = {};
    BeginExtensionReply(reply, client, static_cast<std::uint32_t>((evenE + evenA) / 2));
    reply[1] = state;
    PutCard16(reply, 8, static_cast<std::uint16_t>(expecting));
    PutCard16(reply, 10, static_cast<std::uint16_t>(holding));
    SendExtensionReply(client, reply, {8, 10}, {});
    // The second list starts at slot evenE, so its padding slot is evenE + holding: 5 in the case
    // of 3 and 1. It is zeroed so that no leftover value is sent.
    if (evenE + evenA != 0) {
        if (holding % 2 != 0)
            tags[evenE + holding] = 0;
        WriteListToClient(client, WriteSwapped16, (evenE + evenA) * 2, tags);
    }
    // The array that the query handed back belongs to this handler and is released after the
    // write.
    XieDeallocate(tags);
    return Success;
}
