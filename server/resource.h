#pragma once

// Resources: every X object a client names by id lives in the hash row of the client that
// owns the id, under a type whose delete function frees it.

#include <cstdint>

#include "server/client.h"

// Id layout.
constexpr std::uint32_t ResourceIdMask = 0x003FFFFF;  // the client's own part
constexpr std::uint32_t ClientIndexMask = 0x1FC00000;
constexpr std::uint32_t ServerInternalIdBit = 0x20000000;

inline int ClientIndexOfId(std::uint32_t id)
{
    return static_cast<int>((id & ClientIndexMask) >> ClientIndexShift);
}

// Class bits, taken from the top of the type down.
constexpr std::uint32_t ResourceClassCached = 0x80000000;
constexpr std::uint32_t ResourceClassDrawable = 0x40000000;
constexpr std::uint32_t ResourceClassNeverRetain = 0x20000000;
// A class mask that every type matches.
constexpr std::uint32_t AnyResourceClass = 0xFFFFFFFF;

// Built-in types, installed again at each generation.
constexpr std::uint32_t ResourceTypeNone = 0;
constexpr std::uint32_t ResourceTypeWindow = 0xC0000001;
constexpr std::uint32_t ResourceTypePixmap = 0xC0000002;
constexpr std::uint32_t ResourceTypeGC = 0x80000003;
constexpr std::uint32_t ResourceTypeFont = 4;
constexpr std::uint32_t ResourceTypeCursor = 5;
constexpr std::uint32_t ResourceTypeColormap = 6;
constexpr std::uint32_t ResourceTypeColormapEntry = 7;
constexpr std::uint32_t ResourceTypeOtherClient = 0x20000008;
constexpr std::uint32_t ResourceTypePassiveGrab = 0x20000009;
constexpr std::uint32_t BuiltInResourceTypes = 9;

// Frees one resource; called with the resource's value and id. The result is ignored.
using DeleteResourceProc = int (*)(void* value, std::uint32_t id);

struct ResourceEntry {
    ResourceEntry* next;
    std::uint32_t id;
    std::uint32_t type;
    void* value;
};

constexpr std::int32_t InitialResourceBuckets = 64;
constexpr std::int32_t MaxResourceHashBits = 11;  // 2048 buckets at most

// One client's hash row; a row is in use exactly when its bucket count is non-zero.
struct ResourceRow {
    ResourceEntry** buckets;
    std::int32_t elements;
    std::int32_t bucketCount;
    std::int32_t hashBits;
    std::uint32_t nextInternalId;  // the next id FakeClientID hands out
    std::uint32_t internalIdEnd;  // one past the current internal range
    std::uint32_t expectedId;  // one past the highest id the client added
};

extern ResourceRow clientTable[MaxClients];

extern DeleteResourceProc* resourceDeleteFuncs;
extern std::uint32_t lastResourceType;
extern std::uint32_t lastResourceClass;
extern std::uint32_t resourceTypeMask;
// Entries removed by the last DeleteResourceOfType: 0 or 1.
extern int resourceDeleteCount;

int DoNothing(void* value, std::uint32_t id);

// Creates the client's row; for the server client it first resets the type registry.
[[nodiscard]] bool InitClientResourceTable(ClientRecord* client);
// False when memory ran out, after the value was released through its type's delete function.
[[nodiscard]] bool AddResource(std::uint32_t id, std::uint32_t type, void* value);
// Removes every entry of the id, calling the delete functions of all types but the skip type.
void DeleteResource(std::uint32_t id, std::uint32_t skipType);
void DeleteResourceOfType(std::uint32_t id, std::uint32_t type, bool skipDelete);
[[nodiscard]] bool SetResourceValue(std::uint32_t id, std::uint32_t type, void* value);
void* LookupResourceByType(std::uint32_t id, std::uint32_t type);
void* LookupResourceByClass(std::uint32_t id, std::uint32_t classMask);
// Sets the client's error value to the id; uses and fills the last-drawable cache.
WindowNode* LookupWindowById(std::uint32_t id, ClientRecord* client);
// A window or pixmap, never an InputOnly window.
DrawableHeader* LookupDrawableById(std::uint32_t id, ClientRecord* client);
// The client that owns the id; null for server-internal ids and ids of no client.
ClientRecord* LookupClientById(std::uint32_t id);
void ClearLookupCaches(std::uint32_t id);
void FreeClientResources(ClientRecord* client);
// Set by the window tree at start-up: called before a client's resources are freed, after its
// save set has been put back, so that its windows are unmapped together instead of one by one.
extern void (*clientWindowsClosing)(ClientRecord* client);
// Calls the visitor with the value and id of each of the client's resources of the type.
void ForEachResourceOfType(int clientIndex, std::uint32_t type,
                           void (*visit)(void* value, std::uint32_t id, void* data), void* data);
void DeleteAllResources();
void DeleteUnretainedResources(ClientRecord* client);
std::uint32_t FakeClientID(int clientIndex);
bool IsLegalNewId(std::uint32_t id, ClientRecord* client);
void FindFreeIdRange(int clientIndex, bool internalHalf, std::uint32_t* first, std::uint32_t* last);
std::uint32_t FindUnusedId(int clientIndex, std::uint32_t low, std::uint32_t high, std::uint32_t hint);
int CollectFreeIds(ClientRecord* client, int count, std::uint32_t* ids);
int HashResourceId(int clientIndex, std::uint32_t id);
void GrowResourceHash(int clientIndex);
std::uint32_t NewResourceType(DeleteResourceProc deleteFunction);
std::uint32_t NewResourceClass();
