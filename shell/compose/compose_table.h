#pragma once

// Two-key compose sequences: a first key (its compose index: key code times 4, plus 1 with
// Shift, plus 2 with Mode_switch) and a plain second key code give one result key code above
// the keys of the keyboard.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ComposeEntry {
    std::int32_t firstIndex;
    std::string firstName;  // as the keymap file gives it; not used further
    // Parallel arrays, one slot per second key.
    std::vector<std::uint8_t> secondKeys;
    std::vector<std::string> secondNames;
    std::vector<std::uint8_t> results;
};

struct ComposeTableRecord {
    int maxKeycode = 255;
    int firstResultKeycode = 219;
    std::uint8_t usedResults[5] = {};  // bit k - 219 for each result key code k in use
    std::vector<ComposeEntry> entries;  // in insertion order
};

// The table of the keymap in force; null when none.
extern ComposeTableRecord* ComposeTable;

ComposeTableRecord* NewComposeTable();
void FreeComposeTable(ComposeTableRecord* table);
// 1 when the pair was added or its result replaced; 0 for a result outside
// firstResultKeycode..maxKeycode or when memory ran out (the table stays usable).
int AddComposeSequence(ComposeTableRecord* table, std::int32_t firstIndex, std::string_view firstName, int secondKey,
                       std::string_view secondName, int result);
// True when a sequence starts with the index.
bool IsComposeKey(const ComposeTableRecord* table, std::int32_t index);
// The result of the first entry with the first index, for the second key; 0 when none.
int LookupComposeResult(const ComposeTableRecord* table, std::int32_t firstIndex, int secondKey);
