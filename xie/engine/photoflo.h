#pragma once

// A photoflo's life: its build from a request's element list, the order its elements run in,
// execution, completion, modification, lookup and deletion.

#include <cstdint>

#include "xie/engine/xie_records.h"

struct ClientRecord;

// Every photoflo that exists, through its live links.
extern XiePhotoflo* XieLiveFlos;

// The photoflo of `count` elements from `list` (`available` bytes of the request), the
// client its latest requester; an element that does not fit what remains, or too few elements
// for the count, records FloLength. Null only when the record cannot be allocated; a build
// error stays recorded in the photoflo.
XiePhotoflo* XieBuildFlo(ClientRecord* client, std::uint16_t count, std::uint8_t* list, std::int64_t available);
// Puts the element and, first, every element it depends on into the execution order.
void XieOrderElements(XiePhotoflo* flo, XieElement* element);
// Prepares, selects and starts; the photoflo is done at once when it fails or has nothing to
// wait for. Success.
int XieExecuteFlo(ClientRecord* client, XiePhotoflo* flo);
bool XiePrepareFlo(XiePhotoflo* flo);
// Finishes every element, sends the error and the PhotofloDone event, frees an immediate
// photoflo. 0.
int XieFloDone(XiePhotoflo* flo);
void XieFreeImmediateFlo(XiePhotoflo* flo);
// Stops an active photoflo as aborted, with no event, and frees every immediate photoflo of
// the photospace; used by the photospace's deletion.
void XieAbortImmediateFlos(XiePhotospace* photospace);
// Replaces the definitions of phototags first to last by the elements of the list.
bool XieModifyFloElements(XiePhotoflo* flo, std::uint16_t first, std::uint16_t last, std::uint8_t* list,
                          std::int64_t available);

XiePhotoflo* XieLookupFlo(std::uint32_t photospaceId, std::uint32_t floId);
XiePhotoflo* XieLookupImmediateFlo(std::uint32_t photospaceId, std::uint32_t floId, XiePhotospace** photospace);

// Called as a client's XIE record goes: the client leaves every waiting array and is no
// photoflo's executing client or latest requester any more.
void XieForgetClient(const ClientRecord* client);
