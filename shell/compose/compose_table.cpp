/*
 * Keeps the two-key compose sequences in a plain list of first keys, each with parallel arrays of
 * second keys and results. AddComposeSequence finds or appends the entry for a first key, then
 * replaces the result of a known second key or adds a new pair. IsComposeKey and
 * LookupComposeResult answer from the same list by linear search. The functions work on the table
 * passed to them, not on the global pointer.
 */
#include "shell/compose/compose_table.h"

#include <new>

ComposeTableRecord* ComposeTable = nullptr;

namespace {

constexpr std::size_t ResultsGrowth = 10;

// A null table is treated as an empty one, so both query functions can be called when no table is
// in force.
const ComposeEntry* FindEntry(const ComposeTableRecord* table, std::int32_t firstIndex)
{
    if (table == nullptr)
        return nullptr;
    for (const ComposeEntry& entry : table->entries) {
        if (entry.firstIndex == firstIndex)
            return &entry;
    }
    return nullptr;
}

bool AddComposeResult(ComposeTableRecord* table, ComposeEntry* entry, int secondKey, std::string_view secondName,
                      int result)
{
    try {
        if (entry->secondKeys.size() == entry->secondKeys.capacity()) {
            const std::size_t capacity = entry->secondKeys.size() + ResultsGrowth;
            entry->secondKeys.reserve(capacity);
            entry->secondNames.reserve(capacity);
            entry->results.reserve(capacity);
        }
        // Copying the name can throw, so it is done before the key and the result are added; a
        // failure here leaves the three arrays equally long.
        entry->secondNames.emplace_back(secondName);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The reserve above leaves room in all three arrays.
    entry->secondKeys.push_back(static_cast<std::uint8_t>(secondKey));
    entry->results.push_back(static_cast<std::uint8_t>(result));
    // Result 230 with a first result of 219 gives bit 11, which is bit 3 of byte 1. The highest,
    // 255, gives bit 36 in byte 4, the last of the five.
    const int bit = result - table->firstResultKeycode;
    table->usedResults[bit / 8] = static_cast<std::uint8_t>(table->usedResults[bit / 8] | (1u << (bit % 8)));
    return true;
}

}  // namespace

ComposeTableRecord* NewComposeTable()
{
    return new (std::nothrow) ComposeTableRecord();
}

void FreeComposeTable(ComposeTableRecord* table)
{
    delete table;
}

int AddComposeSequence(ComposeTableRecord* table, std::int32_t firstIndex, std::string_view firstName, int secondKey,
                       std::string_view secondName, int result)
{
    // The result range also guards the bit array, and second keys are stored in one byte, hence 0
    // to 255.
    if (table == nullptr || result < table->firstResultKeycode || result > table->maxKeycode || secondKey < 0 ||
        secondKey > 255)
        return 0;
    for (ComposeEntry& entry : table->entries) {
        if (entry.firstIndex != firstIndex)
            continue;
        for (std::size_t i = 0; i < entry.secondKeys.size(); ++i) {
            if (entry.secondKeys[i] == secondKey) {
                entry.results[i] = static_cast<std::uint8_t>(result);
                return 1;
            }
        }
        return AddComposeResult(table, &entry, secondKey, secondName, result) ? 1 : 0;
    }
    try {
        table->entries.push_back(ComposeEntry{firstIndex, std::string(firstName), {}, {}, {}});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (AddComposeResult(table, &table->entries.back(), secondKey, secondName, result))
        return 1;
    // Removes the entry just appended; left without pairs, it would still make IsComposeKey report
    // the first key.
    table->entries.pop_back();
    return 0;
}

bool IsComposeKey(const ComposeTableRecord* table, std::int32_t index)
{
    return FindEntry(table, index) != nullptr;
}

int LookupComposeResult(const ComposeTableRecord* table, std::int32_t firstIndex, int secondKey)
{
    const ComposeEntry* entry = FindEntry(table, firstIndex);
    if (entry == nullptr)
        return 0;
    for (std::size_t i = 0; i < entry->secondKeys.size(); ++i) {
        if (entry->secondKeys[i] == secondKey)
            return entry->results[i];
    }
    return 0;
}
