#pragma once

// The registry's content: four roots of keys holding typed values. Names keep their case and
// are compared without it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win32/base/types.h"

namespace win32::registry {

// Limits of the real registry, which also bound what a hand-edited file can make us hold.
constexpr std::size_t MaximumKeyNameLength = 255;
constexpr std::size_t MaximumValueNameLength = 16383;
constexpr std::size_t MaximumValueSize = 1024 * 1024;
constexpr std::size_t MaximumKeyDepth = 512;

struct Value {
    std::string name;  // empty for the key's default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct Key {
    std::string name;
    std::vector<Value> values;
    std::vector<std::unique_ptr<Key>> subkeys;

    [[nodiscard]] Key* FindSubkey(std::string_view subkey) const;
    [[nodiscard]] Value* FindValue(std::string_view value);
    // Appends an empty subkey; null when memory is short.
    [[nodiscard]] Key* AddSubkey(std::string_view subkey);
    void RemoveSubkey(const Key* subkey);
};

enum RootIndex : int { ClassesRoot = 0, CurrentUser = 1, LocalMachine = 2, Users = 3, RootCount = 4 };

struct Tree {
    Key roots[RootCount];
    void Clear();
};

// "HKEY_CURRENT_USER" and its kin; -1 for any other name.
[[nodiscard]] int RootByName(std::string_view name);
[[nodiscard]] const char* RootName(int root);

[[nodiscard]] bool SameName(std::string_view a, std::string_view b);

// Splits a subkey path at backslashes, dropping empty components; false when a component is
// too long or holds a character no key name may hold.
[[nodiscard]] bool SplitKeyPath(std::string_view path, std::vector<std::string>& components);

}  // namespace win32::registry
