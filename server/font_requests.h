#pragma once

// Handlers of the font and text requests: OpenFont, CloseFont, QueryFont, QueryTextExtents,
// PolyText8 and PolyText16 (one handler), ImageText8 and ImageText16.

struct ClientRecord;

int HandleOpenFont(ClientRecord* client);
int HandleCloseFont(ClientRecord* client);
int HandleQueryFont(ClientRecord* client);
int HandleQueryTextExtents(ClientRecord* client);
int HandlePolyText(ClientRecord* client);
int HandleImageText8(ClientRecord* client);
int HandleImageText16(ClientRecord* client);
