#pragma once

// FIXME: placeholders for calls into the selections and the extension registry, which are
// not written yet. Each does the least that keeps a generation
// running without clients; the layers that own them replace these declarations with their own
// headers and delete the definitions.

#include <cstdint>

struct ClientRecord;

// Selections.
void ResetSelections();

// Extensions.
void StartExtensions(int argc, char** argv);
void CloseAllExtensions();
// The registered extension's minor-opcode function for a major opcode of 128 and above; null
// when no extension has that opcode.
using MinorOpcodeProc = std::uint16_t (*)(ClientRecord* client);
MinorOpcodeProc ExtensionMinorOpcodeProc(int majorOpcode);
