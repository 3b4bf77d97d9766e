#pragma once

// Request handlers that read the input devices: the focus, the pointer and the keyboard maps.

struct ClientRecord;

int HandleQueryPointer(ClientRecord* client);
int HandleGetInputFocus(ClientRecord* client);
int HandleGetKeyboardMapping(ClientRecord* client);
int HandleGetModifierMapping(ClientRecord* client);
