/*
 * Loads named icons from the program's compiled resources or from a resource module and hands out
 * shared handles. LoadIcon checks the name and module, looks through the icons already loaded, and
 * only then copies the picture from the resource into a new entry. The store grows with each
 * distinct icon and is not emptied.
 */
#include "win32/user32/icons.h"

#include <cstdint>
#include <string>
#include <vector>

#include "win32/base/errors.h"
#include "win32/base/handle_table.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/process.h"

namespace win32 {

namespace {

struct Icon {
    HMODULE module;  // null for the program's own
    std::string name;
    int width;
    int height;
    std::string pixels;  // copied, since a resource module may go before its icons
    HICON handle = nullptr;
};

// `handles` turns a handle into its icon, `loaded` is searched by module and name; both point at
// the same objects.
struct IconStore {
    HandleTable<Icon, HICON> handles{HandleSpace::Icon};
    std::vector<Icon*> loaded;
};

// Never destroyed: shared icons stay valid until the process ends, as on Windows.
IconStore& Icons()
{
    static IconStore* store = new IconStore;
    return *store;
}

// Folds only the letters A to Z. Names match only when both end together, so a prefix such as
// "App" does not match "Apple".
bool SameName(const std::string& a, LPCSTR b)
{
    std::size_t index = 0;
    for (; index < a.size() && b[index] != '\0'; ++index) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[index]) != lower(b[index]))
            return false;
    }
    return index == a.size() && b[index] == '\0';
}

}  // namespace

HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName)
{
    // Values below 0x10000 are resource numbers in place of a pointer and must be refused before
    // the name is read as a string.
    if (lpIconName == nullptr || reinterpret_cast<std::uintptr_t>(lpIconName) < 0x10000) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Null and the program's own instance are both stored as a null module, so that they share one
    // entry.
    const bool program = hInstance == nullptr || hInstance == GetModuleHandle(nullptr);
    const HMODULE module = program ? nullptr : hInstance;
    // Checked before the search of loaded icons, so an unloaded module gives an error even where
    // an icon of it is still held.
    if (!program && GetResourceModuleFile(module) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    IconStore& store = Icons();
    for (Icon* icon : store.loaded)
        if (icon->module == module && SameName(icon->name, lpIconName))
            return icon->handle;

    Icon found{module, lpIconName, 0, 0, {}};
    if (program) {
        const ProgramResources* resources = GetProgramResources(nullptr);
        const CompiledIcon* entry = resources == nullptr || resources->icons == nullptr
                                        ? nullptr
                                        : FindCompiledIcon(*resources->icons, lpIconName);
        if (entry == nullptr) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        found.width = static_cast<int>(entry->width);
        found.height = static_cast<int>(entry->height);
        found.pixels = entry->pixels;
    } else {
        const ResourceIcon* entry = FindResourceIcon(*GetResourceModuleFile(module), lpIconName);
        if (entry == nullptr) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        found.width = entry->width;
        found.height = entry->height;
        found.pixels = entry->pixels;
    }
    auto* icon = new Icon(std::move(found));
    icon->handle = store.handles.Allocate(icon);
    // The icon joins `loaded` only once it has a handle, so a later search cannot return a null
    // one.
    if (icon->handle == nullptr) {
        delete icon;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    store.loaded.push_back(icon);
    return icon->handle;
}

}  // namespace win32
