#pragma once

// Handlers of the pixmap and graphics-context requests, and the look-ups of GCs and drawables
// through the client's one-entry caches that the drawing requests share.

#include <cstdint>

struct ClientRecord;
struct DrawableHeader;
struct GCRecord;

int HandleCreatePixmap(ClientRecord* client);
int HandleFreePixmap(ClientRecord* client);
int HandleCreateGC(ClientRecord* client);
int HandleChangeGC(ClientRecord* client);
int HandleCopyGC(ClientRecord* client);
int HandleSetDashes(ClientRecord* client);
int HandleSetClipRectangles(ClientRecord* client);
int HandleFreeGC(ClientRecord* client);

// The GC by the cache or by type; null with BadGC's error value set.
GCRecord* LookupGCForRequest(ClientRecord* client, std::uint32_t id);
// Any window (InputOnly included) or pixmap by the cache or by class; null with BadDrawable's
// error value set.
DrawableHeader* LookupAnyDrawable(ClientRecord* client, std::uint32_t id);
