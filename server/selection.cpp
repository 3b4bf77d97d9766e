/*
 * Keeps a growing table with one entry per selection atom: the owning window and client, and the
 * time of the last accepted change. Setting an owner adds or updates an entry and tells the client
 * that loses the selection. Converting a selection passes the request to the owner's client, or
 * answers the requestor with a refusal. Entries stay when their owner goes, and disappear only
 * when ResetSelections empties the table.
 */
#include "server/selection.h"

#include <initializer_list>

#include "server/atom.h"
#include "server/client.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/event_fields.h"
#include "server/protocol/requests.h"
#include "server/protocol/values.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "windowing/events.h"

SelectionEntry* selectionTable = nullptr;
int selectionCount = 0;

namespace {

// Linear search; null means that no change of owner has been accepted for this atom since the last
// reset. The pointer holds only until the table next grows, as growth may move it.
SelectionEntry* FindSelection(std::uint32_t atom)
{
    for (int i = 0; i < selectionCount; ++i) {
        if (selectionTable[i].selection == atom)
            return &selectionTable[i];
    }
    return nullptr;
}

// The atom and lastChange stay, so a later SetSelectionOwner with a time before the last change is
// still ignored.
void ClearOwner(SelectionEntry* entry)
{
    entry->window = nullptr;
    entry->windowId = NoneId;
    entry->client = nullptr;
}

}  // namespace

void ResetSelections()
{
    xfree(selectionTable);
    selectionTable = nullptr;
    selectionCount = 0;
}

void ClearSelectionsOfWindow(WindowNode* window)
{
    for (int i = 0; i < selectionCount; ++i) {
        if (selectionTable[i].window == window)
            ClearOwner(&selectionTable[i]);
    }
}

void ClearSelectionsOfClient(ClientRecord* client)
{
    for (int i = 0; i < selectionCount; ++i) {
        if (selectionTable[i].client == client)
            ClearOwner(&selectionTable[i]);
    }
}

int HandleSetSelectionOwner(ClientRecord* client)
{
    if (client->requestLength != 4)
        return BadLength;
    RefreshClockNow();
    const std::uint32_t windowId = RequestCard32(client, 4);
    const std::uint32_t atom = RequestCard32(client, 8);
    const WideTimeStamp time = StampFromClientTime(RequestCard32(client, 12));
    // A time later than the server's clock makes the request succeed without effect, even before
    // its window and atom are checked.
    if (TimeStampOrder(time, ClockNow) > 0)
        return 0;
    WindowNode* window = nullptr;
    if (windowId != NoneId) {
        window = LookupWindowById(windowId, client);
        if (window == nullptr)
            return BadWindow;
    }
    if (!IsValidAtom(atom)) {
        client->errorValue = atom;
        return BadAtom;
    }
    SelectionEntry* entry = FindSelection(atom);
    if (entry != nullptr) {
        // With lastChange at 5000 ms, a request stamped 4000 is dropped while one stamped 5000
        // goes through.
        if (TimeStampOrder(time, entry->lastChange) < 0)
            return 0;
        // The old owner hears of its loss when another client takes over or when the selection is
        // given up with None, even by the owner itself. A client that only moves it between its
        // own windows gets no event. The event is built before the entry is overwritten, as it
        // carries the old window id.
        if (entry->client != nullptr && (window == nullptr || entry->client != client)) {
            SelectionClearFields event{};
            event.code = SelectionClear;
            event.time = time.milliseconds;
            event.owner = entry->windowId;
            event.selection = atom;
            (void)OfferEventToClient(entry->client, &event, 1, 0, 0, nullptr);
        }
    } else {
        // The count rises only once the larger block is there, so a failed allocation leaves
        // pointer and count as they were.
        auto* grown = static_cast<SelectionEntry*>(
            xreallocate(selectionTable, std::int64_t{selectionCount + 1} * std::int64_t{sizeof(SelectionEntry)}));
        if (grown == nullptr)
            return BadAlloc;
        selectionTable = grown;
        entry = &selectionTable[selectionCount++];
        entry->selection = atom;
    }
    entry->lastChange = time;
    entry->windowId = windowId;
    entry->window = window;
    entry->client = window != nullptr ? client : nullptr;
    return client->exception;
}

int HandleGetSelectionOwner(ClientRecord* client)
{
    if (client->requestLength != 2)
        return BadLength;
    const std::uint32_t atom = RequestCard32(client, 4);
    if (!IsValidAtom(atom)) {
        client->errorValue = atom;
        return BadAtom;
    }
    const SelectionEntry* entry = FindSelection(atom);
    std::uint8_t reply[ReplySize] = {};
    PutReplyHeader(reply, client, 0);
    PutCard32(reply, 8, entry != nullptr ? entry->windowId : NoneId);
    WriteReplyToClient(client, GetSelectionOwnerOpcode, ReplySize, reply);
    return client->exception;
}

int HandleConvertSelection(ClientRecord* client)
{
    if (client->requestLength != 6)
        return BadLength;
    const std::uint32_t requestor = RequestCard32(client, 4);
    if (LookupWindowById(requestor, client) == nullptr)
        return BadWindow;
    const std::uint32_t selection = RequestCard32(client, 8);
    const std::uint32_t target = RequestCard32(client, 12);
    const std::uint32_t property = RequestCard32(client, 16);
    const std::uint32_t time = RequestCard32(client, 20);
    for (const std::uint32_t atom : {selection, target}) {
        if (!IsValidAtom(atom)) {
            client->errorValue = atom;
            return BadAtom;
        }
    }
    if (property != NoneId && !IsValidAtom(property)) {
        client->errorValue = property;
        return BadAtom;
    }
    const SelectionEntry* entry = FindSelection(selection);
    // An entry that has lost its owner counts like a missing one. When the offer to the owner's
    // client answers nonzero, the reply is left to that client; otherwise control falls through to
    // the refusal below.
    if (entry != nullptr && entry->windowId != NoneId && entry->client != nullptr) {
        SelectionRequestFields request{};
        request.code = SelectionRequest;
        request.time = time;
        request.owner = entry->windowId;
        request.requestor = requestor;
        request.selection = selection;
        request.target = target;
        request.property = property;
        if (OfferEventToClient(entry->client, &request, 1, 0, 0, nullptr) != 0)
            return client->exception;
    }
    SelectionNotifyFields event{};
    event.code = SelectionNotify;
    event.time = time;
    event.requestor = requestor;
    event.selection = selection;
    event.target = target;
    // None as the property tells the requestor that the conversion failed.
    event.property = NoneId;
    (void)OfferEventToClient(client, &event, 1, 0, 0, nullptr);
    return client->exception;
}
