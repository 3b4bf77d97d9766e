#pragma once

// FIXME: placeholders for calls into the connection layer (listening sockets, client
// connections, request input, output buffers, connection set-up, closing clients) and the
// extension registry, which are not written yet. Each does the least that keeps a generation
// running without clients; the layers that own them replace these declarations with their own
// headers and delete the definitions.

#include <cstdint>

struct ClientRecord;

// Listening sockets and connections.
constexpr int SocketTransport = 2;
// Starts Winsock 1.1 for the socket transport, once.
bool StartWinsock(int transportType);
void OpenListeningSockets();
void ResetListeningSockets();
void ShutdownConnections();
[[nodiscard]] bool AcceptNewClients(ClientRecord* client, void* readySockets);
void StopReadingClient(ClientRecord* client);
void ResumeReadingClient(ClientRecord* client);
void ListenToSingleClient(ClientRecord* client);
void ResumeAllClientsAfterGrab();

// Closing clients.
void CloseClient(ClientRecord* client);
void CloseAllClients();

// Request input: >0 bytes of a complete request, 0 not complete yet, <0 broken.
int ReadClientRequest(ClientRecord* client);
[[nodiscard]] bool ClientHasBufferedInput(ClientRecord* client);
void RequeueCurrentRequest(ClientRecord* client);
void TraceClientInput(ClientRecord* client);

// Output.
void FlushAllClients();
void FlushUrgentOutput();

// Connection set-up block.
[[nodiscard]] bool BuildSetupBlock();
void FreeSetupBlock();

// Selections.
void ResetSelections();

// Extensions.
void StartExtensions(int argc, char** argv);
void CloseAllExtensions();
// The registered extension's minor-opcode function for a major opcode of 128 and above; null
// when no extension has that opcode.
using MinorOpcodeProc = std::uint16_t (*)(ClientRecord* client);
MinorOpcodeProc ExtensionMinorOpcodeProc(int majorOpcode);
