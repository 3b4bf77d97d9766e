#pragma once

// Save sets: the windows of other clients that a client (a window manager, typically) keeps
// alive for when it goes away; they are then reparented out of its windows and mapped.

struct ClientRecord;
struct WindowNode;

// Mode 0 inserts, 1 deletes; other modes change nothing. Success or BadAlloc.
int ChangeClientSaveSet(ClientRecord* client, WindowNode* window, int mode);
// The window dies: no save set keeps it any longer.
void DropWindowFromSaveSets(WindowNode* window);
// The client goes: each window of its save set leaves the client's windows for the nearest
// ancestor of another client, at the same place on the screen, and is mapped.
void RestoreSaveSetWindows(ClientRecord* client);
