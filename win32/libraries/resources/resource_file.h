#pragma once

// The project's resource-file format, shared by the program's own resources (compiled in at
// build time) and the resource library "ntfb.dlr" (read at run time). One entry a line:
//
//   string <id> "<text>"      the text with C escapes; ids 0-65535, each at most once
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

struct ResourceFile {
    std::vector<ResourceString> strings;  // in the order of the file
};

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
