#pragma once

// Handlers of the cursor requests and of QueryBestSize.

struct ClientRecord;

int HandleCreateCursor(ClientRecord* client);
int HandleCreateGlyphCursor(ClientRecord* client);
int HandleFreeCursor(ClientRecord* client);
int HandleRecolorCursor(ClientRecord* client);
int HandleQueryBestSize(ClientRecord* client);
