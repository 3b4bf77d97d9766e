// Keymap file contents, parsed as the keyboard's device start-up parses its file, compose
// records into a table; a map that is taken is walked row by row as the loader walks it.
#include <cstddef>
#include <cstdint>

#include "shell/compose/compose_table.h"
#include "shell/event/keymap_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ComposeTableRecord* table = NewComposeTable();
    Keymap keymap;
    KeymapFileFault fault{};
    if (ParseKeymapFile(data, size, "fuzz.kmp", &keymap, table, &fault)) {
        std::uint32_t sum = 0;
        for (int key = keymap.minKeyCode; key <= keymap.maxKeyCode; ++key)
            sum += keymap.keySyms.at(static_cast<std::size_t>(key - keymap.minKeyCode) *
                                     static_cast<std::size_t>(keymap.keySymsPerKeyCode));
        static_cast<void>(sum);
        for (int index = 32; index < 1024; ++index)
            static_cast<void>(LookupComposeResult(table, index, 37));
    }
    FreeComposeTable(table);
    return 0;
}
