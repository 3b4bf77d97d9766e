#pragma once

// Atoms: numbers that name byte strings for one server generation. Atoms 1 to 68 are the
// protocol's predefined ones, in its order.

#include <cstdint>

#include "server/protocol/atoms.h"

struct ClientRecord;

// What FindOrCreateAtom answers when memory ran out; 0 (None) means no atom has the name.
constexpr std::uint32_t AtomAllocFailed = 0xE0000000;

struct AtomNode {
    AtomNode* left;  // smaller keys
    AtomNode* right;  // larger keys
    std::uint32_t atom;
    std::uint32_t fingerprint;
    const char* name;  // NUL-terminated; the length below tells an embedded NUL from the end
    std::uint32_t length;
};

extern AtomNode* atomTreeRoot;
extern AtomNode** atomArray;  // by atom number; entry 0 is null
extern std::uint32_t atomArrayCapacity;
extern std::uint32_t lastAtom;

// Empties the table and creates the predefined atoms.
void InitAtomTable();
void FreeAtomTable();
// The name is a counted byte string, not necessarily terminated.
[[nodiscard]] std::uint32_t FindOrCreateAtom(const char* name, std::uint32_t length, bool create);
bool IsValidAtom(std::uint32_t atom);
// The atom's name, or null; its length in bytes goes to `length` when asked.
const char* AtomString(std::uint32_t atom, std::uint32_t* length = nullptr);

int HandleInternAtom(ClientRecord* client);
int HandleGetAtomName(ClientRecord* client);
