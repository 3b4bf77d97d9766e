#pragma once

// FIXME: stand-in for mapping and unmapping, which is not written yet: it maps a root window
// and unmaps only windows that were never mapped, which is all the tree needs until clients
// can map windows.

struct ClientRecord;
struct WindowNode;

int dixMapWindow(WindowNode* window, ClientRecord* client);
int dixUnmapWindow(WindowNode* window, bool fromConfigure);
void dixUnmapSubwindows(WindowNode* window);
