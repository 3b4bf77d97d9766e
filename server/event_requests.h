#pragma once

// Request handlers that send events, set the input focus, release frozen devices and move or
// read the pointer and the keys held down.

struct ClientRecord;

int HandleSendEvent(ClientRecord* client);
int HandleAllowEvents(ClientRecord* client);
int HandleSetInputFocus(ClientRecord* client);
int HandleGetMotionEvents(ClientRecord* client);
int HandleWarpPointer(ClientRecord* client);
int HandleQueryKeymap(ClientRecord* client);
