#pragma once

// The registry store's file format, the text regedit exports as "REGEDIT4": a header line,
// "[ROOT\path]" sections and value lines ("name"="text", @=..., dword:, hex:, hex(type):), ';'
// comments, '\' continuing hex lines; "[-path]" and "name"=- delete, as in an import.
// The parser reads hand-edited outside input: every length is bounded and checked.

#include <string>
#include <string_view>

#include "win32/advapi32/registry_tree.h"

namespace win32::registry {

// The text is applied to the tree (which normally starts empty). On failure the tree is left
// in an unspecified state, and line and message tell where and what.
[[nodiscard]] bool ParseRegedit4(std::string_view text, Tree& tree, int& line, std::string& message);

[[nodiscard]] std::string FormatRegedit4(const Tree& tree);

}  // namespace win32::registry
