/*
 * Keeps the objects that clients name by 32-bit ids. Part of an id selects a client's row in
 * clientTable, and each row is a chained hash table of entries holding id, type and value. The low
 * bits of a type number its delete function, and the bits above them are class flags that lookups
 * can match. AddResource takes over the value, and the freeing paths unlink an entry before
 * calling its delete function, because that function may come back into this code. Each client
 * also caches its last drawable and GC, which must be repaired whenever the entry behind them
 * goes. Client 0 has to be initialised first, as that sets up the type numbering for all.
 */
#include "server/resource.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <iterator>

#include "server/os/fatal_error.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "windowing/colormap.h"
#include "windowing/events.h"
#include "windowing/grabs.h"
#include "windowing/save_sets.h"

// A row whose bucketCount is 0 is not in use; the functions below test for that before they hash
// into it.
ResourceRow clientTable[MaxClients] = {};
// Indexed by type number, with lastResourceType + 1 elements.
DeleteResourceProc* resourceDeleteFuncs = nullptr;
// Type numbers are handed out upwards from here while class bits are handed out downwards from
// lastResourceClass. NewResourceType and NewResourceClass refuse once the two would overlap.
std::uint32_t lastResourceType = 0;
std::uint32_t lastResourceClass = 0;
// Equal to lastResourceClass - 1, so it covers the bits below the lowest class bit and cuts the
// type number out of a full type.
std::uint32_t resourceTypeMask = 0;
// What the latest DeleteResourceOfType call found: 0 or 1, since it stops at the first match.
int resourceDeleteCount = 0;

