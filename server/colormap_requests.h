/*
 * Declares handlers in the form that the dispatch loop calls: each takes the client whose request
 * is being served and returns an int. Zero lets the loop go on; another value ends the client's
 * turn with an error packet or a close.
 */
#pragma once

// The colormap and colour requests, opcodes 78 to 92.

struct ClientRecord;

int HandleCreateColormap(ClientRecord* client);
int HandleFreeColormap(ClientRecord* client);
int HandleCopyColormapAndFree(ClientRecord* client);
int HandleInstallColormap(ClientRecord* client);
int HandleUninstallColormap(ClientRecord* client);
int HandleListInstalledColormaps(ClientRecord* client);
int HandleAllocColor(ClientRecord* client);
int HandleAllocNamedColor(ClientRecord* client);
int HandleAllocColorCells(ClientRecord* client);
int HandleAllocColorPlanes(ClientRecord* client);
int HandleFreeColors(ClientRecord* client);
int HandleStoreColors(ClientRecord* client);
int HandleStoreNamedColor(ClientRecord* client);
int HandleQueryColors(ClientRecord* client);
int HandleLookupColor(ClientRecord* client);
