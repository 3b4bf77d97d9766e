#pragma once

// Request handlers that change and read the keyboard and pointer mappings and controls, ring
// the bell, and set, read or force the screen saver.

struct ClientRecord;

// The configuration's AllowKeymapChanges: off, ChangeKeyboardMapping changes nothing.
extern bool KeymapChangesAllowed;

int HandleChangeKeyboardMapping(ClientRecord* client);
int HandleChangeKeyboardControl(ClientRecord* client);
int HandleGetKeyboardControl(ClientRecord* client);
int HandleBell(ClientRecord* client);
int HandleChangePointerControl(ClientRecord* client);
int HandleGetPointerControl(ClientRecord* client);
int HandleSetPointerMapping(ClientRecord* client);
int HandleGetPointerMapping(ClientRecord* client);
int HandleSetModifierMapping(ClientRecord* client);
int HandleSetScreenSaver(ClientRecord* client);
int HandleGetScreenSaver(ClientRecord* client);
int HandleForceScreenSaver(ClientRecord* client);
