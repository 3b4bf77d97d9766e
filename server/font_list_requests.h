#pragma once

// Request handlers of listing fonts and of the font path.

struct ClientRecord;

int HandleListFonts(ClientRecord* client);
int HandleListFontsWithInfo(ClientRecord* client);
int HandleSetFontPath(ClientRecord* client);
int HandleGetFontPath(ClientRecord* client);
