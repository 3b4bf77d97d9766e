#pragma once

// The project's resource-file format, shared by the program's own resources (compiled in at
// build time) and the resource library "ntfb.dlr" (read at run time). One entry a line:
//
//   string <id> "<text>"      the text with C escapes; ids 0-65535, each at most once
//   icon <name> <w> <h>       an icon of w by h pixels (1-64), its name given at most once
//                             (compared without regard to case), followed by h lines
//   row "<pixels>"            of w characters each: '.' transparent, '0'-'9' and 'a'-'f'
//                             the sixteen standard colours (0 black, f white)
//   accelerator <table> <key> <command> [alt] [control] [shift]
//                             an entry of accelerator table <table> (1-65535): the virtual key
//                             (1-255) with exactly those modifiers gives WM_COMMAND <command>
//                             (0-65535); a table's entries keep the order of the file
//   menu <name>               a menu, its name given at most once (compared without regard to
//                             case), then its entries up to the `end` that closes it:
//   popup "<text>"            a popup of further entries, closed by its own `end`
//   item "<text>" <id>        an item that gives command <id> (0-65535)
//   separator                 a separator
//   end
//
// Blank lines and lines starting with '#' are ignored.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ResourceString {
    std::uint32_t id;
    std::string text;
};

struct ResourceIcon {
    std::string name;
    int width = 0;
    int height = 0;
    std::string pixels;  // rows from the top, width characters each
};

// The modifier bits of an accelerator, as Win32's accelerator tables have them.
constexpr std::uint8_t AcceleratorShift = 0x04;
constexpr std::uint8_t AcceleratorControl = 0x08;
constexpr std::uint8_t AcceleratorAlt = 0x10;

struct ResourceAccelerator {
    std::uint32_t table;
    std::uint32_t key;
    std::uint32_t command;
    std::uint8_t modifiers;
};

// One line of a menu: popups are closed by an End entry, as the file closes them.
enum class MenuEntryKind : std::uint8_t { Item = 0, Separator = 1, Popup = 2, End = 3 };

struct ResourceMenuEntry {
    MenuEntryKind kind;
    std::uint32_t id;  // items only
    std::string text;  // items and popups
};

struct ResourceMenu {
    std::string name;
    std::vector<ResourceMenuEntry> entries;  // without the menu's own closing End
};

struct ResourceFile {
    std::vector<ResourceString> strings;  // in the order of the file
    std::vector<ResourceIcon> icons;  // in the order of the file
    std::vector<ResourceAccelerator> accelerators;  // in the order of the file
    std::vector<ResourceMenu> menus;  // in the order of the file
};

constexpr int MaximumIconSide = 64;

struct ResourceError {
    int line = 0;
    std::string message;
};

// Parses a whole resource file; on failure answers false with the first bad line.
[[nodiscard]] bool ParseResourceText(std::string_view text, ResourceFile& file, ResourceError& error);

// A string table as compiled into a program: entries sorted by id.
struct CompiledString {
    std::uint32_t id;
    const char* text;
    std::uint32_t length;
};

struct CompiledStringTable {
    const CompiledString* entries;
    std::size_t count;
};

// The entry of `id`, or null.
[[nodiscard]] const CompiledString* FindCompiledString(const CompiledStringTable& table, std::uint32_t id);

// The icons as compiled into a program.
struct CompiledIcon {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    const char* pixels;
};

struct CompiledIconTable {
    const CompiledIcon* entries;
    std::size_t count;
};

// The icon named `name` (without regard to case), or null.
[[nodiscard]] const CompiledIcon* FindCompiledIcon(const CompiledIconTable& table, std::string_view name);
[[nodiscard]] const ResourceIcon* FindResourceIcon(const ResourceFile& file, std::string_view name);

// The accelerators as compiled into a program, in the order of the file.
struct CompiledAcceleratorTable {
    const ResourceAccelerator* entries;
    std::size_t count;
};

// The menus as compiled into a program.
struct CompiledMenuEntry {
    MenuEntryKind kind;
    std::uint32_t id;
    const char* text;
};

struct CompiledMenu {
    const char* name;
    const CompiledMenuEntry* entries;
    std::size_t count;
};

struct CompiledMenuTable {
    const CompiledMenu* entries;
    std::size_t count;
};

// The menu named `name` (without regard to case), or null.
[[nodiscard]] const CompiledMenu* FindCompiledMenu(const CompiledMenuTable& table, std::string_view name);
[[nodiscard]] const ResourceMenu* FindResourceMenu(const ResourceFile& file, std::string_view name);
