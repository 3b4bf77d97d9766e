#pragma once

// The keyboard's keymap: the built-in US PC map, and the keymap file the keymap editor writes
// (little-endian: minimum, maximum and keysyms per key code as int32, the keysym rows, with a
// negative minimum a 256-byte modifier map and a 32-byte auto-repeat set, two texts of an
// 8-bit length each, then compose records to the end).

#include <cstddef>
#include <cstdint>
#include <vector>

struct ComposeTableRecord;

// A keymap file is read whole; a larger one is refused.
constexpr std::size_t MaximumKeymapFileBytes = std::size_t{1} << 20;

// The built-in map's extent.
constexpr std::uint8_t BuiltInMinKeyCode = 8;
constexpr std::uint8_t BuiltInMaxKeyCode = 218;
constexpr int BuiltInKeySymsPerKeyCode = 4;

struct Keymap {
    std::uint8_t minKeyCode = 0;
    std::uint8_t maxKeyCode = 0;
    int keySymsPerKeyCode = 0;
    std::vector<std::uint32_t> keySyms;  // row by row from minKeyCode
    bool ownModifierMap = false;  // the two tables below came from the file
    std::uint8_t modifierMap[256] = {};
    std::uint8_t autoRepeats[32] = {};
};

// The built-in map, without modifier map or auto-repeat set.
Keymap BuiltInKeymap();

// Why a keymap file is not taken.
struct KeymapFileFault {
    std::size_t offset;
    const char* reason;
};

// The map of the file's bytes, its compose records added to the table (null: left out). A
// compose record with a bad field is traced with its file and offset and skipped; one cut
// short ends the records. False, with the fault, when the header or a block before the
// compose records is bad or cut short.
bool ParseKeymapFile(const std::uint8_t* bytes, std::size_t size, const char* fileName, Keymap* keymap,
                     ComposeTableRecord* compose, KeymapFileFault* fault);