namespace {

constexpr int StringInternalIdsExhausted = 283;
constexpr int StringClientNotInUse = 284;

// The delete functions of the built-in types, by type number, as the table starts: the layers
// put their own in for windows, pixmaps, GCs, fonts and cursors as they start (a type left
// with DoNothing has its resources only unlinked).
constexpr DeleteResourceProc BuiltInDeleteFunctions[BuiltInResourceTypes + 1] = {
    DoNothing,  // no type
    DoNothing,  // window
    DoNothing,  // pixmap
    DoNothing,  // GC
    DoNothing,  // font
    DoNothing,  // cursor
    dixFreeColormap,  // colormap
    FreeClientColorCells,  // colormap entry
    FreeOtherClientRecord,  // other client
    FreePassiveGrabEntry,  // passive grab
};

std::uintptr_t Address(const void* pointer)
{
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// The row must have buckets, because HashResourceId gives -1 for an unused row. The pointer goes
// stale when GrowResourceHash replaces the array or a delete function frees the row.
ResourceEntry** ChainOf(int clientIndex, std::uint32_t id)
{
    return &clientTable[clientIndex].buckets[HashResourceId(clientIndex, id)];
}

// The entry is not in any chain when this runs, so a delete function that looks up the same id and
// type does not find it again. A type number beyond the table is passed over.
void CallDeleteFunction(const ResourceEntry& entry)
{
    const std::uint32_t number = entry.type & resourceTypeMask;
    if (resourceDeleteFuncs == nullptr || number > lastResourceType)
        return;
    resourceDeleteFuncs[number](entry.value, entry.id);
}

// Points a client's last-drawable cache back at the first root. The GC cached with the old
// drawable was validated for it, so it goes too: the next drawing request looks it up and
// checks it against the root afresh.
void RepairLastDrawable(ClientRecord* client, std::uint32_t freedId)
{
    DrawableHeader* root = FirstRootDrawable();
    if (root != nullptr && root->id == freedId)
        root = nullptr;  // the root itself is going
    client->lastDrawable = root;
    client->lastDrawableId = root ? root->id : 0;
    client->lastGC = nullptr;
    client->lastGCId = 0;
}

// Covers only the client that owns the id. Caches of other clients are handled by
// ClearLookupCaches, which runs for types with the ResourceClassCached flag.
void RepairOwnerCache(std::uint32_t id)
{
    ClientRecord* owner = ClientInSlot(ClientIndexOfId(id));
    if (owner != nullptr && owner->lastDrawableId == id)
        RepairLastDrawable(owner, id);
}

// The first entry of the id whose type the test accepts.
template <typename TypeTest>
ResourceEntry* FindEntry(std::uint32_t id, TypeTest accepts)
{
    const int clientIndex = ClientIndexOfId(id);
    if (clientTable[clientIndex].bucketCount == 0)
        return nullptr;
    // Entries that share an id are tried newest first, since AddResource links at the head and
    // GrowResourceHash keeps the order.
    for (ResourceEntry* entry = *ChainOf(clientIndex, id); entry; entry = entry->next)
        if (entry->id == id && accepts(entry->type))
            return entry;
    return nullptr;
}

bool IdInRow(int clientIndex, std::uint32_t id)
{
    for (ResourceEntry* entry = *ChainOf(clientIndex, id); entry; entry = entry->next)
        if (entry->id == id)
            return true;
    return false;
}

// The ids of a row inside one range, sorted, with the end of each run of consecutive ids, so
// that the first unused id at or above any value is found without walking the hash chains id
// by id: a client holding many consecutive ids would otherwise make every search quadratic.
struct UsedIdIndex {
    std::uint32_t* ids = nullptr;
    // Holds positions in `ids`, not ids: for 5, 6, 7, 10 it is 2, 2, 2, 3.
    std::int64_t* runEnd = nullptr;
    std::int64_t count = 0;

    // The struct owns both arrays, so it must be passed by reference; a copy would free them a
    // second time.
    ~UsedIdIndex()
    {
        xfree(ids);
        xfree(runEnd);
    }
};

// Counts first, so that both arrays can be allocated once at full size, then collects and sorts.
// Only a failed allocation gives false; a range without entries gives true with count 0, which
// FirstUnusedId reads as everything free.
bool BuildUsedIdIndex(int clientIndex, std::int64_t first, std::int64_t last, UsedIdIndex& index)
{
    const ResourceRow& row = clientTable[clientIndex];
    std::int64_t inRange = 0;
    for (std::int32_t b = 0; b < row.bucketCount; ++b)
        for (ResourceEntry* entry = row.buckets[b]; entry; entry = entry->next)
            if (entry->id >= first && entry->id <= last)
                ++inRange;
    if (inRange == 0)
        return true;
    index.ids = static_cast<std::uint32_t*>(xalloc(inRange * std::int64_t{sizeof(std::uint32_t)}));
    index.runEnd = static_cast<std::int64_t*>(xalloc(inRange * std::int64_t{sizeof(std::int64_t)}));
    if (index.ids == nullptr || index.runEnd == nullptr)
        return false;
    std::int64_t n = 0;
    for (std::int32_t b = 0; b < row.bucketCount; ++b)
        for (ResourceEntry* entry = row.buckets[b]; entry; entry = entry->next)
            if (entry->id >= first && entry->id <= last)
                index.ids[n++] = entry->id;
    std::sort(index.ids, index.ids + n);
    // One id can have several entries of different types. Left in, a repeated id would break the
    // test for consecutive neighbours below.
    n = std::unique(index.ids, index.ids + n) - index.ids;
    index.count = n;
    // Goes backwards because each element may copy the one after it. With 5, 6, 7, 10, position 3
    // ends its own run, position 2 does too as 10 is not 8, and positions 1 and 0 take over the 2.
    for (std::int64_t i = n - 1; i >= 0; --i)
        index.runEnd[i] = (i + 1 < n && index.ids[i + 1] == index.ids[i] + 1) ? index.runEnd[i + 1] : i;
    return true;
}

// The first id in [low, high] without an entry; through the index when there is one.
bool FirstUnusedId(int clientIndex, const UsedIdIndex* index, std::int64_t low, std::int64_t high, std::int64_t& found)
{
    if (low > high)
        return false;
    if (index != nullptr) {
        const std::uint32_t* position = std::lower_bound(index->ids, index->ids + index->count, low);
        const std::int64_t i = position - index->ids;
        // Either all used ids are below `low` or the next one is above it, so `low` itself is
        // free.
        if (i == index->count || index->ids[i] != low) {
            found = low;
            return true;
        }
        // Here `low` is used, so the first gap comes after its run: for ids 5, 6, 7, 10 and low 5,
        // the run ends at position 2 and the candidate is 8. The sum is made in 64 bits so that it
        // cannot wrap at the highest id.
        const std::int64_t candidate = std::int64_t{index->ids[index->runEnd[i]]} + 1;
        if (candidate > high)
            return false;
        found = candidate;
        return true;
    }
    // The counter is 64 bits wide, so the loop also ends when `high` is the largest 32-bit value.
    for (std::int64_t id = low; id <= high; ++id) {
        if (!IdInRow(clientIndex, static_cast<std::uint32_t>(id))) {
            found = id;
            return true;
        }
    }
    return false;
}

// Finishes all bookkeeping before the delete function runs, so that function sees a consistent
// row. Afterwards `link` may point into freed memory, and a caller that goes on must fetch the
// chain again.
void UnlinkAndFree(ResourceEntry** link, ResourceRow& row, bool callDelete)
{
    ResourceEntry* entry = *link;
    *link = entry->next;
    --row.elements;
    // Clients may hold the value of a cached type as a bare pointer, which must be gone before the
    // delete function releases the object.
    if (entry->type & ResourceClassCached)
        ClearLookupCaches(entry->id);
    if (callDelete)
        CallDeleteFunction(*entry);
    xfree(entry);
}

// Empties one row, calling every delete function. A delete function may free further entries
// of the row, or even add some to buckets already emptied: the sweep then goes round again.
void FreeRowResources(int clientIndex)
{
    ResourceRow& row = clientTable[clientIndex];
    while (row.bucketCount != 0) {
        // The bucket count is read afresh on each round, since a delete function may grow the row
        // or free it.
        for (std::int32_t b = 0; b < row.bucketCount; ++b) {
            ResourceEntry** head = &row.buckets[b];
            TraceLogF(TraceResources, "FreeClientResources: head is <%" PRIxPTR ">, *head is <%" PRIxPTR ">\n",
                      Address(head), Address(*head));
            // Takes the head each time instead of keeping a link, so entries that a delete
            // function removes or adds in this bucket do no harm to the walk.
            while (row.bucketCount != 0 && row.buckets[b] != nullptr) {
                ResourceEntry* entry = row.buckets[b];
                row.buckets[b] = entry->next;
                --row.elements;
                if (entry->type & ResourceClassCached)
                    ClearLookupCaches(entry->id);
                TraceLogF(TraceResources,
                          "FreeClientResources: dereferencing to a delete function:\nd-fn idx=[%x], val=<%" PRIxPTR
                          ">, id=<%x>\nxfree this of <%" PRIxPTR ">\n",
                          entry->type & resourceTypeMask, Address(entry->value), entry->id, Address(entry));
                CallDeleteFunction(*entry);
                xfree(entry);
            }
        }
        // A count above 0 means that entries were added to buckets this sweep had already passed.
        if (row.elements <= 0)
            break;
    }
    if (row.bucketCount == 0)
        return;  // a delete function freed the row itself
    TraceLogF(TraceResources, "FreeClientResources: xfree clientTable <%" PRIxPTR ">\n", Address(row.buckets));
    xfree(row.buckets);
    row.buckets = nullptr;
    row.bucketCount = 0;
    row.elements = 0;
    row.hashBits = 0;
}

}  // namespace

int DoNothing(void*, std::uint32_t)
{
    return 0;
}

// Folds the higher bits of the id onto the lowest hashBits bits, giving 0 to 2^hashBits - 1. With
// 6 bits and k = 0x45 it is 0x45 ^ 0x01 = 0x44, masked to bucket 4. The client index only selects
// the row whose hashBits apply.
int HashResourceId(int clientIndex, std::uint32_t id)
{
    const std::uint32_t k = id & ResourceIdMask;
    switch (clientTable[clientIndex].hashBits) {
    case 6:
        return static_cast<int>((k ^ (k >> 6) ^ (k >> 12)) & 0x3F);
    case 7:
        return static_cast<int>((k ^ (k >> 7) ^ (k >> 13)) & 0x7F);
    case 8:
        return static_cast<int>((k ^ (k >> 8) ^ (k >> 16)) & 0xFF);
    case 9:
        return static_cast<int>((k ^ (k >> 9)) & 0x1FF);
    case 10:
        return static_cast<int>((k ^ (k >> 10)) & 0x3FF);
    case 11:
        return static_cast<int>((k ^ (k >> 11)) & 0x7FF);
    default:
        // The row has no table; this is not a usable bucket number.
        return -1;
    }
}

bool InitClientResourceTable(ClientRecord* client)
{
    // Starting client 0 resets the numbering for everyone: types and classes registered earlier
    // are forgotten, and NewResourceType and NewResourceClass have to be called again for them.
    if (client->index == 0) {
        lastResourceType = BuiltInResourceTypes;
        lastResourceClass = ResourceClassNeverRetain;
        resourceTypeMask = ResourceClassNeverRetain - 1;
        xfree(resourceDeleteFuncs);
        resourceDeleteFuncs = static_cast<DeleteResourceProc*>(xalloc(sizeof BuiltInDeleteFunctions));
        if (resourceDeleteFuncs == nullptr)
            return false;
        std::copy(std::begin(BuiltInDeleteFunctions), std::end(BuiltInDeleteFunctions), resourceDeleteFuncs);
    }
    ResourceRow& row = clientTable[client->index];
    row.buckets =
        static_cast<ResourceEntry**>(xallocZeroed(InitialResourceBuckets * std::int64_t{sizeof(ResourceEntry*)}));
    if (row.buckets == nullptr) {
        row.bucketCount = 0;
        return false;
    }
    row.bucketCount = InitialResourceBuckets;
    row.elements = 0;
    // Six bits address 64 buckets, so this goes together with InitialResourceBuckets.
    // GrowResourceHash keeps the two in step by doubling one and adding 1 to the other.
    row.hashBits = 6;
    // Ids the server makes up for a client carry ServerInternalIdBit, which keeps them apart from
    // ids the client picks. Client 0 does without the bit and starts at 32 instead.
    row.nextInternalId = client->idBase | (client->index == 0 ? 32 : ServerInternalIdBit);
    // One past the last id of the range; FakeClientID looks for a new range when its counter gets
    // here.
    row.internalIdEnd = (row.nextInternalId | ResourceIdMask) + 1;
    // No id the client picked has been added at or above this one, which lets IsLegalNewId skip
    // the lookup.
    row.expectedId = client->idBase;
    return true;
}

void GrowResourceHash(int clientIndex)
{
    ResourceRow& row = clientTable[clientIndex];
    const std::int32_t newCount = row.bucketCount * 2;
    auto* grown = static_cast<ResourceEntry**>(xallocZeroed(newCount * std::int64_t{sizeof(ResourceEntry*)}));
    if (grown == nullptr)
        return;  // the chains just get longer
    ResourceEntry** old = row.buckets;
    const std::int32_t oldCount = row.bucketCount;
    // Must come before the loop, because HashResourceId reads hashBits and would otherwise give
    // the old bucket numbers. Going from 64 to 128 buckets takes it from 6 to 7.
    ++row.hashBits;
    row.buckets = grown;
    for (std::int32_t b = 0; b < oldCount; ++b) {
        ResourceEntry* entry = old[b];
        while (entry != nullptr) {
            // Saved first, as the entry's own link is cleared when it moves to its new chain.
            ResourceEntry* following = entry->next;
            // Appended at the tail, so that entries of one old chain keep their order.
            ResourceEntry** tail = &grown[HashResourceId(clientIndex, entry->id)];
            while (*tail != nullptr)
                tail = &(*tail)->next;
            entry->next = nullptr;
            *tail = entry;
            entry = following;
        }
    }
    row.bucketCount = newCount;
    xfree(old);
}

// Does not check for an existing entry. The same id may be added under several types, and a second
// entry of the same id and type hides the older one from lookups by type.
bool AddResource(std::uint32_t id, std::uint32_t type, void* value)
{
    const int clientIndex = ClientIndexOfId(id);
    TraceLogF(TraceResources, "AddResource: (id=%x, type=%x, value=%" PRIxPTR "), client=%d\n", id, type,
              Address(value), clientIndex);
    ResourceRow& row = clientTable[clientIndex];
    if (row.bucketCount == 0)
        FatalErrorById(StringClientNotInUse);
    // Grows at an average of four entries a chain, so 64 buckets double when the 257th entry is
    // added. This has to precede ChainOf, whose result points into the array being replaced.
    if (row.elements >= 4 * row.bucketCount && row.hashBits < MaxResourceHashBits)
        GrowResourceHash(clientIndex);
    ResourceEntry** head = ChainOf(clientIndex, id);
    auto* entry = static_cast<ResourceEntry*>(xalloc(sizeof(ResourceEntry)));
    TraceLogF(TraceResources, "AddResource: head is <%" PRIxPTR ">\n\txalloc <%zx> bytes at <%" PRIxPTR ">\n",
              Address(head), sizeof(ResourceEntry), Address(entry));
    if (entry == nullptr) {
        // The caller's object is released here, so callers answer BadAlloc without freeing it.
        CallDeleteFunction(ResourceEntry{nullptr, id, type, value});
        return false;
    }
    ResourceEntry* oldHead = *head;
    *entry = ResourceEntry{oldHead, id, type, value};
    *head = entry;
    ++row.elements;
    TraceLogF(TraceResources,
              "AddResource: assigning res->next as value in *head=<%" PRIxPTR
              ">\n\tassigning new value to *head as <%" PRIxPTR ">\n\tbumped up count to <%d>\n",
              Address(oldHead), Address(entry), row.elements);
    // Adding base + 5 to a fresh row moves expectedId to base + 6, and adding base + 3 later
    // leaves it there. Ids with the internal bit do not move it.
    if (!(id & ServerInternalIdBit) && id >= row.expectedId) {
        row.expectedId = id + 1;
        TraceLogF(TraceResources, "AddResource: assigning next id as <%x>\n", row.expectedId);
    }
    return true;
}

// Removes every entry of the id, whatever its type. An entry of type `skipType` is unlinked
// without its delete function, so its value stays with the caller.
void DeleteResource(std::uint32_t id, std::uint32_t skipType)
{
    const int clientIndex = ClientIndexOfId(id);
    ResourceRow& row = clientTable[clientIndex];
    bool found = false;
    if (row.bucketCount != 0) {
        ResourceEntry** link = ChainOf(clientIndex, id);
        // The bucket count is tested before the link is followed, because a delete function may
        // have freed the whole row along with the link.
        while (row.bucketCount != 0 && *link != nullptr) {
            ResourceEntry* entry = *link;
            if (entry->id != id) {
                link = &entry->next;
                continue;
            }
            found = true;
            const bool callDelete = entry->type != skipType;
            UnlinkAndFree(link, row, callDelete);
            // A delete function may free (a parent its children) or add entries of this row,
            // and an addition may rehash it: start the chain again from its head.
            if (callDelete && row.bucketCount != 0)
                link = ChainOf(clientIndex, id);
        }
    }
    RepairOwnerCache(id);
    if (!found) {
        // A handler freeing an id it did not check must not end the server.
        TraceLogF(TraceErrors, "Freeing resource id=%X which isn't there\n", id);
    }
}

// Matches the full type, class bits included, and removes at most one entry; other types under the
// same id stay. With `skipDelete` the value is left to the caller.
void DeleteResourceOfType(std::uint32_t id, std::uint32_t type, bool skipDelete)
{
    resourceDeleteCount = 0;
    const int clientIndex = ClientIndexOfId(id);
    ResourceRow& row = clientTable[clientIndex];
    if (row.bucketCount != 0) {
        for (ResourceEntry** link = ChainOf(clientIndex, id); *link; link = &(*link)->next) {
            if ((*link)->id == id && (*link)->type == type) {
                ++resourceDeleteCount;
                UnlinkAndFree(link, row, !skipDelete);
                // Stopping here also avoids following `link` after a delete function may have
                // changed the chain.
                break;
            }
        }
    }
    RepairOwnerCache(id);
}

// The previous value is overwritten without its delete function being called, so releasing it is
// up to the caller. False means there is no such entry and nothing has changed.
bool SetResourceValue(std::uint32_t id, std::uint32_t type, void* value)
{
    ResourceEntry* entry = FindEntry(id, [type](std::uint32_t t) { return t == type; });
    if (entry == nullptr)
        return false;
    // Clients may have cached the pointer that is about to be replaced.
    if (type & ResourceClassCached)
        ClearLookupCaches(id);
    entry->value = value;
    return true;
}

void* LookupResourceByType(std::uint32_t id, std::uint32_t type)
{
    ResourceEntry* entry = FindEntry(id, [type](std::uint32_t t) { return t == type; });
    return entry ? entry->value : nullptr;
}

// One bit in common with the mask is enough for a match, and AnyResourceClass accepts every type.
// Null can mean no entry as well as an entry whose value is null.
void* LookupResourceByClass(std::uint32_t id, std::uint32_t classMask)
{
    ResourceEntry* entry =
        FindEntry(id, [classMask](std::uint32_t t) { return classMask == AnyResourceClass || (t & classMask); });
    return entry ? entry->value : nullptr;
}

WindowNode* LookupWindowById(std::uint32_t id, ClientRecord* client)
{
    // Set before the outcome is known, so a caller that gets null can report the offending id
    // without storing it itself.
    client->errorValue = id;
    if (id == 0)
        return nullptr;
    // On a cache hit the table is not consulted, so the cached kind has to decide: a pixmap with
    // this id is not a window and gives null.
    if (id == client->lastDrawableId) {
        DrawableHeader* cached = client->lastDrawable;
        if (cached == nullptr || cached->kind != DrawableWindow)
            return nullptr;
        // The cast relies on the drawable header being at the very start of WindowNode.
        return reinterpret_cast<WindowNode*>(cached);
    }
    auto* window = static_cast<WindowNode*>(LookupResourceByType(id, ResourceTypeWindow));
    // An InputOnly window is returned but not cached, so it never displaces the drawable the
    // client last drew on.
    if (window != nullptr && WindowDrawable(window)->kind == DrawableWindow) {
        client->lastDrawable = WindowDrawable(window);
        client->lastDrawableId = id;
        client->lastGC = nullptr;
        client->lastGCId = 0;
    }
    return window;
}

// Reads the cache but does not fill it, and unlike LookupWindowById it leaves errorValue alone.
DrawableHeader* LookupDrawableById(std::uint32_t id, ClientRecord* client)
{
    if (id == 0)
        return nullptr;
    DrawableHeader* drawable = id == client->lastDrawableId
                                   ? client->lastDrawable
                                   : static_cast<DrawableHeader*>(LookupResourceByClass(id, ResourceClassDrawable));
    // An InputOnly window is never drawn on, however it was found.
    if (drawable != nullptr && drawable->kind == DrawableInputOnly)
        return nullptr;
    return drawable;
}

// The id of any resource a client holds identifies that client. Null is answered for ids without
// an entry, for the server's own and for those the server made on a client's behalf.
ClientRecord* LookupClientById(std::uint32_t id)
{
    const int clientIndex = ClientIndexOfId(id);
    if (LookupResourceByClass(id, AnyResourceClass) == nullptr || clientIndex == 0 || (id & ServerInternalIdBit))
        return nullptr;
    return ClientInSlot(clientIndex);
}

void ClearLookupCaches(std::uint32_t id)
{
    if (ClientInSlot(ClientIndexOfId(id)) == nullptr)
        return;
    // A client may have used another client's window or GC, so every slot in use is searched and
    // not just the owner's.
    for (int i = 0; i < clientSlotsInUse && i < MaxClients; ++i) {
        ClientRecord* client = clientSlots[i];
        if (client == nullptr)
            continue;
        // RepairLastDrawable drops the cached GC as well, so the GC test is needed only when the
        // drawable does not match.
        if (client->lastDrawableId == id)
            RepairLastDrawable(client, id);
        else if (client->lastGCId == id) {
            client->lastGC = nullptr;
            client->lastGCId = 0;
        }
    }
}

// An optional hook that FreeClientResources calls after the save sets are restored and before the
// row is emptied, while the client's windows can still be looked up.
void (*clientWindowsClosing)(ClientRecord* client) = nullptr;

// The visitor must not add or delete resources in this row: the walk reads the entry's link after
// the visit, and a growing table would replace the array underneath it.
void ForEachResourceOfType(int clientIndex, std::uint32_t type,
                           void (*visit)(void* value, std::uint32_t id, void* data), void* data)
{
    const ResourceRow& row = clientTable[clientIndex];
    for (std::int32_t b = 0; b < row.bucketCount; ++b) {
        for (const ResourceEntry* entry = row.buckets[b]; entry != nullptr; entry = entry->next) {
            if (entry->type == type)
                visit(entry->value, entry->id, data);
        }
    }
}

void FreeClientResources(ClientRecord* client)
{
    if (client == nullptr)
        return;
    // Save sets are put back before the client's windows go.
    RestoreSaveSetWindows(client);
    if (clientTable[client->index].bucketCount == 0)
        return;
    if (clientWindowsClosing != nullptr)
        clientWindowsClosing(client);
    FreeRowResources(client->index);
}

void DeleteAllResources()
{
    // The server client last: the other clients' resources may refer to its own.
    for (int index = MaxClients - 1; index >= 0; --index) {
        if (clientTable[index].bucketCount == 0)
            continue;
        // A row without a client record has no save set to restore and skips the closing hook, so
        // only its entries are freed.
        if (ClientRecord* client = ClientInSlot(index))
            FreeClientResources(client);
        else
            FreeRowResources(index);
    }
}

// Frees just the entries flagged ResourceClassNeverRetain. The others stay, and so does the row,
// so the retained ids can still be looked up afterwards.
void DeleteUnretainedResources(ClientRecord* client)
{
    if (client == nullptr)
        return;
    ResourceRow& row = clientTable[client->index];
    for (std::int32_t b = 0; b < row.bucketCount; ++b) {
        ResourceEntry** link = &row.buckets[b];
        while (row.bucketCount != 0 && *link != nullptr) {
            if (!((*link)->type & ResourceClassNeverRetain)) {
                link = &(*link)->next;
                continue;
            }
            UnlinkAndFree(link, row, true);
            if (row.bucketCount == 0)
                return;
            link = &row.buckets[b];  // the delete function may have changed the chain
        }
    }
}

// Hands out ids from a range known to be free and searches for a new range only when that one is
// used up.
std::uint32_t FakeClientID(int clientIndex)
{
    ResourceRow& row = clientTable[clientIndex];
    const std::uint32_t id = row.nextInternalId++;
    if (id != row.internalIdEnd)
        return id;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    FindFreeIdRange(clientIndex, true, &first, &last);
    if (first == 0 && last == 0) {
        if (clientIndex == 0)
            FatalErrorById(StringInternalIdsExhausted);
        if (ClientRecord* client = ClientInSlot(clientIndex))
            MarkClientBroken(client);
        // Outside every regular range, so these ids clash with nothing until the client goes.
        first = (static_cast<std::uint32_t>(clientIndex) | 0x180) << ClientIndexShift;
        last = first | ResourceIdMask;
    }
    // `first` is handed out now, so the counter starts behind it. For a range of the single id 40,
    // counter and end are both 41, and the next call searches again.
    row.nextInternalId = first + 1;
    row.internalIdEnd = last + 1;
    return first;
}

// Narrows the range entry by entry until no used id is left inside; the result is a free range,
// though not always the largest. With 0 to 15 and ids 4 and 9 met in that order, 4 leaves 5 to 15
// and 9 leaves 10 to 15. Both outputs are 0 when nothing is free.
void FindFreeIdRange(int clientIndex, bool internalHalf, std::uint32_t* firstOut, std::uint32_t* lastOut)
{
    std::int64_t first = std::int64_t{clientIndex} << ClientIndexShift;
    if (internalHalf)
        first |= clientIndex == 0 ? 32 : ServerInternalIdBit;
    std::int64_t last = first | ResourceIdMask;
    const ResourceRow& row = clientTable[clientIndex];

    UsedIdIndex index;
    // If the index cannot be allocated, the search falls back to testing id by id, which is slower
    // but gives the same answer.
    const UsedIdIndex* usedIds = BuildUsedIdIndex(clientIndex, first, last, index) ? &index : nullptr;
    std::int64_t hint = 0;
    bool haveHint = false;
    // Tells whether a side has any unused id at all, so the range is never narrowed to a fully
    // used part. The last id found is remembered and spares a new search while it lies within the
    // side asked about.
    auto findUnused = [&](std::int64_t low, std::int64_t high) {
        if (haveHint && hint >= low && hint <= high)
            return true;
        std::int64_t found = 0;
        if (!FirstUnusedId(clientIndex, usedIds, low, high, found))
            return false;
        hint = found;
        haveHint = true;
        return true;
    };
    for (std::int32_t b = 0; b < row.bucketCount && first <= last; ++b) {
        for (ResourceEntry* entry = row.buckets[b]; entry && first <= last; entry = entry->next) {
            const std::int64_t id = entry->id;
            if (id < first || id > last)
                continue;
            if (last - id > id - first) {  // keep the larger part above the id when it has room
                if (findUnused(id + 1, last))
                    first = id + 1;
                else
                    last = id - 1;
            } else {
                if (findUnused(first, id - 1))
                    last = id - 1;
                else
                    first = id + 1;
            }
        }
    }
    // The bounds cross when the last used id leaves nothing on either side.
    if (last < first)
        first = last = 0;
    *firstOut = static_cast<std::uint32_t>(first);
    *lastOut = static_cast<std::uint32_t>(last);
}

// A hint inside the range is returned unchecked, so the caller must know it to be unused. Both
// bounds are included, and 0 means there is none.
std::uint32_t FindUnusedId(int clientIndex, std::uint32_t low, std::uint32_t high, std::uint32_t hint)
{
    if (hint >= low && hint <= high)
        return hint;
    if (clientTable[clientIndex].bucketCount == 0)
        return low <= high ? low : 0;
    std::int64_t found = 0;
    return FirstUnusedId(clientIndex, nullptr, low, high, found) ? static_cast<std::uint32_t>(found) : 0;
}

// Stores free ids in ascending order and may return fewer than `count`. Nothing is reserved: until
// the ids are added, another call gives the same ones.
int CollectFreeIds(ClientRecord* client, int count, std::uint32_t* ids)
{
    int stored = 0;
    const std::uint32_t end = client->idBase | ResourceIdMask;
    for (std::uint32_t id = client->idBase; stored < count; ++id) {
        if (LookupResourceByClass(id, AnyResourceClass) == nullptr)
            ids[stored++] = id;
        // Tested after the id has been tried, so the last id of the client's range is still
        // considered.
        if (id == end)
            break;
    }
    return stored;
}

// The bits outside ResourceIdMask must be the client's own base. Below expectedId the table is
// asked, so an id that has been freed can be used again.
bool IsLegalNewId(std::uint32_t id, ClientRecord* client)
{
    if ((id & ~ResourceIdMask) != client->idBase)
        return false;
    return id >= clientTable[client->index].expectedId || LookupResourceByClass(id, AnyResourceClass) == nullptr;
}

std::uint32_t NewResourceType(DeleteResourceProc deleteFunction)
{
    const std::uint32_t candidate = lastResourceType + 1;
    // The number would run into the lowest class bit: were that 0x100, type 0xFF would be the last
    // one possible. The 0 returned is free to mean failure because it is the number of no type.
    if (candidate & lastResourceClass)
        return 0;
    auto* grown = static_cast<DeleteResourceProc*>(
        xreallocate(resourceDeleteFuncs, (std::int64_t{candidate} + 1) * std::int64_t{sizeof(DeleteResourceProc)}));
    if (grown == nullptr)
        return 0;
    resourceDeleteFuncs = grown;
    resourceDeleteFuncs[candidate] = deleteFunction;
    lastResourceType = candidate;
    return candidate;
}

// Takes the next lower bit, so each new class halves the room left for type numbers. With 0x1000
// as the lowest class bit, the new class is 0x800 and the mask becomes 0x7FF.
std::uint32_t NewResourceClass()
{
    const std::uint32_t candidate = lastResourceClass >> 1;
    // The highest type number already uses this bit. When it does not, all existing numbers are
    // below the bit, and the narrower mask still cuts them out unchanged.
    if (candidate & lastResourceType)
        return 0;
    lastResourceClass = candidate;
    resourceTypeMask = candidate - 1;
    return candidate;
}
