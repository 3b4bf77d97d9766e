#pragma once

// The core request handlers of window creation, attributes, destruction, mapping and the queries of
// the window tree.

struct ClientRecord;

int HandleCreateWindow(ClientRecord* client);
int HandleChangeWindowAttributes(ClientRecord* client);
int HandleGetWindowAttributes(ClientRecord* client);
int HandleDestroyWindow(ClientRecord* client);
int HandleChangeSaveSet(ClientRecord* client);
int HandleDestroySubwindows(ClientRecord* client);
int HandleMapWindow(ClientRecord* client);
int HandleMapSubwindows(ClientRecord* client);
int HandleUnmapWindow(ClientRecord* client);
int HandleUnmapSubwindows(ClientRecord* client);
int HandleConfigureWindow(ClientRecord* client);
int HandleReparentWindow(ClientRecord* client);
int HandleCirculateWindow(ClientRecord* client);
int HandleGetGeometry(ClientRecord* client);
int HandleQueryTree(ClientRecord* client);
int HandleTranslateCoords(ClientRecord* client);
