/*
 * Holds the registry in memory as nested keys and answers name searches over it without regard to
 * case. Each key owns its subkeys, so dropping one destroys everything below it. A path is first
 * split into components, which can then be followed one at a time with FindSubkey from a root.
 * Nothing here locks.
 */
#include "win32/advapi32/registry_tree.h"

#include <algorithm>
#include <new>
#include <strings.h>

namespace win32::registry {

namespace {
// The order must match RootIndex, since the position is the root's number.
constexpr const char* RootNames[RootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                              "HKEY_USERS"};
}

bool SameName(std::string_view a, std::string_view b)
{
    // Views may lack a terminator, so the equal size also bounds the comparison.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

Key* Key::FindSubkey(std::string_view subkey) const
{
    for (const auto& child : subkeys)
        if (SameName(child->name, subkey))
            return child.get();
    return nullptr;
}

Value* Key::FindValue(std::string_view value)
{
    for (Value& entry : values)
        if (SameName(entry.name, value))
            return &entry;
    return nullptr;
}

// Does not look for a duplicate; call FindSubkey first.
Key* Key::AddSubkey(std::string_view subkey)
{
    auto* child = new (std::nothrow) Key;
    if (child == nullptr)
        return nullptr;
    child->name = subkey;
    subkeys.emplace_back(child);
    return child;
}

void Key::RemoveSubkey(const Key* subkey)
{
    subkeys.erase(std::remove_if(subkeys.begin(), subkeys.end(),
                                 [subkey](const std::unique_ptr<Key>& child) { return child.get() == subkey; }),
                  subkeys.end());
}

void Tree::Clear()
{
    for (Key& root : roots) {
        root.values.clear();
        root.subkeys.clear();
    }
}

int RootByName(std::string_view name)
{
    for (int root = 0; root < RootCount; ++root)
        if (SameName(name, RootNames[root]))
            return root;
    return -1;
}

const char* RootName(int root)
{
    return root >= 0 && root < RootCount ? RootNames[root] : "";
}

bool SplitKeyPath(std::string_view path, std::vector<std::string>& components)
{
    std::size_t position = 0;
    // The end of the path acts as a last separator: "A\\B\" gives A and B.
    while (position <= path.size()) {
        std::size_t end = path.find('\\', position);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(position, end - position);
        if (!component.empty()) {
            // The explicit length 3 keeps the NUL in the searched set.
            if (component.size() > MaximumKeyNameLength ||
                component.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos ||
                components.size() >= MaximumKeyDepth)
                return false;
            components.emplace_back(component);
        }
        position = end + 1;
    }
    return true;
}

}  // namespace win32::registry
