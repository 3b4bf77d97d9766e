#pragma once

// The image extension's five resources: colour lists, lookup tables, photomaps, regions of
// interest and photospaces. All but the photospace are reference counted: the resource table
// holds one reference, and every element of a running photoflo that uses the record another,
// so a record destroyed in use lives until its photoflo lets go.

#include <cstdint>

#include "xie/engine/xie_records.h"

struct ClientRecord;
struct ColormapRecord;

struct XieColorList {
    std::uint32_t id;
    std::uint32_t referenceCount;
    // Whose cells these are: the client's slot, id base and the number of clients that had left
    // the slot then, so that a later client in the same slot is not taken for it.
    std::uint8_t hasClient;
    std::int32_t clientIndex;
    std::uint32_t clientIdBase;
    std::uint32_t clientSerial;
    std::uint32_t colormapId;
    ColormapRecord* colormap;  // where the cells were allocated
    std::uint32_t colormapSerial;  // the colormap's serial then
    std::uint32_t cellCount;
    std::uint32_t* cells;
};

// Reference counts are 32 bits: one photoflo may hold 65535 elements importing the same record.
struct XieLUT {
    std::uint32_t id;
    std::uint32_t referenceCount;
    std::uint8_t bandCount;  // 0: never filled
    std::uint32_t width[XieMaxBands];
    std::uint32_t length[XieMaxBands];
    std::uint32_t levels[XieMaxBands];
    XieStripList strips[XieMaxBands];
};

constexpr std::uint8_t XieConstrained = 1;
constexpr std::uint8_t XieUnconstrained = 2;

struct XiePhotomap {
    std::uint32_t id;
    std::uint32_t referenceCount;
    std::uint16_t decodeTechnique;
    std::uint16_t decodeLength;  // bytes
    void* decodeParameters;  // owned
    void* secondParameters;  // owned
    std::uint8_t dataType;  // XieSingleBandData or XieTripleBandData
    std::uint8_t bandCount;  // 0: never filled
    std::uint8_t dataClass;  // XieConstrained or XieUnconstrained
    XieBandFormat formats[XieMaxBands];
    XieStripList strips[XieMaxBands];
};

struct XieROI {
    std::uint32_t id;
    std::uint32_t referenceCount;
    XieStripList strips;  // run-length rectangles
};

struct XiePhotospace {
    std::uint32_t id;
    std::int32_t immediateCount;
    XiePhotoflo* first;  // its immediate photoflos, through their photospace links
};

// The ColorList of the id, or null. A list whose colormap id no longer names the colormap it
// allocated in forgets its cells first, freeing no colour: another colormap under the reused
// id holds other cells.
XieColorList* XieLookupColorList(std::uint32_t id);
// The client whose cells the list holds, when it is still there; null once it has gone.
ClientRecord* XieColorListClient(const XieColorList* list);
// Frees the cells in the colormap when one is given and the list's client is still there, and
// empties the list; 0.
int XieFreeColorListCells(XieColorList* list, ColormapRecord* colormap);
// The list takes the cells (a counted block) that the client allocated in the colormap.
void XieColorListTakeCells(XieColorList* list, ClientRecord* client, std::uint32_t colormapId,
                           ColormapRecord* colormap, std::uint32_t cellCount, std::uint32_t* cells);

// Delete functions of the resource types, called with the record and its id.
int XieDeleteColorList(void* record, std::uint32_t id);
int XieDeleteLUT(void* record, std::uint32_t id);
int XieDeletePhotomap(void* record, std::uint32_t id);
int XieDeleteROI(void* record, std::uint32_t id);
int XieDeletePhotospace(void* record, std::uint32_t id);
int XieDeletePhotoflo(void* record, std::uint32_t id);

int HandleXieCreateColorList(ClientRecord* client);
int HandleXieDestroyColorList(ClientRecord* client);
int HandleXiePurgeColorList(ClientRecord* client);
int HandleXieQueryColorList(ClientRecord* client);
int HandleXieCreateLUT(ClientRecord* client);
int HandleXieDestroyLUT(ClientRecord* client);
int HandleXieCreatePhotomap(ClientRecord* client);
int HandleXieDestroyPhotomap(ClientRecord* client);
int HandleXieQueryPhotomap(ClientRecord* client);
int HandleXieCreateROI(ClientRecord* client);
int HandleXieDestroyROI(ClientRecord* client);
int HandleXieCreatePhotospace(ClientRecord* client);
int HandleXieDestroyPhotospace(ClientRecord* client);
