#pragma once

// Handlers of the core drawing requests, opcodes 62 to 73.

#include <cstdint>

struct ClientRecord;
struct DrawableHeader;
struct GCRecord;

int HandleCopyArea(ClientRecord* client);
int HandleCopyPlane(ClientRecord* client);
int HandlePolyPoint(ClientRecord* client);
int HandlePolyLine(ClientRecord* client);
int HandlePolySegment(ClientRecord* client);
int HandlePolyRectangle(ClientRecord* client);
int HandlePolyArc(ClientRecord* client);
int HandleFillPoly(ClientRecord* client);
int HandlePolyFillRectangle(ClientRecord* client);
int HandlePolyFillArc(ClientRecord* client);
int HandlePutImage(ClientRecord* client);
int HandleGetImage(ClientRecord* client);

// The step every request that draws through a GC begins with: the drawable and the GC found
// (through the client's caches), matched in depth and screen (on cache hits too), cached, and
// the GC brought up to date. 0 or the X error, with the bad value set.
int ValidateDrawableAndGC(ClientRecord* client, std::uint32_t drawableId, std::uint32_t gcId,
                          DrawableHeader** drawableOut, GCRecord** gcOut);

// GetImage streams the image in strips of at most this many bytes (or one row).
constexpr int GetImageStripBytes = 8192;
// Rows per strip for rows of `rowBytes` bytes out of `height`, the strip's byte size kept a
// multiple of 4.
int GetImageStripRows(long long rowBytes, int height);
