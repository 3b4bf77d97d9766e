#pragma once

// The extension registry: each generation the configured extensions register afresh and get
// a major opcode (from 128), a range of event types (from 64) and a range of error codes
// (from 128); clients find them with QueryExtension and ListExtensions.

#include <cstdint>

#include "server/protocol/events.h"
#include "server/protocol/requests.h"

struct ClientRecord;
struct ExtensionRecord;

using ExtensionCloseDownProc = void (*)(ExtensionRecord* extension);
using MinorOpcodeProc = std::uint16_t (*)(ClientRecord* client);
using RequestNameProc = const char* (*)(int minorOpcode);
using ExtensionRequestHandler = int (*)(ClientRecord* client);

struct ExtensionRecord {
    int index;  // position in extensionList
    ExtensionCloseDownProc closeDown;
    char* name;  // owned, NUL-terminated
    int majorOpcode;  // 128 + index
    int firstEvent;  // first included, last excluded; both 0 without events
    int lastEvent;
    int firstError;
    int lastError;
    int aliasCount;
    char** aliases;  // owned copies
    void* privateWord;
    MinorOpcodeProc minorOpcode;
    RequestNameProc requestName;
};

extern ExtensionRecord** extensionList;
extern int extensionCount;

// Null when a procedure is missing, the event or error ranges are used up, or memory ran out.
ExtensionRecord* RegisterExtension(const char* name, int eventCount, int errorCount,
                                   ExtensionRequestHandler requestHandler,
                                   ExtensionRequestHandler swappedRequestHandler, ExtensionCloseDownProc closeDown,
                                   MinorOpcodeProc minorOpcode, RequestNameProc requestName);
void StartExtensions(int argc, char** argv);
// Closes and forgets every extension, and gives their opcodes and event types back to the
// tables' defaults, so a later generation with fewer extensions never reaches a handler of
// this one.
void CloseAllExtensions();
// The registered extension's minor-opcode function for a major opcode; null when no
// extension has that opcode.
MinorOpcodeProc ExtensionMinorOpcodeProc(int majorOpcode);

int HandleQueryExtension(ClientRecord* client);
int HandleListExtensions(ClientRecord* client);
