#pragma once

// Connection set-up: the connection prefix, the answer, and the set-up block that describes
// the server, built once per generation and patched per client.

#include <cstdint>

#include "server/resource.h"

struct ClientRecord;

constexpr std::uint32_t ReleaseNumber = 6020;
constexpr char VendorString[] = "Pernock Corporation";

[[nodiscard]] bool BuildSetupBlock();
void FreeSetupBlock();
// The block of this generation and its size (null before it is built).
const std::uint8_t* SetupBlock(std::int64_t* size);

int HandleConnectionPrefix(ClientRecord* client);
int HandleConnectionSetup(ClientRecord* client);
// A null reason accepts the client; any other text refuses it.
int SendConnectionSetup(ClientRecord* client, const char* reason);

// Writers for a client of the other byte order.
void SwapClientPrefix(std::uint8_t* prefix);
void WriteSwappedSetupPrefix(ClientRecord* client, const std::uint8_t* prefix);
void WriteSwappedSetupBody(ClientRecord* client, std::int64_t length, const std::uint8_t* block);
// Swap the fixed records of the block in place.
void SwapSetupHeader(std::uint8_t* header);
void SwapRootRecord(std::uint8_t* root);
void SwapVisualRecord(std::uint8_t* visual);
