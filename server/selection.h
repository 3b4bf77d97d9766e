#pragma once

// Selections: the owner of each selection atom, kept for one generation. The server only
// records owners and relays the requests between clients; the data travels in properties.

#include <cstdint>

#include "server/protocol/events.h"
#include "windowing/timestamps.h"

struct ClientRecord;
struct WindowNode;

struct SelectionEntry {
    std::uint32_t selection;
    WideTimeStamp lastChange;
    std::uint32_t windowId;  // 0 (None) without an owner
    WindowNode* window;
    ClientRecord* client;
};

extern SelectionEntry* selectionTable;
extern int selectionCount;

// Empties the table at the start of a generation's dispatch loop.
void ResetSelections();
// Neither sends an event: the selections just lose their owner.
void ClearSelectionsOfWindow(WindowNode* window);
void ClearSelectionsOfClient(ClientRecord* client);

int HandleSetSelectionOwner(ClientRecord* client);
int HandleGetSelectionOwner(ClientRecord* client);
int HandleConvertSelection(ClientRecord* client);
