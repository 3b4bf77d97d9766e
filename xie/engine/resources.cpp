/*
 * Creates, finds, queries and releases the records behind the extension's resource ids. A create
 * handler checks the length and the id, then gives a zeroed record to the server's resource table;
 * a destroy handler looks the id up under its type and deletes it there. The delete functions drop
 * one reference and free the record with what it owns when that was the last, except for the
 * photospace, which has no count. Colour lists also own cells in a colormap that may vanish or be
 * replaced, so their handlers start from XieLookupColorList, which discards stale cells before
 * anything reads them.
 */
#include "xie/engine/resources.h"

#include "extensions/request_conventions.h"
#include "server/client.h"
#include "server/protocol/errors.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/swap.h"
#include "windowing/colormap.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/photoflo.h"
#include "xie/engine/xie_extension.h"

namespace {

// Drops one reference; true when it was the last.
template <typename Record>
bool DropReference(Record* record)
{
    // The last reference is not counted down: the caller frees the record at once. With the
    // resource table and one element holding a record, the first call takes 2 to 1 and returns
    // false, and the second finds 1 and returns true.
    if (record->referenceCount > 1) {
        --record->referenceCount;
        return false;
    }
    return true;
}

// The colormap the list allocated in, when its id still names that record.
ColormapRecord* ListColormapStillThere(const XieColorList* list)
{
    // An empty list has no colormap to look for.
    if (list->colormapId == 0 || list->colormap == nullptr)
        return nullptr;
    // The stored pointer may dangle, so it is compared but never followed. The serial is read
    // through the looked-up record, and only once the two pointers are equal, which also rules out
    // null.
    auto* now = static_cast<ColormapRecord*>(LookupResourceByType(list->colormapId, ResourceTypeColormap));
    // A later colormap may sit at the freed one's address: the serial tells them apart.
    return now == list->colormap && now->serial == list->colormapSerial ? now : nullptr;
}

// The common steps of a create request: a legal new id, the record, the resource.
int AddNewResource(ClientRecord* client, std::uint32_t id, std::uint32_t type, void* record)
{
    // Callers pass their allocation unchecked; a null one becomes BadAlloc here.
    if (record == nullptr) {
        client->errorValue = id;
        return BadAlloc;
    }
    // On failure AddResource gives the record to the type's delete function.
    if (!AddResource(id, type, record)) {
        // The record must not be touched or freed from here on, or it would be released twice.
        client->errorValue = id;
        return BadAlloc;
    }
    return Success;
}

// True means refused, with the id already stored as the error value; the caller then returns
// BadIDChoice.
bool RefuseId(ClientRecord* client, std::uint32_t id)
{
    if (IsLegalNewId(id, client))
        return false;
    client->errorValue = id;
    return true;
}

template <typename Record>
Record* NewCountedRecord(std::uint32_t id)
{
    // Zeroed memory is the valid empty state: no bands, empty strip lists, no cells and null
    // pointers.
    auto* record = static_cast<Record*>(XieAllocateZeroed(sizeof(Record)));
    if (record != nullptr) {
        record->id = id;
        // This one reference belongs to the resource table. It also lets the delete function free
        // the record at once when AddResource fails.
        record->referenceCount = 1;
    }
    return record;
}

// Create requests: a legal new id, then an empty record of the kind under the type.
template <typename Record>
int CreateOfType(ClientRecord* client, std::uint32_t type)
{
    // Two units are eight bytes, which covers the id read from bytes 4 to 7.
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    if (RefuseId(client, id))
        return BadIDChoice;
    // The record is allocated after the id has passed, so a refused request leaves nothing to
    // free.
    return AddNewResource(client, id, type, NewCountedRecord<Record>(id));
}

// Destroy requests: an unknown id (or one of another kind) is the kind's XIE error.
int DestroyOfType(ClientRecord* client, std::uint32_t type, int errorKind)
{
    // Callers check the length first, since this reads the id straight away.
    const std::uint32_t id = RequestCard32(client, 4);
    if (LookupResourceByType(id, type) == nullptr)
        return XieSendResourceError(client, errorKind, id);
    // The id leaves the table now, but a record that a photoflo still uses only loses one
    // reference and keeps its contents.
    DeleteResourceOfType(id, type, false);
    return Success;
}

}  // namespace

XieColorList* XieLookupColorList(std::uint32_t id)
{
    auto* list = static_cast<XieColorList*>(LookupResourceByType(id, XieColorListResourceType));
    // The null colormap makes XieFreeColorListCells skip the freeing of colours and just empty the
    // list. A list returned from here therefore has either a live colormap or none, which the
    // purge and the query rely on.
    if (list != nullptr && list->colormapId != 0 && ListColormapStillThere(list) == nullptr)
        XieFreeColorListCells(list, nullptr);
    return list;
}

