#pragma once

// The image extension's two request tables, by minor opcode: the handlers for clients of the
// server's byte order, and their twins for clients of the other order, which check the length,
// turn the fixed fields around and call the first. Element lists and client data are turned
// around later, by their readers.

#include "server/client.h"
#include "xie/engine/xie_extension.h"

extern RequestHandler XieRequestTable[XieRequestCount];
extern RequestHandler XieSwappedRequestTable[XieRequestCount];

// The request's length rule: exactly `units`, or at least `units`.
struct XieRequestLength {
    std::uint16_t units;
    bool atLeast;
};

XieRequestLength XieRequestLengthOf(int minorOpcode);
// Whether the current request's length keeps the rule of its minor opcode.
bool XieRequestLengthFits(const ClientRecord* client, int minorOpcode);

// The photoflo and client-data requests.
int HandleXieExecuteImmediate(ClientRecord* client);
int HandleXieCreatePhotoflo(ClientRecord* client);
int HandleXieDestroyPhotoflo(ClientRecord* client);
int HandleXieExecutePhotoflo(ClientRecord* client);
int HandleXieModifyPhotoflo(ClientRecord* client);
int HandleXieRedefinePhotoflo(ClientRecord* client);
int HandleXiePutClientData(ClientRecord* client);
int HandleXieGetClientData(ClientRecord* client);
int HandleXieQueryPhotoflo(ClientRecord* client);
int HandleXieAwait(ClientRecord* client);
int HandleXieAbort(ClientRecord* client);
