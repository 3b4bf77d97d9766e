#pragma once

// The data manager: client data into a running photoflo's imports from the client, out of its
// exports to the client, and which elements wait for data or hold some.

#include <cstdint>

#include "xie/engine/xie_records.h"

struct ClientRecord;

extern XieDataManagerOps XieClientDataManager;

bool XieInputClientData(XiePhotoflo* flo, XieElement* element, int band, std::uint8_t* data, std::uint32_t count,
                        bool final);
bool XieOutputClientData(XiePhotoflo* flo, XieElement* element, int band, std::uint32_t maximum, bool terminate);
// The tags of the imports expecting data (E of them, then a pad when E is odd) and of the
// exports holding data (A); false with FloAlloc recorded when the list cannot be had.
bool XieQueryClientData(XiePhotoflo* flo, std::uint16_t** list, int* expecting, int* holding);

// The unit in bytes of the client's data on the element's band: 1, 2, 4, 8 or 16.
int XieClientDataUnit(const XieElement* element, int band);
