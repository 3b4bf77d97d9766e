#pragma once

// Request handlers of the active and passive grabs of the core pointer and keyboard.

struct ClientRecord;

int HandleGrabPointer(ClientRecord* client);
int HandleUngrabPointer(ClientRecord* client);
int HandleGrabButton(ClientRecord* client);
int HandleUngrabButton(ClientRecord* client);
int HandleChangeActivePointerGrab(ClientRecord* client);
int HandleGrabKeyboard(ClientRecord* client);
int HandleUngrabKeyboard(ClientRecord* client);
int HandleGrabKey(ClientRecord* client);
int HandleUngrabKey(ClientRecord* client);