ClientRecord* XieColorListClient(const XieColorList* list)
{
    // The index is checked against its range before it is used on clientSlots and
    // XieClientSerials.
    if (!list->hasClient || list->clientIndex < 0 || list->clientIndex >= MaxClients || clientSlots == nullptr)
        return nullptr;
    ClientRecord* client = clientSlots[list->clientIndex];
    // A slot in use again can carry the same id base, so the serial decides: a list filled when
    // the slot's serial was 2 no longer matches once it is 3.
    if (client == nullptr || client->gone != 0 || client->idBase != list->clientIdBase ||
        XieClientSerials[list->clientIndex] != list->clientSerial)
        return nullptr;
    return client;
}

int XieFreeColorListCells(XieColorList* list, ColormapRecord* colormap)
{
    ClientRecord* client = XieColorListClient(list);
    // The colours are freed in the name of the client that allocated them, so once it has gone
    // they are not freed from here.
    if (list->cellCount != 0 && list->cells != nullptr && colormap != nullptr && client != nullptr)
        dixFreeColors(colormap, client->index, static_cast<int>(list->cellCount), list->cells, 0);
    list->cells = static_cast<std::uint32_t*>(XieDeallocate(list->cells));
    // The list is emptied whether or not colours were freed, so a second call has none to free.
    // With hasClient at 0, the client index, id base and serial left behind are no longer looked
    // at.
    list->hasClient = 0;
    list->colormapId = 0;
    list->colormap = nullptr;
    list->colormapSerial = 0;
    list->cellCount = 0;
    return 0;
}

// Stores the cells pointer itself, so the block now belongs to the list and goes in
// XieFreeColorListCells. Cells already in the list are not released here; it must be emptied
// first.
void XieColorListTakeCells(XieColorList* list, ClientRecord* client, std::uint32_t colormapId,
                           ColormapRecord* colormap, std::uint32_t cellCount, std::uint32_t* cells)
{
    list->hasClient = client != nullptr ? 1 : 0;
    list->clientIndex = client != nullptr ? client->index : 0;
    list->clientIdBase = client != nullptr ? client->idBase : 0;
    // The client's and the colormap's serials are recorded at this moment; later checks compare
    // against them to notice a replacement.
    list->clientSerial = client != nullptr ? XieClientSerials[client->index] : 0;
    list->colormapId = colormapId;
    list->colormap = colormap;
    list->colormapSerial = colormap != nullptr ? colormap->serial : 0;
    list->cellCount = cellCount;
    list->cells = cells;
}

int XieDeleteColorList(void* record, std::uint32_t)
{
    auto* list = static_cast<XieColorList*>(record);
    if (!DropReference(list))
        return 0;
    // The cells go before the list, which holds all that is needed to free them. If the colormap
    // is gone, null is passed and just the list's own block is released.
    XieFreeColorListCells(list, ListColormapStillThere(list));
    XieDeallocate(list);
    return 0;
}

int XieDeleteLUT(void* record, std::uint32_t)
{
    auto* lut = static_cast<XieLUT*>(record);
    if (!DropReference(lut))
        return 0;
    // All the band lists are released, not just the first bandCount; those never filled are still
    // zeroed.
    for (XieStripList& list : lut->strips)
        XieFreeStripList(&list);
    XieDeallocate(lut);
    return 0;
}

int XieDeletePhotomap(void* record, std::uint32_t)
{
    auto* photomap = static_cast<XiePhotomap*>(record);
    if (!DropReference(photomap))
        return 0;
    XieDeallocate(photomap->decodeParameters);
    XieDeallocate(photomap->secondParameters);
    for (XieStripList& list : photomap->strips)
        XieFreeStripList(&list);
    XieDeallocate(photomap);
    return 0;
}

int XieDeleteROI(void* record, std::uint32_t)
{
    auto* roi = static_cast<XieROI*>(record);
    if (!DropReference(roi))
        return 0;
    XieFreeStripList(&roi->strips);
    XieDeallocate(roi);
    return 0;
}

int XieDeletePhotospace(void* record, std::uint32_t)
{
    auto* photospace = static_cast<XiePhotospace*>(record);
    // This comes before the record is freed, because the immediate photoflos hang from its first
    // link.
    XieAbortImmediateFlos(photospace);
    XieDeallocate(photospace);
    return 0;
}

int HandleXieCreateColorList(ClientRecord* client)
{
    return CreateOfType<XieColorList>(client, XieColorListResourceType);
}

// Looks the list up through XieLookupColorList rather than using DestroyOfType, so stale cells are
// forgotten even when a running photoflo keeps the record alive.
int HandleXieDestroyColorList(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    if (XieLookupColorList(id) == nullptr)
        return XieSendResourceError(client, XieColorListError, id);
    DeleteResourceOfType(id, XieColorListResourceType, false);
    return Success;
}

