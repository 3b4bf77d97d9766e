#include "server/selection.h"

#include <initializer_list>

#include "server/atom.h"
#include "server/client.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/wire.h"
#include "server/reply.h"
#include "server/resource.h"
#include "windowing/events.h"

SelectionEntry* selectionTable = nullptr;
int selectionCount = 0;

namespace {

constexpr std::uint32_t None = 0;

SelectionEntry* FindSelection(std::uint32_t atom)
{
    for (int i = 0; i < selectionCount; ++i) {
        if (selectionTable[i].selection == atom)
            return &selectionTable[i];
    }
    return nullptr;
}

void ClearOwner(SelectionEntry* entry)
{
    entry->window = nullptr;
    entry->windowId = None;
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
    if (TimeStampOrder(time, ClockNow) > 0)
        return 0;
    WindowNode* window = nullptr;
    if (windowId != None) {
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
        if (TimeStampOrder(time, entry->lastChange) < 0)
            return 0;
        if (entry->client != nullptr && (window == nullptr || entry->client != client)) {
            std::uint8_t event[EventSize] = {};
            event[0] = SelectionClear;
            PutCard32(event, 4, time.milliseconds);
            PutCard32(event, 8, entry->windowId);
            PutCard32(event, 12, atom);
            (void)OfferEventToClient(entry->client, event, 1, 0, 0, nullptr);
        }
    } else {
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
    reply[0] = ReplyType;
    PutCard16(reply, 2, static_cast<std::uint16_t>(client->sequence));
    PutCard32(reply, 8, entry != nullptr ? entry->windowId : None);
    WriteReplyToClient(client, 23, ReplySize, reply);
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
    if (property != None && !IsValidAtom(property)) {
        client->errorValue = property;
        return BadAtom;
    }
    std::uint8_t event[EventSize] = {};
    const SelectionEntry* entry = FindSelection(selection);
    if (entry != nullptr && entry->windowId != None && entry->client != nullptr) {
        event[0] = SelectionRequest;
        PutCard32(event, 4, time);
        PutCard32(event, 8, entry->windowId);
        PutCard32(event, 12, requestor);
        PutCard32(event, 16, selection);
        PutCard32(event, 20, target);
        PutCard32(event, 24, property);
        if (OfferEventToClient(entry->client, event, 1, 0, 0, nullptr) != 0)
            return client->exception;
    }
    event[0] = SelectionNotify;
    PutCard32(event, 4, time);
    PutCard32(event, 8, requestor);
    PutCard32(event, 12, selection);
    PutCard32(event, 16, target);
    PutCard32(event, 20, None);
    (void)OfferEventToClient(client, event, 1, 0, 0, nullptr);
    return client->exception;
}
