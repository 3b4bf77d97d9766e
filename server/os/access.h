#pragma once

// Host access control: the host list a peer without a valid cookie must be in, the host's own
// addresses, the access control file that fills the list at every generation, and the
// operations behind ChangeHosts, ListHosts and ChangeAccessControl.

#include <cstdint>
#include <cstdio>

#include "server/protocol/input.h"

struct ClientRecord;

struct AccessHostEntry {
    std::int16_t family;
    std::int16_t length;
    std::uint8_t* address;  // in the same allocation, right behind the record
    AccessHostEntry* next;
};

// The host list's own family beside the protocol's (server/protocol/input.h).
constexpr int FamilyLocalHost = 252;
// What AddressFamilyOf answers for a peer without an address; never stored.
constexpr int FamilyLocalConnection = 256;

// Lines of the access control file longer than this are dropped.
constexpr int AccessFileLineLimit = 119;

extern AccessHostEntry* accessHostList;
// 127.0.0.1 beside the host's own addresses, and the local-host entry.
extern AccessHostEntry* selfHostList;
extern bool accessControlEnabled;
// The inverse of the configuration's EnableAccessControl, set at every generation.
extern bool accessControlDefeated;
extern bool localHostEnabled;
// Set once XDMCP is in use: the local host is then never enabled implicitly.
extern bool xdmcpAccessRules;

// Empties the host list and fills it from the access control file.
void ReadAccessControlFile(const char* displayName);
// The file's lines, each handled as an entry of the host list.
void ReadAccessControlLines(std::FILE* file);
void FindSelfAddresses();
void AddSelfAddress(const void* socketAddress, int length);
void AddSelfHosts();
void AllowLocalHost();
void DenyLocalHost();
void UseXdmcpAccessControl();
[[nodiscard]] bool IsHostDenied(const void* socketAddress, int length);
[[nodiscard]] bool IsLocalClient(ClientRecord* client);
[[nodiscard]] bool AddHostEntry(int family, const void* address, int length);
// The length when the family takes an address of that length, else -1.
int CheckHostAddressLength(int family, const void* address, int length);
// The family of a socket address; for an Internet one, `length` becomes 4 and `address`
// points at the four bytes.
int AddressFamilyOf(const void* socketAddress, int* length, const void** address);
int AddAccessHost(ClientRecord* client, int family, int length, const void* address);
int RemoveAccessHost(ClientRecord* client, int family, int length, const void* address);
int SetAccessControl(ClientRecord* client, int mode);
// The host list as HOST records in an allocated block (null when empty), its entry count and
// its size.
int ListAccessHosts(std::uint8_t** data, int* count, int* length, bool* enabled);
// Frees both lists at the end of the process.
void FreeAccessLists();

int HandleChangeHosts(ClientRecord* client);
int HandleListHosts(ClientRecord* client);
int HandleChangeAccessControl(ClientRecord* client);