int HandleXiePurgeColorList(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    XieColorList* list = XieLookupColorList(id);
    if (list == nullptr)
        return XieSendResourceError(client, XieColorListError, id);
    // The lookup has just confirmed this pointer or cleared it. The list itself stays under its id
    // with its references unchanged, ready to be filled again.
    XieFreeColorListCells(list, list->colormap);
    return Success;
}

int HandleXieQueryColorList(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    XieColorList* list = XieLookupColorList(id);
    if (list == nullptr)
        return XieSendResourceError(client, XieColorListError, id);
    std::uint8_t reply[ReplySize] = {};
    // The extra length is in four-byte units and each cell is one unit: three cells give a length
    // of 3 here and 12 bytes below.
    BeginExtensionReply(reply, client, list->cellCount);
    // This is 0 for a list that was never filled, was purged, or has just lost its colormap in the
    // lookup.
    PutCard32(reply, 8, list->colormapId);
    SendExtensionReply(client, reply, {}, {8});
    if (list->cellCount != 0)
        WriteListToClient(client, WriteSwapped32, static_cast<std::int32_t>(list->cellCount * 4), list->cells);
    return Success;
}

int HandleXieCreateLUT(ClientRecord* client)
{
    return CreateOfType<XieLUT>(client, XieLUTResourceType);
}

int HandleXieDestroyLUT(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    return DestroyOfType(client, XieLUTResourceType, XieLUTError);
}

int HandleXieCreatePhotomap(ClientRecord* client)
{
    return CreateOfType<XiePhotomap>(client, XiePhotomapResourceType);
}

int HandleXieDestroyPhotomap(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    return DestroyOfType(client, XiePhotomapResourceType, XiePhotomapError);
}

int HandleXieQueryPhotomap(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    auto* photomap = static_cast<XiePhotomap*>(LookupResourceByType(id, XiePhotomapResourceType));
    if (photomap == nullptr)
        return XieSendResourceError(client, XiePhotomapError, id);
    // The fixed 32 bytes of a reply and 16 more, which are the 4 extra units announced below.
    std::uint8_t reply[48] = {};
    BeginExtensionReply(reply, client, 4);
    // A photomap never filled is answered with zeros in all the fields below, and reply[1] stays 0
    // to tell so.
    if (photomap->bandCount != 0) {
        reply[1] = 1;
        reply[8] = photomap->dataType;
        reply[9] = photomap->dataClass;
        PutCard16(reply, 10, photomap->decodeTechnique);
        // Interleaved data is one band holding three, whose sizes and levels are kept too.
        const int bands = photomap->dataType == XieTripleBandData ? 3 : 1;
        for (int band = 0; band < bands; ++band) {
            // Widths, heights and levels are three arrays of three values, from bytes 12, 24 and
            // 36. Band 1 has its width at 16, its height at 28 and its levels at 40; bands not
            // present stay zero.
            PutCard32(reply, 12 + 4 * band, photomap->formats[band].width);
            PutCard32(reply, 24 + 4 * band, photomap->formats[band].height);
            PutCard32(reply, 36 + 4 * band, photomap->formats[band].levels);
        }
    }
    // Done after the last field is stored. The sequence number at 2, the length at 4 and the
    // technique at 10 are turned along with the nine values; the single bytes at 1, 8 and 9 need
    // nothing.
    if (client->swapped) {
        SwapCard16At(reply + 2);
        SwapCard32At(reply + 4);
        SwapCard16At(reply + 10);
        for (int offset = 12; offset < 48; offset += 4)
            SwapCard32At(reply + offset);
    }
    WriteBytesToClient(client, sizeof reply, reply);
    return Success;
}

int HandleXieCreateROI(ClientRecord* client)
{
    return CreateOfType<XieROI>(client, XieROIResourceType);
}

int HandleXieDestroyROI(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    return DestroyOfType(client, XieROIResourceType, XieROIError);
}

int HandleXieCreatePhotospace(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    const std::uint32_t id = RequestCard32(client, 4);
    if (RefuseId(client, id))
        return BadIDChoice;
    // Built here rather than by CreateOfType, whose record must have a reference count.
    auto* photospace = static_cast<XiePhotospace*>(XieAllocateZeroed(sizeof(XiePhotospace)));
    if (photospace != nullptr)
        photospace->id = id;
    return AddNewResource(client, id, XiePhotospaceResourceType, photospace);
}

int HandleXieDestroyPhotospace(ClientRecord* client)
{
    if (!RequestHasUnits(client, 2))
        return BadLength;
    // Deleting the photospace also aborts its immediate photoflos, through XieDeletePhotospace.
    return DestroyOfType(client, XiePhotospaceResourceType, XiePhotospaceError);
}
